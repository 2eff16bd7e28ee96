// Mounts arbitrary bytes as a card image through the host disk layer (partition table, boot
// sectors, FAT chains or exFAT bitmap, long-name and exFAT entry sets), walks both volumes,
// reads every file, and runs a short write sequence on the main volume. Any image must give a
// defined result; the disk layer refuses writes outside the image and outside the partitions.
// The input is the start of a 4 MB card whose rest reads as zeros, so that a small input can hold
// the partition table and the boot sectors, FATs and folders of volumes larger than itself.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/fat/fat.h"
#include "tools/card/host_disk.h"

namespace {

constexpr size_t kMaxImage = 8u << 20;
constexpr off_t kCardSize = 4 << 20;
constexpr unsigned kMaxDepth = 6;
constexpr unsigned kMaxEntries = 256;

unsigned entries_seen;

void read_file(const std::string& path) {
    FIL file;
    if(f_open(&file, path.c_str(), FA_READ) != FR_OK) return;
    uint8_t buffer[4096];
    UINT got = 0;
    for(unsigned chunk = 0; chunk < 64; chunk++) {
        if(f_read(&file, buffer, sizeof(buffer), &got) != FR_OK || got == 0) break;
    }
    f_close(&file);
}

void walk(const std::string& folder, unsigned depth) {
    DIR dir;
    if(depth > kMaxDepth || f_opendir(&dir, folder.c_str()) != FR_OK) return;
    FILINFO info;
    while(entries_seen++ < kMaxEntries && f_readdir(&dir, &info) == FR_OK && info.fname[0]) {
        std::string path = folder + "/" + info.fname;
        FILINFO again;
        f_stat(path.c_str(), &again);
        if(info.fattrib & AM_DIR) {
            walk(path, depth + 1);
        } else {
            read_file(path);
        }
    }
    f_closedir(&dir);
}

void write_sequence() {
    f_mkdir("1:/fuzz");
    FIL file;
    if(f_open(&file, "1:/fuzz/Größe und ein langer Name.txt", FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
        static uint8_t data[3000];
        for(size_t i = 0; i < sizeof(data); i++) data[i] = uint8_t(i * 7);
        UINT written = 0;
        f_write(&file, data, sizeof(data), &written);
        f_lseek(&file, 100);
        f_truncate(&file);
        f_close(&file);
    }
    f_unlink("1:/fuzz/Größe und ein langer Name.txt");
    f_unlink("1:/fuzz");
    DWORD free_clusters = 0;
    FATFS* fs = nullptr;
    f_getfree("1:", &free_clusters, &fs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 512 || size > kMaxImage) return 0;
    static const std::string path = "/tmp/fat_image_fuzz_" + std::to_string(getpid()) + ".img";
    FILE* image = fopen(path.c_str(), "wb");
    if(!image) abort();
    fwrite(data, 1, size, image);
    if(fflush(image) != 0) abort();
    if(off_t(size) < kCardSize && ftruncate(fileno(image), kCardSize) != 0) abort();
    fclose(image);
    if(!host_disk::attach(0, path.c_str())) abort();

    static FATFS volumes[2];
    static const char* const kRoots[2] = {"0:", "1:"};
    entries_seen = 0;
    for(int v = 0; v < 2; v++) {
        if(f_mount(&volumes[v], kRoots[v], 1) != FR_OK) continue;
        char label[34];
        DWORD serial = 0;
        f_getlabel(kRoots[v], label, &serial);
        walk(kRoots[v], 0);
    }
    write_sequence();
    for(const char* root : kRoots) f_unmount(root);
    host_disk::detach(0);
    unlink(path.c_str());
    return 0;
}
