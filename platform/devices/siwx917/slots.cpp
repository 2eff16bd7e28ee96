// The module's image storage.

#include "platform/devices/siwx917/slots.h"

#include <filesystem>
#include <fstream>

namespace siwx917 {

// Slot 0 is valid for network-processor images alone: Application with slot 0 fails the second
// test, and slot 16 fails for both kinds.
bool Slots::valid_slot(ImageKind kind, unsigned slot) {
    return slot <= 15 && (kind == ImageKind::NetworkProcessor || slot >= 1);
}

size_t Slots::capacity(ImageKind kind) {
    return kind == ImageKind::NetworkProcessor ? kNetworkProcessorCapacity : kApplicationCapacity;
}

std::string Slots::file_name(ImageKind kind, unsigned slot) {
    return (kind == ImageKind::NetworkProcessor ? "nwp_" : "m4_") + std::to_string(slot) + ".rps";
}

// Storing again under the same kind and slot replaces the earlier image.
void Slots::store(ImageKind kind, unsigned slot, std::vector<uint8_t> image) {
    images_[{kind, slot}] = std::move(image);
}

std::optional<std::vector<uint8_t>> Slots::image(ImageKind kind, unsigned slot) const {
    auto it = images_.find({kind, slot});
    if(it == images_.end()) return std::nullopt;
    return it->second;
}

// The error from creating the folder is not returned; if the folder is absent, the first file
// fails to open and its stream check gives false. With no images stored, nothing is written and
// the result is true.
bool Slots::save(const std::string& folder) const {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    for(const auto& [key, bytes] : images_) {
        std::ofstream out(std::filesystem::path(folder) / file_name(key.first, key.second), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if(!out) return false;
    }
    return true;
}

}  // namespace siwx917
