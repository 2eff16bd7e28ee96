#pragma once

#include "platform/tar/tar.h"

struct Tar {
    TarIo io;
    void* context;
    uint64_t position; // where the stream stands
    // Reading.
    uint64_t header_position;
    uint64_t data_position;
    uint64_t data_size;
    uint64_t data_read;
    // Writing: declared data of the last entry still to come, and its padding.
    uint64_t write_remaining;
    uint32_t write_padding;
    uint8_t record[TAR_RECORD_SIZE];
};

// Layout of a header record.
#define TAR_FIELD_NAME 0
#define TAR_FIELD_NAME_SIZE 100
#define TAR_FIELD_MODE 100
#define TAR_FIELD_OWNER 108
#define TAR_FIELD_GROUP 116
#define TAR_FIELD_SIZE 124
#define TAR_FIELD_MTIME 136
#define TAR_FIELD_CHECKSUM 148
#define TAR_FIELD_CHECKSUM_SIZE 8
#define TAR_FIELD_TYPE 156
#define TAR_FIELD_LINKNAME 157
#define TAR_FIELD_MAGIC 257
#define TAR_FIELD_VERSION 263
#define TAR_FIELD_PREFIX 345
#define TAR_FIELD_PREFIX_SIZE 155

uint64_t tar_padded_size(uint64_t size);
