// Walks arbitrary bytes as a tar archive, reading every file's data in pieces, as an extractor
// would; the walk must end with a defined result.
#include "platform/tar/tar.h"
#include "platform/tar/tar_path.h"

#include <cstdlib>
#include <cstring>

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t position;
};

const TarIo input_io = {
    [](void* context, void* data, size_t size) {
        auto* input = static_cast<Input*>(context);
        if(size > input->size - input->position) return false;
        memcpy(data, input->data + input->position, size);
        input->position += size;
        return true;
    },
    nullptr,
    [](void* context, uint64_t position) {
        auto* input = static_cast<Input*>(context);
        if(position > input->size) return false;
        input->position = static_cast<size_t>(position);
        return true;
    },
    nullptr,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input input{data, size, 0};
    Tar* tar = tar_alloc(&input_io, &input);
    uint8_t piece[700];
    // Every header takes at least one record, so a walk has at most size / 512 + 1 steps.
    for(size_t step = 0;; step++) {
        if(step > size / TAR_RECORD_SIZE + 1) abort();
        TarHeader header;
        TarError error = tar_read_header(tar, &header);
        if(error != TarOk && error != TarErrorNameTooLong) break;
        if(strlen(header.name) > TAR_NAME_MAX || strlen(header.linkname) > TAR_LINKNAME_MAX) abort();
        tar_path_is_contained(header.name);
        if(header.type == TarEntryTypeFile) {
            uint64_t left = header.size;
            while(left > 0 && error != TarErrorRead) {
                size_t size = left < sizeof(piece) ? (size_t)left : sizeof(piece);
                error = tar_read_data(tar, piece, size);
                left -= size;
            }
        }
        tar_next(tar);
    }
    tar_free(tar);
    return 0;
}
