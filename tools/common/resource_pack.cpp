/*
 * Walks a folder, writes it as a tar archive and sends the tar bytes to a file, either as they are
 * or through a heatshrink encoder behind an HSDS header. The tar writer does not see the
 * difference: it calls pack_output_write, whose context is the PackOutput. The order matters:
 * header, entries, tar_finalize, and last PackOutput::finish, which brings out what the encoder
 * still holds.
 */
#include "tools/common/resource_pack.h"

#include "platform/heatshrink/heatshrink_encoder.h"
#include "platform/tar/tar.h"
#include "tools/common/hsds_container.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Where the tar writer's bytes go: straight into the file, or through the encoder.
struct PackOutput {
    std::ofstream file;
    // Null means no compression; write and finish choose their path by it.
    std::unique_ptr<HeatshrinkEncoder, decltype(&heatshrink_encoder_free)> encoder{nullptr, heatshrink_encoder_free};

    // Empties the encoder into the file. A failed stream stays failed, so one test after the loop
    // also catches an earlier chunk.
    bool drain() {
        uint8_t chunk[4096];
        size_t produced;
        HeatshrinkPollResult result;
        do {
            result = heatshrink_encoder_poll(encoder.get(), chunk, sizeof(chunk), &produced);
            file.write(reinterpret_cast<const char*>(chunk), static_cast<std::streamsize>(produced));
        } while(result == HeatshrinkPollMore);
        return file.good();
    }

    bool write(const uint8_t* data, size_t size) {
        if(!encoder) return file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size)).good();
        while(size > 0) {
            size_t sunk;
            // The encoder may take less than offered; the drain below makes room before the next
            // round.
            heatshrink_encoder_sink(encoder.get(), data, size, &sunk);
            data += sunk;
            size -= sunk;
            if(!drain()) return false;
        }
        return true;
    }

    bool finish() {
        if(encoder) {
            while(heatshrink_encoder_finish(encoder.get()) == HeatshrinkFinishMore) {
                if(!drain()) return false;
            }
        }
        // Closing flushes the stream's buffer and sets the fail bit if that goes wrong, so the
        // test has to follow it.
        file.close();
        return !file.fail();
    }
};

bool pack_output_write(void* context, const void* data, size_t size) {
    return static_cast<PackOutput*>(context)->write(static_cast<const uint8_t*>(data), size);
}

std::string describe(TarError error, const std::string& name) {
    return "cannot add '" + name + "' (tar error " + std::to_string(error) + ")";
}

bool pack_file(Tar* tar, const fs::path& path, const std::string& name, std::string& error) {
    std::ifstream input(path, std::ios::binary);
    // The tar header carries the size ahead of the data, so it is fixed here. A file that shrinks
    // meanwhile ends in the read error below; one that grows is cut at this size.
    uint64_t size = fs::file_size(path);
    TarError result = tar_write_file_header(tar, name.c_str(), size);
    std::vector<char> chunk(64 * 1024);
    while(result == TarOk && size > 0) {
        // A file of 150000 bytes goes in pieces of 65536, 65536 and 18928. An empty file skips the
        // loop and has only its header.
        size_t piece = static_cast<size_t>(std::min<uint64_t>(size, chunk.size()));
        if(!input.read(chunk.data(), static_cast<std::streamsize>(piece))) {
            error = "cannot read " + path.string();
            return false;
        }
        result = tar_write_data(tar, chunk.data(), piece);
        size -= piece;
    }
    if(result != TarOk) error = describe(result, name);
    return result == TarOk;
}

bool pack_folder(Tar* tar, const fs::path& folder, const std::string& prefix, std::string& error) {
    std::vector<fs::directory_entry> entries(fs::directory_iterator(folder), fs::directory_iterator{});
    // Directory iteration has no set order; sorting gives the same sequence for the same names.
    std::sort(entries.begin(), entries.end());
    for(const auto& entry : entries) {
        std::string name = prefix + entry.path().filename().string();
        // is_directory and is_regular_file follow links, so a link to a file would pass as a file
        // without the separate symlink test.
        if(entry.is_symlink() || !(entry.is_directory() || entry.is_regular_file())) {
            error = "unsupported entry type: " + entry.path().string();
            return false;
        }
        if(entry.is_regular_file()) {
            if(!pack_file(tar, entry.path(), name, error)) return false;
            continue;
        }
        TarError result = tar_write_dir_header(tar, name.c_str());
        if(result != TarOk) {
            error = describe(result, name);
            return false;
        }
        // The folder's name and a slash become the prefix below it: "a.bin" in "fonts" is stored
        // as "fonts/a.bin". The top call has an empty prefix.
        if(!pack_folder(tar, entry.path(), name + "/", error)) return false;
    }
    return true;
}

} // namespace

bool resource_pack_folder(const fs::path& folder, const fs::path& archive, const ResourcePackOptions& options,
                          std::string& error) {
    if(!fs::is_directory(folder)) {
        error = "not a folder: " + folder.string();
        return false;
    }
    // Declared before the tar writer, which is given its address, and so destroyed after it.
    PackOutput output;
    output.file.open(archive, std::ios::binary | std::ios::trunc);
    if(!output.file) {
        error = "cannot create " + archive.string();
        return false;
    }
    if(options.compress) {
        output.encoder.reset(heatshrink_encoder_alloc(options.window_sz2, options.lookahead_sz2));
        if(!output.encoder) {
            error = "invalid window or lookahead";
            return false;
        }
        auto header = hsds_header_encode({HSDS_VERSION, options.window_sz2, options.lookahead_sz2});
        // Written straight to the file: output.write would send the header through the encoder,
        // and a reader needs it plain to learn the sizes.
        output.file.write(reinterpret_cast<const char*>(header.data()), header.size());
    }

    const TarIo io = {nullptr, pack_output_write, nullptr, nullptr};
    std::unique_ptr<Tar, decltype(&tar_free)> tar(tar_alloc(&io, &output), tar_free);
    if(!pack_folder(tar.get(), folder, "", error)) return false;
    // Finalizing may still write through output, so it comes before output.finish().
    TarError result = tar_finalize(tar.get());
    if(result != TarOk) {
        error = "cannot finish the archive (tar error " + std::to_string(result) + ")";
        return false;
    }
    if(!output.finish()) {
        error = "cannot write " + archive.string();
        return false;
    }
    return true;
}
