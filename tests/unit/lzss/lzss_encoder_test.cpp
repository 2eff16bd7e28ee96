/*
 * Checks the LZSS encoder by comparing its output with stored reference streams, with itself under
 * different chunk sizes, and with the input after decoding. The chunking test drives the sink,
 * poll and finish calls directly and holds the result against the one-shot lzss_compress, while
 * the round-trip test sends a whole corpus through compression and back. The container tests add
 * the header: they decode reference containers, rebuild them from the parameters found in the
 * header, and feed in malformed headers. Tests that need the reference directory skip themselves
 * when it is absent.
 */
#include "platform/heatshrink/heatshrink_encoder.h"
#include "tests/unit/lzss/lzss_test_data.h"
#include "tools/common/hsds_container.h"
#include "tools/common/lzss_buffer.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <span>
#include <string>

namespace fs = std::filesystem;

namespace {

// Sends data through the streaming calls with at most sink_size bytes in and poll_size bytes out
// per call. Both sizes must be above zero, as the loops move forward only by the bytes each call
// takes or gives.
std::vector<uint8_t> encode_chunked(std::span<const uint8_t> data, uint8_t window_sz2, uint8_t lookahead_sz2,
                                    size_t sink_size, size_t poll_size) {
    std::unique_ptr<HeatshrinkEncoder, decltype(&heatshrink_encoder_free)> encoder(
        heatshrink_encoder_alloc(window_sz2, lookahead_sz2), heatshrink_encoder_free);
    std::vector<uint8_t> out, chunk(poll_size);
    // Polls until the encoder no longer reports more output. Only the first produced bytes of the
    // chunk are appended, because a chunk may be partly filled: 8 waiting bytes with a poll size
    // of 3 come out as 3, 3 and 2.
    auto drain = [&] {
        size_t produced;
        HeatshrinkPollResult result;
        do {
            result = heatshrink_encoder_poll(encoder.get(), chunk.data(), chunk.size(), &produced);
            out.insert(out.end(), chunk.begin(), chunk.begin() + produced);
        } while(result == HeatshrinkPollMore);
    };
    while(!data.empty()) {
        size_t sunk;
        // The encoder may take fewer bytes than offered, so data advances by sunk and the rest is
        // offered again after draining. When the sink refuses, sunk is not read and data stays as
        // it is.
        if(heatshrink_encoder_sink(encoder.get(), data.data(), std::min(sink_size, data.size()), &sunk) ==
           HeatshrinkSinkOk) {
            data = data.subspan(sunk);
        }
        drain();
    }
    while(heatshrink_encoder_finish(encoder.get()) == HeatshrinkFinishMore) drain();
    return out;
}

// Real files of several kinds: sources of this repository, licence texts, Perl modules, and data
// built to sit on window and lookahead boundaries.
std::vector<std::pair<std::string, std::vector<uint8_t>>> corpus() {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    for(const fs::path& folder : {fs::path(LZSS_SOURCE_DIR) / "platform", fs::path("/usr/share/common-licenses"),
                                  fs::path("/usr/share/perl5")}) {
        // A folder missing on this machine is passed over, so the corpus differs between machines.
        if(!fs::is_directory(folder)) continue;
        for(const auto& entry : fs::recursive_directory_iterator(folder)) {
            // Larger files are left out; each file taken is compressed and decompressed once for
            // each of the five parameter pairs in the round-trip test.
            if(entry.is_regular_file() && entry.file_size() < 256 * 1024) {
                files.emplace_back(entry.path().string(), read_file(entry.path()));
            }
        }
    }
    if(fs::is_directory(reference_dir() / "in")) {
        for(const auto& entry : fs::directory_iterator(reference_dir() / "in")) {
            files.emplace_back(entry.path().string(), read_file(entry.path()));
        }
    }
    // The fixed seed gives one build the same data on each run, so a failure can be repeated.
    std::mt19937 random(7);
    // Runs of 0 to 299 equal bytes with values 0 to 2. Neighbours may share a value and merge, and
    // the last run may carry the size past 70000, to 70298 at most.
    std::vector<uint8_t> runs;
    while(runs.size() < 70000) runs.insert(runs.end(), random() % 300, static_cast<uint8_t>(random() % 3));
    files.emplace_back("runs", runs);
    std::vector<uint8_t> far_repeat(50000);
    for(auto& byte : far_repeat) byte = static_cast<uint8_t>(random());
    far_repeat.insert(far_repeat.end(), far_repeat.begin(), far_repeat.begin() + 33000);
    files.emplace_back("repeat beyond the largest window", far_repeat);
    return files;
}

} // namespace

TEST(LzssEncoder, ReproducesEveryReferenceStream) {
    auto vectors = reference_vectors();
    if(vectors.empty()) GTEST_SKIP() << "no reference vectors at " << reference_dir();
    for(const auto& vector : vectors) {
        SCOPED_TRACE(vector.name);
        auto produced = lzss_compress(read_file(vector.input), vector.window_sz2, vector.lookahead_sz2);
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole streams; only the
        // size is shown.
        EXPECT_TRUE(produced == read_file(vector.stream)) << produced.size() << " bytes";
    }
}

TEST(LzssEncoder, ChunkingDoesNotChangeTheStream) {
    auto files = corpus();
    ASSERT_FALSE(files.empty());
    // The first pair moves one byte per call. The last offers all the remaining runs data each
    // time, as that is under 100000 bytes, but takes it out 5 bytes at a time.
    struct Chunking {
        size_t sink, poll;
    } chunkings[] = {{1, 1}, {7, 3}, {100000, 5}};
    for(const auto& [name, data] : files) {
        // Text, long runs, and data larger than two windows of 2^15.
        bool chosen = name.ends_with("text.txt") || name == "runs" || name.starts_with("repeat");
        if(!chosen) continue;
        for(const auto& chunking : chunkings) {
            SCOPED_TRACE(name + " sink " + std::to_string(chunking.sink) + " poll " + std::to_string(chunking.poll));
            EXPECT_TRUE(encode_chunked(data, 8, 4, chunking.sink, chunking.poll) == lzss_compress(data, 8, 4));
        }
    }
}

TEST(LzssEncoder, RoundTripsACorpus) {
    auto files = corpus();
    // Base-two logarithms: {4, 3} is a 16-byte window with an 8-byte lookahead, {15, 14} a 32 KiB
    // window with a 16 KiB one. The lookahead stays below the window in each pair.
    struct Parameters {
        uint8_t window_sz2, lookahead_sz2;
    } parameters[] = {{4, 3}, {8, 4}, {10, 5}, {13, 6}, {15, 14}};
    size_t total = 0;
    for(const auto& file : files) total += file.second.size();
    EXPECT_GT(total, 1000000u) << "the corpus is too small to mean much";
    for(const auto& p : parameters) {
        for(const auto& [name, data] : files) {
            SCOPED_TRACE(name + " w" + std::to_string(p.window_sz2) + "l" + std::to_string(p.lookahead_sz2));
            auto stream = lzss_compress(data, p.window_sz2, p.lookahead_sz2);
            auto decoded = lzss_decompress(stream, p.window_sz2, p.lookahead_sz2);
            // Must hold before the optional is dereferenced on the next line.
            ASSERT_TRUE(decoded.has_value());
            ASSERT_TRUE(*decoded == data);
        }
    }
}

TEST(LzssContainer, ReferenceContainersDecodeToTheArchive) {
    if(!fs::is_directory(reference_dir())) GTEST_SKIP() << "no reference vectors at " << reference_dir();
    auto archive = read_file(reference_dir() / "in" / "archive.tar");
    for(const char* name : {"archive.tar.w13l6.hsds", "archive.tar.w10l5.hsds"}) {
        SCOPED_TRACE(name);
        auto container = read_file(reference_dir() / "out" / name);
        auto header = hsds_header_decode(container);
        ASSERT_TRUE(header.has_value());
        EXPECT_EQ(header->version, HSDS_VERSION);
        auto decoded = hsds_decompress(container);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_TRUE(*decoded == archive);
        // Compressing with the parameters read from the header must give back the whole container,
        // so header bytes and stream are both compared.
        EXPECT_TRUE(hsds_compress(archive, header->window_sz2, header->lookahead_sz2) == container);
    }
}

TEST(LzssContainer, RejectsAForeignHeader) {
    // A header is seven bytes: four of magic, then version, window and lookahead. Each case breaks
    // one rule, for example window 16 where 15 is the largest, or lookahead 8 equal to window 8.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"wrong magic", {'H', 'S', 'D', 'X', 1, 13, 6}},
        {"too short", {'H', 'S', 'D', 'S', 1, 13}},
        {"window too large", {'H', 'S', 'D', 'S', 1, 16, 6}},
        {"lookahead not below the window", {'H', 'S', 'D', 'S', 1, 8, 8}},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(hsds_header_decode(c.bytes).has_value());
        EXPECT_FALSE(hsds_decompress(c.bytes).has_value());
    }
}
