#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A short name of an exception for diagnostics, or NULL.
const char* mavo_hal_interrupt_get_name(uint8_t exception_number);

#ifdef __cplusplus
}
#endif
