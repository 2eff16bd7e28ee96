// Card transfer figures: the virtual time the card and host models charge for 4 MiB written and
// read back through mavo_hal_sdmmc_* in 32 KiB requests (as a FAT layer issues them), per card
// kind, and the wall time the simulation took.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../unit/board/board_device.h"
#include "platform/devices/sdcard/sdcard.h"
#include "platform/sim/core.h"
#include "platform/stm32u5/sdmmc_model.h"
#include "targets/main_board/mavo_hal/mavo_hal_sdmmc.h"

namespace {

constexpr uint32_t kImageBlocks = 65536;  // 32 MiB
constexpr uint32_t kTotalBlocks = 8192;   // 4 MiB
// 64 blocks of 512 bytes are 32 KiB, so 4 MiB takes 128 requests. Keep this a divisor of
// kTotalBlocks, or the last request runs past the amount the speeds are computed from.
constexpr uint32_t kRequestBlocks = 64;

struct Kind {
    const char* name;
    sdcard::CardKind kind;
};

// Measures one card kind on an image of its own: creates the image, inserts the card, transfers on
// the device thread, then removes card and file.
void run(const Kind& kind) {
    // mkstemp writes the final name into this array, so it can't be a string literal.
    char path[] = "/tmp/sdcard_bench_XXXXXX";
    int fd = mkstemp(path);
    // ftruncate sets the size without writing data, so the blocks read as zeros until the card
    // writes them.
    if(fd < 0 || ftruncate(fd, off_t(kImageBlocks) * 512) != 0) abort();
    close(fd);
    sdcard::SdCard card(kind.kind, path);
    stm32u5::sdmmc1_insert(&card);

    auto wall_start = std::chrono::steady_clock::now();
    twin::Result result = board_device::on_thread([&] {
        mavo_hal_sdmmc_init(true);
        if(!mavo_hal_sdmmc_init_card()) abort();
        static uint8_t buffer[kRequestBlocks * 512] __attribute__((aligned(4)));
        for(uint32_t i = 0; i < sizeof(buffer); i++) buffer[i] = uint8_t(i);

        // Virtual time is taken after the card's init, so the speeds cover transfers alone, while
        // the wall time includes init.
        sim::Time start = sim::now();
        for(uint32_t block = 0; block < kTotalBlocks; block += kRequestBlocks) {
            if(!mavo_hal_sdmmc_write_blocks(buffer, block, kRequestBlocks, 10000)) abort();
        }
        sim::Time written = sim::now();
        for(uint32_t block = 0; block < kTotalBlocks; block += kRequestBlocks) {
            if(!mavo_hal_sdmmc_read_blocks(buffer, block, kRequestBlocks, 10000)) abort();
        }
        sim::Time read = sim::now();
        // 8192 blocks make 4.0 MiB; a write phase of 0.5 virtual seconds would print 8.00 MiB/s.
        double mib = kTotalBlocks * 512.0 / (1024.0 * 1024.0);
        printf("%-8s write %6.2f MiB/s  read %6.2f MiB/s (virtual)\n", kind.name,
               mib / (double(written - start) / sim::kSecond), mib / (double(read - written) / sim::kSecond));
        fflush(stdout);
    });
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    printf("%-8s wall time %.3f s for init, 4 MiB written and 4 MiB read (%s)\n", kind.name, wall,
           twin::stop_name(result.stop));
    // The model was given a pointer to the local `card`, so it is taken out before the function
    // returns and destroys it.
    stm32u5::sdmmc1_insert(nullptr);
    unlink(path);
}

}  // namespace

int main() {
    const Kind kinds[] = {
        {"SD SC", sdcard::CardKind::SdV2Sc},
        {"SD HC", sdcard::CardKind::SdV2Hc},
        {"MMC HC", sdcard::CardKind::MmcHigh},
    };
    for(const Kind& kind : kinds) run(kind);
    return 0;
}
