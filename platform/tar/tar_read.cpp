/*
 * Walks an archive by absolute positions kept in Tar: tar_read_header starts at header_position
 * and sets where the entry's data lies, tar_read_data reads onward from there, and tar_next
 * derives the next header_position from it. Moving between entries does not touch the stream,
 * because seeking is left to the next read. A long-name entry is folded into the entry that
 * follows it, so callers see one header, with the full name where it fits. A header must have been
 * read before tar_read_data or tar_next is called.
 */
#include "platform/tar/tar_field.h"
#include "platform/tar/tar_internal.h"

#include <string.h>

// GNU writes an entry's long name (or link name) as the data of an extra entry just before it.
#define TAR_TYPE_GNU_LONG_NAME 'L'
#define TAR_TYPE_GNU_LONG_LINKNAME 'K'

// Where a failed operation leaves the stream is unknown: the next access then seeks.
#define TAR_POSITION_UNKNOWN UINT64_MAX

static TarError tar_seek_to(Tar* tar, uint64_t position) {
    if(tar->position == position) return TarOk;
    if(!tar->io.seek(tar->context, position)) {
        tar->position = TAR_POSITION_UNKNOWN;
        return TarErrorSeek;
    }
    tar->position = position;
    return TarOk;
}

static TarError tar_read_at(Tar* tar, uint64_t position, void* data, size_t size) {
    TarError error = tar_seek_to(tar, position);
    if(error != TarOk) return error;
    if(!tar->io.read(tar->context, data, size)) {
        tar->position = TAR_POSITION_UNKNOWN;
        return TarErrorRead;
    }
    tar->position += size;
    return TarOk;
}

static bool tar_record_is_zero(const uint8_t* record) {
    for(size_t index = 0; index < TAR_RECORD_SIZE; index++) {
        if(record[index] != 0) return false;
    }
    return true;
}

static TarError tar_check_record(const uint8_t* record) {
    // This test comes first: a zero record's checksum field parses as 0 but its sum is 256 (eight
    // spaces of 32), so it would otherwise count as damaged.
    if(tar_record_is_zero(record)) return TarErrorNullRecord;
    uint64_t stored;
    if(!tar_field_parse_octal(record + TAR_FIELD_CHECKSUM, TAR_FIELD_CHECKSUM_SIZE, &stored)) {
        return TarErrorBadChecksum;
    }
    uint32_t unsigned_sum;
    int32_t signed_sum;
    tar_field_checksums(record, &unsigned_sum, &signed_sum);
    bool matches = stored == unsigned_sum || (int64_t)stored == (int64_t)signed_sum;
    return matches ? TarOk : TarErrorBadChecksum;
}

static void tar_copy_text(char* out, const uint8_t* field, size_t width) {
    size_t length = strnlen((const char*)field, width);
    memcpy(out, field, length);
    out[length] = '\0';
}

static TarEntryType tar_entry_type(char type_flag) {
    switch(type_flag) {
    case '0':
    case '\0':
        return TarEntryTypeFile;
    case '5':
        return TarEntryTypeDirectory;
    default:
        return TarEntryTypeOther;
    }
}

// POSIX ustar keeps the leading part of a long path in the prefix field; the older GNU layout
// uses those bytes for other things and marks itself with a different magic.
static void tar_copy_name(char* out, const uint8_t* record) {
    bool posix = memcmp(record + TAR_FIELD_MAGIC, "ustar\0", 6) == 0;
    size_t prefix_length = posix ? strnlen((const char*)record + TAR_FIELD_PREFIX, TAR_FIELD_PREFIX_SIZE) : 0;
    if(prefix_length > 0) {
        memcpy(out, record + TAR_FIELD_PREFIX, prefix_length);
        out[prefix_length++] = '/';
    }
    // The longest result is 155 + 1 + 100 = 256 characters, exactly TAR_NAME_MAX, with one more
    // byte for the NUL.
    tar_copy_text(out + prefix_length, record + TAR_FIELD_NAME, TAR_FIELD_NAME_SIZE);
}

static TarError tar_parse_record(const uint8_t* record, TarHeader* header) {
    const struct {
        size_t offset;
        size_t width;
        uint64_t* value;
    } fields[] = {
        {TAR_FIELD_MODE, 8, &header->mode},
        {TAR_FIELD_OWNER, 8, &header->owner},
        {TAR_FIELD_GROUP, 8, &header->group},
        {TAR_FIELD_SIZE, 12, &header->size},
        {TAR_FIELD_MTIME, 12, &header->mtime},
    };
    for(const auto& field : fields) {
        if(!tar_field_parse_octal(record + field.offset, field.width, field.value)) return TarErrorBadField;
    }
    header->type_flag = (char)record[TAR_FIELD_TYPE];
    header->type = tar_entry_type(header->type_flag);
    tar_copy_text(header->linkname, record + TAR_FIELD_LINKNAME, TAR_LINKNAME_MAX);
    return TarOk;
}

// Reads a long-name entry's data into the name, unless it does not fit (`fits` tells which).
static TarError tar_read_long_name(Tar* tar, uint64_t position, uint64_t size, TarHeader* header, bool* fits) {
    *fits = size <= TAR_NAME_MAX + 1;
    if(!*fits) return TarOk;
    TarError error = tar_read_at(tar, position, header->name, (size_t)size);
    // Terminates the name whether or not the stored data ends in NUL: 120 bytes put it at index
    // 120, 257 bytes at index 256.
    header->name[size < TAR_NAME_MAX ? size : TAR_NAME_MAX] = '\0';
    return error;
}

TarError tar_read_header(Tar* tar, TarHeader* header) {
    // Should a caller skip a damaged record anyway, tar_next still moves forward.
    tar->data_position = tar->header_position + TAR_RECORD_SIZE;
    // Until a header is accepted the data size counts as 0, so tar_next advances by just one
    // record.
    tar->data_size = 0;
    uint64_t position = tar->header_position;
    bool have_long_name = false;
    bool long_name_fits = true;
    for(;;) {
        TarError error = tar_read_at(tar, position, tar->record, TAR_RECORD_SIZE);
        if(error == TarOk) error = tar_check_record(tar->record);
        if(error == TarOk) error = tar_parse_record(tar->record, header);
        if(error != TarOk) return error;
        position += TAR_RECORD_SIZE;

        if(header->type_flag == TAR_TYPE_GNU_LONG_NAME) {
            have_long_name = true;
            error = tar_read_long_name(tar, position, header->size, header, &long_name_fits);
            if(error != TarOk) return error;
        }
        // Extra entries are skipped with their padding: a 120-byte name takes one record, so the
        // real header comes 1024 bytes after the extra one. header->name survives the next pass
        // because tar_parse_record leaves it alone.
        if(header->type_flag == TAR_TYPE_GNU_LONG_NAME || header->type_flag == TAR_TYPE_GNU_LONG_LINKNAME) {
            position += tar_padded_size(header->size);
            continue;
        }
        // A long name that did not fit is replaced by the shorter one in the real header, and the
        // error waits until the data position is set so the entry can be skipped.
        if(!have_long_name || !long_name_fits) tar_copy_name(header->name, tar->record);

        tar->data_position = position;
        tar->data_size = header->size;
        tar->data_read = 0;
        return long_name_fits ? TarOk : TarErrorNameTooLong;
    }
}

TarError tar_read_data(Tar* tar, void* data, size_t size) {
    TarError error = tar_read_at(tar, tar->data_position + tar->data_read, data, size);
    // A failed read leaves data_read unchanged, so the next call starts at the same offset.
    if(error == TarOk) tar->data_read += size;
    return error;
}

void tar_next(Tar* tar) {
    // With a header at 0 and 700 bytes of data, the next header is at 512 + 1024 = 1536, however
    // much was read.
    tar->header_position = tar->data_position + tar_padded_size(tar->data_size);
}

void tar_rewind(Tar* tar) {
    tar->header_position = 0;
}
