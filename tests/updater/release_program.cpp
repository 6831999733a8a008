// The "next release" that the updater tests install: a real program for this machine.
#include <cstdio>

int main()
{
    std::puts("0.2.0");
    return 0;
}
