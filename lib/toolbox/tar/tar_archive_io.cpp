// The stream operations the tar reader runs on: straight on the file, or through the decoder.

#include <string.h>

#include "lib/mavo/core/check.h"
#include "lib/toolbox/tar/tar_archive_i.h"

#define HEATSHRINK_STREAM_MAGIC 0x53445348 // "HSDS" read as a little-endian u32
#define HEATSHRINK_STREAM_INPUT_BUFFER_SIZE 16384

// Packed to exactly 7 bytes, the size read from the file and the offset at which the compressed
// data starts. Padding would round it up to 8 and shift both.
typedef struct __attribute__((packed)) {
    uint32_t magic;
    uint8_t version;
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
} HeatshrinkStreamHeader;

// These operations receive the archive as their context. The reader wants all or nothing, so a
// partial transfer counts as failure.
static bool tar_archive_file_read(void* context, void* data, size_t size) {
    TarArchive* archive = (TarArchive*)context;
    return storage_file_read(archive->stream, data, size) == size;
}

static bool tar_archive_file_write(void* context, const void* data, size_t size) {
    TarArchive* archive = (TarArchive*)context;
    return storage_file_write(archive->stream, data, size) == size;
}

static bool tar_archive_file_seek(void* context, uint64_t position) {
    TarArchive* archive = (TarArchive*)context;
    // The storage takes a 32-bit position; without the range test 4294967296 would be cut to 0 and
    // the seek would land at the start.
    return position <= UINT32_MAX && storage_file_seek(archive->stream, (uint32_t)position, true);
}

static void tar_archive_file_close(void* context) {
    TarArchive* archive = (TarArchive*)context;
    storage_file_close(archive->stream);
}

static const TarIo tar_archive_file_io = {
    tar_archive_file_read,
    tar_archive_file_write,
    tar_archive_file_seek,
    tar_archive_file_close,
};

static int32_t tar_archive_compressed_source(void* context, uint8_t* buffer, size_t size) {
    TarArchive* archive = (TarArchive*)context;
    size_t read = storage_file_read(archive->stream, buffer, size);
    // A count of 0 alone cannot tell the end of the file from a failure, so the error state
    // decides, and -1 reports a failure to the decoder.
    if(storage_file_get_error(archive->stream) != FSE_OK) return -1;
    return (int32_t)read;
}

static bool tar_archive_decoded_read(void* context, void* data, size_t size) {
    TarArchive* archive = (TarArchive*)context;
    return compress_stream_decoder_read(archive->decoder, (uint8_t*)data, size);
}

// Decoding only runs forward: going back starts again after the stream header.
static bool tar_archive_decoded_seek(void* context, uint64_t position) {
    TarArchive* archive = (TarArchive*)context;
    // Positions here count decoded bytes, not bytes of the file. With the decoder at 5000, a seek
    // to 6144 just decodes on, while one to 512 starts over and decodes the first 512 bytes again,
    // so going back far into an archive is slow.
    if(position < compress_stream_decoder_tell(archive->decoder)) {
        // The file moves first, so that the rewound decoder takes its input from the first
        // compressed byte and not from the header.
        if(!storage_file_seek(archive->stream, sizeof(HeatshrinkStreamHeader), true)) return false;
        compress_stream_decoder_rewind(archive->decoder);
    }
    return compress_stream_decoder_seek(archive->decoder, (size_t)position);
}

static void tar_archive_decoded_close(void* context) {
    TarArchive* archive = (TarArchive*)context;
    // The decoder draws its input from the file, so it goes before the file is closed; clearing
    // the pointer leaves no dangling reference in the archive.
    compress_stream_decoder_free(archive->decoder);
    archive->decoder = NULL;
    storage_file_close(archive->stream);
}

static const TarIo tar_archive_decoded_io = {
    tar_archive_decoded_read,
    NULL,
    tar_archive_decoded_seek,
    tar_archive_decoded_close,
};

static bool tar_archive_attach_decoder(TarArchive* archive) {
    HeatshrinkStreamHeader header;
    // Relies on the file having just been opened and standing at its start. Reading the header
    // leaves it at the first compressed byte, where the decoder begins.
    if(storage_file_read(archive->stream, &header, sizeof(header)) != sizeof(header) ||
       header.magic != HEATSHRINK_STREAM_MAGIC) {
        return false;
    }
    // The window and lookahead sizes come from the stream's header, since decoding must use the
    // same values as compression did.
    CompressConfigHeatshrink config = {header.window_sz2, header.lookahead_sz2, HEATSHRINK_STREAM_INPUT_BUFFER_SIZE};
    archive->decoder =
        compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, tar_archive_compressed_source, archive);
    return archive->decoder != NULL;
}

bool tar_archive_attach_io(TarArchive* archive) {
    mavo_check(archive->tar == NULL);
    const TarIo* io = &tar_archive_file_io;
    if(archive->mode == TarOpenModeReadHeatshrink) {
        if(!tar_archive_attach_decoder(archive)) {
            // No tar reader exists yet whose close operation would do this, so the file is closed
            // here.
            storage_file_close(archive->stream);
            return false;
        }
        io = &tar_archive_decoded_io;
    }
    // Comes last because the reader works through these operations, and the decoded ones need the
    // decoder in place.
    archive->tar = tar_alloc(io, archive);
    return true;
}
