#pragma once

// Builds an update package folder: the JSON manifest, the stage file, a DfuSe image made from
// binary images, the wireless module's images and the resource archive with its manifest.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/package/dfuse_file.h"

inline constexpr const char* kPackageManifestName = "update.json";
inline constexpr const char* kPackageDfuName = "firmware.dfu";
inline constexpr const char* kPackageResourcesName = "resources.tar";
inline constexpr const char* kPackageCompressedResourcesName = "resources.tar.hsds";
inline constexpr uint8_t kPackageDefaultTarget = 20;
inline constexpr uint32_t kPackageFlashPageSize = 8192;
inline constexpr uint32_t kPackageFlashBase = 0x08000000;
inline constexpr uint32_t kPackageFlashEnd = 0x08400000; // first address after the flash
inline constexpr uint32_t kPackageLastWalkPage = 255; // the installer carries page numbers in 8 bits
inline constexpr uint32_t kPackageClusterSize = 4096; // what inspect counts space in

struct PackageImage {
    uint32_t address = 0;
    std::filesystem::path file;
};

struct PackageInputs {
    std::filesystem::path out_dir;
    std::filesystem::path stage; // required
    std::vector<PackageImage> dfu_images; // none: no firmware payload
    std::filesystem::path sil_fw; // the wireless module's application image (optional)
    std::filesystem::path sil_radio_fw; // its network-processor image (optional)
    std::filesystem::path resources; // a folder (optional)
    bool compress_resources = false; // the installer itself reads plain tar only
    std::string name;
    uint32_t manifest_version = 1;
    uint8_t target = kPackageDefaultTarget;
    DfuseIds dfu_ids;
    uint64_t timestamp = 0; // of the resource manifest
};

// Writes the package into `inputs.out_dir`, first removing the payload files an earlier build
// left there (the ones its manifest names, and the fixed names), and lists every file written in
// `written` when given. On failure returns false with the reason in `error`; the folder may then
// be incomplete.
bool package_build(const PackageInputs& inputs, std::string& error,
                   std::vector<std::filesystem::path>* written = nullptr);

// The pointer file's content: the manifest's full path on the card, nothing else.
bool package_write_pointer(const std::filesystem::path& pointer_file, const std::string& manifest_card_path,
                           std::string& error);
