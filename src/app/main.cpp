// Entry point: start-up, the frame loop, shutdown.
int main() { return 0; }
