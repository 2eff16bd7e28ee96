// Prints the LZSS decoder's speed, the encoder's compression ratio and speed on a sample folder,
// the decoder at the packages' parameters against zlib's inflate of the same tar (deflated at
// zlib's default level; for scale), and the speed of a tar walk. Usage: bench_lzss_tar [sample folder]
#include <zlib.h>

#include "platform/heatshrink/heatshrink_decoder.h"
#include "platform/tar/tar.h"
#include "tests/bench/bench_ratio.h"
#include "tools/common/lzss_buffer.h"
#include "tools/common/resource_pack.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Runs `work` (which handles `bytes` bytes) until half a second has passed; returns MB/s.
template <typename Work>
double throughput(size_t bytes, Work work) {
    // Bodies run before the clock is checked, so at least one round counts however slow the work
    // is, and the loop can overrun half a second by up to one round.
    size_t rounds = 0;
    auto start = Clock::now();
    std::chrono::duration<double> elapsed{};
    do {
        work();
        rounds++;
        elapsed = Clock::now() - start;
    } while(elapsed.count() < 0.5);
    // MB means 10^6 bytes here: 3 rounds over 100,000,000 bytes in 0.6 s give 500 MB/s.
    return static_cast<double>(bytes) * static_cast<double>(rounds) / elapsed.count() / 1e6;
}

// Decodes the whole stream and returns how many bytes came out. Each poll overwrites the same
// buffer, so callers compare the count with the tar's size.
size_t decode(const std::vector<uint8_t>& stream, uint8_t window_sz2, uint8_t lookahead_sz2) {
    std::unique_ptr<HeatshrinkDecoder, decltype(&heatshrink_decoder_free)> decoder(
        heatshrink_decoder_alloc(16384, window_sz2, lookahead_sz2), heatshrink_decoder_free);
    static uint8_t out[16384];
    size_t total = 0, offset = 0, sunk, produced;
    while(offset < stream.size()) {
        // The decoder may take fewer bytes than offered, so the offset moves by `sunk` and the
        // rest is offered again once the polls below have made room.
        heatshrink_decoder_sink(decoder.get(), stream.data() + offset, stream.size() - offset, &sunk);
        offset += sunk;
        // PollMore means the buffer was filled and output is still pending. With 40000 bytes
        // pending, the polls yield 16384, 16384 and 7232; the loop adds the first two and the line
        // after it the last.
        while(heatshrink_decoder_poll(decoder.get(), out, sizeof(out), &produced) == HeatshrinkPollMore) {
            total += produced;
        }
        total += produced;
    }
    return total;
}

// A read cursor over a vector it doesn't own. `position` never passes the vector's size, which
// keeps the subtraction in the read callback from wrapping.
struct MemoryInput {
    const std::vector<uint8_t>* data;
    size_t position;
};

const TarIo memory_io = {
    [](void* context, void* data, size_t size) {
        auto* input = static_cast<MemoryInput*>(context);
        // Compares with the bytes left instead of adding to `position`, which could overflow. At
        // position 60 of 100, a read of 40 succeeds and one of 41 fails without moving the cursor.
        if(size > input->data->size() - input->position) return false;
        std::memcpy(data, input->data->data() + input->position, size);
        input->position += size;
        return true;
    },
    nullptr,
    [](void* context, uint64_t position) {
        auto* input = static_cast<MemoryInput*>(context);
        // The end itself is a valid position; a later read of one byte or more then fails.
        if(position > input->data->size()) return false;
        input->position = static_cast<size_t>(position);
        return true;
    },
    nullptr,
};

// Reads each header and the file data behind it, and returns the number of entries walked. The
// first header result other than TarOk ends the walk, the archive's end included.
size_t walk(const std::vector<uint8_t>& archive) {
    MemoryInput input{&archive, 0};
    // Declared after `input`, so the Tar is freed before the cursor it reads through goes away.
    std::unique_ptr<Tar, decltype(&tar_free)> tar(tar_alloc(&memory_io, &input), tar_free);
    static uint8_t piece[16384];
    size_t files = 0;
    TarHeader header;
    while(tar_read_header(tar.get(), &header) == TarOk) {
        // Entries that aren't files start with nothing left to read, but still count. A file of
        // 40000 bytes is read as 16384, 16384 and 7232.
        for(uint64_t left = header.type == TarEntryTypeFile ? header.size : 0; left > 0;) {
            size_t size = left < sizeof(piece) ? static_cast<size_t>(left) : sizeof(piece);
            if(tar_read_data(tar.get(), piece, size) != TarOk) return files;
            left -= size;
        }
        files++;
        tar_next(tar.get());
    }
    return files;
}

} // namespace

int main(int argc, char** argv) {
    fs::path sample = argc > 1 ? fs::path(argv[1]) : fs::path(BENCH_SAMPLE_DIR);
    if(!fs::is_directory(sample)) sample = "/usr/share/common-licenses";
    // The tar touches the disk only here: it is read into memory and deleted before the first
    // measurement, so file access stays out of the figures.
    fs::path archive_path = fs::temp_directory_path() / "bench_lzss_tar.tar";
    std::string error;
    if(!resource_pack_folder(sample, archive_path, {}, error)) {
        std::fprintf(stderr, "cannot pack %s: %s\n", sample.c_str(), error.c_str());
        return 1;
    }
    std::ifstream file(archive_path, std::ios::binary);
    std::vector<uint8_t> archive{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    fs::remove(archive_path);
    std::printf("sample: %s packed into a %zu-byte tar\n", sample.c_str(), archive.size());

    // Both values are base-2 logarithms: {8, 4} is a 256-byte window with a 16-byte lookahead,
    // {14, 7} a 16384-byte window with 128.
    struct Parameters {
        uint8_t window_sz2, lookahead_sz2;
    } parameters[] = {{8, 4}, {10, 5}, {12, 4}, {13, 6}, {14, 7}};
    for(const auto& p : parameters) {
        std::vector<uint8_t> stream;
        // Every round replaces `stream` with the same result, and the decoder below reads the last
        // one. Both speeds count tar bytes, not compressed bytes, so they can be compared.
        double encode_speed =
            throughput(archive.size(), [&] { stream = lzss_compress(archive, p.window_sz2, p.lookahead_sz2); });
        double decode_speed = throughput(archive.size(), [&] {
            if(decode(stream, p.window_sz2, p.lookahead_sz2) != archive.size()) std::abort();
        });
        // The ratio is compressed size over tar size, so smaller is better: 1,000,000 -> 400,000
        // prints 0.400.
        std::printf("w%-2u l%-2u  ratio %.3f (%zu -> %zu)  encoder %7.1f MB/s  decoder %7.1f MB/s\n", p.window_sz2,
                    p.lookahead_sz2, static_cast<double>(stream.size()) / static_cast<double>(archive.size()),
                    archive.size(), stream.size(), encode_speed, decode_speed);
    }

    // The packages' own parameters against zlib on the same tar; each repetition decodes it 8 times.
    const ResourcePackOptions package;
    const std::vector<uint8_t> lzss = lzss_compress(archive, package.window_sz2, package.lookahead_sz2);
    // compressBound gives the worst-case size, so compress2 can't run out of room. `deflated_size`
    // goes in as the capacity and comes back as the length used, to which the vector is then cut.
    std::vector<uint8_t> deflated(compressBound(static_cast<uLong>(archive.size())));
    uLongf deflated_size = static_cast<uLongf>(deflated.size());
    if(compress2(deflated.data(), &deflated_size, archive.data(), static_cast<uLong>(archive.size()),
                 Z_DEFAULT_COMPRESSION) != Z_OK) std::abort();
    deflated.resize(deflated_size);
    std::vector<uint8_t> inflated(archive.size());
    constexpr int kPasses = 8;
    bench::Best decoders = bench::best_of_alternating(
        9,
        [&] {
            return bench::seconds_of([&] {
                for(int pass = 0; pass < kPasses; pass++) {
                    if(decode(lzss, package.window_sz2, package.lookahead_sz2) != archive.size()) std::abort();
                }
            });
        },
        [&] {
            return bench::seconds_of([&] {
                for(int pass = 0; pass < kPasses; pass++) {
                    // uncompress overwrites `size` with the length it produced, so the capacity
                    // has to be set again for each pass.
                    uLongf size = static_cast<uLongf>(inflated.size());
                    if(uncompress(inflated.data(), &size, deflated.data(), static_cast<uLong>(deflated.size())) != Z_OK ||
                       size != archive.size()) std::abort();
                }
            });
        });
    // Compares the last inflate's content once, outside the timed part, so that the check costs
    // neither side time.
    if(inflated != archive) std::abort();
    // Each timing covers all passes, hence the factor: 8 passes over 10,000,000 bytes in 0.4 s are
    // 200 MB/s.
    const double lzss_mb_s = kPasses * static_cast<double>(archive.size()) / decoders.figure / 1e6;
    const double inflate_mb_s = kPasses * static_cast<double>(archive.size()) / decoders.reference / 1e6;
    std::printf("decoder w%u l%u: %.1f MB/s of tar (from %zu bytes); zlib inflate: %.1f MB/s (from %zu bytes, "
                "best of 9 alternating)\n",
                package.window_sz2, package.lookahead_sz2, lzss_mb_s, lzss.size(), inflate_mb_s, deflated.size());
    bench::print_ratio("LZSS decoder / zlib inflate, throughput", lzss_mb_s, "MB/s", inflate_mb_s, "MB/s inflate",
                       lzss_mb_s / inflate_mb_s, "scale");

    // This untimed walk supplies the entry count; the timed rounds drop theirs.
    size_t entries = walk(archive);
    double walk_speed = throughput(archive.size(), [&] { walk(archive); });
    std::printf("tar walk: %zu entries, %.1f MB/s (headers and data in 16384-byte pieces)\n", entries, walk_speed);
    return 0;
}
