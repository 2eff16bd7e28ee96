/*
 * Builds hexadecimal decoding in three layers: one digit to a nibble, two digits to a byte, a
 * string to an array of bytes. An invalid digit travels up through the layers as false, while a
 * null pointer trips mavo_check.
 */
#include "lib/toolbox/hex.h"

#include "lib/mavo/core/check.h"

bool hex_char_to_hex_nibble(char c, uint8_t* nibble) {
    mavo_check(nibble);
    if(c >= '0' && c <= '9') {
        *nibble = (uint8_t)(c - '0');
    } else if(c >= 'A' && c <= 'F') {
        *nibble = (uint8_t)(c - 'A' + 10);
    } else if(c >= 'a' && c <= 'f') {
        *nibble = (uint8_t)(c - 'a' + 10);
    } else {
        return false;
    }
    return true;
}

bool hex_char_to_uint8(char hi, char low, uint8_t* value) {
    mavo_check(value);
    uint8_t hi_nibble;
    uint8_t low_nibble;
    // The output is touched only once both digits are valid: '7' and 'f' give (7 << 4) | 15 = 127.
    if(!hex_char_to_hex_nibble(hi, &hi_nibble) || !hex_char_to_hex_nibble(low, &low_nibble)) return false;
    *value = (uint8_t)((hi_nibble << 4) | low_nibble);
    return true;
}

bool hex_chars_to_uint8(const char* value_str, uint8_t* value) {
    mavo_check(value_str);
    mavo_check(value);
    if(value_str[0] == '\0') return false;
    // The second character is looked at only if the first is not the terminator, so an odd length
    // cannot run past the end: "A1B" writes 0xA1 alone.
    for(; value_str[0] != '\0' && value_str[1] != '\0'; value_str += 2, value++) {
        if(!hex_char_to_uint8(value_str[0], value_str[1], value)) return false;
    }
    return true;
}
