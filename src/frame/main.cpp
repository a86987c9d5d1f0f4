#include <cstdio>
int main() { std::puts("1.6.42"); return 0; }
