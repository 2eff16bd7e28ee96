/*
 * Gives the tar tests an in-memory archive stream, a walker that reads an archive entry by entry,
 * and helpers for files, temporary folders and shell commands. tar_walk_memory puts the bytes into
 * a MemoryStream and passes its callbacks to tar_walk, which repeats header, data and next until
 * the tar library reports an error. That last error comes back in Walk::end, so a test can judge
 * both the entries and the way the archive ended.
 */
#include "tests/unit/tar/tar_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

namespace fs = std::filesystem;

const TarIo MemoryStream::io = {
    [](void* context, void* data, size_t size) {
        auto* stream = static_cast<MemoryStream*>(context);
        // Comparing with what remains, instead of adding size to position, cannot overflow, but it
        // needs position to stay within data.size(). A read that is too long fails whole and
        // leaves position where it was.
        if(size > stream->data.size() - stream->position) return false;
        std::memcpy(data, stream->data.data() + stream->position, size);
        stream->position += size;
        return true;
    },
    [](void* context, const void* data, size_t size) {
        auto* stream = static_cast<MemoryStream*>(context);
        auto bytes = static_cast<const uint8_t*>(data);
        // Writes append at the end and ignore position, which serves reads and seeks.
        stream->data.insert(stream->data.end(), bytes, bytes + size);
        return true;
    },
    [](void* context, uint64_t position) {
        auto* stream = static_cast<MemoryStream*>(context);
        // Counted before the range check, so a refused seek counts too.
        stream->seeks++;
        if(position > stream->data.size()) return false;
        stream->position = static_cast<size_t>(position);
        return true;
    },
    nullptr,
};

Walk tar_walk(const TarIo& io, void* context, size_t piece) {
    std::unique_ptr<Tar, decltype(&tar_free)> tar(tar_alloc(&io, context), tar_free);
    Walk walk{{}, TarOk};
    // A bound far above any fixture, so that a walk that never ends fails instead of hanging.
    for(int step = 0; step < 10000; step++) {
        TarHeader header;
        TarError error = tar_read_header(tar.get(), &header);
        // An entry whose name is too long is still recorded, with name_too_long set, and the walk
        // goes on.
        if(error != TarOk && error != TarErrorNameTooLong) {
            walk.end = error;
            return walk;
        }
        WalkedEntry entry{header.name, header.type, header.type_flag, header.linkname, {}, error == TarErrorNameTooLong};
        if(header.type == TarEntryTypeFile && piece > 0) {
            std::vector<uint8_t> buffer(piece);
            for(uint64_t left = header.size; left > 0;) {
                // The last piece is cut to what is left: 2500 bytes with a piece of 1000 are read
                // as 1000, 1000 and 500.
                size_t size = static_cast<size_t>(std::min<uint64_t>(left, piece));
                TarError read = tar_read_data(tar.get(), buffer.data(), size);
                if(read != TarOk) {
                    walk.end = read;
                    return walk;
                }
                entry.data.insert(entry.data.end(), buffer.begin(), buffer.begin() + size);
                left -= size;
            }
        }
        walk.entries.push_back(entry);
        tar_next(tar.get());
    }
    ADD_FAILURE() << "the walk did not end";
    return walk;
}

Walk tar_walk_memory(std::vector<uint8_t> archive, size_t piece) {
    MemoryStream stream{std::move(archive)};
    return tar_walk(MemoryStream::io, &stream, piece);
}

std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::vector<uint8_t>& data) {
    fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

TemporaryFolder::TemporaryFolder() {
    // mkdtemp replaces the X characters in place, so it needs a writable string, which then holds
    // the real path.
    std::string pattern = (fs::temp_directory_path() / "tar_test_XXXXXX").string();
    if(mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot create a temporary folder";
    path = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    // The overload taking an error code does not throw on a failed removal, which matters in a
    // destructor.
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

int run_command(const std::string& command, std::string* output) {
    FILE* pipe = popen(command.c_str(), "r");
    if(pipe == nullptr) return -1;
    std::string text;
    char chunk[4096];
    size_t size;
    while((size = fread(chunk, 1, sizeof(chunk), pipe)) > 0) text.append(chunk, size);
    int status = pclose(pipe);
    if(output) *output = text;
    // A command ended by a signal has no exit status and gives -1, the same as a pipe that could
    // not be opened.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
