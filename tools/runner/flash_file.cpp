/*
 * Copies the twin's whole flash to and from a plain image file, checking the size before loading
 * so that a refused file leaves the flash as it was.
 */
#include "tools/runner/flash_file.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <vector>

#include "platform/sim/memory.h"
#include "platform/stm32u5/flash_model.h"

namespace runner {

bool flash_file_load(const std::string& path, std::string* problem) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if(!in) {
        // A missing file succeeds without touching the flash, so the caller must already have it
        // erased.
        if(errno == ENOENT) return true;
        *problem = "cannot read " + path;
        return false;
    }
    // In one read: a character at a time, 4 MiB cost more than the rest of a short run.
    std::vector<char> image(size_t(std::max<std::streamoff>(in.tellg(), 0)));
    in.seekg(0);
    in.read(image.data(), std::streamsize(image.size()));
    // A size that could not be determined was taken as 0 and is refused here too.
    if(!in || image.size() != sim::kFlashSize) {
        *problem = path + " is not a 4 MiB flash image";
        return false;
    }
    stm32u5::flash_load(0, image.data(), image.size());
    return true;
}

bool flash_file_save(const std::string& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(sim::flash()), std::streamsize(sim::kFlashSize));
    return bool(out);
}

}  // namespace runner
