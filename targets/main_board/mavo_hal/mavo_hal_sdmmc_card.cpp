// The card's registers: the CSD, the CID (read with the SD layout for every card) and the SD
// status, and the card information callers see.

#include <stddef.h>

#include "lib/mavo/core/base.h"
#include "lib/mavo/core/check.h"
#include "targets/main_board/mavo_hal/mavo_hal_sdmmc_i.h"

// One row of a parse table: bits msb down to lsb, both included, go to the member at offset
// `field`. The parser stores through a uint32_t pointer, so each member named in a table must be a
// uint32_t.
typedef struct {
    uint16_t field;  // offset in the record, of a uint32_t
    uint16_t msb;
    uint16_t lsb;
} SdMmcField;

#define CSD_FIELD(name, msb, lsb) {offsetof(CardCSDInfo, name), msb, lsb}
#define STATUS_FIELD(name, msb, lsb) {offsetof(CardStatus, name), msb, lsb}

// Fields where every CSD version keeps them.
static const SdMmcField csd_common_fields[] = {
    CSD_FIELD(csd_structure, 127, 126),      CSD_FIELD(spec_version, 125, 122),
    CSD_FIELD(taac, 119, 112),               CSD_FIELD(nsac, 111, 104),
    CSD_FIELD(tran_speed, 103, 96),          CSD_FIELD(card_command_classes, 95, 84),
    CSD_FIELD(read_block_length, 83, 80),    CSD_FIELD(read_block_partial, 79, 79),
    CSD_FIELD(write_block_misalign, 78, 78), CSD_FIELD(read_block_misalign, 77, 77),
    CSD_FIELD(dsr_implemented, 76, 76),      CSD_FIELD(erase_block_enable, 46, 46),
    CSD_FIELD(erase_sector_size, 45, 39),    CSD_FIELD(write_protect_group_size, 38, 32),
    CSD_FIELD(write_protect_group_enable, 31, 31), CSD_FIELD(write_speed_factor, 28, 26),
    CSD_FIELD(write_block_length, 25, 22),   CSD_FIELD(write_block_partial, 21, 21),
    CSD_FIELD(file_format_group, 15, 15),    CSD_FIELD(copy, 14, 14),
    CSD_FIELD(permanent_write_protect, 13, 13), CSD_FIELD(temporary_write_protect, 12, 12),
    CSD_FIELD(file_format, 11, 10),          CSD_FIELD(crc, 7, 1),
};

// The size fields of the 12-bit C_SIZE layout (SD standard capacity and every MMC).
static const SdMmcField csd_v1_size_fields[] = {
    CSD_FIELD(device_size, 73, 62),
    CSD_FIELD(max_read_current_vdd_min, 61, 59),
    CSD_FIELD(max_read_current_vdd_max, 58, 56),
    CSD_FIELD(max_write_current_vdd_min, 55, 53),
    CSD_FIELD(max_write_current_vdd_max, 52, 50),
    CSD_FIELD(device_size_multiplier, 49, 47),
};

// The 22-bit C_SIZE of SD high and extended capacity.
static const SdMmcField csd_v2_size_fields[] = {
    CSD_FIELD(device_size, 69, 48),
};

// Bit positions count down from 511, the top bit of the first status byte. Positions that no row
// covers, such as 508..496, are not parsed.
static const SdMmcField sd_status_fields[] = {
    STATUS_FIELD(data_bus_width, 511, 510),        STATUS_FIELD(secured_mode, 509, 509),
    STATUS_FIELD(card_type, 495, 480),             STATUS_FIELD(protected_area_size, 479, 448),
    STATUS_FIELD(speed_class, 447, 440),           STATUS_FIELD(performance_move, 439, 432),
    STATUS_FIELD(allocation_unit_size, 431, 428),  STATUS_FIELD(erase_size, 423, 408),
    STATUS_FIELD(erase_timeout, 407, 402),         STATUS_FIELD(erase_offset, 401, 400),
    STATUS_FIELD(uhs_speed_grade, 399, 396),       STATUS_FIELD(uhs_allocation_unit_size, 395, 392),
    STATUS_FIELD(video_speed_class, 391, 384),
};

// `words` holds the register most significant word first.
uint32_t sdmmc_bits(const uint32_t* words, uint32_t total_bits, uint32_t msb, uint32_t lsb) {
    uint32_t value = 0;
    // Starting one above msb and decrementing in the test lets lsb be 0 without the unsigned
    // counter wrapping.
    for(uint32_t bit = msb + 1; bit-- > lsb;) {
        // Turns a register bit number into a distance from the top of words[0]. In a 128-bit
        // register bit 64 gives position 63, the lowest bit of words[1], and bit 63 gives position
        // 64, the top bit of words[2], so a field may cross a word boundary.
        uint32_t position = total_bits - 1u - bit;
        value = (value << 1) | ((words[position / 32u] >> (31u - position % 32u)) & 1u);
    }
    return value;
}

static void sdmmc_parse_fields(void* record, const SdMmcField* fields, size_t count, const uint32_t* words,
                               uint32_t total_bits) {
    for(size_t i = 0; i < count; i++) {
        uint32_t* field = (uint32_t*)((uint8_t*)record + fields[i].field);
        *field = sdmmc_bits(words, total_bits, fields[i].msb, fields[i].lsb);
    }
}

// `fields` must be a real array and not a pointer, because its length is taken from its type.
#define PARSE(record, fields, words, bits) \
    sdmmc_parse_fields(record, fields, MAVO_ARRAY_SIZE(fields), words, bits)

// Capacity in 512-byte blocks. Needs info.type and the parsed CSD, and for a high-capacity MMC the
// EXT_CSD as well.
static uint32_t sdmmc_block_count(void) {
    const CardCSDInfo* csd = &SdMmc.csd;
    const uint8_t* sec_count = SdMmc.ext_csd_reg.sec_count;
    switch(SdMmc.info.type) {
    case MavoHalSdTypeSC:
    case MavoHalSdTypeMMCLowCapacity: {
        // With device_size 3751, multiplier 7 and read_block_length 10 this is 3752 << 9 << 10 =
        // 1967128576 bytes, or 3842048 blocks. The 64-bit type is needed because 4096 << 9 << 11
        // is already 2^32.
        uint64_t bytes = ((uint64_t)csd->device_size + 1u) << (csd->device_size_multiplier + 2u)
                                                            << csd->read_block_length;
        return (uint32_t)(bytes / SDMMC_BLOCK_SIZE);
    }
    case MavoHalSdTypeHCXC:
        // One device_size unit is 512 KiB, or 1024 blocks: 15159 gives 15160 * 1024 = 15523840
        // blocks.
        return (csd->device_size + 1u) * 1024u;
    case MavoHalSdTypeMMCHighCapacity:
        // Assembled byte by byte because EXT_CSD stores the count little-endian; the CSD size is
        // not used for these cards.
        return (uint32_t)sec_count[0] | (uint32_t)sec_count[1] << 8 | (uint32_t)sec_count[2] << 16 |
               (uint32_t)sec_count[3] << 24;
    }
    mavo_crash("Unknown SD/MMC type");
}

// Reads 8-bit characters downwards from `msb`. `out` needs length + 1 bytes, which oem_id[3] and
// product_name[6] provide for lengths 2 and 5.
static void sdmmc_copy_text(char* out, const uint32_t* cid, uint32_t msb, uint32_t length) {
    for(uint32_t i = 0; i < length; i++) out[i] = (char)sdmmc_bits(cid, 128, msb - 8u * i, msb - 8u * i - 7u);
    out[length] = '\0';
}

// Call it after the identification sequence has filled info.type, cid and csd_raw: the type
// selects both the size layout and the capacity formula.
void sdmmc_parse_card(void) {
    PARSE(&SdMmc.csd, csd_common_fields, SdMmc.csd_raw, 128);
    // The high-capacity layout has no multiplier or current fields, so those members keep their
    // previous values here. sdmmc_block_count reads the multiplier only for the types parsed with
    // the other layout.
    if(SdMmc.info.type == MavoHalSdTypeHCXC) {
        PARSE(&SdMmc.csd, csd_v2_size_fields, SdMmc.csd_raw, 128);
    } else {
        PARSE(&SdMmc.csd, csd_v1_size_fields, SdMmc.csd_raw, 128);
    }

    MavoHalSdInfo* info = &SdMmc.info;
    info->logical_block_count = sdmmc_block_count();
    info->logical_block_size = SDMMC_BLOCK_SIZE;

    const uint32_t* cid = SdMmc.cid;
    info->manufacturer_id = (uint8_t)sdmmc_bits(cid, 128, 127, 120);
    sdmmc_copy_text(info->oem_id, cid, 119, 2);
    sdmmc_copy_text(info->product_name, cid, 103, 5);
    info->product_revision_major = (uint8_t)sdmmc_bits(cid, 128, 63, 60);
    info->product_revision_minor = (uint8_t)sdmmc_bits(cid, 128, 59, 56);
    info->product_serial_number = sdmmc_bits(cid, 128, 55, 24);
    info->manufacturing_month = (uint8_t)sdmmc_bits(cid, 128, 11, 8);
    // The 8-bit field counts years from 2000, so 23 becomes 2023.
    info->manufacturing_year = (uint16_t)(sdmmc_bits(cid, 128, 19, 12) + 2000u);
}

void sdmmc_parse_sd_status(const uint8_t status[64]) {
    uint32_t words[16];
    for(uint32_t i = 0; i < 16; i++) {
        const uint8_t* bytes = status + 4u * i;
        // The status arrives most significant byte first, while sdmmc_bits wants the top bits in
        // words[0]. A first byte of 0x80 therefore puts binary 10 in bits 511..510, and
        // data_bus_width becomes 2.
        words[i] = (uint32_t)bytes[0] << 24 | (uint32_t)bytes[1] << 16 | (uint32_t)bytes[2] << 8 | bytes[3];
    }
    PARSE(&SdMmc.status, sd_status_fields, words, 512);
}
