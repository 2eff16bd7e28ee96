#include "platform/kernel/rtos.h"

// The idle task's pass: nothing holds the device awake, so it returns at once and the kernel's
// tickless wait takes over.
void rtos_hook_idle(void) {
}
