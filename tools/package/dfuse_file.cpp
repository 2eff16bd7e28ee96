/*
 * Writes and reads the DfuSe container: an 11-byte prefix, a 274-byte target prefix, elements with
 * 8-byte headers, and a 16-byte DFU suffix. dfuse_build appends the parts in file order, so the
 * sizes are summed beforehand and the CRC comes last, over the bytes before it. dfuse_read_layout
 * records what the headers declare without copying element data, and leaves judging the fields to
 * its caller. Multi-byte values are little-endian in both.
 */
#include "tools/package/dfuse_file.h"

#include <cstring>

#include "lib/toolbox/crc32_calc.h"

namespace {

constexpr size_t kPrefixSize = 11;
constexpr size_t kTargetPrefixSize = 274;
constexpr size_t kElementHeaderSize = 8;
constexpr size_t kSuffixSize = 16;
constexpr uint16_t kBcdDfu = 0x011A;

void put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back((uint8_t)value);
    out.push_back((uint8_t)(value >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
    for(int i = 0; i < 4; i++) out.push_back((uint8_t)(value >> (8 * i)));
}

uint16_t get16(std::span<const uint8_t> data, size_t offset) {
    return (uint16_t)(data[offset] | data[offset + 1] << 8);
}

uint32_t get32(std::span<const uint8_t> data, size_t offset) {
    // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return (uint32_t)data[offset] | (uint32_t)data[offset + 1] << 8 | (uint32_t)data[offset + 2] << 16 |
           (uint32_t)data[offset + 3] << 24;
}

}  // namespace

std::vector<uint8_t> dfuse_build(const std::vector<DfuseElement>& elements, const DfuseIds& ids,
                                 const std::string& target_name) {
    uint32_t target_size = 0;
    // Elements of 100 and 50 bytes give 108 + 58 = 166. The prefix then declares 11 + 274 + 166 =
    // 451 bytes, which leaves out the suffix, so the file itself is 467 bytes long.
    for(const auto& element : elements) target_size += (uint32_t)(kElementHeaderSize + element.data.size());

    std::vector<uint8_t> file;
    file.insert(file.end(), {'D', 'f', 'u', 'S', 'e', 1});
    put32(file, (uint32_t)(kPrefixSize + kTargetPrefixSize + target_size));
    file.push_back(1);

    file.insert(file.end(), {'T', 'a', 'r', 'g', 'e', 't'});
    file.push_back(0); // alternate setting
    file.push_back(1); // named
    file.insert(file.end(), 3, 0);
    std::vector<uint8_t> name(255, 0);
    // Copies at most 254 bytes, so the fixed 255-byte field keeps a terminating zero however long
    // the name is.
    memcpy(name.data(), target_name.data(), std::min(target_name.size(), name.size() - 1));
    file.insert(file.end(), name.begin(), name.end());
    put32(file, target_size);
    put32(file, (uint32_t)elements.size());

    for(const auto& element : elements) {
        put32(file, element.address);
        put32(file, (uint32_t)element.data.size());
        file.insert(file.end(), element.data.begin(), element.data.end());
    }

    put16(file, ids.device);
    put16(file, ids.product);
    put16(file, ids.vendor);
    put16(file, kBcdDfu);
    file.insert(file.end(), {'U', 'F', 'D', (uint8_t)kSuffixSize});
    // The DFU suffix CRC is the CRC-32 without its final inversion.
    put32(file, ~crc32_calc_buffer(0, file.data(), file.size()));
    return file;
}

std::optional<DfuseLayout> dfuse_read_layout(std::span<const uint8_t> file) {
    // With at least 27 bytes, the fixed offsets read below, in the prefix and back from the end,
    // lie inside the file.
    if(file.size() < kPrefixSize + kSuffixSize) return std::nullopt;
    DfuseLayout layout;
    layout.signature_ok = memcmp(file.data(), "DfuSe", 5) == 0;
    layout.version = file[5];
    layout.image_size = get32(file, 6);
    layout.targets = file[10];

    size_t suffix = file.size() - kSuffixSize;
    layout.suffix.ids.device = get16(file, suffix);
    layout.suffix.ids.product = get16(file, suffix + 2);
    layout.suffix.ids.vendor = get16(file, suffix + 4);
    layout.suffix.bcd_dfu = get16(file, suffix + 6);
    layout.suffix.length = file[suffix + 11];
    layout.suffix.crc = get32(file, suffix + 12);
    // The suffix stores the CRC register uninverted, so running the CRC on over those four bytes
    // brings the register to zero, and the final inversion turns that into all ones.
    layout.crc_ok = crc32_calc_buffer(0, file.data(), file.size()) == 0xFFFFFFFFu;

    // Walk as the firmware does: over the whole file, suffix included.
    size_t offset = kPrefixSize;
    for(uint8_t target = 0; target < layout.targets; target++) {
        if(offset + kTargetPrefixSize > file.size()) {
            layout.truncated = true;
            break;
        }
        uint32_t count = get32(file, offset + 270);
        offset += kTargetPrefixSize;
        for(uint32_t index = 0; index < count; index++) {
            if(offset + kElementHeaderSize > file.size()) {
                layout.truncated = true;
                return layout;
            }
            DfuseElementInfo element{get32(file, offset), get32(file, offset + 4), offset + kElementHeaderSize};
            layout.elements.push_back(element);
            // The declared size alone leads to the next header: the first element's header is at
            // 285 and its data at 293, so a size of 100 puts the next header at 393.
            offset = element.offset + element.size;
        }
    }
    return layout;
}
