// The scripted, windowless backend.
