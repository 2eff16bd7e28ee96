/*
 * Reads tar archives to their end and compares the entries with what went in. The archives come
 * from three places: GNU tar run on a fixture tree, compressed reference files, and byte vectors
 * put together by the append functions. A walk yields its entries and the error that ended it,
 * where TarErrorNullRecord is the regular end. Hand-made archives are built as header, data, end,
 * and a header edited later needs its checksum written again unless a wrong checksum is the point
 * of the case.
 */
#include "platform/heatshrink/heatshrink_decoder.h"
#include "tests/unit/tar/tar_test_support.h"
#include "tools/common/hsds_container.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace {

constexpr size_t record_size = TAR_RECORD_SIZE;

// `width` includes the closing NUL, so width 8 turns 0644 into 0000644 and a NUL. Digits are
// filled from the right, and higher ones that do not fit are lost.
void put_octal(std::vector<uint8_t>& archive, size_t offset, size_t width, uint64_t value) {
    std::string digits(width - 1, '0');
    for(size_t index = width - 1; index-- > 0; value >>= 3) digits[index] = static_cast<char>('0' + (value & 7));
    std::memcpy(archive.data() + offset, digits.c_str(), width);
}

// Rewrites the checksum of the header at `offset` to match its contents.
void fix_checksum(std::vector<uint8_t>& archive, size_t offset) {
    // The checksum is defined with its own 8 bytes counted as spaces. Six digits suffice, since
    // 512 bytes of 255 add up to 130560, octal 377000; the NUL follows them and the last space
    // stays.
    std::memset(archive.data() + offset + 148, ' ', 8);
    uint32_t sum = 0;
    for(size_t index = 0; index < record_size; index++) sum += archive[offset + index];
    put_octal(archive, offset + 148, 7, sum);
}

// Appends one zeroed record and fills it in. A name of 100 characters takes the whole field
// without a NUL, and a longer one is cut there. The checksum comes last because it covers the
// other fields.
void append_header(std::vector<uint8_t>& archive, const std::string& name, uint64_t size, char type) {
    size_t offset = archive.size();
    archive.resize(offset + record_size);
    std::memcpy(archive.data() + offset, name.data(), std::min<size_t>(name.size(), 100));
    put_octal(archive, offset + 100, 8, 0644);
    put_octal(archive, offset + 108, 8, 0);
    put_octal(archive, offset + 116, 8, 0);
    put_octal(archive, offset + 124, 12, size);
    put_octal(archive, offset + 136, 12, 0);
    archive[offset + 156] = static_cast<uint8_t>(type);
    // The literal is split because \000 would be read as a single octal escape; as written it
    // gives ustar, a NUL and two zero digits.
    std::memcpy(archive.data() + offset + 257, "ustar\0" "00", 8);
    fix_checksum(archive, offset);
}

void append_data(std::vector<uint8_t>& archive, const std::string& data) {
    archive.insert(archive.end(), data.begin(), data.end());
    // Pads with zeros to the next record: 600 bytes after a header at 0 bring the size to 1112,
    // which becomes 1536.
    archive.resize((archive.size() + record_size - 1) / record_size * record_size);
}

void append_end(std::vector<uint8_t>& archive) {
    archive.resize(archive.size() + 2 * record_size);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    for(std::string line; std::getline(stream, line);) result.push_back(line);
    return result;
}

// A tree with what GNU tar stores in different ways: empty and record-sized files, a symbolic
// and a hard link, a path that only fits with the ustar prefix, names of exactly 100 and of 120
// characters.
const std::string deep_dir = std::string(60, 'd') + "/" + std::string(60, 'e');
const std::string name_100 = std::string(100, 'h');
// Too long for the name field and without a slash at which the ustar prefix could be split off.
const std::string name_120 = std::string(120, 'n');

void make_gnu_fixture_tree(const fs::path& root) {
    std::mt19937 random(3);
    std::vector<uint8_t> big(70000);
    for(auto& byte : big) byte = static_cast<uint8_t>(random());
    write_file(root / "a.txt", {'h', 'i', '\n'});
    write_file(root / "empty", {});
    write_file(root / "exact512.bin", std::vector<uint8_t>(512, 'x'));
    write_file(root / "big.bin", big);
    write_file(root / "sub" / "inner.txt", {'i', 'n'});
    write_file(root / deep_dir / "f.txt", {'d', 'e', 'e', 'p'});
    write_file(root / name_100, {'1', '0', '0'});
    write_file(root / name_120, {'1', '2', '0'});
    fs::create_symlink("a.txt", root / "link");
    fs::create_hard_link(root / "a.txt", root / "hard");
}

// A forward-only decoding stream over an HSDS container, as the device reads compressed archives:
// seeking back restarts decoding from the beginning.
struct DecodingStream {
    std::vector<uint8_t> container;
    uint8_t window_sz2, lookahead_sz2;
    // Empty until a test sets a decoder, which must happen before the first read; the free
    // function is called on destruction.
    std::unique_ptr<HeatshrinkDecoder, decltype(&heatshrink_decoder_free)> decoder{nullptr, heatshrink_decoder_free};
    // Counts compressed bytes and starts behind the header, while `position` counts decompressed
    // bytes.
    size_t input_position = HSDS_HEADER_SIZE;
    uint64_t position = 0;
    size_t restarts = 0;

    // Takes output first and feeds input only when the decoder has none left to give. It succeeds
    // when the full size was delivered; at the end of the input it fails, with `position` advanced
    // by the part already written.
    bool read(uint8_t* out, size_t size) {
        while(size > 0) {
            size_t produced = 0;
            heatshrink_decoder_poll(decoder.get(), out, size, &produced);
            out += produced;
            size -= produced;
            position += produced;
            if(produced > 0) continue;
            if(input_position == container.size()) return false;
            size_t sunk;
            heatshrink_decoder_sink(decoder.get(), container.data() + input_position,
                                    container.size() - input_position, &sunk);
            input_position += sunk;
        }
        return true;
    }

    // Goes forward by decoding and discarding: 1200 bytes take reads of 512, 512 and 176. A target
    // beyond the end of the data fails.
    bool seek(uint64_t target) {
        if(target < position) {
            restarts++;
            heatshrink_decoder_reset(decoder.get());
            input_position = HSDS_HEADER_SIZE;
            position = 0;
        }
        uint8_t scratch[512];
        while(position < target) {
            if(!read(scratch, static_cast<size_t>(std::min<uint64_t>(target - position, sizeof(scratch))))) return false;
        }
        return true;
    }

    static const TarIo io;
};

// The callbacks capture nothing and find their stream through `context`, so one constant table
// serves every DecodingStream.
const TarIo DecodingStream::io = {
    [](void* context, void* data, size_t size) {
        return static_cast<DecodingStream*>(context)->read(static_cast<uint8_t*>(data), size);
    },
    nullptr,
    [](void* context, uint64_t position) { return static_cast<DecodingStream*>(context)->seek(position); },
    nullptr,
};

} // namespace

TEST(TarReader, WalksArchivesMadeByGnuTar) {
    if(run_command("tar --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "GNU tar is not installed";
    TemporaryFolder folder;
    fs::path source = folder.path / "src";
    make_gnu_fixture_tree(source);
    std::string members;
    // Naming the top-level members, and not the folder itself, keeps a leading ./ out of the
    // archive's names.
    for(const auto& entry : fs::directory_iterator(source)) members += " " + entry.path().filename().string();

    struct Format {
        const char* name;
        std::vector<std::string> must_hold; // what the format can store and the reader must rebuild
    } formats[] = {
        {"gnu", {name_120, deep_dir + "/f.txt", name_100}},
        {"ustar", {deep_dir + "/f.txt", name_100}},
        {"v7", {"sub/inner.txt"}},
    };
    for(const auto& format : formats) {
        SCOPED_TRACE(format.name);
        fs::path archive = folder.path / (std::string(format.name) + ".tar");
        // Status 2 means some names did not fit the format and were left out.
        int status = run_command("tar -C '" + source.string() + "' --format=" + format.name + " -cf '" +
                                 archive.string() + "'" + members + " 2>/dev/null");
        ASSERT_TRUE(status == 0 || status == 2);
        std::string listing;
        ASSERT_EQ(run_command("tar --quoting-style=literal -tf '" + archive.string() + "'", &listing), 0);
        auto names = lines(listing);

        Walk walk = tar_walk_memory(read_file(archive), 4096);
        EXPECT_EQ(walk.end, TarErrorNullRecord);
        ASSERT_EQ(walk.entries.size(), names.size());
        for(size_t index = 0; index < names.size(); index++) {
            const auto& entry = walk.entries[index];
            SCOPED_TRACE(entry.name);
            EXPECT_EQ(entry.name, names[index]);
            EXPECT_FALSE(entry.name_too_long);
            fs::path path = source / entry.name;
            switch(entry.type) {
            case TarEntryTypeDirectory:
                // symlink_status does not follow links, so a link to a folder cannot pass for the
                // folder.
                EXPECT_TRUE(fs::is_directory(fs::symlink_status(path)));
                break;
            case TarEntryTypeFile:
                EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
                EXPECT_TRUE(entry.data == read_file(path));
                break;
            case TarEntryTypeOther:
                if(entry.type_flag == '2') {
                    EXPECT_EQ(entry.linkname, fs::read_symlink(path).string());
                } else {
                    EXPECT_EQ(entry.type_flag, '1');
                    EXPECT_GT(fs::hard_link_count(path), 1u);
                }
                break;
            }
        }
        // tar may leave names out and the two lists would still agree, so the ones each format can
        // hold are looked up by themselves.
        for(const auto& name : format.must_hold) {
            EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
        }
    }
}

TEST(TarReader, WalksTheCompressedReferenceArchiveWithoutSeekingBack) {
    fs::path plain = fs::path(TAR_TESTDATA_DIR) / "in" / "archive.tar";
    if(!fs::exists(plain)) GTEST_SKIP() << "no reference archive at " << plain;
    Walk expected = tar_walk_memory(read_file(plain));
    ASSERT_EQ(expected.end, TarErrorNullRecord);
    ASSERT_GT(expected.entries.size(), 1u);

    for(const char* name : {"archive.tar.w13l6.hsds", "archive.tar.w10l5.hsds"}) {
        SCOPED_TRACE(name);
        DecodingStream stream;
        stream.container = read_file(fs::path(TAR_TESTDATA_DIR) / "out" / name);
        auto header = hsds_header_decode(stream.container);
        ASSERT_TRUE(header.has_value());
        // Window and lookahead must be those the data was compressed with, so they come from the
        // container's header.
        stream.decoder.reset(heatshrink_decoder_alloc(16384, header->window_sz2, header->lookahead_sz2));
        // Piece 0 skips the data by seeking, while 777 reads it in pieces that do not line up with
        // the 512-byte records.
        for(size_t piece : {size_t{0}, size_t{777}}) {
            Walk walk = tar_walk(DecodingStream::io, &stream, piece);
            EXPECT_EQ(walk.end, TarErrorNullRecord);
            ASSERT_EQ(walk.entries.size(), expected.entries.size());
            for(size_t index = 0; index < walk.entries.size(); index++) {
                EXPECT_EQ(walk.entries[index].name, expected.entries[index].name);
                if(piece > 0) {
                    EXPECT_TRUE(walk.entries[index].data == expected.entries[index].data);
                }
            }
            EXPECT_EQ(stream.restarts, 0u);
            // Rewinds for the next walk. This is itself a seek back and counts as a restart, so
            // the counter is cleared afterwards.
            stream.seek(0);
            stream.restarts = 0;
        }
    }
}

TEST(TarReader, DamagedArchivesEndTheWalkWithADefinedError) {
    // A directory, a 600-byte file and a 5-byte file: headers at 0, 512 and 2048.
    std::vector<uint8_t> intact;
    // The data of d/f starts at 1024 and is padded to 2048; the data of g fills the record from
    // 2560 to 3072, where the end records begin.
    append_header(intact, "d/", 0, '5');
    append_header(intact, "d/f", 600, '0');
    append_data(intact, std::string(600, 'f'));
    append_header(intact, "g", 5, '0');
    append_data(intact, "ggggg");
    append_end(intact);

    std::vector<uint8_t> long_name;
    // An entry of type L carries the name for the header after it, here 150 characters and a NUL,
    // in place of that header's own short name.
    append_header(long_name, "././@LongLink", 151, 'L');
    append_data(long_name, std::string(150, 'q') + '\0');
    append_header(long_name, "short", 3, '0');
    append_data(long_name, "abc");
    append_end(long_name);

    std::vector<uint8_t> overlong_name;
    // This name is more than the reader keeps, so the next entry falls back to the name in its
    // header; `after` shows that the one following it is unaffected.
    append_header(overlong_name, "././@LongLink", 1000, 'L');
    append_data(overlong_name, std::string(1000, 'q'));
    append_header(overlong_name, "short", 3, '0');
    append_data(overlong_name, "abc");
    append_header(overlong_name, "after", 0, '0');
    append_end(overlong_name);

    using Edit = std::function<void(std::vector<uint8_t>&)>;
    // Eleven octal sevens are the largest size the field can hold in digits, 8 GiB less one byte.
    // The checksum is written again so that the size is what stops the walk.
    Edit huge_size = [](auto& a) {
        put_octal(a, 512 + 124, 12, 077777777777);
        fix_checksum(a, 512);
    };
    // `edit` changes a copy of the archive, `piece` 0 means that data is skipped, and `names` are
    // the entries seen before `end`. Cutting at 1300 falls in the data of d/f, at 2148 in the
    // header of g, and at 3072 just after its data.
    struct Case {
        const char* what;
        const std::vector<uint8_t>* archive;
        Edit edit;
        size_t piece;
        std::vector<std::string> names;
        TarError end;
    } cases[] = {
        {"intact", &intact, [](auto&) {}, 100, {"d/", "d/f", "g"}, TarErrorNullRecord},
        {"intact, data skipped", &intact, [](auto&) {}, 0, {"d/", "d/f", "g"}, TarErrorNullRecord},
        {"header byte changed", &intact, [](auto& a) { a[512] = 'e'; }, 100, {"d/"}, TarErrorBadChecksum},
        {"checksum field starting with NUL", &intact, [](auto& a) { a[512 + 148] = 0; }, 100, {"d/"},
         TarErrorBadChecksum},
        {"checksum not octal", &intact, [](auto& a) { a[512 + 149] = '8'; }, 100, {"d/"}, TarErrorBadChecksum},
        {"signed checksum", &intact,
         [](auto& a) {
             a[512 + 60] = 0xE9; // after the name's NUL: the name stays "d/f"
             std::memset(a.data() + 512 + 148, ' ', 8);
             int32_t sum = 0;
             // Some old tar programs summed the bytes as signed: 0xE9 counts as -23 and not 233,
             // so this sum is 256 below the usual one, and the reader must accept it too.
             for(size_t i = 0; i < 512; i++) sum += static_cast<int8_t>(a[512 + i]);
             put_octal(a, 512 + 148, 7, static_cast<uint32_t>(sum));
         },
         100, {"d/", "d/f", "g"}, TarErrorNullRecord},
        {"size not octal", &intact, [](auto& a) {
             a[512 + 130] = '9';
             fix_checksum(a, 512);
         }, 100, {"d/"},
         TarErrorBadField},
        {"huge size, data read", &intact, huge_size, 4096, {"d/"}, TarErrorRead},
        {"huge size, data skipped", &intact, huge_size, 0, {"d/", "d/f"}, TarErrorSeek},
        {"cut inside file data", &intact, [](auto& a) { a.resize(1300); }, 100, {"d/"}, TarErrorRead},
        {"cut inside a header", &intact, [](auto& a) { a.resize(2048 + 100); }, 100, {"d/", "d/f"}, TarErrorRead},
        {"no end record", &intact, [](auto& a) { a.resize(3072); }, 100, {"d/", "d/f", "g"}, TarErrorRead},
        {"first record zero", &intact, [](auto& a) { std::fill(a.begin(), a.begin() + 512, 0); }, 100, {},
         TarErrorNullRecord},
        {"empty stream", &intact, [](auto& a) { a.clear(); }, 100, {}, TarErrorRead},
        {"long name", &long_name, [](auto&) {}, 100, {std::string(150, 'q')}, TarErrorNullRecord},
        {"long name cut short", &long_name, [](auto& a) { a.resize(600); }, 100, {}, TarErrorRead},
        {"long name too long", &overlong_name, [](auto&) {}, 100, {"short", "after"}, TarErrorNullRecord},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto archive = *c.archive;
        c.edit(archive);
        Walk walk = tar_walk_memory(archive, c.piece);
        std::vector<std::string> names;
        for(const auto& entry : walk.entries) names.push_back(entry.name);
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(walk.end, c.end);
    }
    // The table compares just names and the end, so the flag for an overlong name is checked here.
    Walk overlong = tar_walk_memory(overlong_name);
    ASSERT_EQ(overlong.entries.size(), 2u);
    EXPECT_TRUE(overlong.entries[0].name_too_long);
    EXPECT_FALSE(overlong.entries[1].name_too_long);
}
