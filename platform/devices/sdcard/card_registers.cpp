/*
 * Fills in the register bytes a simulated card reports, from its kind, its image's size and its
 * identity. card_registers_build picks the layouts, and the build functions place each field with
 * card_bits_put by the bit numbers the standards use. The registers start as zeros, so fields that
 * are not put read as 0. CID and CSD are sealed last, because the CRC covers the 15 bytes before
 * it. The size codes round down, so the reported block count can be smaller than the image.
 */
#include "platform/devices/sdcard/card_registers.h"

#include <algorithm>

namespace sdcard {

namespace {

constexpr uint32_t kVoltageWindow = 0x00FF8000;  // 2.7 V to 3.6 V
constexpr uint32_t kOcrHighCapacity = 1u << 30;  // SD: CCS; MMC: sector access mode
constexpr unsigned kMaxCSize = 0xFFF;

// The three size codes as the CSD holds them, c_size being the number of units less one, and the
// capacity they give in 512-byte blocks. The defaults stand when the image is too small for even
// one unit of 4 blocks.
struct SizeCode {
    uint32_t c_size = 0;
    uint32_t c_size_mult = 0;
    uint32_t read_bl_len = 9;
    uint64_t blocks = 0;
};

// The largest capacity of the form (C_SIZE + 1) x 2^(C_SIZE_MULT + 2) x 2^READ_BL_LEN that fits.
SizeCode standard_capacity(uint64_t image_blocks) {
    SizeCode best;
    for(uint32_t bl_len = 9; bl_len <= 11; bl_len++) {
        for(uint32_t mult = 0; mult <= 7; mult++) {
            // One step of C_SIZE counted in 512-byte blocks: mult 7 with bl_len 10 gives 512 x 2 =
            // 1024 blocks.
            uint64_t unit_blocks = (uint64_t(1) << (mult + 2)) << (bl_len - 9);
            uint64_t units = std::min<uint64_t>(image_blocks / unit_blocks, kMaxCSize + 1);
            if(units == 0) continue;
            uint64_t blocks = units * unit_blocks;
            // Only a larger capacity replaces the best, so the smallest read length wins a tie. An
            // image of 4194304 blocks (2 GiB) reaches half its size at bl_len 9 and all of it at
            // bl_len 10, mult 7, C_SIZE 4095; bl_len 11 does no better.
            if(blocks > best.blocks) best = {uint32_t(units - 1), mult, bl_len, blocks};
        }
    }
    return best;
}

// Puts the first character in the highest byte: msb 119 and length 2 fill bits 119..112 and
// 111..104. Exactly `length` characters are read, with no stop at a terminator.
void put_text(uint8_t* reg, unsigned msb, const char* text, unsigned length) {
    for(unsigned i = 0; i < length; i++) {
        card_bits_put(reg, 128, msb - 8 * i, msb - 8 * i - 7, uint8_t(text[i]));
    }
}

void build_sd_cid(uint8_t* cid, const CardIdentity& id) {
    card_bits_put(cid, 128, 127, 120, id.manufacturer_id);
    put_text(cid, 119, id.oem_id, 2);
    put_text(cid, 103, id.product_name, 5);
    card_bits_put(cid, 128, 63, 56, id.revision);
    card_bits_put(cid, 128, 55, 24, id.serial_number);
    // Years count from 2000 in 8 bits, so 2024 is stored as 24.
    card_bits_put(cid, 128, 19, 12, uint32_t(id.year - 2000));
    card_bits_put(cid, 128, 11, 8, id.month);
    card_crc7_seal(cid);
}

void build_mmc_cid(uint8_t* cid, const CardIdentity& id) {
    card_bits_put(cid, 128, 127, 120, id.manufacturer_id);
    card_bits_put(cid, 128, 113, 112, 1);  // embedded device
    card_bits_put(cid, 128, 111, 104, uint8_t(id.oem_id[0]));
    put_text(cid, 103, id.product_name, 6);
    card_bits_put(cid, 128, 55, 48, id.revision);
    card_bits_put(cid, 128, 47, 16, id.serial_number);
    card_bits_put(cid, 128, 15, 12, id.month);
    // Only four bits hold the year, counted from 2013: 2024 is stored as 11, and 2028 is the last
    // year that fits.
    card_bits_put(cid, 128, 11, 8, uint32_t(id.year - 2013) & 0xF);
    card_crc7_seal(cid);
}

// The CSD layout with C_SIZE in 12 bits (SD version 1.0 and every MMC).
void build_csd_v1(uint8_t* csd, bool mmc, const SizeCode& size) {
    card_bits_put(csd, 128, 127, 126, mmc ? 2 : 0);
    if(mmc) card_bits_put(csd, 128, 125, 122, 4);
    card_bits_put(csd, 128, 119, 112, 0x26);  // TAAC
    card_bits_put(csd, 128, 103, 96, 0x32);   // TRAN_SPEED: 25 MHz (SD), 26 MHz (MMC)
    // The command classes, one bit each. The SD value has bit 10 set, which sd_switch_function in
    // sdcard.cpp requires before it serves CMD6; the MMC value has not.
    card_bits_put(csd, 128, 95, 84, mmc ? 0x0F5 : 0x5B5);
    card_bits_put(csd, 128, 83, 80, size.read_bl_len);
    card_bits_put(csd, 128, 73, 62, size.c_size);
    card_bits_put(csd, 128, 61, 50, 0xFFF);   // supply currents
    card_bits_put(csd, 128, 49, 47, size.c_size_mult);
    if(!mmc) card_bits_put(csd, 128, 46, 46, 1);
    card_bits_put(csd, 128, 45, 39, 0x7F);
    card_bits_put(csd, 128, 28, 26, 2);
    card_bits_put(csd, 128, 25, 22, size.read_bl_len);
    card_crc7_seal(csd);
}

// The SD version 2.0 layout: C_SIZE in 22 bits, in units of 512 KiB.
void build_csd_v2(uint8_t* csd, uint32_t c_size) {
    card_bits_put(csd, 128, 127, 126, 1);
    card_bits_put(csd, 128, 119, 112, 0x0E);
    card_bits_put(csd, 128, 103, 96, 0x32);
    card_bits_put(csd, 128, 95, 84, 0x5B5);
    card_bits_put(csd, 128, 83, 80, 9);
    card_bits_put(csd, 128, 69, 48, c_size);
    card_bits_put(csd, 128, 46, 46, 1);
    card_bits_put(csd, 128, 45, 39, 0x7F);
    card_bits_put(csd, 128, 28, 26, 2);
    card_bits_put(csd, 128, 25, 22, 9);
    card_crc7_seal(csd);
}

void build_scr(uint8_t* scr, CardKind kind, const CardIdentity& id) {
    card_bits_put(scr, 64, 59, 56, kind == CardKind::SdV1 ? 1 : 2);
    card_bits_put(scr, 64, 54, 52, kind == CardKind::SdV2Hc ? 3 : 2);
    // One bit per bus width: bit 0 for one line, bit 2 for four, so 0x5 offers both.
    card_bits_put(scr, 64, 51, 48, id.sd_four_bit ? 0x5 : 0x1);
    if(kind == CardKind::SdV2Hc) card_bits_put(scr, 64, 47, 47, 1);
}

void build_sd_status(uint8_t* status, const CardIdentity& id) {
    card_bits_put(status, 512, 447, 440, 4);  // speed class 10
    card_bits_put(status, 512, 431, 428, 9);  // allocation unit 4 MiB
    card_bits_put(status, 512, 423, 408, 1);
    card_bits_put(status, 512, 407, 402, 1);
    card_bits_put(status, 512, 401, 400, 1);
    card_bits_put(status, 512, 399, 396, id.sd_uhs_speed_grade);
    card_bits_put(status, 512, 395, 392, id.sd_uhs_speed_grade ? 9 : 0);
}

void build_ext_csd(uint8_t* ext_csd, bool high_capacity, uint64_t blocks, const CardIdentity& id) {
    ext_csd[kExtCsdRevision] = 7;
    ext_csd[194] = 2;  // CSD_STRUCTURE
    ext_csd[kExtCsdDeviceType] = id.mmc_device_type;
    ext_csd[kExtCsdPowerClass52At360] = id.mmc_power_class_52;
    ext_csd[kExtCsdPowerClass26At360] = id.mmc_power_class_26;
    ext_csd[kExtCsdPowerClassDdr52At360] = id.mmc_power_class_ddr;
    ext_csd[504] = 1;  // S_CMD_SET: standard MMC
    // A byte-addressed MMC reports 0 sectors here, which leaves the CSD as the source of its size.
    uint32_t sectors = high_capacity ? uint32_t(std::min<uint64_t>(blocks, UINT32_MAX)) : 0;
    // EXT_CSD numbers are little-endian, unlike the other registers: 0x00E90000 sectors become 00
    // 00 E9 00 from byte 212 on.
    for(unsigned i = 0; i < 4; i++) ext_csd[kExtCsdSecCount + i] = uint8_t(sectors >> (8 * i));
}

}  // namespace

// Bit 0 is the lowest bit of the last byte, so in a 128-bit register bits 127..120 are byte 0 and
// bit 62 is bit 6 of byte 8. Zeros are written as well as ones, so a field can be put again over
// an old value; value bits above the field's width are dropped.
void card_bits_put(uint8_t* reg, unsigned total_bits, unsigned msb, unsigned lsb, uint64_t value) {
    for(unsigned bit = lsb; bit <= msb; bit++) {
        unsigned byte = (total_bits - 1 - bit) / 8;
        uint8_t mask = uint8_t(1u << (bit % 8));
        if((value >> (bit - lsb)) & 1) {
            reg[byte] |= mask;
        } else {
            reg[byte] &= uint8_t(~mask);
        }
    }
}

uint64_t card_bits_get(const uint8_t* reg, unsigned total_bits, unsigned msb, unsigned lsb) {
    uint64_t value = 0;
    // The test comes before the decrement, so the unsigned counter can end at lsb 0 without
    // wrapping round.
    for(unsigned bit = msb + 1; bit-- > lsb;) {
        value = (value << 1) | ((reg[(total_bits - 1 - bit) / 8] >> (bit % 8)) & 1);
    }
    return value;
}

// Shifts the bits through highest first, with the polynomial x^7 + x^3 + 1, starting from 0.
void card_crc7_seal(uint8_t* reg16) {
    uint8_t crc = 0;
    for(unsigned i = 0; i < 15; i++) {
        for(int bit = 7; bit >= 0; bit--) {
            uint8_t in = uint8_t(((reg16[i] >> bit) & 1) ^ ((crc >> 6) & 1));
            crc = uint8_t((crc << 1) & 0x7F);
            if(in) crc ^= 0x09;
        }
    }
    reg16[15] = uint8_t((crc << 1) | 1);
}

CardRegisters card_registers_build(CardKind kind, uint64_t image_blocks, const CardIdentity& identity) {
    CardRegisters regs;
    bool mmc = kind == CardKind::MmcLow || kind == CardKind::MmcHigh;
    bool high_capacity = kind == CardKind::SdV2Hc || kind == CardKind::MmcHigh;
    regs.ocr = kVoltageWindow | (high_capacity ? kOcrHighCapacity : 0);

    if(mmc) {
        build_mmc_cid(regs.cid, identity);
    } else {
        build_sd_cid(regs.cid, identity);
        build_scr(regs.scr, kind, identity);
        build_sd_status(regs.sd_status, identity);
    }

    if(kind == CardKind::SdV2Hc) {
        // A unit is 1024 blocks (512 KiB) and 22 bits count at most 2^22 of them. That maximum is
        // 2^32 blocks, one more than block_count can hold, hence the second limit. An image of
        // 67108864 blocks (32 GiB) gives 65536 units and C_SIZE 65535.
        uint64_t units = std::min<uint64_t>(image_blocks / 1024, uint64_t(1) << 22);
        regs.block_count = uint32_t(std::min<uint64_t>(units * 1024, UINT32_MAX));
        build_csd_v2(regs.csd, units ? uint32_t(units - 1) : 0);
    } else if(kind == CardKind::MmcHigh) {
        regs.block_count = uint32_t(std::min<uint64_t>(image_blocks, UINT32_MAX));
        // The CSD cannot express this size, so its codes are set to their maximum and the true
        // size goes into EXT_CSD.
        build_csd_v1(regs.csd, true, {kMaxCSize, 7, 9, 0});
    } else {
        SizeCode size = standard_capacity(image_blocks);
        regs.block_count = uint32_t(size.blocks);
        build_csd_v1(regs.csd, mmc, size);
    }
    if(mmc) build_ext_csd(regs.ext_csd, high_capacity, regs.block_count, identity);
    return regs;
}

}  // namespace sdcard
