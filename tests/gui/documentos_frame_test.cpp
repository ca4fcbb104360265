// Exits at once with status 0, without running a single check.
int main() {}
