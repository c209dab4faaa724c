// Built with the fuzz harnesses' flags: undefined behaviour must end the
// program as a crash does. If the build lets it go on, libFuzzer would
// report the fault and carry on, and CI's bounded pass would never fail.
#include <climits>
#include <cstdio>

int main(int argc, char**) {
    volatile int big = INT_MAX - 1 + argc;  // INT_MAX with no arguments
    volatile int sum = big + 1;
    std::printf("went on past undefined behaviour (%d)\n", sum);
    return 0;
}
