#pragma once

// DfuSe files on the host: writing one from binary images, and reading back its structure.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct DfuseIds {
    uint16_t vendor = 0x0483;
    uint16_t product = 0xDF11;
    uint16_t device = 0xFFFF;
};

struct DfuseElement {
    uint32_t address = 0;
    std::vector<uint8_t> data;
};

// One target holding every element, then the 16-byte DFU suffix with its CRC.
std::vector<uint8_t> dfuse_build(const std::vector<DfuseElement>& elements, const DfuseIds& ids,
                                 const std::string& target_name = "Internal Flash");

struct DfuseSuffix {
    DfuseIds ids;
    uint16_t bcd_dfu = 0;
    uint8_t length = 0;
    uint32_t crc = 0;
};

struct DfuseElementInfo {
    uint32_t address = 0;
    uint32_t size = 0;
    uint64_t offset = 0; // of the first data byte in the file
};

struct DfuseLayout {
    bool signature_ok = false;
    uint8_t version = 0;
    uint32_t image_size = 0; // as declared by the prefix
    uint8_t targets = 0;
    DfuseSuffix suffix;
    bool crc_ok = false; // the CRC over the whole file is the residue
    std::vector<DfuseElementInfo> elements;
    bool truncated = false; // declared more targets or elements than the file holds
};

// Empty if the file is shorter than a prefix and a suffix.
std::optional<DfuseLayout> dfuse_read_layout(std::span<const uint8_t> file);
