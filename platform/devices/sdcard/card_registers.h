#pragma once

// The registers a card reports about itself (CID, CSD, OCR, SCR, SD status, EXT_CSD), built for
// a card kind and a capacity, laid out bit for bit as the card standards define them.

#include <cstdint>

namespace sdcard {

enum class CardKind {
    SdV1,       // version 1: no answer to CMD8, standard capacity, byte addressed
    SdV2Sc,     // version 2, standard capacity, byte addressed
    SdV2Hc,     // version 2, high capacity, block addressed
    MmcLow,     // MMC up to 2 GiB, byte addressed
    MmcHigh,    // MMC above 2 GiB, sector addressed, size in EXT_CSD
};

struct CardIdentity {
    uint8_t manufacturer_id = 0x1B;
    char oem_id[3] = "KV";
    char product_name[7] = "TWIN01";  // SD cards use the first five characters
    uint8_t revision = 0x10;          // major.minor nibbles
    uint32_t serial_number = 0x01234567;
    uint8_t month = 2;
    uint16_t year = 2024;
    // MMC: EXT_CSD DEVICE_TYPE (bit 1: high speed at 52 MHz, bit 2: dual data rate at 52 MHz).
    uint8_t mmc_device_type = 0x07;
    // MMC: power classes at 3.6 V for 26 MHz, 52 MHz and dual rate (upper nibble 8-bit, lower 4-bit).
    uint8_t mmc_power_class_26 = 0x00;
    uint8_t mmc_power_class_52 = 0x21;
    uint8_t mmc_power_class_ddr = 0x43;
    // SD: high speed (50 MHz) offered through CMD6's function group 1.
    bool sd_high_speed = true;
    // SD: UHS speed grade in the SD status (0: none).
    uint8_t sd_uhs_speed_grade = 0;
    bool sd_four_bit = true;  // SCR announces a 4-bit bus
    bool locked = false;      // the card reports itself locked (password protection)
};

struct CardRegisters {
    uint8_t cid[16] = {};
    uint8_t csd[16] = {};
    uint8_t scr[8] = {};
    uint8_t sd_status[64] = {};
    uint8_t ext_csd[512] = {};
    uint32_t ocr = 0;           // without the power-up done bit
    uint32_t block_count = 0;   // 512-byte blocks the card reports
};

// MMC EXT_CSD byte offsets.
constexpr unsigned kExtCsdBusWidth = 183;
constexpr unsigned kExtCsdHsTiming = 185;
constexpr unsigned kExtCsdPowerClass = 187;
constexpr unsigned kExtCsdRevision = 192;
constexpr unsigned kExtCsdDeviceType = 196;
constexpr unsigned kExtCsdPowerClass52At360 = 202;
constexpr unsigned kExtCsdPowerClass26At360 = 203;
constexpr unsigned kExtCsdSecCount = 212;
constexpr unsigned kExtCsdPowerClassDdr52At360 = 239;

// Builds the registers of a card of `kind` over `image_blocks` blocks.
CardRegisters card_registers_build(CardKind kind, uint64_t image_blocks, const CardIdentity& identity);

// Writes `value` into bits msb..lsb of a big-endian register of `total_bits` bits.
void card_bits_put(uint8_t* reg, unsigned total_bits, unsigned msb, unsigned lsb, uint64_t value);
uint64_t card_bits_get(const uint8_t* reg, unsigned total_bits, unsigned msb, unsigned lsb);

// The 7-bit CRC of the first 15 bytes, placed in bits 7..1 of byte 15 with the end bit.
void card_crc7_seal(uint8_t* reg16);

}  // namespace sdcard
