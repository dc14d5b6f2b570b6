// The real-window backend (SDL2).
