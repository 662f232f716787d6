// AFL++ driver: runs FUZZ_TARGET over inputs in persistent mode.

#include "targets.hpp"

#include <unistd.h>

#ifndef __AFL_FUZZ_TESTCASE_LEN
// Built without AFL++: read one input from standard input.
static unsigned char input_buffer[1 << 20];
#define __AFL_FUZZ_TESTCASE_LEN static_cast<std::size_t>(read(0, input_buffer, sizeof input_buffer))
#define __AFL_FUZZ_TESTCASE_BUF input_buffer
#define __AFL_FUZZ_INIT() static_assert(true)
#define __AFL_INIT() static_assert(true)
#define __AFL_LOOP(n) (first_round ? (first_round = false, true) : false)
static bool first_round = true;
#endif

__AFL_FUZZ_INIT();

int main()
{
    __AFL_INIT();
    unsigned char* buffer = __AFL_FUZZ_TESTCASE_BUF;
    while (__AFL_LOOP(10000)) {
        std::size_t length = __AFL_FUZZ_TESTCASE_LEN;
        FUZZ_TARGET(buffer, length);
    }
    return 0;
}
