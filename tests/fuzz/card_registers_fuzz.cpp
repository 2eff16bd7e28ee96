// Parses arbitrary register contents as the card reports them (CSD, CID, SD status, EXT_CSD) for
// each card type: every content must give card information without a crash.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "targets/main_board/mavo_hal/mavo_hal_sdmmc_i.h"

SdMmcHost SdMmc;

namespace {

constexpr size_t kInputSize = 1 + 16 + 16 + 64 + sizeof(CardExtendedCSDRegister);

void words_from(uint32_t* words, const uint8_t* bytes, size_t count) {
    for(size_t i = 0; i < count; i++) {
        words[i] = uint32_t(bytes[4 * i]) << 24 | uint32_t(bytes[4 * i + 1]) << 16 | uint32_t(bytes[4 * i + 2]) << 8 |
                   bytes[4 * i + 3];
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t input[kInputSize] = {};
    memcpy(input, data, size < kInputSize ? size : kInputSize);
    const uint8_t* next = input;
    memset(&SdMmc, 0, sizeof(SdMmc));
    SdMmc.info.type = MavoHalSdType(*next++ % 4);
    words_from(SdMmc.csd_raw, next, 4);
    next += 16;
    words_from(SdMmc.cid, next, 4);
    next += 16;
    const uint8_t* sd_status = next;
    next += 64;
    memcpy(&SdMmc.ext_csd_reg, next, sizeof(SdMmc.ext_csd_reg));
    sdmmc_parse_card();
    sdmmc_parse_sd_status(sd_status);
    // What callers see must be terminated text.
    if(SdMmc.info.oem_id[2] != 0 || SdMmc.info.product_name[5] != 0) abort();
    return 0;
}
