// Carrier of the precompiled GoogleTest header that the test programs reuse.
int main() { return 0; }
