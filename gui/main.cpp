// Start-up lands with the configuration loader.
int main() { return 0; }
