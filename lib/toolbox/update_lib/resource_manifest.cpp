#include "lib/toolbox/update_lib/resource_manifest.h"

#include <stdlib.h>
#include <string.h>

#include "lib/mavo/core/check.h"
#include "lib/toolbox/hex.h"
#include "lib/toolbox/stream/buffered_file_stream.h"
#include "lib/toolbox/strint.h"

#define RESOURCE_MANIFEST_WHITE_SPACE " \t\r\n"
#define RESOURCE_MANIFEST_HASH_DIGITS (RESOURCE_MANIFEST_HASH_SIZE * 2)

#define RESOURCE_MANIFEST_WINDOW_SIZE 1024U
// Longer than any entry the file system can hold (a path of 255 characters in each of a few
// folders, the hash and the size).
#define RESOURCE_MANIFEST_LINE_MAX 1024U

typedef struct {
    size_t start;
    size_t length;
    uint8_t data[RESOURCE_MANIFEST_WINDOW_SIZE];
} ResourceManifestWindow;

struct ResourceManifestReader {
    Storage* storage;
    Stream* stream;
    MavoString* linebuf;
    ResourceManifestEntry entry;
    ResourceManifestWindow window;
    char line_reversed[RESOURCE_MANIFEST_LINE_MAX];
    bool failed;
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
    reader->window.length = 0;
    reader->failed = false;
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
    // Exactly a type letter and a colon; anything else is not a manifest line.
    if(mavo_string_size(line) < 2 || mavo_string_get_char(line, 1) != ':') return ResourceManifestLineSkipped;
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
    // Lines end only at the end of the file; before it, the card stopped answering.
    if(!stream_eof(reader->stream)) reader->failed = true;
    return NULL;
}

// The byte at `position`, through a window of the file that moves backwards a block at a time,
// so a backward walk reads every block once.
static bool resource_manifest_byte_at(ResourceManifestReader* reader, size_t position, uint8_t* byte) {
    ResourceManifestWindow* window = &reader->window;
    if(position < window->start || position >= window->start + window->length) {
        size_t start = position - position % RESOURCE_MANIFEST_WINDOW_SIZE;
        window->length = 0;
        if(!stream_seek(reader->stream, (int32_t)start, StreamOffsetFromStart)) return false;
        window->start = start;
        window->length = stream_read(reader->stream, window->data, RESOURCE_MANIFEST_WINDOW_SIZE);
        if(position >= window->start + window->length) return false;
    }
    *byte = window->data[position - window->start];
    return true;
}

// Collects the line that ends at `end` (its line feed, if any, just before `end`) into linebuf,
// carriage returns dropped as when reading forwards, and finds its start. A line too long for any
// entry is left empty and marked: it is junk, and it is not worth collecting.
static bool resource_manifest_line_before(ResourceManifestReader* reader, size_t end, size_t* start, bool* too_long) {
    uint8_t byte;
    size_t position = end;
    if(!resource_manifest_byte_at(reader, position - 1, &byte)) return false;
    if(byte == '\n') position--;
    const size_t line_end = position;
    size_t length = 0;
    while(position > 0) {
        if(!resource_manifest_byte_at(reader, position - 1, &byte)) return false;
        if(byte == '\n') break;
        if(byte != '\r' && length < RESOURCE_MANIFEST_LINE_MAX) reader->line_reversed[length++] = (char)byte;
        position--;
    }
    *start = position;
    *too_long = line_end - position > RESOURCE_MANIFEST_LINE_MAX;
    mavo_string_reset(reader->linebuf);
    while(!*too_long && length > 0) mavo_string_push_back(reader->linebuf, reader->line_reversed[--length]);
    return true;
}

// Steps back one line at a time and parses only that line: a line that is skipped going forwards
// would hand the entry after it back again. The position ends at the start of the returned line.
ResourceManifestEntry* resource_manifest_reader_previous(ResourceManifestReader* reader) {
    mavo_check(reader);
    ResourceManifestEntry* entry = &reader->entry;
    size_t end = stream_tell(reader->stream);
    while(end > 0) {
        resource_manifest_clear_entry(entry);
        size_t start;
        bool too_long;
        if(!resource_manifest_line_before(reader, end, &start, &too_long)) break;
        ResourceManifestLineResult result =
            too_long ? ResourceManifestLineSkipped : resource_manifest_parse_line(entry, reader->linebuf);
        if(result == ResourceManifestLineEnd) return NULL;
        if(result == ResourceManifestLineEntry) {
            if(!stream_seek(reader->stream, (int32_t)start, StreamOffsetFromStart)) break;
            return entry;
        }
        end = start;
    }
    resource_manifest_clear_entry(entry);
    if(end > 0 || !stream_rewind(reader->stream)) reader->failed = true;
    return NULL;
}

bool resource_manifest_reader_failed(const ResourceManifestReader* reader) {
    mavo_check(reader);
    return reader->failed;
}

void resource_manifest_rewind(ResourceManifestReader* reader) {
    mavo_check(reader);
    if(!stream_rewind(reader->stream)) reader->failed = true;
}

void resource_manifest_reader_seek_to_end(ResourceManifestReader* reader) {
    mavo_check(reader);
    if(!stream_seek(reader->stream, 0, StreamOffsetFromEnd)) reader->failed = true;
}
