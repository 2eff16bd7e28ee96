/*
 * Converts header numbers between octal text and integers, and computes both checksum forms in one
 * pass over the record.
 */
#include "platform/tar/tar_field.h"

#include "platform/tar/tar_internal.h"

bool tar_field_parse_octal(const uint8_t* field, size_t width, uint64_t* value) {
    size_t index = 0;
    while(index < width && field[index] == ' ') index++;
    uint64_t result = 0;
    for(; index < width && field[index] >= '0' && field[index] <= '7'; index++) {
        result = result * 8 + (uint64_t)(field[index] - '0');
    }
    // A blank field has no digits and yields 0, while "12x" stops at the x and is refused.
    if(index < width && field[index] != ' ' && field[index] != '\0') return false;
    *value = result;
    return true;
}

bool tar_field_format_octal(uint8_t* field, size_t width, uint64_t value) {
    field[width - 1] = '\0';
    for(size_t index = width - 1; index-- > 0;) {
        field[index] = (uint8_t)('0' + (value & 7));
        value >>= 3;
    }
    // Digits left over mean the value was too large: 8 bytes hold seven digits, up to 07777777.
    return value == 0;
}

void tar_field_checksums(const uint8_t* record, uint32_t* unsigned_sum, int32_t* signed_sum) {
    uint32_t sum = 0;
    int32_t sum_signed = 0;
    for(size_t index = 0; index < TAR_RECORD_SIZE; index++) {
        bool in_checksum = index >= TAR_FIELD_CHECKSUM && index < TAR_FIELD_CHECKSUM + TAR_FIELD_CHECKSUM_SIZE;
        uint8_t byte = in_checksum ? (uint8_t)' ' : record[index];
        sum += byte;
        // Bytes from 0x80 up count as negative here, 0xFF as -1.
        sum_signed += (int8_t)byte;
    }
    *unsigned_sum = sum;
    *signed_sum = sum_signed;
}
