// Placeholder until the simulator lands.
#include <cstdio>
int main() { std::fputs("damsim: not built yet\n", stderr); return 2; }
