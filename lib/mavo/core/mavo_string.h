/*
 * Callers hold strings through an opaque pointer: they get one from an alloc function, edit it in
 * place and give it back with mavo_string_free. The storage may move between the object and the
 * heap as the text changes, so code outside should go through these functions and not keep text
 * pointers across edits.
 */
#pragma once

// A growable, always zero-terminated byte string with a small inline buffer and printf
// formatting. Sizes and positions count bytes.

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The largest size_t, returned by the searches when nothing is found; test for it before using the
// result as an index.
#define MAVO_STRING_FAILURE ((size_t)-1)

typedef struct MavoString MavoString;

MavoString* mavo_string_alloc(void);
MavoString* mavo_string_alloc_set_str(const char* cstr);
MavoString* mavo_string_alloc_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
MavoString* mavo_string_alloc_vprintf(const char* format, va_list args);
void mavo_string_free(MavoString* string);
void mavo_string_reset(MavoString* string);
// alloc counts the terminator, so reserve 21 bytes for 20 characters.
void mavo_string_reserve(MavoString* string, size_t alloc);

// Valid until the string is next modified or freed; the string keeps ownership.
const char* mavo_string_get_cstr(const MavoString* string);
size_t mavo_string_size(const MavoString* string);
// Bytes the string can hold, terminator included.
size_t mavo_string_capacity(const MavoString* string);
bool mavo_string_empty(const MavoString* string);
// index must be below the size; the terminator can't be read this way.
char mavo_string_get_char(const MavoString* string, size_t index);
int mavo_string_cmp(const MavoString* a, const MavoString* b);
int mavo_string_cmp_str(const MavoString* a, const char* cstr);
bool mavo_string_equal(const MavoString* a, const MavoString* b);
bool mavo_string_equal_str(const MavoString* a, const char* cstr);
bool mavo_string_start_with_str(const MavoString* string, const char* cstr);
bool mavo_string_end_with_str(const MavoString* string, const char* cstr);
size_t mavo_string_search_str(const MavoString* string, const char* needle, size_t start);
size_t mavo_string_search_char(const MavoString* string, char c, size_t start);
size_t mavo_string_search_rchar(const MavoString* string, char c, size_t start);

void mavo_string_set(MavoString* dst, const MavoString* src);
void mavo_string_set_str(MavoString* dst, const char* cstr);
void mavo_string_push_back(MavoString* string, char c);
void mavo_string_cat(MavoString* dst, const MavoString* src);
void mavo_string_cat_str(MavoString* dst, const char* cstr);
// Replaces the content and returns the length, or a negative value on a formatting error.
int mavo_string_printf(MavoString* string, const char* format, ...) __attribute__((format(printf, 2, 3)));
int mavo_string_vprintf(MavoString* string, const char* format, va_list args);
int mavo_string_cat_printf(MavoString* string, const char* format, ...) __attribute__((format(printf, 2, 3)));
int mavo_string_cat_vprintf(MavoString* string, const char* format, va_list args);
// Keeps the first index characters, whereas mavo_string_right removes them.
void mavo_string_left(MavoString* string, size_t index);
void mavo_string_right(MavoString* string, size_t index);
// chars is a set of single characters, not a prefix or suffix to match.
void mavo_string_trim(MavoString* string, const char* chars);
void mavo_string_replace_at(MavoString* string, size_t pos, size_t len, const char* cstr);

#ifdef __cplusplus
}
#endif
