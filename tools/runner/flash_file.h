#pragma once

// The internal flash as a file: 4 MiB, the flash's bytes in address order.

#include <string>

namespace runner {

// Loads the file into the twin's flash; a missing file is an erased flash. False (with the
// problem) if it cannot be read or is not a whole flash image.
bool flash_file_load(const std::string& path, std::string* problem);
bool flash_file_save(const std::string& path);

}  // namespace runner
