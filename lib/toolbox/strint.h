#pragma once

// Integer parsing with explicit error codes, where strtoul would silently wrap or accept a sign.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    StrintParseNoError = 0,
    StrintParseSignError = 1,
    StrintParseAbsentError = 2,
    StrintParseOverflowError = 3,
} StrintParseError;

// Leading white space and one sign are allowed; "0x", "0b" and a leading "0" select bases 16, 2
// and 8 when `base` is 0 (and are skipped whatever the base). The first character that is not a
// digit of the base ends the number. `end` (if given) points after the last digit.
StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base);

#ifdef __cplusplus
}
#endif
