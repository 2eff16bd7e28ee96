#pragma once

#include "lib/toolbox/compress.h"
#include "lib/toolbox/tar/tar_archive.h"
#include "platform/tar/tar.h"

#define TAR_ARCHIVE_TAG "TarArch"

struct TarArchive {
    Storage* storage;
    File* stream;
    Tar* tar;
    tar_unpack_file_cb unpack_cb;
    void* unpack_cb_context;
    TarOpenMode mode;
    CompressStreamDecoder* decoder; // compressed mode only
};

// Hands the open file to the tar reader with the operations of the archive's mode; false for a
// compressed stream whose header is missing or wrong (the file is then closed).
bool tar_archive_attach_io(TarArchive* archive);
