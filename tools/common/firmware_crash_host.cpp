// A firmware check that fails inside a host tool ends the tool, as it halts the device.

#include <cstdio>
#include <cstdlib>

#include "lib/mavo/core/check.h"

extern "C" void __mavo_crash_implementation(const char* message) {
    std::fprintf(stderr, "firmware check failed: %s\n", (uintptr_t)message < 16 ? "check" : message);
    std::abort();
}
