#pragma once

// Paths as MavoStrings with "/" as separator. Joining cleans both sides so that stray white space
// and doubled slashes from hand-written files do not reach the storage.

#include "lib/mavo/core/mavo_string.h"

#ifdef __cplusplus
extern "C" {
#endif

// The cleaned path cut before its last "/"; a path without "/" gives the cleaned path itself.
void path_extract_dirname(const char* path, MavoString* dirname);
// path + "/" + suffix, with the suffix stripped of white space and of "/" at both ends.
void path_append(MavoString* path, const char* suffix);
void path_concat(const char* path, const char* suffix, MavoString* out_path);

// True if `relative`, as the storage will read it once joined below a folder, stays inside that
// folder: not absolute, and no component that means the parent ("..", also with the trailing
// dots and spaces a FAT volume drops, and with "\\" taken as a separator too).
bool path_is_contained(const char* relative);

#ifdef __cplusplus
}
#endif
