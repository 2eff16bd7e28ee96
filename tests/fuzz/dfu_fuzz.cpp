// Checks and walks arbitrary bytes as a DfuSe image over a file in memory: the checks and the
// walk must end with a defined result, and the walk must never hand over a page past 255 or a
// block longer than a page.

#include <cstdlib>

#include "lib/toolbox/update_lib/dfu_file.h"
#include "tests/unit/update_lib/memory_storage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    memory_storage::reset().files["/ext/fw.dfu"].assign(data, data + size);
    File* file = storage_file_alloc(nullptr);
    if(storage_file_open(file, "/ext/fw.dfu", FSAM_READ, FSOM_OPEN_EXISTING)) {
        dfu_file_validate_crc(file, nullptr, nullptr);
        const DfuValidationParams reference = {0x0483, 0xDF11, 0xFFFF};
        uint8_t targets = dfu_file_validate_headers(file, &reference);
        // Walk even what the checks refuse: the walk itself must survive any structure.
        DfuUpdateTask task = {
            [](uint8_t, const uint8_t*, uint16_t length) {
                if(length == 0 || length > 8192) abort();
                return true;
            },
            [](uint8_t percent, void*) {
                if(percent > 100) abort();
            },
            size % 2 ? +[](size_t address) { return address >= 0x08000000 && address < 0x08400000; } : nullptr,
            nullptr,
        };
        dfu_file_process_targets(&task, file, targets ? targets : 2);
    }
    storage_file_free(file);
    return 0;
}
