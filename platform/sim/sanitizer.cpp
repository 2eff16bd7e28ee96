// Sanitizer builds only: what AddressSanitizer needs to run the twin. The device's fixed mappings
// at 0xC0000000 (task stacks) and 0xE0000000 (the core's system registers) lie in ASan's shadow
// gap, whose own shadow ASan reserves when the gap is left unprotected; nothing lives at the
// addresses that shadow stands for, so the twin's mappings may take its place.

#include <stdint.h>
#include <sys/mman.h>
#include <sys/types.h>

namespace {

constexpr uintptr_t kShadowGapStart = 0x8FFF7000;  // x86-64 Linux, shadow offset 0x7FFF8000
constexpr uintptr_t kBusTop = 0x100000000;

}  // namespace

extern "C" {

void* __real_mmap(void* address, size_t size, int protection, int flags, int fd, off_t offset);

void* __wrap_mmap(void* address, size_t size, int protection, int flags, int fd, off_t offset) {
    uintptr_t start = reinterpret_cast<uintptr_t>(address);
    if((flags & MAP_FIXED_NOREPLACE) && start >= kShadowGapStart && start + size <= kBusTop) {
        flags = (flags & ~MAP_FIXED_NOREPLACE) | MAP_FIXED;
    }
    return __real_mmap(address, size, protection, flags, fd, offset);
}

// The gap's shadow must exist (above); task stacks are switched by the twin's core, which ASan's
// fake stacks do not follow; flash stores are caught by the twin's own fault handler.
const char* __asan_default_options() {
    return "protect_shadow_gap=0:detect_stack_use_after_return=0:allow_user_segv_handler=1";
}

// Suppressed leaks are reported quietly: a device process's output is its log, whose last line
// callers read.
const char* __lsan_default_options() {
    return "print_suppressions=0";
}

// The peripheral models live as long as the process and are reached only through the register
// pages mapped at the device's addresses, which the leak checker does not scan.
const char* __lsan_default_suppressions() {
    return "leak:stm32u5::install_\n";
}

}  // extern "C"
