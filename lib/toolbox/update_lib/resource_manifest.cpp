#include "lib/toolbox/update_lib/resource_manifest.h"

#include <stdlib.h>
#include <string.h>

#include "lib/mavo/core/check.h"
#include "lib/toolbox/hex.h"
#include "lib/toolbox/stream/buffered_file_stream.h"
#include "lib/toolbox/strint.h"

#define RESOURCE_MANIFEST_WHITE_SPACE " \t\r\n"
#define RESOURCE_MANIFEST_HASH_DIGITS (RESOURCE_MANIFEST_HASH_SIZE * 2)

struct ResourceManifestReader {
    Storage* storage;
    Stream* stream;
    MavoString* linebuf;
    ResourceManifestEntry entry;
};

typedef struct {
    char letter;
    ResourceManifestEntryType type;
} ResourceManifestLineType;

static const ResourceManifestLineType resource_manifest_line_types[] = {
    {'V', ResourceManifestEntryTypeVersion},
    {'T', ResourceManifestEntryTypeTimestamp},
    {'D', ResourceManifestEntryTypeDirectory},
    {'F', ResourceManifestEntryTypeFile},
};

// What parsing one line found.
typedef enum {
    ResourceManifestLineEntry,
    ResourceManifestLineSkipped,
    ResourceManifestLineEnd, // a file line without a size
} ResourceManifestLineResult;

ResourceManifestReader* resource_manifest_reader_alloc(Storage* storage) {
    mavo_check(storage);
    ResourceManifestReader* reader = (ResourceManifestReader*)calloc(1, sizeof(ResourceManifestReader));
    reader->storage = storage;
    reader->stream = buffered_file_stream_alloc(storage);
    reader->linebuf = mavo_string_alloc();
    reader->entry.name = mavo_string_alloc();
    return reader;
}

void resource_manifest_reader_free(ResourceManifestReader* reader) {
    mavo_check(reader);
    buffered_file_stream_close(reader->stream);
    stream_free(reader->stream);
    mavo_string_free(reader->linebuf);
    mavo_string_free(reader->entry.name);
    free(reader);
}

bool resource_manifest_reader_open(ResourceManifestReader* reader, const char* filename) {
    mavo_check(reader);
    mavo_check(filename);
    return buffered_file_stream_open(reader->stream, filename, FSAM_READ, FSOM_OPEN_EXISTING);
}

static ResourceManifestEntryType resource_manifest_type_of(char letter) {
    for(const ResourceManifestLineType& line_type : resource_manifest_line_types) {
        if(line_type.letter == letter) return line_type.type;
    }
    return ResourceManifestEntryTypeUnknown;
}

// "hash:size:path" with exactly 32 hash digits; the path may hold ':' itself.
static ResourceManifestLineResult resource_manifest_parse_file(ResourceManifestEntry* entry, const char* text) {
    const char* colon = strchr(text, ':');
    if(!colon || colon - text != RESOURCE_MANIFEST_HASH_DIGITS) return ResourceManifestLineSkipped;
    char hash_digits[RESOURCE_MANIFEST_HASH_DIGITS + 1];
    memcpy(hash_digits, text, RESOURCE_MANIFEST_HASH_DIGITS);
    hash_digits[RESOURCE_MANIFEST_HASH_DIGITS] = '\0';
    hex_chars_to_uint8(hash_digits, entry->hash);

    char* end;
    if(strint_to_uint32(colon + 1, &end, &entry->size, 10) != StrintParseNoError) return ResourceManifestLineEnd;
    const char* path_separator = strchr(end, ':');
    mavo_string_set_str(entry->name, path_separator ? path_separator + 1 : "");
    return ResourceManifestLineEntry;
}

static ResourceManifestLineResult resource_manifest_parse_line(ResourceManifestEntry* entry, MavoString* line) {
    mavo_string_trim(line, RESOURCE_MANIFEST_WHITE_SPACE);
    if(mavo_string_empty(line)) return ResourceManifestLineSkipped;
    ResourceManifestEntryType type = resource_manifest_type_of(mavo_string_get_char(line, 0));
    if(type == ResourceManifestEntryTypeUnknown) return ResourceManifestLineSkipped;
    mavo_string_right(line, 2);
    entry->type = type;
    if(type == ResourceManifestEntryTypeFile) return resource_manifest_parse_file(entry, mavo_string_get_cstr(line));
    mavo_string_set(entry->name, line);
    return ResourceManifestLineEntry;
}

static void resource_manifest_clear_entry(ResourceManifestEntry* entry) {
    entry->type = ResourceManifestEntryTypeUnknown;
    mavo_string_reset(entry->name);
    entry->size = 0;
    memset(entry->hash, 0, sizeof(entry->hash));
}

ResourceManifestEntry* resource_manifest_reader_next(ResourceManifestReader* reader) {
    mavo_check(reader);
    ResourceManifestEntry* entry = &reader->entry;
    resource_manifest_clear_entry(entry);
    while(stream_read_line(reader->stream, reader->linebuf)) {
        switch(resource_manifest_parse_line(entry, reader->linebuf)) {
        case ResourceManifestLineEntry:
            return entry;
        case ResourceManifestLineEnd:
            return NULL;
        case ResourceManifestLineSkipped:
            entry->type = ResourceManifestEntryTypeUnknown;
            break;
        }
    }
    return NULL;
}

// Walks back over line breaks to the start of the line to parse: one line start back from the
// end of the file, two from elsewhere (the first is the current line's own); a line break right
// before the position is the current line's end and does not count.
static bool resource_manifest_seek_previous_line(Stream* stream, size_t origin, bool at_end) {
    uint8_t steps = at_end ? 1 : 2;
    while(steps > 0) {
        if(!stream_seek_to_char(stream, '\n', StreamDirectionBackward)) {
            if(steps > 1) {
                stream_seek(stream, (int32_t)origin, StreamOffsetFromStart);
                return false;
            }
            return stream_rewind(stream);
        }
        if(stream_tell(stream) + 1 != origin) steps--;
    }
    return stream_seek(stream, 1, StreamOffsetFromCurrent);
}

// Parses only the line it stepped back to: a line that is skipped going forwards would hand the
// entry after it back again, and the walk back would never end. A skipped line is stepped over
// backwards instead.
ResourceManifestEntry* resource_manifest_reader_previous(ResourceManifestReader* reader) {
    mavo_check(reader);
    size_t origin = stream_tell(reader->stream);
    bool at_end = stream_eof(reader->stream);
    if(!resource_manifest_seek_previous_line(reader->stream, origin, at_end)) return NULL;
    ResourceManifestEntry* entry = &reader->entry;
    for(;;) {
        resource_manifest_clear_entry(entry);
        if(!stream_read_line(reader->stream, reader->linebuf)) return NULL;
        ResourceManifestLineResult result = resource_manifest_parse_line(entry, reader->linebuf);
        if(result == ResourceManifestLineEnd) return NULL;
        if(result == ResourceManifestLineEntry) break;
        entry->type = ResourceManifestEntryTypeUnknown;
        at_end = false;
        if(!resource_manifest_seek_previous_line(reader->stream, stream_tell(reader->stream), false)) return NULL;
    }
    if(at_end) stream_seek(reader->stream, -1, StreamOffsetFromCurrent);
    return entry;
}

void resource_manifest_rewind(ResourceManifestReader* reader) {
    mavo_check(reader);
    stream_rewind(reader->stream);
}

void resource_manifest_reader_seek_to_end(ResourceManifestReader* reader) {
    mavo_check(reader);
    stream_seek(reader->stream, 0, StreamOffsetFromEnd);
}
