// Placeholder until the starter lands.
int main() { return 0; }
