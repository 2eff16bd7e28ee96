#pragma once

// Hexadecimal text to bytes.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

bool hex_char_to_hex_nibble(char c, uint8_t* nibble);
bool hex_char_to_uint8(char hi, char low, uint8_t* value);
// Converts successive pairs while two characters remain; stops with false at an invalid pair
// (the bytes before it stay written). A single trailing character is ignored; an empty string
// is false. `value` must have room for strlen(value_str) / 2 bytes.
bool hex_chars_to_uint8(const char* value_str, uint8_t* value);

#ifdef __cplusplus
}
#endif
