/*
 * Creates and frees the archive state and rounds data sizes up to whole 512-byte records, so 700
 * bytes occupy 1024.
 */
#include "platform/tar/tar_internal.h"

#include <stdlib.h>

Tar* tar_alloc(const TarIo* io, void* context) {
    Tar* tar = (Tar*)calloc(1, sizeof(Tar));
    tar->io = *io;
    tar->context = context;
    return tar;
}

void tar_free(Tar* tar) {
    if(tar->io.close) tar->io.close(tar->context);
    free(tar);
}

uint64_t tar_padded_size(uint64_t size) {
    return (size + TAR_RECORD_SIZE - 1) / TAR_RECORD_SIZE * TAR_RECORD_SIZE;
}
