// Strings of up to 6 characters live inside the object; longer ones in a heap buffer that grows
// by half of the needed size again.

#include "lib/mavo/core/mavo_string.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lib/mavo/core/check.h"

// Hands the text of the condition to mavo_check as a second argument.
#define string_check(condition) mavo_check(condition, #condition)

namespace {

constexpr uint32_t kInlineSize = 8;
// Equal to kInlineSizeByte in value but not in meaning: this counts the bytes open to text and
// terminator, the other is the index of the size byte behind them.
constexpr uint32_t kInlineCapacity = kInlineSize - 1;
constexpr uint32_t kInlineSizeByte = kInlineSize - 1;

}  // namespace

// An all-zero object is a valid empty inline string: buffer is NULL, the size byte is 0 and the
// first character is the terminator. buffer alone decides which union member is in use, so it must
// change together with the union's content.
struct MavoString {
    union {
        char inline_buffer[kInlineSize];  // the last byte holds the size
        struct {
            uint32_t size;
            uint32_t alloc;
        } heap;
    };
    char* buffer;  // NULL while inline
};

static char* string_data(MavoString* string) {
    return string->buffer ? string->buffer : string->inline_buffer;
}

static const char* string_data(const MavoString* string) {
    return string->buffer ? string->buffer : string->inline_buffer;
}

static size_t string_size(const MavoString* string) {
    return string->buffer ? string->heap.size : (uint8_t)string->inline_buffer[kInlineSizeByte];
}

static size_t string_capacity(const MavoString* string) {
    return string->buffer ? string->heap.alloc : kInlineCapacity;
}

// Writes the terminator as well as the size, so callers copy only the characters. The capacity
// must already exceed size.
static void string_set_size(MavoString* string, size_t size) {
    string_data(string)[size] = '\0';
    if(string->buffer) {
        string->heap.size = (uint32_t)size;
    } else {
        string->inline_buffer[kInlineSizeByte] = (char)size;
    }
}

// The size must stay below the capacity to leave room for the terminator. The public functions run
// this, directly or through another, before they use an existing string.
static void string_validate(const MavoString* string) {
    string_check(string);
    string_check(string_size(string) < string_capacity(string));
    string_check(string_data(string)[string_size(string)] == '\0');
}

// Moves the content into a heap buffer of exactly `alloc` bytes.
static void string_resize(MavoString* string, size_t alloc) {
    size_t size = string_size(string);
    if(string->buffer) {
        string->buffer = (char*)realloc(string->buffer, alloc);
    } else {
        char* buffer = (char*)malloc(alloc);
        // The copy must come before the heap fields are written, because they share their bytes
        // with the inline text.
        memcpy(buffer, string->inline_buffer, size + 1);
        string->buffer = buffer;
        string->heap.size = (uint32_t)size;
    }
    string->heap.alloc = (uint32_t)alloc;
}

// Makes room for `needed` bytes, terminator included.
static void string_grow(MavoString* string, size_t needed) {
    if(needed <= string_capacity(string)) return;
    // Needing 8 bytes allocates 8 + 4 = 12, so repeated appends don't reallocate each time.
    size_t alloc = needed + needed / 2;
    if(needed > UINT32_MAX || alloc > UINT32_MAX) abort();
    string_resize(string, alloc);
}

MavoString* mavo_string_alloc(void) {
    // Relies on malloc returning zero-filled memory, which makes the new object an empty inline
    // string.
    return (MavoString*)malloc(sizeof(MavoString));
}

MavoString* mavo_string_alloc_set_str(const char* cstr) {
    MavoString* string = mavo_string_alloc();
    mavo_string_set_str(string, cstr);
    return string;
}

MavoString* mavo_string_alloc_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    MavoString* string = mavo_string_alloc_vprintf(format, args);
    va_end(args);
    return string;
}

MavoString* mavo_string_alloc_vprintf(const char* format, va_list args) {
    MavoString* string = mavo_string_alloc();
    mavo_string_vprintf(string, format, args);
    return string;
}

void mavo_string_free(MavoString* string) {
    string_validate(string);
    free(string->buffer);
    free(string);
}

void mavo_string_reset(MavoString* string) {
    string_validate(string);
    free(string->buffer);
    // Zeroing also clears the freed buffer pointer, which returns the string to its inline, empty
    // state.
    memset(string, 0, sizeof(MavoString));
}

void mavo_string_reserve(MavoString* string, size_t alloc) {
    string_validate(string);
    size_t size = string_size(string);
    // A request below the present content is raised to fit it, so reserving can shrink the buffer
    // but never cuts the text.
    if(alloc < size + 1) alloc = size + 1;
    if(alloc <= kInlineCapacity) {
        if(!string->buffer) return;
        // The pointer is saved because the string goes back to inline storage here. size was read
        // earlier, since this copy overwrites the heap fields.
        char* buffer = string->buffer;
        memcpy(string->inline_buffer, buffer, size + 1);
        string->buffer = NULL;
        string->inline_buffer[kInlineSizeByte] = (char)size;
        free(buffer);
    } else {
        if(alloc > UINT32_MAX) abort();
        string_resize(string, alloc);
    }
}

const char* mavo_string_get_cstr(const MavoString* string) {
    string_validate(string);
    return string_data(string);
}

size_t mavo_string_size(const MavoString* string) {
    string_validate(string);
    return string_size(string);
}

size_t mavo_string_capacity(const MavoString* string) {
    string_validate(string);
    return string_capacity(string);
}

bool mavo_string_empty(const MavoString* string) {
    return mavo_string_size(string) == 0;
}

char mavo_string_get_char(const MavoString* string, size_t index) {
    string_validate(string);
    string_check(index < string_size(string));
    return string_data(string)[index];
}

int mavo_string_cmp(const MavoString* a, const MavoString* b) {
    string_validate(b);
    // The comparison runs through strcmp, so it stops at the first zero byte and orders by byte
    // value.
    return mavo_string_cmp_str(a, string_data(b));
}

int mavo_string_cmp_str(const MavoString* a, const char* cstr) {
    string_validate(a);
    string_check(cstr);
    return strcmp(string_data(a), cstr);
}

bool mavo_string_equal(const MavoString* a, const MavoString* b) {
    return mavo_string_cmp(a, b) == 0;
}

bool mavo_string_equal_str(const MavoString* a, const char* cstr) {
    return mavo_string_cmp_str(a, cstr) == 0;
}

bool mavo_string_start_with_str(const MavoString* string, const char* cstr) {
    string_validate(string);
    string_check(cstr);
    size_t length = strlen(cstr);
    return length <= string_size(string) && memcmp(string_data(string), cstr, length) == 0;
}

bool mavo_string_end_with_str(const MavoString* string, const char* cstr) {
    string_validate(string);
    string_check(cstr);
    size_t length = strlen(cstr);
    size_t size = string_size(string);
    // The length test must come first, or size - length would wrap for a suffix longer than the
    // string.
    return length <= size && memcmp(string_data(string) + size - length, cstr, length) == 0;
}

size_t mavo_string_search_str(const MavoString* string, const char* needle, size_t start) {
    string_validate(string);
    string_check(needle);
    // start may equal the size; an empty needle is then found at the size itself. The result
    // counts from the beginning of the string, not from start.
    string_check(start <= string_size(string));
    const char* data = string_data(string);
    const char* found = strstr(data + start, needle);
    return found ? (size_t)(found - data) : MAVO_STRING_FAILURE;
}

size_t mavo_string_search_char(const MavoString* string, char c, size_t start) {
    string_validate(string);
    size_t size = string_size(string);
    string_check(start <= size);
    const char* data = string_data(string);
    const char* found = (const char*)memchr(data + start, c, size - start);
    return found ? (size_t)(found - data) : MAVO_STRING_FAILURE;
}

// start is the lower bound here, not where the scan begins: it runs down from the end, so
// searching "abca" for 'a' from 1 gives 3, and from 0 also gives 3.
size_t mavo_string_search_rchar(const MavoString* string, char c, size_t start) {
    string_validate(string);
    size_t size = string_size(string);
    string_check(start <= size);
    const char* data = string_data(string);
    // i stays one above the index under test, which lets the unsigned counter stop at start even
    // when that is 0.
    for(size_t i = size; i > start; i--) {
        if(data[i - 1] == c) return i - 1;
    }
    return MAVO_STRING_FAILURE;
}

void mavo_string_set(MavoString* dst, const MavoString* src) {
    string_validate(src);
    if(dst == src) return;
    mavo_string_set_str(dst, string_data(src));
}

void mavo_string_set_str(MavoString* dst, const char* cstr) {
    string_validate(dst);
    string_check(cstr);
    size_t length = strlen(cstr);
    string_grow(dst, length + 1);
    // cstr may be part of dst's own text: it then needs no more room than dst has, so nothing is
    // reallocated, and memmove copes with the overlap.
    memmove(string_data(dst), cstr, length);
    string_set_size(dst, length);
}

void mavo_string_push_back(MavoString* string, char c) {
    string_validate(string);
    size_t size = string_size(string);
    // One byte for the new character and one for the terminator.
    string_grow(string, size + 2);
    string_data(string)[size] = c;
    string_set_size(string, size + 1);
}

void mavo_string_cat(MavoString* dst, const MavoString* src) {
    string_validate(src);
    mavo_string_cat_str(dst, string_data(src));
}

void mavo_string_cat_str(MavoString* dst, const char* cstr) {
    string_validate(dst);
    string_check(cstr);
    size_t size = string_size(dst);
    size_t length = strlen(cstr);
    // The text may be the string's own content, which growing moves.
    const char* data = string_data(dst);
    // The end is included, so a pointer to the terminator counts as own text too.
    bool own = cstr >= data && cstr <= data + size;
    size_t offset = (size_t)(cstr - data);
    string_grow(dst, size + length + 1);
    if(own) cstr = string_data(dst) + offset;
    // Appending "abcdef" to itself needs 13 bytes and moves to a 19-byte heap buffer; cstr was
    // recomputed there, and the 6 characters are copied to offset 6.
    memmove(string_data(dst) + size, cstr, length);
    string_set_size(dst, size + length);
}

int mavo_string_printf(MavoString* string, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = mavo_string_vprintf(string, format, args);
    va_end(args);
    return result;
}

int mavo_string_vprintf(MavoString* string, const char* format, va_list args) {
    string_validate(string);
    string_check(format);
    va_list retry;
    // The first vsnprintf consumes args, so a second pass needs its own copy.
    va_copy(retry, args);
    int result = vsnprintf(string_data(string), string_capacity(string), format, args);
    // The result is the full length even when the output was cut: 10 characters in an inline
    // string report 10, grow the buffer to 11 + 5 = 16 bytes and are formatted again.
    if(result >= 0 && (size_t)result + 1 >= string_capacity(string)) {
        string_grow(string, (size_t)result + 1);
        result = vsnprintf(string_data(string), string_capacity(string), format, retry);
        string_check(result < 0 || (size_t)result < string_capacity(string));
    }
    va_end(retry);
    // A formatting error leaves the string empty and returns the negative result.
    string_set_size(string, result < 0 ? 0 : (size_t)result);
    return result;
}

int mavo_string_cat_printf(MavoString* string, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = mavo_string_cat_vprintf(string, format, args);
    va_end(args);
    return result;
}

int mavo_string_cat_vprintf(MavoString* string, const char* format, va_list args) {
    string_validate(string);
    // Formatting into a temporary lets the arguments point into string's own text, which stays
    // unchanged until the append. After a formatting error nothing is appended.
    MavoString* formatted = mavo_string_alloc();
    int result = mavo_string_vprintf(formatted, format, args);
    mavo_string_cat(string, formatted);
    mavo_string_free(formatted);
    return result;
}

void mavo_string_left(MavoString* string, size_t index) {
    string_validate(string);
    // Only ever shortens: an index at or past the end changes nothing.
    if(index < string_size(string)) string_set_size(string, index);
}

// Drops the first index characters and keeps the rest: "abcde" with 2 becomes "cde".
void mavo_string_right(MavoString* string, size_t index) {
    string_validate(string);
    size_t size = string_size(string);
    if(index >= size) {
        string_set_size(string, 0);
        return;
    }
    char* data = string_data(string);
    memmove(data, data + index, size - index);
    string_set_size(string, size - index);
}

void mavo_string_trim(MavoString* string, const char* chars) {
    string_validate(string);
    string_check(chars);
    // strchr also matches the terminator of chars, hence the tests for '\0' in both loops. The end
    // is trimmed first and bounds the second loop, so a string made up of trimmed characters ends
    // with begin == end and becomes empty.
    char* data = string_data(string);
    size_t end = string_size(string);
    while(end > 0 && strchr(chars, data[end - 1]) && data[end - 1] != '\0') end--;
    size_t begin = 0;
    while(begin < end && strchr(chars, data[begin]) && data[begin] != '\0') begin++;
    memmove(data, data + begin, end - begin);
    string_set_size(string, end - begin);
}

// Replacing 2 characters at 1 in "abcd" with "xyz" moves "d" and the terminator from 3 to 4 and
// gives "axyzd". cstr must not point into string, because growing or moving the tail would change
// it before the copy.
void mavo_string_replace_at(MavoString* string, size_t pos, size_t len, const char* cstr) {
    string_validate(string);
    string_check(cstr);
    size_t size = string_size(string);
    // Written as a subtraction so that a huge len can't wrap pos + len; pos <= size is tested
    // first to keep size - pos valid.
    string_check(pos <= size && len <= size - pos);
    size_t length = strlen(cstr);
    if(length != len) {
        string_grow(string, size + length - len + 1);
        char* data = string_data(string);
        memmove(data + pos + length, data + pos + len, size - pos - len + 1);
    }
    memcpy(string_data(string) + pos, cstr, length);
    string_set_size(string, size + length - len);
}
