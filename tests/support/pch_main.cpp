// The owner of the tests' precompiled header (tests/cmake/test_pch.cmake).
int main() { return 0; }
