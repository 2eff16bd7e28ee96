// DfuSe images: CRC and header checks, and the page walk with its callbacks.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/toolbox/crc32_calc.h"
#include "lib/toolbox/update_lib/dfu_file.h"
#include "tests/unit/update_lib/memory_storage.h"
#include "tools/package/dfuse_file.h"

using memory_storage::log_contains;

namespace {

// Tests the reading of DfuSe firmware images: the CRC, the header check, the check of elements
// before writing, and the walk that hands data over page by page. Images are built in memory,
// sometimes damaged on purpose, and placed in a memory-backed storage under one fixed path. The
// walk helper runs the walk with callbacks that record pages, lengths, data and progress in a
// Walk, and tests compare that record with what the image should yield. Walks share one global
// pointer to the current record, so they cannot overlap.
constexpr DfuValidationParams kReference = {0x0483, 0xDF11, 0xFFFF};
constexpr const char* kPath = "/ext/fw.dfu";

// Holds both the callbacks' answers, set before a walk, and what they saw during it. The defaults
// accept every block and leave the address limit as high as it goes.
struct Walk {
    std::vector<std::pair<uint8_t, uint16_t>> blocks;  // page, length
    std::vector<uint8_t> progress;
    std::vector<uint8_t> data;
    bool refuse_blocks = false;
    size_t address_limit = SIZE_MAX;
};

// The block callback gets no context argument and captureless lambdas cannot carry one, so the
// callbacks find their record here; walk() must set it before the walk starts.
Walk* g_walk;

File* open_dfu(const std::vector<uint8_t>& image) {
    // Storage is reset before the image goes in, so files from an earlier image do not linger; the
    // caller frees the returned handle.
    memory_storage::reset().files[kPath] = image;
    File* file = storage_file_alloc(nullptr);
    EXPECT_TRUE(storage_file_open(file, kPath, FSAM_READ, FSOM_OPEN_EXISTING));
    return file;
}

bool walk(const std::vector<uint8_t>& image, Walk& result, bool with_address_cb = false, uint8_t targets = 1) {
    g_walk = &result;
    // A refused block is still recorded, because the answer comes after the push. The plus sign on
    // the address callback turns the lambda into a function pointer, which the conditional needs
    // to have a common type with nullptr.
    DfuUpdateTask task = {
        [](uint8_t page, const uint8_t* block, uint16_t length) {
            g_walk->blocks.push_back({page, length});
            g_walk->data.insert(g_walk->data.end(), block, block + length);
            return !g_walk->refuse_blocks;
        },
        [](uint8_t percent, void*) { g_walk->progress.push_back(percent); },
        with_address_cb ? +[](size_t address) { return address < g_walk->address_limit; } : nullptr,
        nullptr,
    };
    File* file = open_dfu(image);
    bool ok = dfu_file_process_targets(&task, file, targets);
    storage_file_free(file);
    return ok;
}

std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> data(size);
    // Without the second term the bytes would repeat every 256 positions. With it, index 0 gives 0
    // and index 256 gives 1793, which is 1 as a byte, so data taken from the wrong offset is
    // noticed.
    for(size_t i = 0; i < size; i++) data[i] = (uint8_t)(i * 7 + i / 251);
    return data;
}

TEST(DfuFile, ValidFileYieldsItsTargetCount) {
    File* file = open_dfu(dfuse_build({{0x08000000, pattern(100)}}, DfuseIds{}));
    std::vector<uint8_t> progress;
    EXPECT_TRUE(dfu_file_validate_crc(
        file, [](uint8_t p, void* c) { static_cast<std::vector<uint8_t>*>(c)->push_back(p); }, &progress));
    EXPECT_EQ(dfu_file_validate_headers(file, &kReference), 1);
    EXPECT_TRUE(progress.empty());  // 411 bytes: no full 512-byte piece
    storage_file_free(file);
}

TEST(DfuFile, EveryFlippedByteFailsTheCrc) {
    auto image = dfuse_build({{0x08000000, pattern(64)}}, DfuseIds{});
    // The loop covers the stored CRC too, so damage to the checksum itself must also be caught.
    for(size_t i = 0; i < image.size(); i++) {
        auto damaged = image;
        damaged[i] ^= 0x10;
        File* file = open_dfu(damaged);
        EXPECT_FALSE(dfu_file_validate_crc(file, nullptr, nullptr)) << i;
        storage_file_free(file);
    }
}

// Each defect keeps the CRC right, so only the header check can refuse it.
TEST(DfuFile, HeaderDefectsAreRefused) {
    auto with_crc = [](std::vector<uint8_t> image) {
        // The checksum covers everything but its own last four bytes and is stored inverted, low
        // byte first.
        uint32_t crc = ~crc32_calc_buffer(0, image.data(), image.size() - 4);
        for(int i = 0; i < 4; i++) image[image.size() - 4 + i] = (uint8_t)(crc >> (8 * i));
        return image;
    };
    auto image = dfuse_build({{0x08000000, pattern(32)}}, DfuseIds{});
    // The suffix is the last 16 bytes; offsets in the table are relative to it for fields at the
    // end and to the file's start for the prefix.
    size_t suffix = image.size() - 16;
    struct {
        const char* what;
        size_t offset;
        uint8_t value;
    } cases[] = {
        {"signature", 0, 'd'},
        {"prefix version", 5, 2},
        {"image size counts the suffix", 6, (uint8_t)(image.size() & 0xFF)},
        {"no targets", 10, 0},
        {"device", suffix + 0, 0x00},
        {"product", suffix + 2, 0x12},
        {"vendor", suffix + 4, 0x09},
        {"bcdDFU", suffix + 6, 0x00},
        {"suffix length", suffix + 11, 17},
    };
    for(const auto& c : cases) {
        auto damaged = image;
        damaged[c.offset] = c.value;
        File* file = open_dfu(with_crc(damaged));
        // Passing the CRC first shows that the refusal below comes from the header check.
        EXPECT_TRUE(dfu_file_validate_crc(file, nullptr, nullptr)) << c.what;
        EXPECT_EQ(dfu_file_validate_headers(file, &kReference), 0) << c.what;
        storage_file_free(file);
    }
    // The control case: an undamaged image sent through the same CRC rewrite is accepted, so the
    // rewrite cannot be what caused the refusals.
    File* file = open_dfu(with_crc(image));
    EXPECT_EQ(dfu_file_validate_headers(file, &kReference), 1);
    storage_file_free(file);
}

TEST(DfuFile, ElementIsHandedOverPageByPage) {
    auto data = pattern(10000);
    auto second = pattern(8192);
    Walk result;
    EXPECT_TRUE(walk(dfuse_build({{0x08000000, data}, {0x08006000, second}}, DfuseIds{}), result));
    // Pages are 8192 bytes: 10000 splits into 8192 and 1808 on pages 0 and 1, and the second
    // element starts 0x6000 into flash, which is page 3.
    std::vector<std::pair<uint8_t, uint16_t>> blocks = {{0, 8192}, {1, 1808}, {3, 8192}};
    EXPECT_EQ(result.blocks, blocks);
    // Progress starts again for each element: 8192 of 10000 is 81 percent, then 100, then 0 and
    // 100 for the single-page one.
    std::vector<uint8_t> progress = {0, 81, 100, 0, 100};
    EXPECT_EQ(result.progress, progress);
    data.insert(data.end(), second.begin(), second.end());
    EXPECT_EQ(result.data, data);
    EXPECT_TRUE(log_contains("D [DfuFile] Processing update element at 0x08000000, size 10000"));
}

TEST(DfuFile, ElementOutcomes) {
    // The address callback is asked about the element's end. From 0x08000000, 8192 bytes end at
    // 0x08002000, which is not below the limit, so the element is skipped and the walk still
    // succeeds; 8191 bytes pass. An element at 0x08200000 is page 256, which does not fit the
    // 8-bit page number and must be refused instead of wrapping to page 0.
    struct {
        const char* what;
        uint32_t address;
        size_t size;
        bool with_address_cb;
        size_t address_limit;
        bool refuse_blocks;
        bool walk_ok;
        size_t blocks;
        const char* line;
    } cases[] = {
        {"unaligned", 0x08001000, 100, false, 0, false, false, 0, ""},
        {"ends at the limit", 0x08000000, 8192, true, 0x08002000, false, true, 0,
         "W [DfuFile] Update task address callback failed for element at 0x08000000, size 8192, skipping"},
        {"below the limit", 0x08000000, 8191, true, 0x08002000, false, true, 1, ""},
        {"callback refuses", 0x08000000, 100, false, 0, true, false, 1, ""},
        {"outside the flash", 0x10000000, 100, false, 0, false, false, 0, ""},
        {"page 256", 0x08200000, 100, false, 0, false, false, 0,
         "E [DfuFile] Element at 0x08200000, size 100 lies beyond flash page 255, refused"},
        {"reaches page 256", 0x081FE000, 16384, false, 0, false, false, 0, "lies beyond flash page 255"},
        {"last page 255", 0x081FE000, 8192, false, 0, false, true, 1, ""},
    };
    for(const auto& c : cases) {
        Walk result;
        result.address_limit = c.address_limit;
        result.refuse_blocks = c.refuse_blocks;
        EXPECT_EQ(walk(dfuse_build({{c.address, pattern(c.size)}}, DfuseIds{}), result, c.with_address_cb), c.walk_ok)
            << c.what;
        EXPECT_EQ(result.blocks.size(), c.blocks) << c.what;
        if(*c.line) {
            EXPECT_TRUE(log_contains(c.line)) << c.what;
        }
    }
}

TEST(DfuFile, SkippedElementLetsTheNextOneThrough) {
    Walk result;
    // The first element ends at 0x08002000 + 9000 = 0x08004328, past this limit, while the second
    // ends 50 bytes into flash.
    result.address_limit = 0x08004000;
    auto image = dfuse_build({{0x08002000, pattern(9000)}, {0x08000000, pattern(50)}}, DfuseIds{});
    EXPECT_TRUE(walk(image, result, true));
    std::vector<std::pair<uint8_t, uint16_t>> blocks = {{0, 50}};
    EXPECT_EQ(result.blocks, blocks);
    // The skipped element also reports 0 and 100, so progress does not tell it apart from a
    // written one.
    std::vector<uint8_t> progress = {0, 100, 0, 100};
    EXPECT_EQ(result.progress, progress);
}

void put_u32(std::vector<uint8_t>& data, size_t at, uint32_t value) {
    for(int i = 0; i < 4; i++) data[at + i] = uint8_t(value >> (8 * i));
}

// Every element is judged from the headers before anything is written: one element that cannot
// be written refuses the whole image.
TEST(DfuFile, ElementsAreCheckedBeforeTheWalk) {
    // The file prefix takes 11 bytes and the target prefix 274. The element header that follows
    // has the address at +0 and the size at +4, which is where the patches write.
    constexpr size_t kFirstElement = 11 + 274;
    // This range is 4 MiB, twice what 256 pages cover, so an element on page 256 passes it and has
    // to be caught by the page limit.
    auto flash = [](size_t address) { return address >= 0x08000000 && address < 0x08400000; };
    // In the wrapping case 0x08000000 + 0xF8001000 comes to 0x1000 in 32 bits, so an end address
    // computed that way would look small; comparing the size with the file's length catches it.
    struct {
        const char* what;
        std::vector<DfuseElement> elements;
        std::function<void(std::vector<uint8_t>&)> patch;
        bool ok;
        uint32_t pages;
        const char* line = "";
    } cases[] = {
        {"two elements", {{0x08000000, pattern(10000)}, {0x08006000, pattern(8192)}}, nullptr, true, 3},
        {"no element", {}, nullptr, true, 0},
        {"empty element", {{0x08000000, {}}}, nullptr, true, 0},
        {"last page 255", {{0x081FE000, pattern(8192)}}, nullptr, true, 1},
        {"unaligned second", {{0x08000000, pattern(100)}, {0x08001000, pattern(100)}}, nullptr, false, 1},
        {"pages 0 and 256", {{0x08000000, pattern(100)}, {0x08200000, pattern(100)}}, nullptr, false, 1,
         "E [DfuFile] Element at 0x08200000, size 100 cannot be written (beyond flash page 255), image refused"},
        {"reaches page 256", {{0x081FE000, pattern(16384)}}, nullptr, false, 0},
        {"outside the flash", {{0x10000000, pattern(100)}}, nullptr, false, 0},
        {"size wraps the address", {{0x08000000, pattern(100)}},
         [](std::vector<uint8_t>& image) { put_u32(image, kFirstElement + 4, 0xF8001000); }, false, 0,
         "size 4160753664 cannot be written (longer than the file)"},
        {"data past the file", {{0x08000000, pattern(100)}},
         [](std::vector<uint8_t>& image) { put_u32(image, kFirstElement + 4, 200); }, false, 0},
    };
    for(const auto& c : cases) {
        auto image = dfuse_build(c.elements, DfuseIds{});
        // Patching leaves the stored CRC out of date, which does not matter here because this test
        // does not validate it.
        if(c.patch) c.patch(image);
        File* file = open_dfu(image);
        // No row expects 99, so a page count left unset on success would be noticed.
        uint32_t pages = 99;
        EXPECT_EQ(dfu_file_check_elements(file, 1, flash, &pages), c.ok) << c.what;
        // The count is compared just for accepted images; in the other rows it carries no
        // expectation.
        if(c.ok) {
            EXPECT_EQ(pages, c.pages) << c.what;
        }
        if(*c.line) {
            EXPECT_TRUE(log_contains(c.line)) << c.what;
        }
        storage_file_free(file);
    }
}

TEST(DfuFile, DeclaringMoreThanTheFileHoldsEndsTheWalkEarly) {
    auto image = dfuse_build({{0x08000000, pattern(20)}}, DfuseIds{});
    Walk more_targets;
    EXPECT_TRUE(walk(image, more_targets, false, 3));
    EXPECT_EQ(more_targets.blocks.size(), 1u);

    // Past the last element only the 16-byte suffix is left, too short for another target, and
    // without it too short for another element header.
    image.resize(image.size() - 16);
    image[11 + 270] = 9;  // element count of the first target
    Walk more_elements;
    EXPECT_TRUE(walk(image, more_elements));
    EXPECT_EQ(more_elements.blocks.size(), 1u);

    Walk truncated;  // the element's data is cut short: its last block never completes
    // This keeps the element header and 10 of its 20 data bytes. A missing header ends the walk
    // quietly, as above, but missing data within an element is a failure.
    image.resize(11 + 274 + 8 + 10);
    EXPECT_FALSE(walk(image, truncated));
}

}  // namespace
