/*
 * Parses text into an unsigned 32-bit number and tells a bad sign, missing digits and overflow
 * apart. The public function passes its limit to a general parser that accumulates in 64 bits, and
 * narrows the result only after success. On an error neither `out` nor `end` is written.
 */
#include "lib/toolbox/strint.h"

#include "lib/mavo/core/check.h"

typedef struct {
    uint64_t max;
    bool is_signed;
} StrintLimits;

static bool strint_is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

static uint8_t strint_digit_value(char c) {
    if(c >= '0' && c <= '9') return (uint8_t)(c - '0');
    if(c >= 'A' && c <= 'Z') return (uint8_t)(c - 'A' + 10);
    if(c >= 'a' && c <= 'z') return (uint8_t)(c - 'a' + 10);
    // Not below any possible base, so the digit loop also stops at the terminator and at
    // punctuation.
    return UINT8_MAX;
}

static uint8_t strint_skip_prefix(const char** cursor) {
    const char* p = *cursor;
    if(p[0] != '0') return 10;
    if(p[1] == 'x' || p[1] == 'X') {
        *cursor = p + 2;
        return 16;
    }
    if(p[1] == 'b' || p[1] == 'B') {
        *cursor = p + 2;
        return 2;
    }
    *cursor = p + 1;
    return 8;
}

static StrintParseError strint_parse(
    const char* str, char** end, uint64_t* out, bool* negative, uint8_t base, StrintLimits limits) {
    mavo_check(str);
    const char* p = str;
    while(strint_is_space(*p)) p++;

    *negative = false;
    if(*p == '+' || *p == '-') {
        *negative = (*p == '-');
        p++;
        if(*p == '+' || *p == '-') return StrintParseSignError;
        if(*negative && !limits.is_signed) return StrintParseSignError;
    }

    const char* before_prefix = p;
    uint8_t inferred = strint_skip_prefix(&p);
    // Only the octal prefix advances by one character. It lets a plain "0" pass although no digits
    // follow, while "0x" alone is still an absent number.
    bool lone_zero = (p == before_prefix + 1);
    if(base == 0) base = inferred;

    // A negative number may be one larger in magnitude, as in two's complement: 128 against 127
    // for 8 bits.
    uint64_t max = limits.max + (*negative ? 1 : 0);
    uint64_t value = 0;
    const char* digits = p;
    for(uint8_t digit; (digit = strint_digit_value(*p)) < base; p++) {
        // Tests before multiplying, so `value` never passes the limit. For 4294967295 in base 10,
        // after 429496729 a digit 5 is accepted and a 6 overflows.
        if(value > (max - digit) / base) return StrintParseOverflowError;
        value = value * base + digit;
    }
    if(p == digits && !lone_zero) return StrintParseAbsentError;

    *out = value;
    if(end) *end = (char*)p;
    return StrintParseNoError;
}

StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base) {
    uint64_t value;
    bool negative;
    StrintParseError error = strint_parse(str, end, &value, &negative, base, StrintLimits{UINT32_MAX, false});
    if(error == StrintParseNoError && out) *out = (uint32_t)value;
    return error;
}
