/*
 * Cleans, splits and joins path strings, and decides whether a relative path stays below the
 * folder it will be joined to. Splitting and joining both start from path_cleanup, so they agree
 * on where a path ends. path_is_contained works on a trimmed copy and leaves its argument alone.
 */
#include "lib/toolbox/path.h"

#include <string.h>

#include "lib/mavo/core/check.h"
#include "platform/tar/tar_path.h"

#define PATH_WHITE_SPACE " \t\r\n"

static void path_cleanup(MavoString* path) {
    // White space goes first, since a trailing blank or line end would hide the slashes behind it:
    // "/ext/a/ \n" becomes "/ext/a". A lone "/" becomes empty.
    mavo_string_trim(path, PATH_WHITE_SPACE);
    size_t size = mavo_string_size(path);
    while(size > 0 && mavo_string_get_char(path, size - 1) == '/') size--;
    mavo_string_left(path, size);
}

void path_extract_dirname(const char* path, MavoString* dirname) {
    mavo_check(path);
    mavo_check(dirname);
    mavo_string_set_str(dirname, path);
    path_cleanup(dirname);
    size_t slash = mavo_string_search_rchar(dirname, '/', 0);
    // "/ext/a/b/" gives "/ext/a", because the cleanup has already removed the last slash; "/a"
    // gives an empty string.
    if(slash != MAVO_STRING_FAILURE) mavo_string_left(dirname, slash);
}

void path_append(MavoString* path, const char* suffix) {
    mavo_check(path);
    mavo_check(suffix);
    // The suffix must not point into the text of path, which changes here before the suffix is
    // copied. A root path "/" is emptied by the cleanup and gets its slash back below.
    path_cleanup(path);
    MavoString* stripped = mavo_string_alloc_set_str(suffix);
    mavo_string_trim(stripped, PATH_WHITE_SPACE);
    mavo_string_trim(stripped, "/");
    mavo_string_push_back(path, '/');
    mavo_string_cat(path, stripped);
    mavo_string_free(stripped);
}

void path_concat(const char* path, const char* suffix, MavoString* out_path) {
    mavo_check(path);
    mavo_check(out_path);
    mavo_string_set_str(out_path, path);
    path_append(out_path, suffix);
}

// A component of dots and spaces only, with two dots or more, names the parent on a FAT volume.
static bool path_component_is_parent(const char* component, size_t length) {
    size_t dots = 0;
    for(size_t i = 0; i < length; i++) {
        if(component[i] == '.') {
            dots++;
        } else if(component[i] != ' ') {
            return false;
        }
    }
    // "..", ".. " and ". ." count as the parent; "." and an empty component do not, and "..a" has
    // already been turned down by its letter.
    return dots >= 2;
}

bool path_is_contained(const char* relative) {
    mavo_check(relative);
    MavoString* name = mavo_string_alloc_set_str(relative);
    // The same trimming as in path_append, so that the text judged here is not hidden behind white
    // space that joining would remove.
    mavo_string_trim(name, PATH_WHITE_SPACE);
    const char* text = mavo_string_get_cstr(name);
    bool contained = tar_path_is_contained(text) && text[0] != '\\';
    // Each pass judges one component and steps over one separator: "a\..\b" yields "a", then "..",
    // and stops there as not contained. Doubled separators only produce an empty component.
    for(const char* component = text; contained && *component != '\0';) {
        size_t length = strcspn(component, "/\\");
        contained = !path_component_is_parent(component, length);
        component += length;
        if(*component != '\0') component++;
    }
    // text points into name, so the string can be released only after the loop.
    mavo_string_free(name);
    return contained;
}
