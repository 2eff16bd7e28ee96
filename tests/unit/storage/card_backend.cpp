// The card as the storage layer reaches it: the board's SD/MMC host calls, answered straight
// from an image file.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "targets/main_board/mavo_hal/mavo_hal_sdmmc.h"

namespace storage_device {

namespace {
// Holds the one card of the process. card_backend_insert names the image file without opening it;
// mavo_hal_sdmmc_init_card opens it, takes the block count from its size and marks the card alive.
// Block transfers are refused before that and after the deinit; otherwise they become pread and
// pwrite calls at 512 bytes a block.
std::string card_image;
int card_fd = -1;
bool card_alive = false;
uint32_t card_blocks = 0;
}  // namespace

void card_backend_insert(const std::string& image) {
    card_image = image;
}

}  // namespace storage_device

using namespace storage_device;

extern "C" {

void mavo_hal_sdmmc_init(bool) {}

bool mavo_hal_sdmmc_init_card(void) {
    if(card_image.empty()) return false;
    card_fd = open(card_image.c_str(), O_RDWR);
    if(card_fd < 0) return false;
    struct stat st;
    fstat(card_fd, &st);
    // A partial block at the end is dropped: 1000 bytes give one block.
    card_blocks = (uint32_t)(st.st_size / 512);
    card_alive = true;
    return true;
}

void mavo_hal_sdmmc_deinit_card(void) {
    card_alive = false;
}

bool mavo_hal_sdmmc_is_sd_present(void) {
    return !card_image.empty();
}

bool mavo_hal_sdmmc_read_blocks(uint8_t* buffer, uint32_t address, uint32_t count, size_t) {
    // The sum is taken in 64 bits, so an address near 2^32 cannot wrap past the check.
    if(!card_alive || (uint64_t)address + count > card_blocks) return false;
    return pread(card_fd, buffer, count * 512ULL, address * 512LL) == (ssize_t)(count * 512ULL);
}

bool mavo_hal_sdmmc_write_blocks(const uint8_t* buffer, uint32_t address, uint32_t count, size_t) {
    if(!card_alive || (uint64_t)address + count > card_blocks) return false;
    return pwrite(card_fd, buffer, count * 512ULL, address * 512LL) == (ssize_t)(count * 512ULL);
}

bool mavo_hal_sdmmc_get_card_info(MavoHalSdInfo* info) {
    memset(info, 0, sizeof(*info));
    info->logical_block_count = card_blocks;
    info->logical_block_size = 512;
    return true;
}

bool mavo_hal_sd_alive(void) {
    return card_alive;
}

uint32_t mavo_hal_rtc_get_timestamp(void) {
    // A constant, so time stamps taken from it are the same in each run.
    return 1740000000u;
}

}  // extern "C"
