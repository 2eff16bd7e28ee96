#pragma once

#include <stddef.h>
#include <stdint.h>

// Numeric fields: octal digits after optional spaces, ended by a space or NUL (or the field's end).
bool tar_field_parse_octal(const uint8_t* field, size_t width, uint64_t* value);
// Zero-padded octal digits filling all but the last byte, which is NUL; false if it does not fit.
bool tar_field_format_octal(uint8_t* field, size_t width, uint64_t value);

// The header sum with the checksum field counted as spaces: the unsigned form and the signed one
// that some old writers used.
void tar_field_checksums(const uint8_t* record, uint32_t* unsigned_sum, int32_t* signed_sum);
