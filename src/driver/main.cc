// Placeholder entry point; the command-line driver replaces it.
int main() { return 0; }
