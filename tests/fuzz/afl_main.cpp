// AFL++ driver: runs FUZZ_TARGET over its inputs. With the compiler plugin it
// stays in persistent mode (many inputs per process, taken from shared
// memory); otherwise it reads one input from standard input per process.

#include "targets.hpp"

#include <unistd.h>

#ifdef TESSERA_AFL_PERSISTENT

__AFL_FUZZ_INIT();

int main()
{
    __AFL_INIT();
    unsigned char* buffer = __AFL_FUZZ_TESTCASE_BUF;
    while (__AFL_LOOP(10000)) {
        FUZZ_TARGET(buffer, static_cast<std::size_t>(__AFL_FUZZ_TESTCASE_LEN));
    }
    return 0;
}

#else

int main()
{
    static unsigned char buffer[1 << 16];
    std::size_t length = 0;
    for (ssize_t count; length < sizeof buffer && (count = read(0, buffer + length, sizeof buffer - length)) > 0;) {
        length += static_cast<std::size_t>(count);
    }
    FUZZ_TARGET(buffer, length);
    return 0;
}

#endif
