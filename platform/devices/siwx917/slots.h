#pragma once

// The module's image storage: network-processor images in slots 0 to 15, application images in
// slots 1 to 15. Tests and the runner read the installed images back, also as files.
//
// Rules enforced: the slot ranges of each image type. Not modelled: erase and wear.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace siwx917 {

enum class ImageKind { NetworkProcessor, Application };

class Slots {
  public:
    static constexpr size_t kNetworkProcessorCapacity = 4 * 1024 * 1024;
    static constexpr size_t kApplicationCapacity = 2 * 1024 * 1024;

    static bool valid_slot(ImageKind kind, unsigned slot);
    static size_t capacity(ImageKind kind);
    // "nwp_0.rps", "m4_1.rps".
    static std::string file_name(ImageKind kind, unsigned slot);

    void store(ImageKind kind, unsigned slot, std::vector<uint8_t> image);
    std::optional<std::vector<uint8_t>> image(ImageKind kind, unsigned slot) const;
    // Writes every installed image into `folder`; false if a file could not be written.
    bool save(const std::string& folder) const;

  private:
    std::map<std::pair<ImageKind, unsigned>, std::vector<uint8_t>> images_;
};

}  // namespace siwx917
