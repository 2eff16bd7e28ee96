// Streams over storage files on a booted device: the generic helpers, the file stream and the
// buffered file stream, checked against a plain byte model of the file.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lib/toolbox/stream/buffered_file_stream.h"
#include "lib/toolbox/stream/file_stream.h"
#include "tests/unit/storage/storage_fixture.h"

using namespace storage_test;
using storage_device::DeviceBuffer;

namespace {

enum class Kind { File, Buffered };

// Bytes go through device memory, which the card's transfers can reach.
DeviceBuffer device_copy(const std::string& text) {
    return DeviceBuffer(std::vector<uint8_t>(text.begin(), text.end()));
}

std::string text_of(const DeviceBuffer& buffer, size_t count) {
    std::vector<uint8_t> bytes = buffer.bytes(count);
    return std::string(bytes.begin(), bytes.end());
}

// Creates the file or empties an existing one, fills it with `content` and returns the open stream
// at position 0; the caller frees it. The checks use EXPECT because GoogleTest's ASSERT macros
// need a function returning void.
Stream* open_stream(Storage* storage, Kind kind, const char* path, const std::string& content) {
    Stream* stream = kind == Kind::File ? file_stream_alloc(storage) : buffered_file_stream_alloc(storage);
    bool ok = kind == Kind::File ? file_stream_open(stream, path, FSAM_READ_WRITE, FSOM_CREATE_ALWAYS)
                                 : buffered_file_stream_open(stream, path, FSAM_READ_WRITE, FSOM_CREATE_ALWAYS);
    EXPECT_TRUE(ok);
    DeviceBuffer bytes = device_copy(content);
    EXPECT_EQ(stream_write(stream, bytes.data(), bytes.size()), content.size());
    EXPECT_TRUE(stream_rewind(stream));
    return stream;
}

// Reads the whole stream and leaves the position at its end, so a caller that goes on at a fixed
// place has to seek again. The stream_read argument is evaluated before text_of runs, so the copy
// sees the filled buffer.
std::string read_all(Stream* stream) {
    DeviceBuffer buffer(stream_size(stream));
    stream_rewind(stream);
    return text_of(buffer, stream_read(stream, buffer.data(), buffer.size()));
}

// Reads the file through a plain stream of its own, independent of a buffered stream's cache. A
// file that cannot be opened gives an empty text, just like an empty file.
std::string file_text(Storage* storage, const char* path) {
    Stream* stream = file_stream_alloc(storage);
    std::string text;
    if(file_stream_open(stream, path, FSAM_READ, FSOM_OPEN_EXISTING)) text = read_all(stream);
    stream_free(stream);
    return text;
}

}  // namespace

// Runs its tests on a card from CardTest once per Kind listed in the instantiation below.
class StreamTest : public CardTest, public ::testing::WithParamInterface<Kind> {};

TEST_P(StreamTest, ReadLineDropsCarriageReturnsAndKeepsLineFeeds) {
    // A static can be read by the lambda without a capture. GetParam() is assigned separately
    // because an initialiser would run once, and the run for the second kind would then test the
    // first again.
    static Kind kind;
    kind = GetParam();
    auto result = storage_device::run([](Storage* storage) {
        Stream* stream = open_stream(storage, kind, "/ext/lines.txt", "ab\r\ncd");
        MavoString* line = mavo_string_alloc();
        std::vector<std::string> lines;
        while(stream_read_line(stream, line)) lines.push_back(mavo_string_get_cstr(line));
        // The carriage return is dropped, the line feed stays with its line, and the unterminated
        // rest counts as a last line. The call that finds nothing more returns false and leaves
        // the string empty.
        EXPECT_EQ(lines, (std::vector<std::string>{"ab\n", "cd"}));
        EXPECT_TRUE(mavo_string_empty(line));

        // Lines longer than a block and a line feed at a block's last byte.
        std::string text = std::string(31, 'x') + "\n" + std::string(70, 'y') + "\n\nz";
        // The first line feed is at index 31, the last byte of the first 32. The 70 y's run from
        // 32 to 101, across 64 and 96, and the line feeds at 102 and 103 make an empty line.
        stream_clean(stream);
        stream_write(stream, (const uint8_t*)text.data(), text.size());
        stream_rewind(stream);
        lines.clear();
        while(stream_read_line(stream, line)) lines.push_back(mavo_string_get_cstr(line));
        EXPECT_EQ(lines, (std::vector<std::string>{std::string(31, 'x') + "\n", std::string(70, 'y') + "\n", "\n", "z"}));
        mavo_string_free(line);
        stream_free(stream);
    });
    expect_clean(result);
}

TEST_P(StreamTest, SeekToCharBothWays) {
    static Kind kind;
    kind = GetParam();
    auto result = storage_device::run([](Storage* storage) {
        std::string text(150, '.');
        text[40] = '#';
        text[120] = '#';
        text[0] = '@';
        Stream* stream = open_stream(storage, kind, "/ext/chars.txt", text);

        // The character at the position is never a match.
        EXPECT_TRUE(stream_seek(stream, 40, StreamOffsetFromStart));
        // The search leaves the stream on the character found: from 40 it passes over the # there
        // and stops at 120. A search without a match returns false and keeps the position.
        EXPECT_TRUE(stream_seek_to_char(stream, '#', StreamDirectionForward));
        EXPECT_EQ(stream_tell(stream), 120u);
        EXPECT_FALSE(stream_seek_to_char(stream, '#', StreamDirectionForward));
        EXPECT_EQ(stream_tell(stream), 120u);

        // Backward from 100 the nearest # is at 40, not the one at 120. The @ at 0 checks that the
        // search reaches the very first byte.
        EXPECT_TRUE(stream_seek(stream, 100, StreamOffsetFromStart));
        EXPECT_TRUE(stream_seek_to_char(stream, '#', StreamDirectionBackward));
        EXPECT_EQ(stream_tell(stream), 40u);
        EXPECT_FALSE(stream_seek_to_char(stream, '#', StreamDirectionBackward));
        EXPECT_EQ(stream_tell(stream), 40u);
        EXPECT_TRUE(stream_seek_to_char(stream, '@', StreamDirectionBackward));
        EXPECT_EQ(stream_tell(stream), 0u);
        EXPECT_FALSE(stream_seek_to_char(stream, '@', StreamDirectionBackward));
        // A direction outside the enumeration is refused without moving the stream.
        EXPECT_FALSE(stream_seek_to_char(stream, '#', (StreamDirection)7));
        EXPECT_EQ(stream_tell(stream), 0u);

        // Forward from the last byte and from the end.
        EXPECT_TRUE(stream_seek(stream, 0, StreamOffsetFromEnd));
        EXPECT_FALSE(stream_seek_to_char(stream, '.', StreamDirectionForward));
        EXPECT_EQ(stream_tell(stream), 150u);
        stream_free(stream);
    });
    expect_clean(result);
}

TEST_P(StreamTest, CopyCountsOnlyCompleteChunks) {
    static Kind kind;
    kind = GetParam();
    auto result = storage_device::run([](Storage* storage) {
        std::vector<uint8_t> data = storage_card::pattern(700, 5);
        Stream* from = open_stream(storage, kind, "/ext/from.bin", std::string(data.begin(), data.end()));
        Stream* to = open_stream(storage, kind, "/ext/to.bin", "");
        // The first 512 bytes are copied as a full chunk. The second chunk asks for the remaining
        // 488 and gets 188, so it is not counted and the result is 512, not 700.
        EXPECT_EQ(stream_copy(from, to, 1000), 512u);
        stream_rewind(from);
        stream_clean(to);
        // Asked for exactly 700, the last chunk wants 188 bytes and gets them, so the count is 512
        // + 188. The source was rewound first because the copy starts at the current position.
        EXPECT_EQ(stream_copy(from, to, 700), 700u);
        EXPECT_EQ(read_all(to), std::string(data.begin(), data.end()));
        stream_free(from);
        stream_free(to);
    });
    expect_clean(result);
}

TEST_P(StreamTest, DeleteAndInsertThroughTheScratchFile) {
    static Kind kind;
    kind = GetParam();
    auto result = storage_device::run([](Storage* storage) {
        Stream* stream = open_stream(storage, kind, "/ext/letters.txt", "abcdefgh");
        EXPECT_TRUE(stream_seek(stream, 2, StreamOffsetFromStart));
        // Removes cde from position 2 and, with no callback, inserts nothing; the position stays
        // at the cut.
        EXPECT_TRUE(stream_delete_and_insert(stream, 3, nullptr, nullptr));
        EXPECT_EQ(stream_tell(stream), 2u);
        EXPECT_EQ(read_all(stream), "abfgh");

        // Insert at 1, deleting more than is left after the position.
        EXPECT_TRUE(stream_seek(stream, 1, StreamOffsetFromStart));
        StreamWriteCB insert = [](Stream* scratch, const void* context) {
            const char* text = (const char*)context;
            return stream_write(scratch, (const uint8_t*)text, strlen(text)) == strlen(text);
        };
        // Behind position 1 there are 4 bytes, so asking for 100 deletes just those. The new text
        // follows the a, and the position ends behind it at 1 + 3 = 4.
        EXPECT_TRUE(stream_delete_and_insert(stream, 100, insert, "XYZ"));
        EXPECT_EQ(stream_tell(stream), 4u);
        EXPECT_EQ(read_all(stream), "aXYZ");

        // A failing callback leaves the file as it was and the scratch file gone too.
        EXPECT_FALSE(stream_delete_and_insert(stream, 1, [](Stream*, const void*) { return false; }, nullptr));
        EXPECT_EQ(read_all(stream), "aXYZ");
        EXPECT_EQ(storage_common_stat(storage, "/ext/.scratch.pad", nullptr), FSE_NOT_EXIST);

        // A leftover scratch file is stepped around and kept.
        Stream* leftover = open_stream(storage, Kind::File, "/ext/.scratch.pad", "old");
        stream_free(leftover);
        EXPECT_TRUE(stream_seek(stream, 0, StreamOffsetFromStart));
        // While the usual scratch name is taken, the operation works with another one; the check
        // for .scratch1.pad shows that this one is removed again.
        EXPECT_TRUE(stream_delete_and_insert(stream, 1, nullptr, nullptr));
        EXPECT_EQ(read_all(stream), "XYZ");
        EXPECT_EQ(storage_common_stat(storage, "/ext/.scratch1.pad", nullptr), FSE_NOT_EXIST);
        EXPECT_EQ(file_text(storage, "/ext/.scratch.pad"), "old");
        stream_free(stream);
        // Read after stream_free, so the check covers what reached the file and not what a cache
        // still held.
        EXPECT_EQ(file_text(storage, "/ext/letters.txt"), "XYZ");
    });
    expect_clean(result);
    EXPECT_EQ(storage_card::fsck(image(), kMain, storage_card::Fs::Fat32), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, StreamTest, ::testing::Values(Kind::File, Kind::Buffered),
                         [](const auto& info) { return info.param == Kind::File ? "File" : "Buffered"; });

class FileStreamTest : public CardTest {};

TEST_F(FileStreamTest, SeekNeverLeavesTheFile) {
    auto result = storage_device::run([](Storage* storage) {
        Stream* stream = open_stream(storage, Kind::File, "/ext/ten.txt", "0123456789");
        EXPECT_TRUE(stream_seek(stream, 4, StreamOffsetFromStart));
        // A seek out of range fails but still moves: below 0 it ends at 0, beyond the size at 10.
        // A caller must not take a failed seek for an unchanged position.
        EXPECT_FALSE(stream_seek(stream, -1, StreamOffsetFromStart));
        EXPECT_EQ(stream_tell(stream), 0u);
        EXPECT_FALSE(stream_seek(stream, 11, StreamOffsetFromStart));
        EXPECT_EQ(stream_tell(stream), 10u);
        EXPECT_TRUE(stream_seek(stream, -3, StreamOffsetFromEnd));
        EXPECT_EQ(stream_tell(stream), 7u);
        EXPECT_TRUE(stream_seek(stream, -2, StreamOffsetFromCurrent));
        EXPECT_EQ(stream_tell(stream), 5u);
        EXPECT_FALSE(stream_seek(stream, 1, StreamOffsetFromEnd));
        EXPECT_EQ(stream_size(stream), 10u);
        EXPECT_TRUE(stream_eof(stream));
        stream_free(stream);
    });
    expect_clean(result);
}

class BufferedFileStreamTest : public CardTest {};

TEST_F(BufferedFileStreamTest, TellIsTheLogicalPosition) {
    auto result = storage_device::run([](Storage* storage) {
        std::vector<uint8_t> data = storage_card::pattern(5000, 9);
        Stream* writer = open_stream(storage, Kind::File, "/ext/5000.bin", std::string(data.begin(), data.end()));
        stream_free(writer);
        Stream* stream = buffered_file_stream_alloc(storage);
        ASSERT_TRUE(buffered_file_stream_open(stream, "/ext/5000.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        uint8_t buffer[10];
        // The file is far longer than the read, so a cache may have fetched more than 10 bytes;
        // the reported position still has to be the number the reader consumed.
        EXPECT_EQ(stream_read(stream, buffer, 10), 10u);
        EXPECT_EQ(stream_tell(stream), 10u);
        EXPECT_FALSE(stream_eof(stream));
        EXPECT_TRUE(buffered_file_stream_close(stream));
        stream_free(stream);
    });
    expect_clean(result);
}

// Random reads, writes and seeks of every kind, through a buffered stream, against a byte model;
// the file is then checked from a plain file stream and by the FAT tools.
TEST_F(BufferedFileStreamTest, MatchesAByteModelAcrossCacheBoundaries) {
    auto result = storage_device::run([](Storage* storage) {
        // The fixed seed gives the same sequence in each run, so a failing step number can be
        // reproduced.
        std::mt19937 random(1234);
        std::string model = std::string(3000, 0);
        for(size_t i = 0; i < model.size(); i++) model[i] = (char)('a' + i % 26);
        Stream* stream = open_stream(storage, Kind::Buffered, "/ext/model.bin", model);
        size_t position = 0;
        for(int step = 0; step < 400; step++) {
            SCOPED_TRACE(step);
            // Reads and writes get about a quarter of the steps each, seeks the other half. Sizes
            // are drawn from 0 to 39 or from 0 to 2499, which mixes short requests with long ones.
            int op = random() % 4;
            size_t size = random() % 2 ? random() % 40 : random() % 2500;
            if(op == 0) {
                DeviceBuffer got(size);
                size_t n = stream_read(stream, got.data(), size);
                // The subtraction cannot wrap, because `position` never passes the model's size.
                // With 3000 bytes and position 2990, a read of 40 must return 10.
                size_t expected = std::min(size, model.size() - position);
                ASSERT_EQ(n, expected);
                ASSERT_EQ(text_of(got, n), model.substr(position, n));
                position += n;
            } else if(op == 1) {
                std::string data(size, (char)('A' + step % 26));
                DeviceBuffer bytes = device_copy(data);
                ASSERT_EQ(stream_write(stream, bytes.data(), size), size);
                if(position + size > model.size()) model.resize(position + size);
                model.replace(position, size, data);
                position += size;
            } else {
                int32_t offset = (int32_t)(random() % 3000) - 1500;
                StreamOffset type = (StreamOffset)(random() % 3);
                int64_t base = type == StreamOffsetFromStart ? 0
                               : type == StreamOffsetFromEnd ? (int64_t)model.size()
                                                             : (int64_t)position;
                int64_t target = base + offset;
                bool ok = stream_seek(stream, offset, type);
                if(target >= 0 && target <= (int64_t)model.size()) {
                    ASSERT_TRUE(ok);
                    position = (size_t)target;
                } else {
                    // In a failed seek the model goes to the nearer end: offset -500 from position
                    // 200 aims at -300, so the stream must stand at 0.
                    ASSERT_FALSE(ok);
                    position = target < 0 ? 0 : model.size();
                }
            }
            ASSERT_EQ(stream_tell(stream), position);
            ASSERT_EQ(stream_size(stream), model.size());
            ASSERT_EQ(stream_eof(stream), position == model.size());
        }
        EXPECT_TRUE(buffered_file_stream_close(stream));
        stream_free(stream);
        EXPECT_EQ(file_text(storage, "/ext/model.bin"), model);
    });
    expect_clean(result);
    EXPECT_EQ(storage_card::fsck(image(), kMain, storage_card::Fs::Fat32), 0);
}
