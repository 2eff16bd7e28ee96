#include "lib/toolbox/crc32_calc.h"

// Four bits at a time: a 64-byte table instead of 1 KiB, which matters more here than speed.
static const uint32_t crc32_nibble_table[16] = {
    0x00000000, 0x1DB71064, 0x3B6E20C8, 0x26D930AC, 0x76DC4190, 0x6B6B51F4, 0x4DB26158, 0x5005713C,
    0xEDB88320, 0xF00F9344, 0xD6D6A3E8, 0xCB61B38C, 0x9B64C2B0, 0x86D3D2D4, 0xA00AE278, 0xBDBDF21C,
};

uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size) {
    const uint8_t* data = (const uint8_t*)buffer;
    crc = ~crc;
    for(size_t i = 0; i < size; i++) {
        crc ^= data[i];
        crc = (crc >> 4) ^ crc32_nibble_table[crc & 0x0F];
        crc = (crc >> 4) ^ crc32_nibble_table[crc & 0x0F];
    }
    return ~crc;
}
