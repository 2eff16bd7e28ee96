#include "tools/runner/flash_file.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/sim/memory.h"
#include "platform/stm32u5/flash_model.h"

namespace runner {

bool flash_file_load(const std::string& path, std::string* problem) {
    std::ifstream in(path, std::ios::binary);
    if(!in) {
        if(errno == ENOENT) return true;
        *problem = "cannot read " + path;
        return false;
    }
    std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if(image.size() != sim::kFlashSize) {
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
