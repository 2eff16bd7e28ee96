/*
 * Writes entries strictly front to back, without seeking. Each header first completes the entry
 * before it, using the counts of data and padding still owed that the previous header left in Tar;
 * tar_write_data lowers the data count, and tar_finalize settles the last entry before the closing
 * records. Names and sizes are checked before a new header's first byte goes out.
 */
#include "platform/tar/tar_field.h"
#include "platform/tar/tar_internal.h"

#include <string.h>

#define TAR_MODE_FILE 0644
#define TAR_MODE_DIRECTORY 0755

static TarError tar_write_bytes(Tar* tar, const void* data, size_t size) {
    if(!tar->io.write(tar->context, data, size)) return TarErrorWrite;
    tar->position += size;
    return TarOk;
}

static TarError tar_write_zeros(Tar* tar, uint64_t size) {
    static const uint8_t zeros[TAR_RECORD_SIZE] = {0};
    while(size > 0) {
        size_t chunk = size < sizeof(zeros) ? (size_t)size : sizeof(zeros);
        TarError error = tar_write_bytes(tar, zeros, chunk);
        if(error != TarOk) return error;
        size -= chunk;
    }
    return TarOk;
}

// Completes the previous entry: data the caller left out becomes zeros, then the padding.
static TarError tar_close_entry(Tar* tar) {
    TarError error = tar_write_zeros(tar, tar->write_remaining + tar->write_padding);
    tar->write_remaining = 0;
    tar->write_padding = 0;
    return error;
}

// Puts the name into the name field, or splits it at a '/' into prefix and name.
static bool tar_store_name(uint8_t* record, const char* name) {
    size_t length = strlen(name);
    if(length <= TAR_FIELD_NAME_SIZE) {
        memcpy(record + TAR_FIELD_NAME, name, length);
        return true;
    }
    for(size_t split = length - 1; split > 0; split--) {
        if(name[split] != '/') continue;
        size_t rest = length - split - 1;
        // Splits are tried from the right, so rest only grows: once it passes 100, no earlier '/'
        // can work.
        if(rest > TAR_FIELD_NAME_SIZE) return false;
        // A trailing '/' would leave an empty name, so the search moves left; a 120-character path
        // whose last '/' is at index 30 gives a 30-byte prefix and an 89-byte name.
        if(split > TAR_FIELD_PREFIX_SIZE || rest == 0) continue;
        memcpy(record + TAR_FIELD_PREFIX, name, split);
        memcpy(record + TAR_FIELD_NAME, name + split + 1, rest);
        return true;
    }
    return false;
}

static TarError tar_write_header(Tar* tar, const char* name, uint64_t size, char type_flag, uint32_t mode) {
    TarError error = tar_close_entry(tar);
    if(error != TarOk) return error;

    uint8_t* record = tar->record;
    memset(record, 0, TAR_RECORD_SIZE);
    if(!tar_store_name(record, name)) return TarErrorNameTooLong;
    // Eleven octal digits limit an entry to 8 GiB minus one byte.
    if(!tar_field_format_octal(record + TAR_FIELD_SIZE, 12, size)) return TarErrorBadField;
    tar_field_format_octal(record + TAR_FIELD_MODE, 8, mode);
    tar_field_format_octal(record + TAR_FIELD_OWNER, 8, 0);
    tar_field_format_octal(record + TAR_FIELD_GROUP, 8, 0);
    tar_field_format_octal(record + TAR_FIELD_MTIME, 12, 0);
    record[TAR_FIELD_TYPE] = (uint8_t)type_flag;
    memcpy(record + TAR_FIELD_MAGIC, "ustar\0" "00", 8);

    uint32_t checksum;
    int32_t signed_checksum;
    // Runs after the other fields are filled, since the sum covers them all.
    tar_field_checksums(record, &checksum, &signed_checksum);
    // Six digits, NUL, space: the customary layout of this field.
    tar_field_format_octal(record + TAR_FIELD_CHECKSUM, 7, checksum);
    record[TAR_FIELD_CHECKSUM + 7] = ' ';

    error = tar_write_bytes(tar, record, TAR_RECORD_SIZE);
    if(error != TarOk) return error;
    tar->write_remaining = size;
    // A size of 700 leaves 324 bytes of padding; a multiple of 512 leaves none.
    tar->write_padding = (uint32_t)(tar_padded_size(size) - size);
    return TarOk;
}

TarError tar_write_file_header(Tar* tar, const char* name, uint64_t size) {
    return tar_write_header(tar, name, size, '0', TAR_MODE_FILE);
}

TarError tar_write_dir_header(Tar* tar, const char* name) {
    return tar_write_header(tar, name, 0, '5', TAR_MODE_DIRECTORY);
}

TarError tar_write_data(Tar* tar, const void* data, size_t size) {
    TarError error = tar_write_bytes(tar, data, size);
    // Padding is not written here, so an entry's data may arrive in several calls.
    if(error == TarOk) tar->write_remaining -= size;
    return error;
}

TarError tar_finalize(Tar* tar) {
    TarError error = tar_close_entry(tar);
    if(error != TarOk) return error;
    return tar_write_zeros(tar, 2 * TAR_RECORD_SIZE);
}
