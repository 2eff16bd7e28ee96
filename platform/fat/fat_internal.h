// Internals shared by the FAT module's sources. Not for users of the module.
#pragma once

#include "platform/fat/fat_disk.h"
#include "platform/fat/fat.h"

namespace ffi {

constexpr DWORD kDiskErr = 0xFFFFFFFF; // cluster value: disk error
constexpr DWORD kEoc = 0xFFFFFFFE;     // cluster value: end of chain (always >= n_fatent)
constexpr DWORD kIntErr = 1;           // cluster value: broken chain

inline WORD ld16(const BYTE* p) { return (WORD)(p[0] | (p[1] << 8)); }
inline DWORD ld32(const BYTE* p) {
  return (DWORD)p[0] | ((DWORD)p[1] << 8) | ((DWORD)p[2] << 16) | ((DWORD)p[3] << 24);
}
inline QWORD ld64(const BYTE* p) { return (QWORD)ld32(p) | ((QWORD)ld32(p + 4) << 32); }
inline void st16(BYTE* p, WORD v) {
  p[0] = (BYTE)v;
  p[1] = (BYTE)(v >> 8);
}
inline void st32(BYTE* p, DWORD v) {
  st16(p, (WORD)v);
  st16(p + 2, (WORD)(v >> 16));
}
inline void st64(BYTE* p, QWORD v) {
  st32(p, (DWORD)v);
  st32(p + 4, (DWORD)(v >> 32));
}
inline void mset(void* d, int v, UINT n) { __builtin_memset(d, v, n); }
inline void mcpy(void* d, const void* s, UINT n) { __builtin_memcpy(d, s, n); }
inline int mcmp(const void* a, const void* b, UINT n) { return __builtin_memcmp(a, b, n); }

// Registered volumes.
extern FATFS* g_vol[FF_VOLUMES];

// Volume number from a path's "n:" prefix (advances the path); -1 for an invalid drive.
int get_ldnumber(const TCHAR** path);

// Code page 437 <-> UTF-16, upper case (the mapping the up-case table written by f_mkfs holds).
WCHAR oem2uni(BYTE c);
BYTE uni2oem(WCHAR c); // 0 when the character has no code page 437 form
WCHAR wtoupper(WCHAR c);

// exFAT up-case table in compressed form, one 16-bit word at a time: calls emit(word, ctx) for
// each word and answers the number of words.
UINT upcase_table(void (*emit)(WORD, void*), void* ctx);

// exFAT name hash of a UTF-16 name.
WORD xname_hash(const WCHAR* name, UINT len);

} // namespace ffi
