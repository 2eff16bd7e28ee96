/*
 * Checks the LZSS decoder against reference streams and against short streams spelled out bit by
 * bit. Most tests go through decode_chunked, which makes a fresh decoder and hands it to
 * decode_with for the cycle of sinking, polling and finishing; the reset test calls decode_with
 * directly to use one decoder twice. Output and the final finish result come back together,
 * because a cut stream can still yield correct bytes. Tests that need the reference files skip
 * themselves when there are none.
 */
#include "platform/heatshrink/heatshrink_decoder.h"
#include "tests/unit/lzss/lzss_test_data.h"
#include "tools/common/lzss_buffer.h"

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>

namespace {

struct Decoded {
    std::vector<uint8_t> out;
    HeatshrinkFinishResult finish;
};

// Decodes the whole stream, sinking `sink_size` and polling `poll_size` bytes at a time.
Decoded decode_with(HeatshrinkDecoder* decoder, std::span<const uint8_t> stream, size_t sink_size, size_t poll_size) {
    Decoded decoded;
    std::vector<uint8_t> chunk(poll_size);
    // Polls until the decoder no longer reports more output. One poll fills at most one chunk, so
    // a single back-reference can take several rounds when poll_size is small.
    auto drain = [&] {
        size_t produced;
        HeatshrinkPollResult result;
        do {
            result = heatshrink_decoder_poll(decoder, chunk.data(), chunk.size(), &produced);
            EXPECT_LE(produced, chunk.size());
            decoded.out.insert(decoded.out.end(), chunk.begin(), chunk.begin() + produced);
        } while(result == HeatshrinkPollMore);
    };
    while(!stream.empty()) {
        size_t sunk;
        // Moves on by what was taken, not by what was offered: a sink of 1000 bytes is more than a
        // buffer of 64 can hold. If the sink is refused, the stream stays where it is and the same
        // bytes are offered again after the drain.
        if(heatshrink_decoder_sink(decoder, stream.data(), std::min(sink_size, stream.size()), &sunk) ==
           HeatshrinkSinkOk) {
            stream = stream.subspan(sunk);
        }
        drain();
    }
    while((decoded.finish = heatshrink_decoder_finish(decoder)) == HeatshrinkFinishMore) drain();
    // Here finish is Done or Truncated, since the loop above keeps draining for as long as the
    // decoder answers More.
    return decoded;
}

Decoded decode_chunked(std::span<const uint8_t> stream, uint8_t window_sz2, uint8_t lookahead_sz2,
                       size_t buffer_size, size_t sink_size, size_t poll_size) {
    std::unique_ptr<HeatshrinkDecoder, decltype(&heatshrink_decoder_free)> decoder(
        heatshrink_decoder_alloc(buffer_size, window_sz2, lookahead_sz2), heatshrink_decoder_free);
    return decode_with(decoder.get(), stream, sink_size, poll_size);
}

// "1 01000001 0..." written as text, spaces ignored, zero-padded to whole bytes.
std::vector<uint8_t> bits(const std::string& text) {
    std::vector<uint8_t> out;
    int count = 0;
    for(char c : text) {
        if(c == ' ') continue;
        // A new byte starts as zero at every eighth bit, which is what pads the end. Bits fill
        // from the top: "1 01000001" becomes 0xA0 0x80.
        if(count % 8 == 0) out.push_back(0);
        if(c == '1') out.back() |= static_cast<uint8_t>(0x80 >> (count % 8));
        count++;
    }
    return out;
}

} // namespace

TEST(LzssDecoder, DecodesEveryReferenceStreamInAnyChunking) {
    auto vectors = reference_vectors();
    if(vectors.empty()) GTEST_SKIP() << "no reference vectors at " << reference_dir();
    struct Chunking {
        // Everything at once, then single bytes throughout, then small sizes that do not line up
        // with each other, and last a sink larger than the buffer.
        size_t buffer, sink, poll;
    } chunkings[] = {{16384, 16384, 65536}, {1, 1, 1}, {7, 5, 3}, {64, 1000, 4096}};
    for(const auto& vector : vectors) {
        auto input = read_file(vector.input);
        auto stream = read_file(vector.stream);
        for(const auto& chunking : chunkings) {
            SCOPED_TRACE(vector.name + " buffer " + std::to_string(chunking.buffer) + " sink " +
                         std::to_string(chunking.sink) + " poll " + std::to_string(chunking.poll));
            auto decoded = decode_chunked(stream, vector.window_sz2, vector.lookahead_sz2, chunking.buffer,
                                          chunking.sink, chunking.poll);
            EXPECT_EQ(decoded.finish, HeatshrinkFinishDone);
            EXPECT_TRUE(decoded.out == input);
        }
    }
}

TEST(LzssDecoder, BackReferencesBeforeTheFirstByteReadZeros) {
    // Window 16, lookahead 8: 8 bytes from offset 16 before anything was written, a literal 'A',
    // then 4 bytes from offset 3.
    auto stream = bits("0 1111 111  1 01000001  0 0010 011");
    auto decoded = decode_chunked(stream, 4, 3, 16, 16, 64);
    EXPECT_EQ(decoded.finish, HeatshrinkFinishDone);
    std::vector<uint8_t> expected = {0, 0, 0, 0, 0, 0, 0, 0, 'A', 0, 0, 'A', 0};
    EXPECT_EQ(decoded.out, expected);
}

TEST(LzssDecoder, FinishTellsPaddingFromATruncatedItem) {
    // With window 8 and lookahead 4 a literal takes 9 bits and a back-reference 13. Padding is at
    // most 7 bits, all zero. Four literals and 12 zeros make 36 + 12 = 48 bits: too many for
    // padding and one short of a back-reference, so the stream counts as truncated.
    struct Case {
        const char* what;
        std::string stream;
        std::vector<uint8_t> out;
        HeatshrinkFinishResult finish;
    } cases[] = {
        {"empty stream", "", {}, HeatshrinkFinishDone},
        {"literal and zero padding", "1 01000001 0000000", {'A'}, HeatshrinkFinishDone},
        {"literal cut short", "1 0100", {}, HeatshrinkFinishTruncated},
        {"non-zero padding", "1 01000001 1000000", {'A'}, HeatshrinkFinishTruncated},
        {"eight zero bits are no padding", "101000001 101000001 101000001 101000001 000000000000",
         {'A', 'A', 'A', 'A'}, HeatshrinkFinishTruncated},
        {"back-reference cut in its offset", "1 01000001 0 0001", {'A'}, HeatshrinkFinishTruncated},
        {"back-reference and padding", "1 01000001 0 00000000 0001 00", {'A', 'A', 'A'}, HeatshrinkFinishDone},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto decoded = decode_chunked(bits(c.stream), 8, 4, 4, 1, 2);
        EXPECT_EQ(decoded.out, c.out);
        EXPECT_EQ(decoded.finish, c.finish);
    }
}

TEST(LzssDecoder, EveryTruncationGivesAPrefixOfTheOutput) {
    auto vectors = reference_vectors();
    if(vectors.empty()) GTEST_SKIP() << "no reference vectors at " << reference_dir();
    for(const char* name : {"text.txt.w8l4.hs", "pattern.bin.w13l6.hs", "zeros.bin.w14l7.hs"}) {
        SCOPED_TRACE(name);
        auto stream = read_file(reference_dir() / "out" / name);
        auto& vector = *std::find_if(vectors.begin(), vectors.end(), [&](const auto& v) { return v.name == name; });
        auto input = read_file(vector.input);
        // Starts with the empty stream and stops short of the whole one. The finish result is not
        // checked, as a cut can fall exactly between two items and then look complete.
        for(size_t length = 0; length < std::min<size_t>(stream.size(), 600); length++) {
            auto decoded = decode_chunked(std::span(stream).first(length), vector.window_sz2, vector.lookahead_sz2,
                                          64, 64, 4096);
            // Must come before the comparison, which reads as many bytes of the input as were
            // decoded.
            ASSERT_LE(decoded.out.size(), input.size());
            ASSERT_TRUE(std::equal(decoded.out.begin(), decoded.out.end(), input.begin())) << "length " << length;
        }
    }
}

TEST(LzssDecoder, ResetStartsAFreshStream) {
    auto vectors = reference_vectors();
    if(vectors.empty()) GTEST_SKIP() << "no reference vectors at " << reference_dir();
    // Leave text in the window and an item half read, then decode a stream whose first
    // back-reference reaches before its start: it must see zeros again.
    std::unique_ptr<HeatshrinkDecoder, decltype(&heatshrink_decoder_free)> decoder(
        heatshrink_decoder_alloc(256, 10, 5), heatshrink_decoder_free);
    auto text = read_file(reference_dir() / "out" / "text.txt.w10l5.hs");
    decode_with(decoder.get(), std::span(text).first(3001), 256, 4096);

    // Reset keeps the window and lookahead given to alloc, so the second stream has to be a w10l5
    // one like the first.
    heatshrink_decoder_reset(decoder.get());
    auto decoded = decode_with(decoder.get(), read_file(reference_dir() / "out" / "zeros.bin.w10l5.hs"), 256, 4096);
    EXPECT_EQ(decoded.finish, HeatshrinkFinishDone);
    EXPECT_TRUE(decoded.out == read_file(reference_dir() / "in" / "zeros.bin"));
}

TEST(LzssDecoder, RejectsParametersOutOfRange) {
    // The cases mark the limits: a window from 4 to 15, and a lookahead of at least 3 but below
    // the window.
    struct Case {
        uint8_t window_sz2, lookahead_sz2;
        bool valid;
    } cases[] = {{4, 3, true}, {15, 14, true}, {8, 4, true}, {3, 2, false},
                 {16, 4, false}, {8, 8, false}, {8, 2, false}, {0, 0, false}};
    for(const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.window_sz2) + "/" + std::to_string(c.lookahead_sz2));
        HeatshrinkDecoder* decoder = heatshrink_decoder_alloc(64, c.window_sz2, c.lookahead_sz2);
        EXPECT_EQ(decoder != nullptr, c.valid);
        heatshrink_decoder_free(decoder);
        // An empty stream decodes without error, so a result without a value can come only from
        // the parameters.
        EXPECT_EQ(lzss_decompress({}, c.window_sz2, c.lookahead_sz2).has_value(), c.valid);
    }
}
