// FAT/exFAT file-system module: volumes, FAT and allocation bitmap, directories, files.
//
// Robustness rules: every sector access is checked against the volume's extent, every cluster
// number against the FAT's size, every walk of a directory's cluster chain is bounded by the
// number of clusters, and file walks are bounded by the file size. A broken structure answers
// FR_INT_ERR (or FR_NO_FILESYSTEM at mount); nothing loops for ever.
//
// Write order, so that a cut after any sector write leaves at worst leaked clusters and a stale
// free-space hint: a chain is allocated and linked on the card before an entry names it; an entry
// lets go of a chain (deleted, emptied or shortened) on the card before the chain is freed; an
// entry set that fits in a sector is kept in one, and a longer FAT set has its short entry
// written last. A set longer than a sector cannot be written at once: a cut between its sectors
// leaves half a set, which f_repair drops. The volume's dirty flag brackets every change;
// f_repair mends what a cut left.
#include "platform/fat/fat_internal.h"

using namespace ffi;

namespace ffi {
FATFS* g_vol[FF_VOLUMES];
} // namespace ffi

// Volume 0 -> drive 0 partition 1 (backup, "0:/"), volume 1 -> drive 0 partition 2 (main, "1:/").
__attribute__((weak)) PARTITION VolToPart[FF_VOLUMES] = {{0, 1}, {0, 2}};

namespace {

WORD g_mount_id;

// Name status in DIR.fn[11].
constexpr BYTE NS_LOSS = 0x01; // short name is lossy: needs a numbered short name
constexpr BYTE NS_LFN = 0x02;  // needs a long name entry
constexpr BYTE NS_LAST = 0x04; // last segment of the path
constexpr BYTE NS_BODY = 0x08; // body is lower case (NT flag)
constexpr BYTE NS_EXT = 0x10;  // extension is lower case (NT flag)
constexpr BYTE NS_NONAME = 0x80; // the path names the root

constexpr BYTE AM_VOL = 0x08;
constexpr BYTE AM_LFN = 0x0F;
constexpr BYTE AM_MASK = 0x3F;
constexpr BYTE AM_MASKX = 0x37;

constexpr BYTE FA_MODIFIED = 0x40;
constexpr BYTE FA_DIRTY = 0x80;

// FAT directory entry fields.
constexpr UINT DIR_Attr = 11;
constexpr UINT DIR_NTres = 12;
constexpr UINT DIR_CrtTime = 14;
constexpr UINT DIR_LstAccDate = 18;
constexpr UINT DIR_FstClusHI = 20;
constexpr UINT DIR_ModTime = 22;
constexpr UINT DIR_FstClusLO = 26;
constexpr UINT DIR_FileSize = 28;

// exFAT entry set fields (offsets in the set).
constexpr UINT XDIR_NumSec = 1;
constexpr UINT XDIR_SetSum = 2;
constexpr UINT XDIR_Attr = 4;
constexpr UINT XDIR_CrtTime = 8;
constexpr UINT XDIR_ModTime = 12;
constexpr UINT XDIR_AccTime = 16;
constexpr UINT XDIR_GenFlags = 33;
constexpr UINT XDIR_NumName = 35;
constexpr UINT XDIR_NameHash = 36;
constexpr UINT XDIR_ValidSize = 40;
constexpr UINT XDIR_FstClus = 52;
constexpr UINT XDIR_FileSize = 56;

constexpr DWORD kMaxDirFat = 0x200000;    // 65536 entries
constexpr DWORD kMaxDirExfat = 0x10000000; // 256 MiB

inline bool is_exfat(const FATFS* fs) { return fs->fs_type == FS_EXFAT; }
inline DWORD clust_bytes(const FATFS* fs) { return (DWORD)fs->csize * FF_SS; }

// ---- Open objects, known by where they are on the card ----

// A file by the place of its entry: the containing directory's first cluster (0: FAT12/16 root)
// and the entry's offset there (the short entry on FAT, the set's first entry on exFAT). A
// directory by its own first cluster, which no other object owns.
struct OpenKey {
  FATFS* fs;
  DWORD dir;
  DWORD ofs;
};
constexpr DWORD kDirectoryKey = 0xFFFFFFFF;

OpenKey file_key(const DIR* dp) {
  return {dp->obj.fs, dp->obj.sclust, is_exfat(dp->obj.fs) ? dp->blk_ofs : dp->dptr};
}
OpenKey directory_key(FATFS* fs, DWORD sclust) { return {fs, kDirectoryKey, sclust}; }

struct OpenObject {
  OpenKey key; // key.fs 0: the slot is free
  WORD readers;
  bool writer;
};
OpenObject g_open[FF_FS_LOCK];

OpenObject* open_object(const OpenKey& key) {
  for (OpenObject& o : g_open) {
    if (o.key.fs == key.fs && o.key.dir == key.dir && o.key.ofs == key.ofs) return &o;
  }
  return 0;
}

OpenObject* free_slot() {
  for (OpenObject& o : g_open) {
    if (!o.key.fs) return &o;
  }
  return 0;
}

// Whether the object may be opened (write: for writing), before anything changes on the card.
FRESULT check_open(const OpenKey& key, bool write) {
  const OpenObject* o = open_object(key);
  if (o) return o->writer || (write && o->readers) ? FR_LOCKED : FR_OK;
  return free_slot() ? FR_OK : FR_TOO_MANY_OPEN_FILES;
}

// Records an open that check_open allowed; answers its lock id.
UINT take_open(const OpenKey& key, bool write) {
  OpenObject* o = open_object(key);
  if (!o) {
    o = free_slot();
    if (!o) __builtin_trap(); // check_open found room a moment ago
    *o = {key, 0, false};
  }
  if (write) o->writer = true;
  else o->readers++;
  return (UINT)(o - g_open) + 1;
}

void release_open(UINT lockid) {
  if (lockid == 0 || lockid > FF_FS_LOCK) return;
  OpenObject& o = g_open[lockid - 1];
  if (o.writer) o.writer = false;
  else if (o.readers) o.readers--;
  if (!o.writer && !o.readers) o.key.fs = 0;
}

// A new mount invalidates every object opened on the volume before.
void forget_opens(const FATFS* fs) {
  for (OpenObject& o : g_open) {
    if (o.key.fs == fs) o.key.fs = 0;
  }
}

// ---- Disk access, always inside the volume ----

bool in_volume(const FATFS* fs, LBA_t sect, UINT count) {
  return sect >= fs->volbase && (QWORD)(sect - fs->volbase) + count <= fs->volsize;
}

FRESULT disk_rd(FATFS* fs, BYTE* buf, LBA_t sect, UINT count) {
  if (!in_volume(fs, sect, count)) return FR_INT_ERR;
  return disk_read(fs->pdrv, buf, sect, count) == RES_OK ? FR_OK : FR_DISK_ERR;
}

FRESULT disk_wr(FATFS* fs, const BYTE* buf, LBA_t sect, UINT count) {
  if (!in_volume(fs, sect, count)) return FR_INT_ERR;
  return disk_write(fs->pdrv, buf, sect, count) == RES_OK ? FR_OK : FR_DISK_ERR;
}

FRESULT sync_fatwin(FATFS* fs);

// Writes the window back. The FAT cache goes first: a directory sector on the card never names
// clusters that the FAT or the allocation bitmap on the card does not hold (a cut in between
// leaks them, nothing worse). Freeing is the other way round: its callers write the entry first.
FRESULT sync_window(FATFS* fs) {
  if (!fs->wflag) return FR_OK;
  FRESULT r = sync_fatwin(fs);
  if (r != FR_OK) return r;
  r = disk_wr(fs, fs->win, fs->winsect, 1);
  if (r == FR_OK) fs->wflag = 0;
  return r;
}

FRESULT move_window(FATFS* fs, LBA_t sect) {
  if (sect == fs->winsect) return FR_OK;
  FRESULT r = sync_window(fs);
  if (r != FR_OK) return r;
  r = disk_rd(fs, fs->win, sect, 1);
  if (r != FR_OK) {
    fs->winsect = 0xFFFFFFFF;
    return r;
  }
  fs->winsect = sect;
  return FR_OK;
}

// The FAT cache: a few sectors of the FAT or the allocation bitmap, least recently used first
// out. A FAT sector is written to every copy of the FAT.
FRESULT flush_fatslot(FATFS* fs, UINT i) {
  if (!fs->fatdirty[i]) return FR_OK;
  LBA_t s = fs->fatsect[i];
  FRESULT r = disk_wr(fs, fs->fatwin[i], s, 1);
  if (r != FR_OK) return r;
  fs->fatdirty[i] = 0;
  if (fs->n_fats == 2 && s - fs->fatbase < fs->fsize) r = disk_wr(fs, fs->fatwin[i], s + fs->fsize, 1);
  return r;
}

FRESULT sync_fatwin(FATFS* fs) {
  for (UINT i = 0; i < FF_FAT_SLOTS; i++) {
    FRESULT r = flush_fatslot(fs, i);
    if (r != FR_OK) return r;
  }
  return FR_OK;
}

void reset_fatwin(FATFS* fs) {
  for (UINT i = 0; i < FF_FAT_SLOTS; i++) {
    fs->fatsect[i] = 0xFFFFFFFF;
    fs->fatdirty[i] = 0;
    fs->fatage[i] = (BYTE)i;
  }
}

void touch_fatslot(FATFS* fs, UINT i) {
  BYTE a = fs->fatage[i];
  for (UINT k = 0; k < FF_FAT_SLOTS; k++) {
    if (fs->fatage[k] < a) fs->fatage[k]++;
  }
  fs->fatage[i] = 0;
}

// The cached bytes of a FAT or bitmap sector (0 on failure); *slot names its slot.
BYTE* fat_sector(FATFS* fs, LBA_t sect, UINT* slot) {
  UINT victim = 0;
  for (UINT i = 0; i < FF_FAT_SLOTS; i++) {
    if (fs->fatsect[i] == sect) {
      touch_fatslot(fs, i);
      *slot = i;
      return fs->fatwin[i];
    }
    if (fs->fatage[i] > fs->fatage[victim]) victim = i;
  }
  if (flush_fatslot(fs, victim) != FR_OK) return 0;
  if (disk_rd(fs, fs->fatwin[victim], sect, 1) != FR_OK) {
    fs->fatsect[victim] = 0xFFFFFFFF;
    return 0;
  }
  fs->fatsect[victim] = sect;
  touch_fatslot(fs, victim);
  *slot = victim;
  return fs->fatwin[victim];
}

// ---- Volume dirty flag ----

bool has_dirty_flag(const FATFS* fs) { return fs->fs_type != FS_FAT12; }

// Sets or clears the flag on the card. Called with the caches clean (the flag is set before the
// first change and cleared after the last sync), so the flag sector is the only write.
FRESULT put_dirty_flag(FATFS* fs, bool dirty) {
  if (!has_dirty_flag(fs)) return FR_OK;
  FRESULT r = FR_OK;
  if (is_exfat(fs)) {
    r = move_window(fs, fs->volbase);
    if (r != FR_OK) return r;
    WORD f = ld16(fs->win + 106);
    st16(fs->win + 106, (WORD)(dirty ? (f | 2) : (f & ~2)));
    r = disk_wr(fs, fs->win, fs->volbase, 1);
    if (r != FR_OK) fs->winsect = 0xFFFFFFFF;
  } else {
    UINT slot;
    BYTE* w = fat_sector(fs, fs->fatbase, &slot);
    if (!w) return FR_DISK_ERR;
    if (fs->fs_type == FS_FAT16) {
      WORD v = ld16(w + 2);
      st16(w + 2, (WORD)(dirty ? (v & ~0x8000) : (v | 0x8000)));
    } else {
      DWORD v = ld32(w + 4);
      st32(w + 4, dirty ? (v & ~0x08000000u) : (v | 0x08000000u));
    }
    // The first FAT is the one read: it shows the flag set first and clear last, so that a cut
    // between the two copies leaves the volume dirty, never clean with the copies apart.
    LBA_t copy = fs->fatbase + fs->fsize;
    if (fs->n_fats == 2 && !dirty) r = disk_wr(fs, w, copy, 1);
    if (r == FR_OK) r = disk_wr(fs, w, fs->fatbase, 1);
    if (r == FR_OK && fs->n_fats == 2 && dirty) r = disk_wr(fs, w, copy, 1);
    if (r == FR_OK) fs->fatdirty[slot] = 0;
  }
  if (r == FR_OK) fs->vflag = (BYTE)(dirty ? (fs->vflag | 1) : (fs->vflag & ~1));
  return r;
}

// Before the first change after a clean state: the flag goes on the card first.
FRESULT begin_write(FATFS* fs) { return (fs->vflag & 1) ? FR_OK : put_dirty_flag(fs, true); }

FRESULT get_dirty_flag(FATFS* fs, bool* dirty) {
  *dirty = false;
  if (!has_dirty_flag(fs)) return FR_OK;
  if (is_exfat(fs)) {
    FRESULT r = move_window(fs, fs->volbase);
    if (r == FR_OK) *dirty = (ld16(fs->win + 106) & 2) != 0;
    return r;
  }
  UINT slot;
  const BYTE* w = fat_sector(fs, fs->fatbase, &slot);
  if (!w) return FR_DISK_ERR;
  *dirty = fs->fs_type == FS_FAT16 ? !(ld16(w + 2) & 0x8000) : !(ld32(w + 4) & 0x08000000u);
  return FR_OK;
}

FRESULT sync_fs(FATFS* fs) {
  FRESULT r = sync_fatwin(fs);
  if (r == FR_OK) r = sync_window(fs);
  if (r != FR_OK) return r;
  if (fs->fs_type == FS_FAT32 && (fs->fsi_flag & 0x81) == 1) {
    // The FSInfo sector holds nothing but its signatures and the two counts: rebuilt, not read.
    BYTE* b = fs->win;
    fs->winsect = 0xFFFFFFFF;
    mset(b, 0, FF_SS);
    st32(b, 0x41615252);
    st32(b + 484, 0x61417272);
    st32(b + 488, fs->free_clst);
    st32(b + 492, fs->last_clst);
    st16(b + 510, 0xAA55);
    r = disk_wr(fs, b, fs->volbase + fs->fsi_sect, 1);
    if (r != FR_OK) return r;
    fs->fsi_flag = 0;
  }
  // Everything is on the card: with no file open for writing (whose chain may grow past what its
  // entry says) and no repair due, the volume is clean again.
  if ((fs->vflag & 3) == 1 && fs->n_wfiles == 0) {
    r = put_dirty_flag(fs, false);
    if (r != FR_OK) return r;
  }
  return disk_ioctl(fs->pdrv, CTRL_SYNC, 0) == RES_OK ? FR_OK : FR_DISK_ERR;
}

LBA_t clust2sect(const FATFS* fs, DWORD clst) {
  if (clst < 2 || clst >= fs->n_fatent) return 0;
  return fs->database + (LBA_t)((clst - 2) * (QWORD)fs->csize);
}

// ---- FAT ----

DWORD get_fat(FATFS* fs, DWORD clst) {
  if (clst < 2 || clst >= fs->n_fatent) return kIntErr;
  DWORD v;
  UINT slot;
  BYTE* w;
  switch (fs->fs_type) {
  case FS_FAT12: {
    UINT bc = clst + clst / 2;
    if (!(w = fat_sector(fs, fs->fatbase + bc / FF_SS, &slot))) return kDiskErr;
    UINT lo = w[bc % FF_SS];
    bc++;
    if (!(w = fat_sector(fs, fs->fatbase + bc / FF_SS, &slot))) return kDiskErr;
    v = lo | ((UINT)w[bc % FF_SS] << 8);
    v = (clst & 1) ? (v >> 4) : (v & 0xFFF);
    if (v >= 0xFF8) return kEoc;
    break;
  }
  case FS_FAT16:
    if (!(w = fat_sector(fs, fs->fatbase + clst / 256, &slot))) return kDiskErr;
    v = ld16(w + clst % 256 * 2);
    if (v >= 0xFFF8) return kEoc;
    break;
  case FS_FAT32:
    if (!(w = fat_sector(fs, fs->fatbase + clst / 128, &slot))) return kDiskErr;
    v = ld32(w + clst % 128 * 4) & 0x0FFFFFFF;
    if (v >= 0x0FFFFFF8) return kEoc;
    break;
  case FS_EXFAT:
    if (!(w = fat_sector(fs, fs->fatbase + clst / 128, &slot))) return kDiskErr;
    v = ld32(w + clst % 128 * 4);
    if (v >= 0xFFFFFFF8) return kEoc;
    break;
  default:
    return kIntErr;
  }
  if (v == 1 || v >= fs->n_fatent) return kIntErr;
  return v;
}

// val: a cluster number, 0 (free) or kEoc.
FRESULT put_fat(FATFS* fs, DWORD clst, DWORD val) {
  if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
  UINT slot;
  BYTE* w;
  switch (fs->fs_type) {
  case FS_FAT12: {
    if (val == kEoc) val = 0xFFF;
    UINT bc = clst + clst / 2;
    if (!(w = fat_sector(fs, fs->fatbase + bc / FF_SS, &slot))) return FR_DISK_ERR;
    BYTE* p = w + bc % FF_SS;
    *p = (clst & 1) ? (BYTE)((*p & 0x0F) | ((BYTE)val << 4)) : (BYTE)val;
    fs->fatdirty[slot] = 1;
    bc++;
    if (!(w = fat_sector(fs, fs->fatbase + bc / FF_SS, &slot))) return FR_DISK_ERR;
    p = w + bc % FF_SS;
    *p = (clst & 1) ? (BYTE)(val >> 4) : (BYTE)((*p & 0xF0) | ((BYTE)(val >> 8) & 0x0F));
    fs->fatdirty[slot] = 1;
    return FR_OK;
  }
  case FS_FAT16:
    if (val == kEoc) val = 0xFFFF;
    if (!(w = fat_sector(fs, fs->fatbase + clst / 256, &slot))) return FR_DISK_ERR;
    st16(w + clst % 256 * 2, (WORD)val);
    fs->fatdirty[slot] = 1;
    return FR_OK;
  case FS_FAT32:
  case FS_EXFAT: {
    if (!(w = fat_sector(fs, fs->fatbase + clst / 128, &slot))) return FR_DISK_ERR;
    BYTE* p = w + clst % 128 * 4;
    if (fs->fs_type == FS_FAT32) {
      if (val == kEoc) val = 0x0FFFFFFF;
      val = (val & 0x0FFFFFFF) | (ld32(p) & 0xF0000000);
    } else if (val == kEoc) {
      val = 0xFFFFFFFF;
    }
    st32(p, val);
    fs->fatdirty[slot] = 1;
    return FR_OK;
  }
  default:
    return FR_INT_ERR;
  }
}

// ---- exFAT allocation bitmap ----

// Answers 0 or 1, or kDiskErr.
DWORD get_bit(FATFS* fs, DWORD clst) {
  DWORD i = clst - 2;
  UINT slot;
  BYTE* w = fat_sector(fs, fs->bitbase + i / (FF_SS * 8), &slot);
  if (!w) return kDiskErr;
  return (w[i / 8 % FF_SS] >> (i % 8)) & 1;
}

FRESULT put_bits(FATFS* fs, DWORD clst, DWORD n, int on) {
  DWORD i = clst - 2;
  while (n) {
    UINT slot;
    BYTE* w = fat_sector(fs, fs->bitbase + i / (FF_SS * 8), &slot);
    if (!w) return FR_DISK_ERR;
    do {
      BYTE m = (BYTE)(1u << (i % 8));
      BYTE* p = w + i / 8 % FF_SS;
      *p = on ? (BYTE)(*p | m) : (BYTE)(*p & ~m);
      i++;
      n--;
    } while (n && i % (FF_SS * 8));
    fs->fatdirty[slot] = 1;
  }
  return FR_OK;
}

// A free cluster, searching from start + 1 with wrap-around: 0 when full, kDiskErr.
DWORD find_free(FATFS* fs, DWORD start) {
  DWORD n = fs->n_fatent - 2;
  DWORD c = (start < 2 || start >= fs->n_fatent) ? 1 : start;
  if (is_exfat(fs)) {
    for (DWORD k = 0; k < n;) {
      c++;
      if (c >= fs->n_fatent) c = 2;
      DWORD i = c - 2;
      UINT slot;
      const BYTE* w = fat_sector(fs, fs->bitbase + i / (FF_SS * 8), &slot);
      if (!w) return kDiskErr;
      BYTE b = w[i / 8 % FF_SS];
      if (b == 0xFF && i % 8 == 0 && c + 8 <= fs->n_fatent) {
        c += 7;
        k += 8;
        continue;
      }
      if (!((b >> (i % 8)) & 1)) return c;
      k++;
    }
    return 0;
  }
  for (DWORD k = 0; k < n; k++) {
    c++;
    if (c >= fs->n_fatent) c = 2;
    DWORD v = get_fat(fs, c);
    if (v == 0) return c;
    if (v == kDiskErr) return kDiskErr;
  }
  return 0;
}

// Number of clusters an object of this size occupies.
DWORD clusters_of(const FATFS* fs, FSIZE_t size) {
  QWORD cb = clust_bytes(fs);
  return (DWORD)((size + cb - 1) / cb);
}

// The cluster after clst in the object: a cluster, kEoc, kIntErr, 0 (free: broken) or kDiskErr.
DWORD next_clust(FFOBJID* obj, DWORD clst) {
  FATFS* fs = obj->fs;
  if (is_exfat(fs) && (obj->stat & 3) == 2) {
    if (clst < obj->sclust) return kIntErr;
    if (clst - obj->sclust + 1 >= clusters_of(fs, obj->objsize)) return kEoc;
    if (clst + 1 >= fs->n_fatent) return kIntErr;
    return clst + 1;
  }
  return get_fat(fs, clst);
}

void free_count_add(FATFS* fs, long d) {
  if (fs->free_clst <= fs->n_fatent - 2) {
    DWORD v = fs->free_clst + (DWORD)d;
    fs->free_clst = v <= fs->n_fatent - 2 ? v : 0xFFFFFFFF;
  }
  fs->fsi_flag |= 1;
}

// Stretches or starts a chain. clst = 0: new chain; otherwise the cluster after clst, allocated
// when clst is the last. Answers the cluster, 0 (volume full), kIntErr or kDiskErr.
DWORD create_chain(FFOBJID* obj, DWORD clst) {
  FATFS* fs = obj->fs;
  DWORD scl;
  if (clst == 0) {
    scl = fs->last_clst;
  } else {
    DWORD cs = next_clust(obj, clst);
    if (cs == kDiskErr) return cs;
    if (cs < 2) return kIntErr;
    if (cs < fs->n_fatent) return cs;
    scl = clst;
  }
  if (fs->free_clst == 0) return 0;
  DWORD ncl;
  if (is_exfat(fs)) {
    ncl = 0;
    if (clst != 0 && clst + 1 < fs->n_fatent) {
      DWORD b = get_bit(fs, clst + 1);
      if (b == kDiskErr) return b;
      if (b == 0) ncl = clst + 1;
    }
    if (ncl == 0) ncl = find_free(fs, scl);
    if (ncl == 0 || ncl == kDiskErr) return ncl;
    if (put_bits(fs, ncl, 1, 1) != FR_OK) return kDiskErr;
    if (clst == 0) {
      obj->stat = (BYTE)((obj->stat & ~3) | 2); // a new chain starts contiguous
    } else if ((obj->stat & 3) == 2 && ncl != clst + 1) {
      // The chain breaks contiguity: write the FAT chain of the clusters so far.
      for (DWORD c = obj->sclust; c < clst; c++) {
        if (put_fat(fs, c, c + 1) != FR_OK) return kDiskErr;
      }
      obj->stat = (BYTE)(obj->stat & ~3);
    }
    if ((obj->stat & 3) != 2) {
      if (put_fat(fs, ncl, kEoc) != FR_OK) return kDiskErr;
      if (clst != 0 && put_fat(fs, clst, ncl) != FR_OK) return kDiskErr;
    }
  } else {
    ncl = find_free(fs, scl);
    if (ncl == 0 || ncl == kDiskErr) return ncl;
    if (put_fat(fs, ncl, kEoc) != FR_OK) return kDiskErr;
    if (clst != 0 && put_fat(fs, clst, ncl) != FR_OK) return kDiskErr;
  }
  fs->last_clst = ncl;
  free_count_add(fs, -1);
  return ncl;
}

// Frees the chain from clst; pclst (not 0) becomes the new end. obj->objsize must still be the
// size before the cut (contiguous exFAT objects are measured by it).
FRESULT remove_chain(FFOBJID* obj, DWORD clst, DWORD pclst) {
  FATFS* fs = obj->fs;
  if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
  FRESULT r;
  if (is_exfat(fs) && (obj->stat & 3) == 2) {
    DWORD total = clusters_of(fs, obj->objsize);
    if (clst < obj->sclust || clst - obj->sclust >= total) return FR_INT_ERR;
    DWORD n = total - (clst - obj->sclust);
    if (clst + (QWORD)n > fs->n_fatent) return FR_INT_ERR;
    r = put_bits(fs, clst, n, 0);
    if (r != FR_OK) return r;
    free_count_add(fs, (long)n);
    if (pclst == 0) obj->stat = (BYTE)(obj->stat & ~3);
    return FR_OK;
  }
  if (pclst != 0) {
    r = put_fat(fs, pclst, kEoc);
    if (r != FR_OK) return r;
  }
  for (DWORD guard = 0; clst >= 2 && clst < fs->n_fatent; guard++) {
    if (guard >= fs->n_fatent) return FR_INT_ERR;
    DWORD nxt = get_fat(fs, clst);
    if (nxt == 0) break; // already free: a broken chain ends here
    if (nxt == kDiskErr) return FR_DISK_ERR;
    if (nxt == kIntErr) return FR_INT_ERR;
    if (is_exfat(fs)) {
      r = put_bits(fs, clst, 1, 0);
    } else {
      r = put_fat(fs, clst, 0);
    }
    if (r != FR_OK) return r;
    free_count_add(fs, 1);
    clst = nxt;
  }
  if (is_exfat(fs) && pclst == 0) obj->stat = (BYTE)(obj->stat & ~3);
  return FR_OK;
}

// Fills a cluster with zeros; leaves the window on its first sector.
FRESULT dir_clear(FATFS* fs, DWORD clst) {
  FRESULT r = sync_window(fs);
  if (r != FR_OK) return r;
  LBA_t s = clust2sect(fs, clst);
  if (s == 0) return FR_INT_ERR;
  mset(fs->win, 0, FF_SS);
  fs->winsect = s;
  for (UINT i = 0; i < fs->csize; i++) {
    r = disk_wr(fs, fs->win, s + i, 1);
    if (r != FR_OK) return r;
  }
  return FR_OK;
}

// ---- Directory walking ----

bool is_static_root(const DIR* dp) { return dp->obj.sclust == 0 && !is_exfat(dp->obj.fs) && dp->obj.fs->fs_type != FS_FAT32; }

bool is_root_obj(const FFOBJID* obj) {
  FATFS* fs = obj->fs;
  return fs->fs_type >= FS_FAT32 ? obj->sclust == fs->dirbase : obj->sclust == 0;
}

// exFAT directories other than the root end at their size.
bool sized_dir(const DIR* dp) { return is_exfat(dp->obj.fs) && !is_root_obj(&dp->obj); }

FRESULT dir_sdi(DIR* dp, DWORD ofs) {
  FATFS* fs = dp->obj.fs;
  if (ofs % 32 || ofs >= (is_exfat(fs) ? kMaxDirExfat : kMaxDirFat)) return FR_INT_ERR;
  if (sized_dir(dp) && ofs >= dp->obj.objsize) return FR_INT_ERR;
  dp->dptr = ofs;
  dp->hops = 0;
  DWORD clst = dp->obj.sclust;
  if (is_static_root(dp)) {
    if (ofs / 32 >= fs->n_rootdir) return FR_INT_ERR;
    dp->clust = 0;
    dp->sect = fs->dirbase + ofs / FF_SS;
  } else {
    DWORD cb = clust_bytes(fs);
    if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
    while (ofs >= cb) {
      clst = next_clust(&dp->obj, clst);
      if (clst == kDiskErr) return FR_DISK_ERR;
      if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
      if (++dp->hops > fs->n_fatent) return FR_INT_ERR;
      ofs -= cb;
    }
    dp->clust = clst;
    dp->sect = clust2sect(fs, clst) + ofs / FF_SS;
  }
  dp->dir = fs->win + ofs % FF_SS;
  return FR_OK;
}

// Next entry; stretch: allocate a cluster at the end. FR_NO_FILE at the end.
FRESULT dir_next(DIR* dp, int stretch) {
  FATFS* fs = dp->obj.fs;
  if (dp->sect == 0) return FR_NO_FILE;
  DWORD ofs = dp->dptr + 32;
  if (ofs >= (is_exfat(fs) ? kMaxDirExfat : kMaxDirFat)) {
    dp->sect = 0;
    return FR_NO_FILE;
  }
  if (ofs % FF_SS == 0) {
    if (is_static_root(dp)) {
      if (ofs / 32 >= fs->n_rootdir) {
        dp->sect = 0;
        return FR_NO_FILE;
      }
      dp->sect++;
    } else if ((ofs / FF_SS) % fs->csize == 0) {
      DWORD clst;
      if (sized_dir(dp) && ofs >= dp->obj.objsize) {
        clst = kEoc;
      } else {
        clst = next_clust(&dp->obj, dp->clust);
        if (clst == kDiskErr) return FR_DISK_ERR;
        if (clst < 2) return FR_INT_ERR;
      }
      if (clst >= fs->n_fatent) {
        if (!stretch) {
          dp->sect = 0;
          return FR_NO_FILE;
        }
        clst = create_chain(&dp->obj, dp->clust);
        if (clst == 0) return FR_DENIED;
        if (clst == kDiskErr) return FR_DISK_ERR;
        if (clst == kIntErr) return FR_INT_ERR;
        FRESULT r = dir_clear(fs, clst);
        if (r != FR_OK) return r;
        if (is_exfat(fs)) {
          dp->obj.objsize += clust_bytes(fs);
          dp->obj.stat |= 4;
        }
      }
      if (++dp->hops > fs->n_fatent) return FR_INT_ERR;
      dp->clust = clst;
      dp->sect = clust2sect(fs, clst);
    } else {
      dp->sect++;
    }
  } else if (sized_dir(dp) && ofs >= dp->obj.objsize) {
    dp->sect = 0;
    return FR_NO_FILE;
  }
  dp->dptr = ofs;
  dp->dir = fs->win + ofs % FF_SS;
  return FR_OK;
}

// Finds n free consecutive entries (stretching the directory); dp ends on the last of them and
// blk_ofs on the first.
FRESULT dir_alloc(DIR* dp, UINT n) {
  FATFS* fs = dp->obj.fs;
  FRESULT r = dir_sdi(dp, 0);
  UINT run = 0;
  // A set that fits in a sector is kept in one, so that one sector write creates or removes it.
  // End-of-directory entries skipped for that become deleted ones: the end stays the end.
  bool one_sector = n <= FF_SS / 32;
  // An exFAT set that must span sectors starts where its file and stream entries share one: the
  // size and checksum that a write changes are then written together.
  bool keep_head_together = !one_sector && is_exfat(fs);
  DWORD run_end_mark = 0xFFFFFFFF; // first end-of-directory entry of the current run
  DWORD hole = 0xFFFFFFFF, hole_end = 0;
  while (r == FR_OK) {
    r = move_window(fs, dp->sect);
    if (r != FR_OK) break;
    if (one_sector && dp->dptr % FF_SS == 0) {
      if (run && run_end_mark != 0xFFFFFFFF) {
        hole = run_end_mark;
        hole_end = dp->dptr;
      }
      run = 0;
      run_end_mark = 0xFFFFFFFF;
    }
    BYTE c = dp->dir[0];
    bool is_free = is_exfat(fs) ? !(c & 0x80) : (c == 0xE5 || c == 0);
    if (is_free && run == 0 && keep_head_together && dp->dptr % FF_SS == FF_SS - 32) {
      if (c == 0) {
        hole = dp->dptr;
        hole_end = dp->dptr + 32;
      }
    } else if (is_free) {
      if (c == 0 && run_end_mark == 0xFFFFFFFF) run_end_mark = dp->dptr;
      if (++run == n) break;
    } else {
      run = 0;
      run_end_mark = 0xFFFFFFFF;
    }
    r = dir_next(dp, 1);
  }
  if (r != FR_OK) return r == FR_NO_FILE ? FR_DENIED : r;
  DWORD last = dp->dptr;
  if (hole != 0xFFFFFFFF) {
    for (r = dir_sdi(dp, hole); r == FR_OK && dp->dptr < hole_end; r = dir_next(dp, 0)) {
      r = move_window(fs, dp->sect);
      if (r != FR_OK) return r;
      dp->dir[0] = is_exfat(fs) ? 0x05 : 0xE5;
      fs->wflag = 1;
    }
    r = dir_sdi(dp, last);
    if (r == FR_OK) r = move_window(fs, dp->sect);
    if (r != FR_OK) return r;
  }
  dp->blk_ofs = last - (n - 1) * 32;
  return FR_OK;
}

DWORD ld_clust(const FATFS* fs, const BYTE* dir) {
  DWORD c = ld16(dir + DIR_FstClusLO);
  if (fs->fs_type == FS_FAT32) c |= (DWORD)ld16(dir + DIR_FstClusHI) << 16;
  return c;
}

void st_clust(const FATFS* fs, BYTE* dir, DWORD c) {
  st16(dir + DIR_FstClusLO, (WORD)c);
  if (fs->fs_type == FS_FAT32) st16(dir + DIR_FstClusHI, (WORD)(c >> 16));
}

BYTE sfn_sum(const BYTE* dir) {
  BYTE s = 0;
  for (UINT i = 0; i < 11; i++) s = (BYTE)(((s & 1) << 7) + (s >> 1) + dir[i]);
  return s;
}

WORD xdir_sum(const BYTE* dir) {
  UINT n = ((UINT)dir[XDIR_NumSec] + 1) * 32;
  WORD s = 0;
  for (UINT i = 0; i < n; i++) {
    if (i == XDIR_SetSum || i == XDIR_SetSum + 1) continue;
    s = (WORD)(((s & 1) ? 0x8000 : 0) + (s >> 1) + dir[i]);
  }
  return s;
}

const BYTE kLfnOfs[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// Collects one long name entry of order ord into rdbuf; false when it is malformed.
bool pick_lfn(WCHAR* buf, const BYTE* dir, UINT ord, bool last) {
  if (ord < 1 || ord > 20 || ld16(dir + DIR_FstClusLO) != 0) return false;
  UINT i = (ord - 1) * 13;
  for (UINT k = 0; k < 13; k++, i++) {
    WCHAR wc = ld16(dir + kLfnOfs[k]);
    if (wc == 0) {
      if (!last) return false;
      if (i > FF_MAX_LFN) return false;
      buf[i] = 0;
      return true;
    }
    if (i >= FF_MAX_LFN) return false;
    buf[i] = wc;
  }
  if (last) {
    if (i > FF_MAX_LFN) return false;
    buf[i] = 0;
  }
  return true;
}

// Reads the next entry from dp's position: a file or directory (vol = 0) or the volume label
// (vol = 1). FAT: its long name (if any) goes to rdbuf, blk_ofs to its first entry; exFAT: the
// entry set goes to dirbuf and its name to rdbuf. FR_NO_FILE at the end.
FRESULT dir_read(DIR* dp, int vol) {
  FATFS* fs = dp->obj.fs;
  BYTE ord = 0xFF, sum = 0xFF;
  FRESULT r = FR_NO_FILE;
  while (dp->sect) {
    r = move_window(fs, dp->sect);
    if (r != FR_OK) break;
    BYTE c = dp->dir[0];
    if (c == 0) {
      r = FR_NO_FILE;
      break;
    }
    if (is_exfat(fs)) {
      if (vol) {
        if (c == 0x83) {
          dp->blk_ofs = dp->dptr;
          return FR_OK;
        }
      } else if (c == 0x85) {
        UINT nent = (UINT)dp->dir[XDIR_NumSec] + 1;
        DWORD start = dp->dptr;
        bool ok = nent >= 3 && nent <= 19;
        if (ok) {
          mcpy(fs->dirbuf, dp->dir, 32);
          for (UINT i = 1; i < nent; i++) {
            r = dir_next(dp, 0);
            if (r == FR_NO_FILE) return FR_NO_FILE;
            if (r != FR_OK) return r;
            r = move_window(fs, dp->sect);
            if (r != FR_OK) return r;
            BYTE t = dp->dir[0];
            if (!(i == 1 ? t == 0xC0 : (t == 0xC1 || (i > 2 && (t & 0xE0) == 0xE0 && t >= 0xC0)))) {
              ok = false;
              break;
            }
            mcpy(fs->dirbuf + i * 32, dp->dir, 32);
          }
        }
        if (ok) {
          UINT nlen = fs->dirbuf[XDIR_NumName];
          ok = xdir_sum(fs->dirbuf) == ld16(fs->dirbuf + XDIR_SetSum) && nlen > 0 &&
               (nlen + 14) / 15 <= nent - 2;
          for (UINT i = 0; ok && i < nlen; i++) {
            if (fs->dirbuf[64 + (i / 15) * 32] != 0xC1) ok = false;
            else fs->rdbuf[i] = ld16(fs->dirbuf + 64 + (i / 15) * 32 + 2 + (i % 15) * 2);
          }
          if (ok) {
            fs->rdbuf[nlen] = 0;
            dp->blk_ofs = start;
            dp->obj.attr = (BYTE)(ld16(fs->dirbuf + XDIR_Attr) & AM_MASKX);
            return FR_OK;
          }
        }
        // A broken entry set is skipped; the walk goes on after it.
      }
    } else {
      BYTE a = dp->dir[DIR_Attr] & AM_MASK;
      if (c == 0xE5 || c == '.' || (a != AM_LFN && (int)((a & ~0x20) == AM_VOL) != vol)) {
        ord = 0xFF;
      } else if (a == AM_LFN) {
        if (!vol) {
          if (c & 0x40) {
            sum = dp->dir[13];
            c &= 0xBF;
            ord = c;
            dp->blk_ofs = dp->dptr;
            if (!pick_lfn(fs->rdbuf, dp->dir, c, true)) ord = 0xFF;
            else ord--;
          } else if (c == ord && sum == dp->dir[13] && pick_lfn(fs->rdbuf, dp->dir, c, false)) {
            ord--;
          } else {
            ord = 0xFF;
          }
        }
      } else {
        dp->obj.attr = a;
        if (!(ord == 0 && sum == sfn_sum(dp->dir))) {
          fs->rdbuf[0] = 0;
          dp->blk_ofs = dp->dptr;
        }
        return FR_OK;
      }
    }
    r = dir_next(dp, 0);
    if (r != FR_OK) break;
  }
  if (r == FR_OK) r = FR_NO_FILE;
  dp->sect = 0;
  return r;
}

bool wstr_ieq(const WCHAR* a, const WCHAR* b) {
  for (;; a++, b++) {
    if (wtoupper(*a) != wtoupper(*b)) return false;
    if (*a == 0) return true;
  }
}

// Formats a short name entry as text (with the NT lower-case flags when nt).
UINT sfn_text(const BYTE* dir, WCHAR* out, bool nt) {
  UINT n = 0;
  BYTE flags = nt ? dir[DIR_NTres] : 0;
  for (UINT i = 0; i < 11; i++) {
    BYTE c = dir[i];
    if (c == ' ') continue;
    if (i == 8) out[n++] = '.';
    if (i == 0 && c == 0x05) c = 0xE5;
    WCHAR w = oem2uni(c);
    if (w >= 'A' && w <= 'Z' && (flags & (i < 8 ? NS_BODY : NS_EXT))) w = (WCHAR)(w + 0x20);
    out[n++] = w;
  }
  out[n] = 0;
  return n;
}

bool sfn_matches(const BYTE* dir, const WCHAR* name) {
  WCHAR t[13];
  sfn_text(dir, t, false);
  return wstr_ieq(t, name);
}

FRESULT dir_find(DIR* dp) {
  FATFS* fs = dp->obj.fs;
  FRESULT r = dir_sdi(dp, 0);
  if (r != FR_OK) return r;
  UINT len = 0;
  while (fs->lfnbuf[len]) len++;
  for (;;) {
    r = dir_read(dp, 0);
    if (r != FR_OK) return r;
    if (is_exfat(fs)) {
      if (fs->dirbuf[XDIR_NumName] == len && wstr_ieq(fs->rdbuf, fs->lfnbuf)) return FR_OK;
    } else {
      if ((fs->rdbuf[0] && wstr_ieq(fs->rdbuf, fs->lfnbuf)) || sfn_matches(dp->dir, fs->lfnbuf)) {
        return FR_OK;
      }
    }
    r = dir_next(dp, 0);
    if (r != FR_OK) return r;
  }
}

// Parses one path segment into lfnbuf and the short name basis dp->fn.
FRESULT create_name(DIR* dp, const TCHAR** path) {
  FATFS* fs = dp->obj.fs;
  WCHAR* lfn = fs->lfnbuf;
  const BYTE* p = (const BYTE*)*path;
  UINT di = 0;
  for (;;) {
    BYTE c = *p;
    if (c < ' ' || c == '/' || c == '\\') break;
    p++;
    if (c == '"' || c == '*' || c == ':' || c == '<' || c == '>' || c == '?' || c == '|' ||
        c == 0x7F) {
      return FR_INVALID_NAME;
    }
    if (di >= FF_MAX_LFN) return FR_INVALID_NAME;
    lfn[di++] = oem2uni(c);
  }
  while (*p == '/' || *p == '\\') p++;
  *path = (const TCHAR*)p;
  BYTE cf = (*p < ' ') ? NS_LAST : 0;
  while (di > 0 && (lfn[di - 1] == ' ' || lfn[di - 1] == '.')) di--;
  lfn[di] = 0;
  if (di == 0) return FR_INVALID_NAME;

  // Short name basis.
  BYTE* fn = dp->fn;
  mset(fn, ' ', 11);
  UINT si = 0;
  while (lfn[si] == ' ' || lfn[si] == '.') si++;
  if (si > 0) cf |= NS_LOSS | NS_LFN;
  UINT ext = di;
  while (ext > si && lfn[ext - 1] != '.') ext--;
  if (ext > si) ext--; // index of the last dot
  else ext = di;        // no dot
  BYTE body_case = 0, ext_case = 0; // bit 0 lower seen, bit 1 upper seen
  UINT i = 0, lim = 8;
  for (UINT k = si; k < di; k++) {
    WCHAR w = lfn[k];
    if (k == ext) {
      i = 8;
      lim = 11;
      continue;
    }
    if (w == ' ' || (w == '.' && k != ext)) {
      cf |= NS_LOSS | NS_LFN;
      continue;
    }
    if (i >= lim) {
      cf |= NS_LOSS | NS_LFN;
      if (lim == 11) break;
      continue; // body too long: skip to the extension
    }
    BYTE* cs = lim == 8 ? &body_case : &ext_case;
    if (w >= 0x80 || w == '+' || w == ',' || w == ';' || w == '=' || w == '[' || w == ']') {
      cf |= NS_LOSS | NS_LFN;
      w = '_';
    } else if (w >= 'a' && w <= 'z') {
      *cs |= 1;
      w = (WCHAR)(w - 0x20);
    } else if (w >= 'A' && w <= 'Z') {
      *cs |= 2;
    }
    fn[i++] = (BYTE)w;
  }
  if (fn[0] == ' ') cf |= NS_LOSS | NS_LFN; // nothing usable in the body
  if (!(cf & NS_LFN)) {
    if (body_case == 3 || ext_case == 3) cf |= NS_LFN;
    else {
      if (body_case == 1) cf |= NS_BODY;
      if (ext_case == 1) cf |= NS_EXT;
    }
  }
  fn[11] = cf;
  return FR_OK;
}

// Loads the object that the entry just found by dir_find/dir_read describes into obj.
void load_obj(const DIR* dp, FFOBJID* obj) {
  FATFS* fs = dp->obj.fs;
  obj->fs = fs;
  obj->id = fs->id;
  if (is_exfat(fs)) {
    obj->c_scl = dp->obj.sclust;
    obj->c_size = (DWORD)dp->obj.objsize;
    obj->c_stat = (BYTE)(dp->obj.stat & 3);
    obj->c_ofs = dp->blk_ofs;
    obj->sclust = ld32(fs->dirbuf + XDIR_FstClus);
    obj->objsize = ld64(fs->dirbuf + XDIR_FileSize);
    obj->stat = (fs->dirbuf[XDIR_GenFlags] & 2) ? 2 : 0;
    obj->attr = (BYTE)(ld16(fs->dirbuf + XDIR_Attr) & AM_MASKX);
  } else {
    obj->sclust = ld_clust(fs, dp->dir);
    obj->objsize = ld32(dp->dir + DIR_FileSize);
    obj->stat = 0;
    obj->attr = dp->dir[DIR_Attr] & AM_MASK;
    obj->c_scl = obj->c_size = obj->c_ofs = 0;
    obj->c_stat = 0;
  }
}

void set_root(DIR* dp) {
  FATFS* fs = dp->obj.fs;
  dp->obj.id = fs->id;
  dp->obj.attr = AM_DIR;
  dp->obj.sclust = fs->fs_type >= FS_FAT32 ? fs->dirbase : 0;
  dp->obj.objsize = 0;
  dp->obj.stat = 0;
  dp->obj.c_scl = dp->obj.c_size = dp->obj.c_ofs = 0;
  dp->obj.c_stat = 0;
}

// Enters the directory whose entry dp just found.
FRESULT enter_dir(DIR* dp) {
  FATFS* fs = dp->obj.fs;
  FFOBJID sub;
  load_obj(dp, &sub);
  if (!is_exfat(fs) && sub.sclust == 0) {
    // ".." style entry pointing at the root of a FAT volume.
    set_root(dp);
    return FR_OK;
  }
  if (sub.sclust < 2 || sub.sclust >= fs->n_fatent) return FR_INT_ERR;
  if (is_exfat(fs) && (sub.objsize == 0 || sub.objsize >= kMaxDirExfat)) return FR_INT_ERR;
  dp->obj = sub;
  return FR_OK;
}

constexpr UINT kMaxDepth = 128; // folders on one path: a 255-character path has fewer

// Enters the folder whose entry dp just found, one level below the folders in ancestors[0..depth)
// (their first clusters, the root first). A folder that is one of its own ancestors is a loop that
// would make every walk of the tree endless: the card is corrupt.
FRESULT enter_subdir(DIR* dp, DWORD* ancestors, UINT* depth) {
  if (*depth >= kMaxDepth) return FR_INVALID_NAME;
  FRESULT r = enter_dir(dp);
  if (r != FR_OK) return r;
  for (UINT i = 0; i < *depth; i++) {
    if (ancestors[i] == dp->obj.sclust) return FR_INT_ERR;
  }
  ancestors[(*depth)++] = dp->obj.sclust;
  return FR_OK;
}

// Follows path from the root; dp ends on the entry of its last segment, or inside that folder
// when enter_last is set and the last segment is a folder.
FRESULT follow_path(DIR* dp, const TCHAR* path, bool enter_last = false) {
  while (*path == '/' || *path == '\\') path++;
  set_root(dp);
  dp->fn[11] = 0;
  if ((BYTE)*path < ' ') {
    dp->fn[11] = NS_NONAME;
    return dir_sdi(dp, 0);
  }
  DWORD ancestors[kMaxDepth];
  UINT depth = 0;
  ancestors[depth++] = dp->obj.sclust;
  for (;;) {
    FRESULT r = create_name(dp, &path);
    if (r != FR_OK) return r;
    r = dir_find(dp);
    BYTE ns = dp->fn[11];
    if (r != FR_OK) {
      if (r == FR_NO_FILE && !(ns & NS_LAST)) r = FR_NO_PATH;
      return r;
    }
    if ((ns & NS_LAST) && !(enter_last && (dp->obj.attr & AM_DIR))) return FR_OK;
    if (!(dp->obj.attr & AM_DIR)) return FR_NO_PATH;
    r = enter_subdir(dp, ancestors, &depth);
    if (r != FR_OK || (ns & NS_LAST)) return r;
  }
}

// ---- Creating and removing entries ----

void put_lfn(const WCHAR* lfn, BYTE* dir, UINT ord, bool last, BYTE sum) {
  dir[0] = (BYTE)(ord | (last ? 0x40 : 0));
  dir[DIR_Attr] = AM_LFN;
  dir[DIR_NTres] = 0;
  dir[13] = sum;
  st16(dir + DIR_FstClusLO, 0);
  UINT i = (ord - 1) * 13;
  WCHAR wc = 1;
  for (UINT k = 0; k < 13; k++) {
    if (wc != 0xFFFF) wc = lfn[i++];
    st16(dir + kLfnOfs[k], wc);
    if (wc == 0) wc = 0xFFFF;
  }
}

UINT wlen(const WCHAR* s) {
  UINT n = 0;
  while (s[n]) n++;
  return n;
}

// Builds "basis~N" into out (8 bytes) from the basis in fn.
void make_numname(BYTE* out, const BYTE* basis, DWORD num) {
  BYTE digits[8];
  UINT nd = 0;
  do {
    digits[nd++] = (BYTE)('0' + num % 10);
    num /= 10;
  } while (num);
  UINT keep = 0;
  while (keep < 8 && basis[keep] != ' ') keep++;
  if (keep > 7 - nd) keep = 7 - nd;
  mcpy(out, basis, keep);
  UINT j = keep;
  out[j++] = '~';
  while (nd) out[j++] = digits[--nd];
  while (j < 8) out[j++] = ' ';
}

// Finds the lowest free number N for basis~N among the directory's short names.
FRESULT lowest_free_number(DIR* dp, const BYTE* basis, DWORD* num) {
  FATFS* fs = dp->obj.fs;
  BYTE used[128]; // numbers 0..1023
  mset(used, 0, sizeof used);
  FRESULT r = dir_sdi(dp, 0);
  while (r == FR_OK) {
    r = move_window(fs, dp->sect);
    if (r != FR_OK) return r;
    const BYTE* d = dp->dir;
    if (d[0] == 0) break;
    if (d[0] != 0xE5 && (d[DIR_Attr] & AM_MASK) != AM_LFN && mcmp(d + 8, basis + 8, 3) == 0) {
      UINT t = 0;
      while (t < 8 && d[t] != '~') t++;
      DWORD n = 0;
      UINT k = t + 1;
      while (k < 8 && d[k] >= '0' && d[k] <= '9') n = n * 10 + (d[k++] - '0');
      if (t < 8 && k > t + 1 && n < 1024) {
        BYTE cand[8];
        make_numname(cand, basis, n);
        if (mcmp(cand, d, 8) == 0) used[n / 8] |= (BYTE)(1u << (n % 8));
      }
    }
    r = dir_next(dp, 0);
  }
  if (r != FR_OK && r != FR_NO_FILE) return r;
  for (DWORD n = 1; n < 1024; n++) {
    if (!(used[n / 8] & (1u << (n % 8)))) {
      *num = n;
      return FR_OK;
    }
  }
  *num = 0;
  return FR_OK;
}

// Makes the short name in dp->fn unique with a ~N tail.
FRESULT gen_numname(DIR* dp) {
  FATFS* fs = dp->obj.fs;
  BYTE basis[11];
  mcpy(basis, dp->fn, 11);
  DWORD num;
  FRESULT r = lowest_free_number(dp, basis, &num);
  if (r != FR_OK) return r;
  if (num >= 1 && num <= 4) {
    make_numname(dp->fn, basis, num);
    return FR_OK;
  }
  // Beyond ~4, a hash of the long name keeps short names of similar long names apart.
  DWORD h = 2166136261u;
  for (const WCHAR* s = fs->lfnbuf; *s; s++) h = (h ^ *s) * 16777619u;
  for (UINT attempt = 0; attempt < 16; attempt++) {
    BYTE hb[11];
    mcpy(hb, basis, 11);
    if (hb[1] == ' ') hb[1] = '_';
    DWORD v = (h >> (attempt & 15)) ^ (attempt * 0x9E37u);
    for (UINT k = 0; k < 4; k++) {
      BYTE d = (BYTE)((v >> (12 - 4 * k)) & 0xF);
      hb[2 + k] = (BYTE)(d < 10 ? '0' + d : 'A' + d - 10);
    }
    for (UINT k = 6; k < 8; k++) hb[k] = ' ';
    r = lowest_free_number(dp, hb, &num);
    if (r != FR_OK) return r;
    if (num != 0) {
      make_numname(dp->fn, hb, num);
      mcpy(dp->fn + 8, basis + 8, 3);
      return FR_OK;
    }
  }
  return FR_DENIED;
}

// Loads into dirbuf the exFAT entry set of an object, located by its c_* fields; dj is left on
// it for store_xdir.
FRESULT load_xdir_of(FFOBJID* obj, DIR* dj) {
  FATFS* fs = obj->fs;
  dj->obj.fs = fs;
  dj->obj.id = fs->id;
  dj->obj.sclust = obj->c_scl;
  dj->obj.objsize = obj->c_size;
  dj->obj.stat = obj->c_stat;
  FRESULT r = dir_sdi(dj, obj->c_ofs);
  if (r == FR_OK) r = dir_read(dj, 0);
  if (r == FR_NO_FILE) r = FR_INT_ERR;
  if (r == FR_OK && dj->blk_ofs != obj->c_ofs) r = FR_INT_ERR;
  return r;
}

FRESULT store_xdir(DIR* dj) {
  FATFS* fs = dj->obj.fs;
  BYTE* d = fs->dirbuf;
  st16(d + XDIR_SetSum, xdir_sum(d));
  UINT n = (UINT)d[XDIR_NumSec] + 1;
  FRESULT r = dir_sdi(dj, dj->blk_ofs);
  for (UINT i = 0; r == FR_OK && i < n; i++) {
    r = move_window(fs, dj->sect);
    if (r != FR_OK) break;
    mcpy(dj->dir, d + i * 32, 32);
    fs->wflag = 1;
    if (i + 1 < n) r = dir_next(dj, 0);
  }
  return r;
}

// Creates the entry (or entry set) for the name in lfnbuf/dp->fn, with its attributes and data.
FRESULT dir_register(DIR* dp, BYTE attr, DWORD sclust, FSIZE_t size, BYTE stat) {
  FATFS* fs = dp->obj.fs;
  const WCHAR* lfn = fs->lfnbuf;
  UINT len = wlen(lfn);
  FRESULT r;
  if (is_exfat(fs)) {
    UINT nent = (len + 14) / 15 + 2;
    r = dir_alloc(dp, nent);
    if (r != FR_OK) return r;
    DWORD blk = dp->blk_ofs;
    if ((dp->obj.stat & 4) && !is_root_obj(&dp->obj)) {
      // The directory grew: record its new size in its own entry set.
      DIR pd;
      r = load_xdir_of(&dp->obj, &pd);
      if (r != FR_OK) return r;
      BYTE* d = fs->dirbuf;
      st64(d + XDIR_FileSize, dp->obj.objsize);
      st64(d + XDIR_ValidSize, dp->obj.objsize);
      d[XDIR_GenFlags] = (BYTE)(1 | ((dp->obj.stat & 3) == 2 ? 2 : 0));
      r = store_xdir(&pd);
      if (r != FR_OK) return r;
      dp->obj.stat &= (BYTE)~4;
    }
    BYTE* d = fs->dirbuf;
    mset(d, 0, nent * 32);
    d[0] = 0x85;
    d[XDIR_NumSec] = (BYTE)(nent - 1);
    st16(d + XDIR_Attr, attr);
    st32(d + XDIR_CrtTime, FF_FIXED_TIME);
    st32(d + XDIR_ModTime, FF_FIXED_TIME);
    st32(d + XDIR_AccTime, FF_FIXED_TIME);
    d[32] = 0xC0;
    d[XDIR_GenFlags] = (BYTE)(1 | (sclust && (stat & 3) == 2 ? 2 : 0));
    d[XDIR_NumName] = (BYTE)len;
    st16(d + XDIR_NameHash, xname_hash(lfn, len));
    st64(d + XDIR_ValidSize, size);
    st32(d + XDIR_FstClus, sclust);
    st64(d + XDIR_FileSize, size);
    for (UINT i = 0; i < len; i++) {
      BYTE* e = d + 64 + (i / 15) * 32;
      e[0] = 0xC1;
      st16(e + 2 + (i % 15) * 2, lfn[i]);
    }
    st16(d + XDIR_SetSum, xdir_sum(d));
    r = dir_sdi(dp, blk);
    for (UINT i = 0; r == FR_OK && i < nent; i++) {
      r = move_window(fs, dp->sect);
      if (r != FR_OK) break;
      mcpy(dp->dir, d + i * 32, 32);
      fs->wflag = 1;
      if (i + 1 < nent) r = dir_next(dp, 0);
    }
    dp->blk_ofs = blk;
    return r;
  }

  BYTE ns = dp->fn[11];
  if (ns & NS_LOSS) {
    r = gen_numname(dp);
    if (r != FR_OK) return r;
  }
  UINT nlfn = (ns & NS_LFN) ? (len + 12) / 13 : 0;
  r = dir_alloc(dp, nlfn + 1);
  if (r != FR_OK) return r;
  DWORD blk = dp->blk_ofs;
  if (nlfn) {
    BYTE sum = sfn_sum(dp->fn);
    r = dir_sdi(dp, blk);
    for (UINT ord = nlfn; r == FR_OK && ord >= 1; ord--) {
      r = move_window(fs, dp->sect);
      if (r != FR_OK) break;
      put_lfn(lfn, dp->dir, ord, ord == nlfn, sum);
      fs->wflag = 1;
      r = dir_next(dp, 0);
    }
    if (r != FR_OK) return r;
  }
  r = move_window(fs, dp->sect);
  if (r != FR_OK) return r;
  BYTE* d = dp->dir;
  mset(d, 0, 32);
  mcpy(d, dp->fn, 11);
  if (d[0] == 0xE5) d[0] = 0x05;
  d[DIR_Attr] = attr;
  d[DIR_NTres] = nlfn ? 0 : (BYTE)(ns & (NS_BODY | NS_EXT));
  st32(d + DIR_CrtTime, FF_FIXED_TIME);
  st16(d + DIR_LstAccDate, (WORD)(FF_FIXED_TIME >> 16));
  st32(d + DIR_ModTime, FF_FIXED_TIME);
  st_clust(fs, d, sclust);
  st32(d + DIR_FileSize, (DWORD)size);
  fs->wflag = 1;
  dp->blk_ofs = blk;
  return FR_OK;
}

// Marks the entries from blk_ofs to dptr deleted.
FRESULT dir_remove(DIR* dp) {
  FATFS* fs = dp->obj.fs;
  DWORD last = dp->dptr;
  DWORD first = dp->blk_ofs == 0xFFFFFFFF ? last : dp->blk_ofs;
  FRESULT r = dir_sdi(dp, first);
  while (r == FR_OK) {
    r = move_window(fs, dp->sect);
    if (r != FR_OK) break;
    if (is_exfat(fs)) dp->dir[0] &= 0x7F;
    else dp->dir[0] = 0xE5;
    fs->wflag = 1;
    if (dp->dptr >= last) break;
    r = dir_next(dp, 0);
    if (r == FR_NO_FILE) r = FR_INT_ERR;
  }
  return r;
}

void to_oem_name(const WCHAR* src, TCHAR* dst, UINT max) {
  UINT i = 0;
  for (; src[i] && i + 1 < max; i++) {
    BYTE c = uni2oem(src[i]);
    dst[i] = (TCHAR)(c ? c : '?');
  }
  dst[i] = 0;
}

void get_fileinfo(DIR* dp, FILINFO* fno) {
  FATFS* fs = dp->obj.fs;
  if (is_exfat(fs)) {
    const BYTE* d = fs->dirbuf;
    to_oem_name(fs->rdbuf, fno->fname, sizeof fno->fname);
    fno->altname[0] = 0;
    fno->fattrib = (BYTE)(ld16(d + XDIR_Attr) & AM_MASKX);
    fno->fsize = (fno->fattrib & AM_DIR) ? 0 : ld64(d + XDIR_FileSize);
    fno->ftime = ld16(d + XDIR_ModTime);
    fno->fdate = ld16(d + XDIR_ModTime + 2);
    return;
  }
  if (move_window(fs, dp->sect) != FR_OK) {
    fno->fname[0] = 0;
    return;
  }
  const BYTE* d = dp->dir;
  WCHAR sfn[13];
  sfn_text(d, sfn, false);
  to_oem_name(sfn, fno->altname, sizeof fno->altname);
  if (fs->rdbuf[0]) {
    to_oem_name(fs->rdbuf, fno->fname, sizeof fno->fname);
  } else {
    sfn_text(d, sfn, true);
    to_oem_name(sfn, fno->fname, sizeof fno->fname);
  }
  fno->fattrib = d[DIR_Attr] & AM_MASK;
  fno->fsize = (fno->fattrib & AM_DIR) ? 0 : ld32(d + DIR_FileSize);
  fno->ftime = ld16(d + DIR_ModTime);
  fno->fdate = ld16(d + DIR_ModTime + 2);
}

// ---- Mounting ----

// 0: FAT boot sector, 1: exFAT boot sector, 2: something else with a signature, 3: no signature,
// 4: disk error.
int check_fs(BYTE pdrv, BYTE* buf, LBA_t sect) {
  if (disk_read(pdrv, buf, sect, 1) != RES_OK) return 4;
  if (ld16(buf + 510) != 0xAA55) return 3;
  if (mcmp(buf + 3, "EXFAT   ", 8) == 0) return 1;
  BYTE b = buf[0];
  if ((b == 0xEB || b == 0xE9 || b == 0xE8) && ld16(buf + 11) == FF_SS && buf[13] != 0 &&
      (buf[13] & (buf[13] - 1)) == 0 && ld16(buf + 14) != 0 && (buf[16] == 1 || buf[16] == 2)) {
    return 0;
  }
  return 2;
}

FRESULT mount_fat(FATFS* fs, LBA_t bsect, LBA_t psize) {
  const BYTE* b = fs->win;
  DWORD fasize = ld16(b + 22);
  if (fasize == 0) fasize = ld32(b + 36);
  BYTE nfats = b[16];
  WORD csize = b[13];
  WORD nrootdir = ld16(b + 17);
  DWORD tsect = ld16(b + 19);
  if (tsect == 0) tsect = ld32(b + 32);
  WORD nrsv = ld16(b + 14);
  if (fasize == 0 || nrootdir % (FF_SS / 32) || tsect == 0 || tsect > psize) return FR_NO_FILESYSTEM;
  QWORD sysect = (QWORD)nrsv + (QWORD)fasize * nfats + nrootdir / (FF_SS / 32);
  if (tsect < sysect) return FR_NO_FILESYSTEM;
  DWORD nclst = (DWORD)((tsect - sysect) / csize);
  if (nclst == 0) return FR_NO_FILESYSTEM;
  BYTE fmt = nclst <= 0xFF4 ? FS_FAT12 : nclst <= 0xFFF4 ? FS_FAT16 : nclst <= 0x0FFFFFF5 ? FS_FAT32 : 0;
  if (fmt == 0) return FR_NO_FILESYSTEM;
  fs->n_fatent = nclst + 2;
  fs->volbase = bsect;
  fs->volsize = tsect;
  fs->fatbase = bsect + nrsv;
  fs->database = bsect + (LBA_t)sysect;
  fs->csize = csize;
  fs->n_fats = nfats;
  fs->fsize = fasize;
  fs->n_rootdir = nrootdir;
  QWORD szbfat;
  if (fmt == FS_FAT32) {
    if (ld16(b + 42) != 0 || nrootdir != 0) return FR_NO_FILESYSTEM;
    fs->dirbase = ld32(b + 44);
    if (fs->dirbase < 2 || fs->dirbase >= fs->n_fatent) return FR_NO_FILESYSTEM;
    szbfat = (QWORD)fs->n_fatent * 4;
  } else {
    if (nrootdir == 0) return FR_NO_FILESYSTEM;
    fs->dirbase = fs->fatbase + fasize * nfats;
    szbfat = fmt == FS_FAT16 ? (QWORD)fs->n_fatent * 2 : (QWORD)fs->n_fatent * 3 / 2 + (fs->n_fatent & 1);
  }
  if (fasize < (szbfat + FF_SS - 1) / FF_SS) return FR_NO_FILESYSTEM;
  fs->last_clst = fs->free_clst = 0xFFFFFFFF;
  fs->fsi_flag = 0x80;
  if (fmt == FS_FAT32) {
    WORD fsi = ld16(b + 48);
    if (fsi >= 1 && fsi < nrsv && disk_read(fs->pdrv, fs->win, bsect + fsi, 1) == RES_OK) {
      fs->winsect = 0xFFFFFFFF;
      if (ld32(b) == 0x41615252 && ld32(b + 484) == 0x61417272 && ld16(b + 510) == 0xAA55) {
        fs->fsi_sect = fsi;
        fs->fsi_flag = 0;
        DWORD fr = ld32(b + 488), nx = ld32(b + 492);
        if (fr <= nclst) fs->free_clst = fr;
        if (nx >= 2 && nx < fs->n_fatent) fs->last_clst = nx;
      }
    }
  }
  fs->fs_type = fmt;
  return FR_OK;
}

FRESULT mount_exfat(FATFS* fs, LBA_t bsect, LBA_t psize) {
  const BYTE* b = fs->win;
  for (UINT i = 11; i < 64; i++) {
    if (b[i]) return FR_NO_FILESYSTEM;
  }
  if (b[108] != 9 || b[109] > 16 || (b[110] != 1 && b[110] != 2)) return FR_NO_FILESYSTEM;
  QWORD vlen = ld64(b + 72);
  DWORD fatoff = ld32(b + 80), fatlen = ld32(b + 84), heapoff = ld32(b + 88), ncl = ld32(b + 92);
  DWORD root = ld32(b + 96);
  WORD csize = (WORD)(1u << b[109]);
  if (vlen > psize || vlen < 0x1000 || fatoff < 24 || fatlen == 0 ||
      (QWORD)fatoff + (QWORD)fatlen * b[110] > heapoff || ncl == 0 || ncl > 0x7FFFFFFD ||
      (QWORD)heapoff + (QWORD)ncl * csize > vlen || (QWORD)fatlen * 128 < (QWORD)ncl + 2) {
    return FR_NO_FILESYSTEM;
  }
  fs->n_fatent = ncl + 2;
  if (root < 2 || root >= fs->n_fatent) return FR_NO_FILESYSTEM;
  fs->volbase = bsect;
  fs->volsize = (LBA_t)vlen;
  fs->fatbase = bsect + fatoff;
  fs->fsize = fatlen;
  fs->n_fats = 1;
  fs->database = bsect + heapoff;
  fs->csize = csize;
  fs->dirbase = root;
  fs->n_rootdir = 0;
  fs->last_clst = fs->free_clst = 0xFFFFFFFF;
  fs->fsi_flag = 0x80;
  fs->fs_type = FS_EXFAT; // provisional: the walk below needs it
  // Find the allocation bitmap in the root directory.
  DIR dj;
  dj.obj.fs = fs;
  set_root(&dj);
  FRESULT r = dir_sdi(&dj, 0);
  while (r == FR_OK) {
    r = move_window(fs, dj.sect);
    if (r != FR_OK) break;
    BYTE t = dj.dir[0];
    if (t == 0) {
      r = FR_NO_FILE;
      break;
    }
    if (t == 0x81 && !(dj.dir[1] & 1)) {
      DWORD bcl = ld32(dj.dir + 20);
      QWORD blen = ld64(dj.dir + 24);
      LBA_t bs = clust2sect(fs, bcl);
      DWORD need = (ncl + 7) / 8;
      DWORD sects = (need + FF_SS - 1) / FF_SS;
      if (bs == 0 || blen < need || !in_volume(fs, bs, sects)) break;
      fs->bitbase = bs;
      fs->bitsize = sects;
      return FR_OK;
    }
    r = dir_next(&dj, 0);
  }
  fs->fs_type = 0;
  return r == FR_DISK_ERR ? FR_DISK_ERR : FR_NO_FILESYSTEM;
}

FRESULT mount_volume(const TCHAR** path, FATFS** rfs, BYTE wmode) {
  *rfs = 0;
  int vol = get_ldnumber(path);
  if (vol < 0) return FR_INVALID_DRIVE;
  FATFS* fs = g_vol[vol];
  if (!fs) return FR_NOT_ENABLED;
  *rfs = fs;
  if (fs->fs_type) {
    DSTATUS st = disk_status(fs->pdrv);
    if (!(st & STA_NOINIT)) {
      if (wmode && (st & STA_PROTECT)) return FR_WRITE_PROTECTED;
      return FR_OK;
    }
  }
  fs->fs_type = 0;
  fs->pdrv = VolToPart[vol].pd;
  DSTATUS st = disk_initialize(fs->pdrv);
  if (st & STA_NOINIT) return FR_NOT_READY;
  if (wmode && (st & STA_PROTECT)) return FR_WRITE_PROTECTED;
  fs->winsect = 0xFFFFFFFF;
  fs->wflag = 0;
  reset_fatwin(fs);
  DWORD dsize = 0;
  if (disk_ioctl(fs->pdrv, GET_SECTOR_COUNT, &dsize) != RES_OK) dsize = 0xFFFFFFFF;
  BYTE pt = VolToPart[vol].pt;
  LBA_t bsect = 0, psize = dsize;
  int fmt = check_fs(fs->pdrv, fs->win, 0);
  if (fmt == 4) return FR_DISK_ERR;
  if (!(pt == 0 && fmt <= 1)) {
    // The volume is a partition: sector 0 must hold a partition table.
    if (fmt != 2 || pt > 4) return FR_NO_FILESYSTEM;
    UINT idx = pt ? pt - 1u : 0u;
    if (pt == 0) {
      while (idx < 4 && fs->win[446 + idx * 16 + 4] == 0) idx++;
      if (idx == 4) return FR_NO_FILESYSTEM;
    }
    const BYTE* e = fs->win + 446 + idx * 16;
    if (e[4] == 0 || e[4] == 0xEE) return FR_NO_FILESYSTEM;
    bsect = ld32(e + 8);
    psize = ld32(e + 12);
    if (bsect == 0 || psize == 0 || (QWORD)bsect + psize > dsize) return FR_NO_FILESYSTEM;
    fmt = check_fs(fs->pdrv, fs->win, bsect);
    if (fmt == 4) return FR_DISK_ERR;
  }
  fs->winsect = 0xFFFFFFFF;
  if (fmt >= 2) return FR_NO_FILESYSTEM;
  FRESULT r = fmt == 1 ? mount_exfat(fs, bsect, psize) : mount_fat(fs, bsect, psize);
  if (r != FR_OK) {
    fs->fs_type = 0;
    return r;
  }
  fs->id = ++g_mount_id;
  fs->n_wfiles = 0;
  forget_opens(fs);
  bool dirty;
  r = get_dirty_flag(fs, &dirty);
  fs->vflag = dirty ? 3 : 0;
  if (r != FR_OK) fs->fs_type = 0;
  return r;
}

FRESULT validate(FFOBJID* obj, FATFS** rfs) {
  if (!obj || !obj->fs || !obj->fs->fs_type || obj->id != obj->fs->id) {
    if (rfs) *rfs = 0;
    return FR_INVALID_OBJECT;
  }
  if (rfs) *rfs = obj->fs;
  if (disk_status(obj->fs->pdrv) & STA_NOINIT) return FR_NOT_READY;
  return FR_OK;
}

// The sectors one transfer can cover from sector csect of the file's current cluster: the rest
// of that cluster and the clusters after it while they follow on, up to want sectors. fp->clust
// moves to the run's last cluster. grow (writing) allocates the clusters as it goes; a cluster
// that does not follow on is linked but ends the run, and the next step starts from it.
UINT file_run(FIL* fp, UINT csect, UINT want, bool grow) {
  FATFS* fs = fp->obj.fs;
  UINT cc = want;
  if (csect + cc > fs->csize) cc = fs->csize - csect;
  while ((csect + cc) % fs->csize == 0 && want >= cc + fs->csize) {
    DWORD nx;
    if (grow) {
      FSIZE_t endpos = fp->fptr + (FSIZE_t)cc * FF_SS;
      if (endpos > fp->obj.objsize) fp->obj.objsize = endpos; // clusters so far are in use
      nx = create_chain(&fp->obj, fp->clust);
    } else {
      nx = next_clust(&fp->obj, fp->clust);
    }
    if (nx != fp->clust + 1 || nx >= fs->n_fatent) break;
    fp->clust = nx;
    cc += fs->csize;
  }
  return cc;
}

} // namespace

namespace ffi {

int get_ldnumber(const TCHAR** path) {
  const TCHAR* p = *path;
  if (!p) return -1;
  const TCHAR* q = p;
  while ((BYTE)*q >= '!' && *q != ':' && *q != '/' && *q != '\\') q++;
  if (*q != ':') return 0;
  if (q - p == 1 && p[0] >= '0' && p[0] < '0' + FF_VOLUMES) {
    *path = q + 1;
    return p[0] - '0';
  }
  return -1;
}

} // namespace ffi

// ---- Public interface ----

FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt) {
  const TCHAR* rp = path;
  int vol = get_ldnumber(&rp);
  if (vol < 0) return FR_INVALID_DRIVE;
  if (g_vol[vol]) g_vol[vol]->fs_type = 0;
  if (fs) {
    fs->fs_type = 0;
    fs->vol = (BYTE)vol;
  }
  g_vol[vol] = fs;
  if (!fs || opt != 1) return FR_OK;
  FATFS* mfs;
  return mount_volume(&path, &mfs, 0);
}

namespace {

FRESULT open_file(FIL* fp, const TCHAR* path, BYTE mode) {
  mode &= FA_READ | FA_WRITE | FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_ALWAYS | FA_OPEN_APPEND;
  FATFS* fs;
  FRESULT r = mount_volume(&path, &fs, (BYTE)(mode & ~FA_READ));
  if (r != FR_OK) return r;
  DIR dj;
  dj.obj.fs = fs;
  r = follow_path(&dj, path);
  if (r == FR_OK && (dj.fn[11] & NS_NONAME)) r = FR_INVALID_NAME;
  if (r == FR_OK) r = check_open(file_key(&dj), (mode & ~FA_READ) != 0);
  bool truncate = false;
  if (mode & (FA_CREATE_ALWAYS | FA_OPEN_ALWAYS | FA_CREATE_NEW)) {
    if (r == FR_NO_FILE) {
      // The new entry stays in dirbuf (exFAT) or under dj's position (FAT).
      r = begin_write(fs);
      if (r == FR_OK && !free_slot()) r = FR_TOO_MANY_OPEN_FILES;
      if (r == FR_OK) r = dir_register(&dj, AM_ARC, 0, 0, 0);
      if (r == FR_OK) mode |= FA_CREATE_ALWAYS | FA_MODIFIED;
    } else if (r == FR_OK) {
      if (dj.obj.attr & (AM_RDO | AM_DIR)) r = FR_DENIED;
      else if (mode & FA_CREATE_NEW) r = FR_EXIST;
      else if (mode & FA_CREATE_ALWAYS) truncate = true;
    }
  } else if (r == FR_OK) {
    if (dj.obj.attr & AM_DIR) r = FR_NO_FILE;
    else if ((mode & FA_WRITE) && (dj.obj.attr & AM_RDO)) r = FR_DENIED;
  }
  if (r != FR_OK) return r;
  if (!is_exfat(fs)) {
    r = move_window(fs, dj.sect);
    if (r != FR_OK) return r;
    fp->dir_sect = dj.sect;
    fp->dir_ofs = (WORD)(dj.dir - fs->win);
  }
  load_obj(&dj, &fp->obj);
  if (mode & FA_WRITE) {
    r = begin_write(fs);
    if (r != FR_OK) return r;
  }
  if (truncate) {
    FFOBJID old = fp->obj;
    if (is_exfat(fs)) {
      BYTE* d = fs->dirbuf;
      st16(d + XDIR_Attr, AM_ARC);
      st32(d + XDIR_CrtTime, FF_FIXED_TIME);
      st32(d + XDIR_ModTime, FF_FIXED_TIME);
      st32(d + XDIR_AccTime, FF_FIXED_TIME);
      d[XDIR_GenFlags] = 1;
      st64(d + XDIR_ValidSize, 0);
      st32(d + XDIR_FstClus, 0);
      st64(d + XDIR_FileSize, 0);
      r = store_xdir(&dj);
    } else {
      r = move_window(fs, fp->dir_sect);
      if (r == FR_OK) {
        BYTE* d = fs->win + fp->dir_ofs;
        d[DIR_Attr] = AM_ARC;
        st32(d + DIR_CrtTime, FF_FIXED_TIME);
        st32(d + DIR_ModTime, FF_FIXED_TIME);
        st_clust(fs, d, 0);
        st32(d + DIR_FileSize, 0);
        fs->wflag = 1;
      }
    }
    if (r == FR_OK) r = sync_window(fs); // the entry lets go of the chain before it is freed
    if (r == FR_OK && old.sclust != 0) {
      r = remove_chain(&old, old.sclust, 0);
      fs->last_clst = old.sclust - 1;
    }
    if (r != FR_OK) return r;
    fp->obj.sclust = 0;
    fp->obj.objsize = 0;
    fp->obj.stat = 0;
    mode |= FA_MODIFIED;
  }
  // A size beyond the volume or data without a valid first cluster: a broken entry.
  QWORD cap = (QWORD)(fs->n_fatent - 2) * clust_bytes(fs);
  if (fp->obj.objsize > cap ||
      (fp->obj.objsize && (fp->obj.sclust < 2 || fp->obj.sclust >= fs->n_fatent))) {
    return FR_INT_ERR;
  }
  fp->flag = mode;
  fp->err = 0;
  fp->fptr = 0;
  fp->clust = 0;
  fp->sect = 0;
  if ((mode & FA_OPEN_APPEND) == FA_OPEN_APPEND && fp->obj.objsize > 0) {
    r = f_lseek(fp, fp->obj.objsize);
    if (r != FR_OK) return r;
  }
  if (mode & FA_WRITE) fs->n_wfiles++;
  fp->lockid = take_open(file_key(&dj), (mode & ~FA_READ) != 0);
  return FR_OK;
}

} // namespace

// A file whose open failed is no valid object, whatever step failed: a close does nothing to it.
FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode) {
  if (!fp) return FR_INVALID_OBJECT;
  fp->obj.fs = 0;
  fp->lockid = 0;
  FRESULT r = open_file(fp, path, mode);
  if (r != FR_OK) fp->obj.fs = 0;
  return r;
}

FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br) {
  *br = 0;
  FATFS* fs;
  FRESULT r = validate(&fp->obj, &fs);
  if (r != FR_OK) return r;
  if (fp->err) return (FRESULT)fp->err;
  if (!(fp->flag & FA_READ)) return FR_DENIED;
  BYTE* rbuf = (BYTE*)buff;
  FSIZE_t remain = fp->obj.objsize - fp->fptr;
  if (fp->fptr > fp->obj.objsize) remain = 0;
  if (btr > remain) btr = (UINT)remain;
  while (btr > 0) {
    UINT rcnt;
    if (fp->fptr % FF_SS == 0) {
      UINT csect = (UINT)((fp->fptr / FF_SS) & (fs->csize - 1));
      if (csect == 0) {
        DWORD clst = fp->fptr == 0 ? fp->obj.sclust : next_clust(&fp->obj, fp->clust);
        if (clst == kDiskErr) { fp->err = FR_DISK_ERR; return FR_DISK_ERR; }
        if (clst < 2 || clst >= fs->n_fatent) { fp->err = FR_INT_ERR; return FR_INT_ERR; }
        fp->clust = clst;
      }
      LBA_t sect = clust2sect(fs, fp->clust) + csect;
      UINT cc = btr / FF_SS;
      if (cc > 0) {
        cc = file_run(fp, csect, cc, false);
        r = disk_rd(fs, rbuf, sect, cc);
        if (r != FR_OK) { fp->err = (BYTE)r; return r; }
        if ((fp->flag & FA_DIRTY) && fp->sect - sect < cc) {
          mcpy(rbuf + (fp->sect - sect) * FF_SS, fp->buf, FF_SS);
        }
        rcnt = cc * FF_SS;
        rbuf += rcnt;
        fp->fptr += rcnt;
        *br += rcnt;
        btr -= rcnt;
        continue;
      }
      if (fp->sect != sect) {
        if (fp->flag & FA_DIRTY) {
          r = disk_wr(fs, fp->buf, fp->sect, 1);
          if (r != FR_OK) { fp->err = (BYTE)r; return r; }
          fp->flag &= (BYTE)~FA_DIRTY;
        }
        r = disk_rd(fs, fp->buf, sect, 1);
        if (r != FR_OK) { fp->err = (BYTE)r; return r; }
      }
      fp->sect = sect;
    }
    rcnt = FF_SS - (UINT)(fp->fptr % FF_SS);
    if (rcnt > btr) rcnt = btr;
    mcpy(rbuf, fp->buf + fp->fptr % FF_SS, rcnt);
    rbuf += rcnt;
    fp->fptr += rcnt;
    *br += rcnt;
    btr -= rcnt;
  }
  return FR_OK;
}

FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw) {
  *bw = 0;
  FATFS* fs;
  FRESULT r = validate(&fp->obj, &fs);
  if (r != FR_OK) return r;
  if (fp->err) return (FRESULT)fp->err;
  if (!(fp->flag & FA_WRITE)) return FR_DENIED;
  const BYTE* wbuf = (const BYTE*)buff;
  if (!is_exfat(fs) && (DWORD)(fp->fptr + btw) < (DWORD)fp->fptr) {
    btw = (UINT)(0xFFFFFFFF - (DWORD)fp->fptr);
  }
  while (btw > 0) {
    UINT wcnt;
    if (fp->fptr % FF_SS == 0) {
      UINT csect = (UINT)((fp->fptr / FF_SS) & (fs->csize - 1));
      if (csect == 0) {
        DWORD clst;
        if (fp->fptr == 0) {
          clst = fp->obj.sclust;
          if (clst == 0) clst = create_chain(&fp->obj, 0);
        } else {
          clst = create_chain(&fp->obj, fp->clust);
        }
        if (clst == 0) break; // volume full
        if (clst == kDiskErr) { fp->err = FR_DISK_ERR; return FR_DISK_ERR; }
        if (clst == kIntErr || clst >= fs->n_fatent) { fp->err = FR_INT_ERR; return FR_INT_ERR; }
        fp->clust = clst;
        if (fp->obj.sclust == 0) fp->obj.sclust = clst;
      }
      if (fp->flag & FA_DIRTY) {
        r = disk_wr(fs, fp->buf, fp->sect, 1);
        if (r != FR_OK) { fp->err = (BYTE)r; return r; }
        fp->flag &= (BYTE)~FA_DIRTY;
      }
      LBA_t sect = clust2sect(fs, fp->clust) + csect;
      UINT cc = btw / FF_SS;
      if (cc > 0) {
        cc = file_run(fp, csect, cc, true);
        r = disk_wr(fs, wbuf, sect, cc);
        if (r != FR_OK) { fp->err = (BYTE)r; return r; }
        if (fp->sect - sect < cc) {
          mcpy(fp->buf, wbuf + (fp->sect - sect) * FF_SS, FF_SS);
          fp->flag &= (BYTE)~FA_DIRTY;
        }
        wcnt = cc * FF_SS;
        wbuf += wcnt;
        fp->fptr += wcnt;
        *bw += wcnt;
        btw -= wcnt;
        if (fp->fptr > fp->obj.objsize) fp->obj.objsize = fp->fptr;
        fp->flag |= FA_MODIFIED;
        continue;
      }
      if (fp->sect != sect && fp->fptr < fp->obj.objsize) {
        r = disk_rd(fs, fp->buf, sect, 1);
        if (r != FR_OK) { fp->err = (BYTE)r; return r; }
      } else if (fp->sect != sect) {
        // A sector past the end of the data: its slack is zeros, never what the buffer held.
        mset(fp->buf, 0, FF_SS);
      }
      fp->sect = sect;
    }
    wcnt = FF_SS - (UINT)(fp->fptr % FF_SS);
    if (wcnt > btw) wcnt = btw;
    mcpy(fp->buf + fp->fptr % FF_SS, wbuf, wcnt);
    fp->flag |= FA_DIRTY | FA_MODIFIED;
    wbuf += wcnt;
    fp->fptr += wcnt;
    *bw += wcnt;
    btw -= wcnt;
    if (fp->fptr > fp->obj.objsize) fp->obj.objsize = fp->fptr;
  }
  fp->flag |= FA_MODIFIED;
  return FR_OK;
}

namespace {

// Puts the file's first cluster, size and time into its entry (in the window).
FRESULT put_entry(FIL* fp) {
  FATFS* fs = fp->obj.fs;
  if (is_exfat(fs)) {
    DIR dj;
    FRESULT r = load_xdir_of(&fp->obj, &dj);
    if (r != FR_OK) return r;
    BYTE* d = fs->dirbuf;
    st16(d + XDIR_Attr, (WORD)(ld16(d + XDIR_Attr) | AM_ARC));
    st32(d + XDIR_ModTime, FF_FIXED_TIME);
    st32(d + XDIR_AccTime, FF_FIXED_TIME);
    d[XDIR_ModTime + 9] = 0; // 10 ms field
    d[XDIR_GenFlags] = (BYTE)(1 | (fp->obj.sclust && (fp->obj.stat & 3) == 2 ? 2 : 0));
    st32(d + XDIR_FstClus, fp->obj.sclust);
    st64(d + XDIR_FileSize, fp->obj.objsize);
    st64(d + XDIR_ValidSize, fp->obj.objsize);
    return store_xdir(&dj);
  }
  FRESULT r = move_window(fs, fp->dir_sect);
  if (r != FR_OK) return r;
  BYTE* d = fs->win + fp->dir_ofs;
  d[DIR_Attr] |= AM_ARC;
  st_clust(fs, d, fp->obj.sclust);
  st32(d + DIR_FileSize, (DWORD)fp->obj.objsize);
  st32(d + DIR_ModTime, FF_FIXED_TIME);
  st16(d + DIR_LstAccDate, (WORD)(FF_FIXED_TIME >> 16));
  fs->wflag = 1;
  return FR_OK;
}

} // namespace

FRESULT f_sync(FIL* fp) {
  FATFS* fs;
  FRESULT r = validate(&fp->obj, &fs);
  if (r != FR_OK) return r;
  if (!(fp->flag & FA_MODIFIED)) return FR_OK;
  if (fp->flag & FA_DIRTY) {
    r = disk_wr(fs, fp->buf, fp->sect, 1);
    if (r != FR_OK) return r;
    fp->flag &= (BYTE)~FA_DIRTY;
  }
  r = put_entry(fp);
  if (r != FR_OK) return r;
  fp->flag &= (BYTE)~FA_MODIFIED;
  return sync_fs(fs);
}

FRESULT f_close(FIL* fp) {
  FATFS* fs;
  FRESULT r = validate(&fp->obj, &fs);
  if (r != FR_OK) return r;
  bool writer = (fp->flag & FA_WRITE) && fs->n_wfiles > 0;
  if (writer) fs->n_wfiles--;
  r = f_sync(fp);
  // The last writer gone, a sync clears the volume's dirty flag (f_sync does when it syncs).
  if (r == FR_OK && writer && fs->n_wfiles == 0 && (fs->vflag & 1)) r = sync_fs(fs);
  // The lock goes even when the sync failed: a caller that gives the file up must not keep it
  // locked until the next mount.
  release_open(fp->lockid);
  fp->lockid = 0;
  if (r != FR_OK) {
    if (writer) fs->n_wfiles++;
    return r;
  }
  fp->obj.fs = 0;
  return FR_OK;
}

FRESULT f_lseek(FIL* fp, FSIZE_t ofs) {
  FATFS* fs;
  FRESULT r = validate(&fp->obj, &fs);
  if (r != FR_OK) return r;
  if (fp->err) return (FRESULT)fp->err;
  if (!is_exfat(fs) && ofs > 0xFFFFFFFF) ofs = 0xFFFFFFFF;
  if (ofs > fp->obj.objsize && !(fp->flag & FA_WRITE)) ofs = fp->obj.objsize;
  FSIZE_t ifptr = fp->fptr;
  fp->fptr = 0;
  LBA_t nsect = 0;
  if (ofs > 0) {
    DWORD bcs = clust_bytes(fs);
    DWORD clst;
    if (ifptr > 0 && (ofs - 1) / bcs >= (ifptr - 1) / bcs) {
      fp->fptr = (ifptr - 1) & ~(FSIZE_t)(bcs - 1);
      ofs -= fp->fptr;
      clst = fp->clust;
    } else {
      clst = fp->obj.sclust;
      if (clst == 0) {
        clst = create_chain(&fp->obj, 0);
        if (clst == kIntErr) { fp->err = FR_INT_ERR; return FR_INT_ERR; }
        if (clst == kDiskErr) { fp->err = FR_DISK_ERR; return FR_DISK_ERR; }
        fp->obj.sclust = clst;
      }
      fp->clust = clst;
    }
    if (clst != 0) {
      while (ofs > bcs) {
        ofs -= bcs;
        fp->fptr += bcs;
        if (fp->flag & FA_WRITE) {
          if (fp->fptr > fp->obj.objsize) {
            fp->obj.objsize = fp->fptr;
            fp->flag |= FA_MODIFIED;
          }
          clst = create_chain(&fp->obj, clst);
          if (clst == 0) { // volume full: stop at the end of the last cluster
            ofs = 0;
            clst = fp->clust;
            break;
          }
        } else {
          clst = next_clust(&fp->obj, clst);
        }
        if (clst == kDiskErr) { fp->err = FR_DISK_ERR; return FR_DISK_ERR; }
        if (clst < 2 || clst >= fs->n_fatent) { fp->err = FR_INT_ERR; return FR_INT_ERR; }
        fp->clust = clst;
      }
      fp->fptr += ofs;
      if (ofs % FF_SS) nsect = clust2sect(fs, clst) + (LBA_t)(ofs / FF_SS);
    }
  }
  if (fp->fptr > fp->obj.objsize) {
    fp->obj.objsize = fp->fptr;
    fp->flag |= FA_MODIFIED;
  }
  if (fp->fptr % FF_SS && nsect != fp->sect) {
    if (fp->flag & FA_DIRTY) {
      r = disk_wr(fs, fp->buf, fp->sect, 1);
      if (r != FR_OK) { fp->err = (BYTE)r; return r; }
      fp->flag &= (BYTE)~FA_DIRTY;
    }
    r = disk_rd(fs, fp->buf, nsect, 1);
    if (r != FR_OK) { fp->err = (BYTE)r; return r; }
    fp->sect = nsect;
  }
  return FR_OK;
}

FRESULT f_truncate(FIL* fp) {
  FATFS* fs;
  FRESULT r = validate(&fp->obj, &fs);
  if (r != FR_OK) return r;
  if (fp->err) return (FRESULT)fp->err;
  if (!(fp->flag & FA_WRITE)) return FR_DENIED;
  if (fp->fptr >= fp->obj.objsize) return FR_OK;
  // The buffered sector goes out while its cluster is still this file's. At a sector boundary it
  // need not be the sector of the position and may lie in the clusters about to be freed: forget
  // it, so that nothing is written there later.
  if (fp->flag & FA_DIRTY) {
    r = disk_wr(fs, fp->buf, fp->sect, 1);
    if (r != FR_OK) { fp->err = (BYTE)r; return r; }
    fp->flag &= (BYTE)~FA_DIRTY;
  }
  if (fp->fptr % FF_SS == 0) fp->sect = 0;
  FFOBJID old = fp->obj; // remove_chain measures a contiguous exFAT file by its old size
  DWORD first = 0, last = 0; // first cluster to free; last cluster kept (0: none)
  if (fp->fptr == 0) {
    first = fp->obj.sclust;
    fp->obj.sclust = 0;
    fp->obj.stat = 0;
  } else {
    DWORD ncl = next_clust(&fp->obj, fp->clust);
    if (ncl == kDiskErr) r = FR_DISK_ERR;
    else if (ncl < 2) r = FR_INT_ERR;
    else if (ncl < fs->n_fatent) first = ncl, last = fp->clust;
  }
  fp->obj.objsize = fp->fptr;
  fp->flag |= FA_MODIFIED;
  // The entry shrinks on the card before its clusters are freed: a cut in between leaks them.
  if (r == FR_OK) r = put_entry(fp);
  if (r == FR_OK) r = sync_window(fs);
  if (r == FR_OK && first) r = remove_chain(&old, first, last);
  if (r != FR_OK) {
    fp->err = (BYTE)r;
    return r;
  }
  return FR_OK;
}

FRESULT f_opendir(DIR* dp, const TCHAR* path) {
  if (!dp) return FR_INVALID_OBJECT;
  FATFS* fs;
  FRESULT r = mount_volume(&path, &fs, 0);
  if (r != FR_OK) {
    dp->obj.fs = 0;
    return r;
  }
  dp->obj.fs = fs;
  r = follow_path(dp, path, true);
  if (r == FR_OK && !(dp->fn[11] & NS_NONAME) && !(dp->obj.attr & AM_DIR)) r = FR_NO_PATH;
  dp->lockid = 0;
  if (r == FR_OK && !(dp->fn[11] & NS_NONAME)) {
    OpenKey key = directory_key(fs, dp->obj.sclust);
    r = check_open(key, false);
    if (r == FR_OK) dp->lockid = take_open(key, false);
  }
  if (r == FR_OK) {
    dp->obj.id = fs->id;
    r = dir_sdi(dp, 0);
  }
  if (r == FR_NO_FILE) r = FR_NO_PATH;
  if (r != FR_OK) {
    release_open(dp->lockid);
    dp->obj.fs = 0;
  }
  return r;
}

FRESULT f_closedir(DIR* dp) {
  FRESULT r = validate(&dp->obj, 0);
  if (r == FR_OK) {
    release_open(dp->lockid);
    dp->obj.fs = 0;
  }
  return r;
}

FRESULT f_readdir(DIR* dp, FILINFO* fno) {
  FRESULT r = validate(&dp->obj, 0);
  if (r != FR_OK) return r;
  if (!fno) return dir_sdi(dp, 0);
  r = dir_read(dp, 0);
  if (r == FR_NO_FILE) {
    fno->fname[0] = 0;
    fno->altname[0] = 0;
    fno->fsize = 0;
    fno->fattrib = 0;
    return FR_OK;
  }
  if (r != FR_OK) return r;
  get_fileinfo(dp, fno);
  r = dir_next(dp, 0);
  if (r == FR_NO_FILE) r = FR_OK;
  return r;
}

FRESULT f_stat(const TCHAR* path, FILINFO* fno) {
  FATFS* fs;
  FRESULT r = mount_volume(&path, &fs, 0);
  if (r != FR_OK) return r;
  DIR dj;
  dj.obj.fs = fs;
  r = follow_path(&dj, path);
  if (r != FR_OK) return r;
  if (dj.fn[11] & NS_NONAME) return FR_INVALID_NAME;
  if (fno) get_fileinfo(&dj, fno);
  return FR_OK;
}

FRESULT f_unlink(const TCHAR* path) {
  FATFS* fs;
  FRESULT r = mount_volume(&path, &fs, 1);
  if (r != FR_OK) return r;
  DIR dj;
  dj.obj.fs = fs;
  r = follow_path(&dj, path);
  if (r != FR_OK) return r;
  if (dj.fn[11] & NS_NONAME) return FR_INVALID_NAME;
  if (dj.obj.attr & AM_RDO) return FR_DENIED;
  FFOBJID obj;
  load_obj(&dj, &obj);
  if (open_object((obj.attr & AM_DIR) ? directory_key(fs, obj.sclust) : file_key(&dj))) return FR_LOCKED;
  if (!is_exfat(fs)) {
    r = move_window(fs, dj.sect);
    if (r != FR_OK) return r;
  }
  if (obj.attr & AM_DIR) {
    if (obj.sclust < 2 || obj.sclust >= fs->n_fatent) return FR_INT_ERR;
    if (is_root_obj(&obj)) return FR_DENIED;
    DIR sdj;
    sdj.obj = obj;
    sdj.obj.fs = fs;
    DWORD blk = dj.blk_ofs, dptr = dj.dptr;
    r = dir_sdi(&sdj, 0);
    if (r == FR_OK) r = dir_read(&sdj, 0);
    if (r == FR_OK) return FR_DENIED;
    if (r != FR_NO_FILE) return r;
    // dir_read used dirbuf/rdbuf: restore the position of the entry to remove.
    dj.blk_ofs = blk;
    dj.dptr = dptr;
  }
  r = begin_write(fs);
  if (r == FR_OK) r = dir_remove(&dj);
  if (r == FR_OK) r = sync_window(fs); // the entry is gone before its chain is freed
  if (r == FR_OK && obj.sclust != 0) r = remove_chain(&obj, obj.sclust, 0);
  if (r == FR_OK) r = sync_fs(fs);
  return r;
}

FRESULT f_mkdir(const TCHAR* path) {
  FATFS* fs;
  FRESULT r = mount_volume(&path, &fs, 1);
  if (r != FR_OK) return r;
  DIR dj;
  dj.obj.fs = fs;
  r = follow_path(&dj, path);
  if (r == FR_OK) return FR_EXIST;
  if (r != FR_NO_FILE) return r;
  r = begin_write(fs);
  if (r != FR_OK) return r;
  FFOBJID sobj;
  sobj.fs = fs;
  sobj.stat = 0;
  sobj.sclust = 0;
  sobj.objsize = 0;
  DWORD dcl = create_chain(&sobj, 0);
  if (dcl == 0) return FR_DENIED;
  if (dcl == kIntErr) return FR_INT_ERR;
  if (dcl == kDiskErr) return FR_DISK_ERR;
  r = dir_clear(fs, dcl);
  if (r == FR_OK && !is_exfat(fs)) {
    BYTE* d = fs->win;
    mset(d, ' ', 11);
    d[0] = '.';
    d[DIR_Attr] = AM_DIR;
    st32(d + DIR_CrtTime, FF_FIXED_TIME);
    st16(d + DIR_LstAccDate, (WORD)(FF_FIXED_TIME >> 16));
    st32(d + DIR_ModTime, FF_FIXED_TIME);
    st_clust(fs, d, dcl);
    mcpy(d + 32, d, 32);
    d[33] = '.';
    DWORD pcl = dj.obj.sclust;
    if (fs->fs_type == FS_FAT32 && pcl == fs->dirbase) pcl = 0;
    st_clust(fs, d + 32, pcl);
    fs->wflag = 1;
  }
  if (r == FR_OK) {
    r = dir_register(&dj, AM_DIR, dcl, is_exfat(fs) ? clust_bytes(fs) : 0, sobj.stat);
  }
  if (r != FR_OK) {
    sobj.objsize = clust_bytes(fs);
    remove_chain(&sobj, dcl, 0);
    sync_fs(fs);
    return r;
  }
  return sync_fs(fs);
}

FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs) {
  FATFS* fs;
  FRESULT r = mount_volume(&path, &fs, 0);
  if (r != FR_OK) return r;
  if (fatfs) *fatfs = fs;
  if (fs->free_clst > fs->n_fatent - 2) {
    DWORD n = 0;
    if (is_exfat(fs)) {
      DWORD total = fs->n_fatent - 2;
      for (DWORD i = 0; i < total;) {
        UINT slot;
        const BYTE* w = fat_sector(fs, fs->bitbase + i / (FF_SS * 8), &slot);
        if (!w) return FR_DISK_ERR;
        const BYTE* b = w + i / 8 % FF_SS;
        if (i % 8 == 0 && total - i >= 8) {
          n += 8 - (DWORD)__builtin_popcount(*b);
          i += 8;
        } else {
          if (!((*b >> (i % 8)) & 1)) n++;
          i++;
        }
      }
    } else if (fs->fs_type == FS_FAT12) {
      for (DWORD c = 2; c < fs->n_fatent; c++) {
        DWORD v = get_fat(fs, c);
        if (v == kDiskErr) return FR_DISK_ERR;
        if (v == 0) n++;
      }
    } else {
      UINT esz = fs->fs_type == FS_FAT16 ? 2 : 4;
      for (DWORD c = 2; c < fs->n_fatent; c++) {
        DWORD byte_ofs = c * esz;
        UINT slot;
        const BYTE* w = fat_sector(fs, fs->fatbase + byte_ofs / FF_SS, &slot);
        if (!w) return FR_DISK_ERR;
        const BYTE* p = w + byte_ofs % FF_SS;
        DWORD v = esz == 2 ? ld16(p) : (ld32(p) & 0x0FFFFFFF);
        if (v == 0) n++;
      }
    }
    fs->free_clst = n;
    fs->fsi_flag |= 1;
  }
  if (nclst) *nclst = fs->free_clst;
  return FR_OK;
}

FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* vsn) {
  FATFS* fs;
  FRESULT r = mount_volume(&path, &fs, 0);
  if (r != FR_OK) return r;
  if (label) {
    DIR dj;
    dj.obj.fs = fs;
    set_root(&dj);
    r = dir_sdi(&dj, 0);
    if (r == FR_OK) r = dir_read(&dj, 1);
    label[0] = 0;
    if (r == FR_OK) {
      r = move_window(fs, dj.sect);
      if (r != FR_OK) return r;
      UINT n = 0;
      if (is_exfat(fs)) {
        UINT cnt = dj.dir[1] > 11 ? 11 : dj.dir[1];
        for (UINT i = 0; i < cnt; i++) {
          BYTE c = uni2oem(ld16(dj.dir + 2 + i * 2));
          label[n++] = (TCHAR)(c ? c : '?');
        }
      } else {
        for (UINT i = 0; i < 11; i++) label[n++] = (TCHAR)dj.dir[i];
        if (n && (BYTE)label[0] == 0x05) label[0] = (TCHAR)0xE5;
        while (n > 0 && label[n - 1] == ' ') n--;
      }
      label[n] = 0;
    } else if (r == FR_NO_FILE) {
      r = FR_OK;
    }
    if (r != FR_OK) return r;
  }
  if (vsn) {
    r = move_window(fs, fs->volbase);
    if (r != FR_OK) return r;
    UINT o = is_exfat(fs) ? 100 : fs->fs_type == FS_FAT32 ? 67 : 39;
    *vsn = ld32(fs->win + o);
  }
  return FR_OK;
}

FRESULT f_setlabel(const TCHAR* label) {
  FATFS* fs;
  FRESULT r = mount_volume(&label, &fs, 1);
  if (r == FR_OK) r = begin_write(fs);
  if (r != FR_OK) return r;
  WCHAR xl[11];
  BYTE sl[11];
  UINT n = 0;
  mset(sl, ' ', 11);
  for (const BYTE* p = (const BYTE*)label; *p; p++) {
    BYTE c = *p;
    if (n >= 11) return FR_INVALID_NAME;
    if (is_exfat(fs)) {
      if (c < ' ' || c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' ||
          c == '?' || c == '\\' || c == '|' || c == 0x7F) {
        return FR_INVALID_NAME;
      }
      xl[n++] = oem2uni(c);
    } else {
      if (c < ' ' || c == '"' || c == '*' || c == '+' || c == ',' || c == '.' || c == '/' ||
          c == ':' || c == ';' || c == '<' || c == '=' || c == '>' || c == '?' || c == '[' ||
          c == '\\' || c == ']' || c == '|' || c == 0x7F) {
        return FR_INVALID_NAME;
      }
      if (c >= 0x80) {
        BYTE u = uni2oem(wtoupper(oem2uni(c)));
        if (u) c = u;
      } else if (c >= 'a' && c <= 'z') {
        c = (BYTE)(c - 0x20);
      }
      sl[n++] = c;
    }
  }
  if (!is_exfat(fs)) {
    while (n > 0 && sl[n - 1] == ' ') n--;
    if (sl[0] == 0xE5) sl[0] = 0x05;
  }
  DIR dj;
  dj.obj.fs = fs;
  set_root(&dj);
  r = dir_sdi(&dj, 0);
  if (r == FR_OK) r = dir_read(&dj, 1);
  if (r == FR_OK) {
    r = move_window(fs, dj.sect);
    if (r != FR_OK) return r;
    if (n == 0) {
      dj.dir[0] = is_exfat(fs) ? 0x03 : 0xE5;
    } else if (is_exfat(fs)) {
      dj.dir[1] = (BYTE)n;
      for (UINT i = 0; i < 11; i++) st16(dj.dir + 2 + i * 2, i < n ? xl[i] : 0);
    } else {
      mcpy(dj.dir, sl, 11);
      st32(dj.dir + DIR_ModTime, FF_FIXED_TIME);
    }
    fs->wflag = 1;
  } else if (r == FR_NO_FILE) {
    r = FR_OK;
    if (n > 0) {
      set_root(&dj);
      r = dir_alloc(&dj, 1);
      if (r == FR_OK) r = move_window(fs, dj.sect);
      if (r == FR_OK) {
        BYTE* d = dj.dir;
        mset(d, 0, 32);
        if (is_exfat(fs)) {
          d[0] = 0x83;
          d[1] = (BYTE)n;
          for (UINT i = 0; i < n; i++) st16(d + 2 + i * 2, xl[i]);
        } else {
          mcpy(d, sl, 11);
          d[DIR_Attr] = AM_VOL;
          st32(d + DIR_ModTime, FF_FIXED_TIME);
        }
        fs->wflag = 1;
      }
    }
  }
  if (r != FR_OK) return r;
  if (!is_exfat(fs)) {
    // Keep the boot sector's copy of the label in step (and the FAT32 backup boot sector).
    const BYTE* txt = n ? sl : (const BYTE*)"NO NAME    ";
    UINT o = fs->fs_type == FS_FAT32 ? 71 : 43;
    r = move_window(fs, fs->volbase);
    if (r != FR_OK) return r;
    WORD bk = fs->fs_type == FS_FAT32 ? ld16(fs->win + 50) : 0;
    if (fs->win[o - 5] == 0x29) { // extended boot signature: the label field exists
      mcpy(fs->win + o, txt, 11);
      if (n) {
        for (UINT i = n; i < 11; i++) fs->win[o + i] = ' ';
      }
      fs->wflag = 1;
      if (bk > 0 && bk < 32 && fs->fs_type == FS_FAT32) {
        r = move_window(fs, fs->volbase + bk);
        if (r != FR_OK) return r;
        if (ld16(fs->win + 510) == 0xAA55 && fs->win[o - 5] == 0x29) {
          mcpy(fs->win + o, txt, 11);
          if (n) {
            for (UINT i = n; i < 11; i++) fs->win[o + i] = ' ';
          }
          fs->wflag = 1;
        }
      }
    }
  }
  return sync_fs(fs);
}

// ---- Repair after an unclean stop ----

namespace {

// One folder on the way down the tree: where it is and where its walk goes on.
struct RepairFrame {
  DWORD sclust;
  DWORD size;
  DWORD dptr;
  BYTE stat;
};

// One pass marks the clusters [lo, hi) that files and folders own, in map.
struct RepairPass {
  FATFS* fs;
  RepairFrame* stack;
  BYTE* map;
  DWORD lo, hi;
  bool first; // the first pass also mends entries and chains
  FATREPAIR* report;
};

void repair_mark(RepairPass& p, DWORD c, DWORD n) {
  DWORD a = c > p.lo ? c : p.lo;
  DWORD b = (QWORD)c + n < p.hi ? c + n : p.hi;
  for (DWORD i = a; i < b; i++) p.map[(i - p.lo) / 8] |= (BYTE)(1u << ((i - p.lo) % 8));
}

// Marks the first `need` clusters of a chain (a contiguous exFAT object: its run). A chain that
// goes on past them is cut there: its tail is lost and freed with the other lost clusters.
FRESULT repair_mark_chain(RepairPass& p, DWORD c, BYTE stat, DWORD need) {
  FATFS* fs = p.fs;
  if (c < 2 || c >= fs->n_fatent) return FR_OK;
  if (need == 0) need = 1;
  if (is_exfat(fs) && (stat & 3) == 2) {
    repair_mark(p, c, need < fs->n_fatent - c ? need : fs->n_fatent - c);
    return FR_OK;
  }
  for (DWORD k = 1;; k++) {
    repair_mark(p, c, 1);
    DWORD nx = get_fat(fs, c);
    if (nx == kDiskErr) return FR_DISK_ERR;
    if (k >= need) {
      if (nx != kEoc && p.first) {
        FRESULT r = put_fat(fs, c, kEoc);
        if (r != FR_OK) return r;
        p.report->tails_cut++;
      }
      return FR_OK;
    }
    if (nx < 2 || nx >= fs->n_fatent) return FR_OK; // the end, or broken: nothing to guess
    if (k > fs->n_fatent) return FR_INT_ERR;
    c = nx;
  }
}

// Marks the entries [from, to) of the folder dp walks deleted, then puts dp back at back.
FRESULT repair_drop(DIR* dp, DWORD from, DWORD to, DWORD back) {
  FATFS* fs = dp->obj.fs;
  FRESULT r = dir_sdi(dp, from);
  while (r == FR_OK && dp->dptr < to) {
    r = move_window(fs, dp->sect);
    if (r != FR_OK) return r;
    dp->dir[0] = 0xE5;
    fs->wflag = 1;
    r = dir_next(dp, 0);
  }
  if (r != FR_OK && r != FR_NO_FILE) return r;
  r = dir_sdi(dp, back);
  if (r == FR_OK) r = move_window(fs, dp->sect);
  return r;
}

// exFAT: marks the entry at d's position not in use.
FRESULT repair_drop_xentry(DIR* d, FATREPAIR* report) {
  FRESULT r = move_window(d->obj.fs, d->sect);
  if (r != FR_OK) return r;
  d->dir[0] &= 0x7F;
  d->obj.fs->wflag = 1;
  report->orphan_names++;
  return FR_OK;
}

// Walks the whole tree and marks what it owns. A folder that cannot be walked stops the pass:
// its clusters would otherwise look lost.
FRESULT repair_walk(RepairPass& p) {
  FATFS* fs = p.fs;
  DIR d;
  d.obj.fs = fs;
  set_root(&d);
  FRESULT r;
  if (fs->fs_type >= FS_FAT32) {
    r = repair_mark_chain(p, fs->dirbase, 0, 0xFFFFFFFF);
    if (r != FR_OK) return r;
  }
  UINT depth = 0;
  p.stack[0] = {d.obj.sclust, 0, 0, 0};
  for (;;) {
    RepairFrame& f = p.stack[depth];
    d.obj.sclust = f.sclust;
    d.obj.objsize = f.size;
    d.obj.stat = f.stat;
    d.obj.attr = AM_DIR;
    d.obj.id = fs->id;
    r = dir_sdi(&d, f.dptr);
    if (r == FR_INT_ERR && f.dptr != 0) r = FR_NO_FILE; // the folder ended with its last entry
    bool down = false;
    DWORD lfn_at = 0xFFFFFFFF, end = 0; // FAT: first entry of a long name not yet closed
    BYTE ord = 0, sum = 0;
    while (r == FR_OK) {
      r = move_window(fs, d.sect);
      if (r != FR_OK) break;
      const BYTE* e = d.dir;
      BYTE c = e[0];
      if (c == 0) {
        end = d.dptr;
        r = FR_NO_FILE;
        break;
      }
      DWORD sclust = 0, need = 0;
      BYTE stat = 0;
      bool found = false, dir = false;
      DWORD drop_from = 0xFFFFFFFF, drop_to = 0;
      if (is_exfat(fs)) {
        if (c == 0x81 || c == 0x82) { // allocation bitmap, up-case table: contiguous runs
          r = repair_mark_chain(p, ld32(e + 20), 2, clusters_of(fs, ld64(e + 24)));
        } else if (c == 0x85) {
          DWORD start = d.dptr;
          r = dir_read(&d, 0);
          if (r == FR_NO_FILE || (r == FR_OK && d.blk_ofs != start)) {
            // A set that a cut left half written (it spans two sectors): its file entry goes, and
            // the walk takes the entries after it one by one (strays, dropped below).
            r = dir_sdi(&d, start);
            if (r == FR_OK && p.first) r = repair_drop_xentry(&d, p.report);
          } else if (r == FR_OK) {
            const BYTE* x = fs->dirbuf;
            found = true;
            dir = (ld16(x + XDIR_Attr) & AM_DIR) != 0;
            sclust = ld32(x + XDIR_FstClus);
            stat = (x[XDIR_GenFlags] & 2) ? 2 : 0;
            QWORD size = ld64(x + XDIR_FileSize);
            need = clusters_of(fs, size);
            if (dir && (size == 0 || size >= kMaxDirExfat)) return FR_INT_ERR;
          }
        } else if ((c & 0xC0) == 0xC0 && p.first) {
          r = repair_drop_xentry(&d, p.report); // a secondary entry outside any set
        }
      } else {
        BYTE a = e[DIR_Attr] & AM_MASK;
        if (c == 0xE5) {
          if (lfn_at != 0xFFFFFFFF) drop_from = lfn_at, drop_to = d.dptr;
          lfn_at = 0xFFFFFFFF;
        } else if (a == AM_LFN) {
          if (c & 0x40) {
            if (lfn_at != 0xFFFFFFFF) drop_from = lfn_at, drop_to = d.dptr;
            lfn_at = d.dptr;
            ord = (BYTE)((c & 0x3F) - 1);
            sum = e[13];
          } else if (lfn_at != 0xFFFFFFFF && c == ord && ord > 0 && e[13] == sum) {
            ord--;
          } else {
            drop_from = lfn_at != 0xFFFFFFFF ? lfn_at : d.dptr;
            drop_to = d.dptr + 32;
            lfn_at = 0xFFFFFFFF;
          }
        } else {
          if (lfn_at != 0xFFFFFFFF && !(ord == 0 && sum == sfn_sum(e) && !(a & AM_VOL))) {
            drop_from = lfn_at, drop_to = d.dptr;
          }
          lfn_at = 0xFFFFFFFF;
          if (c != '.' && !(a & AM_VOL)) {
            found = true;
            dir = (a & AM_DIR) != 0;
            sclust = ld_clust(fs, e);
            need = dir ? 0xFFFFFFFF : clusters_of(fs, ld32(e + DIR_FileSize));
            if (dir && sclust == 0) return FR_INT_ERR; // a folder that is the root
          }
        }
      }
      if (r != FR_OK) break;
      if (drop_from != 0xFFFFFFFF && p.first) {
        r = repair_drop(&d, drop_from, drop_to, d.dptr);
        if (r != FR_OK) break;
        p.report->orphan_names++;
      }
      if (found) {
        if (!dir) {
          r = repair_mark_chain(p, sclust, stat, need);
          if (r != FR_OK) break;
        } else {
          r = repair_mark_chain(p, sclust, stat, need);
          if (r != FR_OK) break;
          for (UINT i = 0; i <= depth; i++) {
            if (p.stack[i].sclust == sclust) return FR_INT_ERR; // its own ancestor
          }
          if (depth + 1 >= kMaxDepth) return FR_INT_ERR;
          f.dptr = d.dptr + 32;
          p.stack[depth + 1] = {sclust, is_exfat(fs) ? need * clust_bytes(fs) : 0, 0, stat};
          down = true;
          break;
        }
      }
      r = dir_next(&d, 0);
      if (r == FR_NO_FILE) end = d.dptr + 32;
    }
    if (down) {
      depth++;
      continue;
    }
    if (r != FR_NO_FILE) return r;
    if (lfn_at != 0xFFFFFFFF && p.first) {
      r = repair_drop(&d, lfn_at, end, lfn_at);
      if (r != FR_OK && r != FR_INT_ERR) return r;
      p.report->orphan_names++;
    }
    if (depth == 0) return FR_OK;
    depth--;
  }
}

// Frees the clusters of [lo, hi) marked in use that the pass did not find owned.
FRESULT repair_free_lost(RepairPass& p) {
  FATFS* fs = p.fs;
  for (DWORD c = p.lo; c < p.hi; c++) {
    if (p.map[(c - p.lo) / 8] & (1u << ((c - p.lo) % 8))) continue;
    FRESULT r = FR_OK;
    if (is_exfat(fs)) {
      DWORD b = get_bit(fs, c);
      if (b == kDiskErr) return FR_DISK_ERR;
      if (b == 1) r = put_bits(fs, c, 1, 0);
      else continue;
    } else {
      DWORD v = get_fat(fs, c);
      if (v == kDiskErr) return FR_DISK_ERR;
      if (v == 0 || v == kIntErr) continue; // free, or marked bad: left as it is
      r = put_fat(fs, c, 0);
    }
    if (r != FR_OK) return r;
    p.report->lost_clusters++;
  }
  return FR_OK;
}

// Brings the second FAT in step with the first, sector by sector. buf: one sector.
FRESULT repair_mirror(FATFS* fs, BYTE* buf, FATREPAIR* report) {
  if (fs->n_fats != 2 || is_exfat(fs)) return FR_OK;
  FRESULT r = sync_fatwin(fs);
  for (DWORD s = 0; r == FR_OK && s < fs->fsize; s++) {
    UINT slot;
    const BYTE* w = fat_sector(fs, fs->fatbase + s, &slot);
    if (!w) return FR_DISK_ERR;
    r = disk_rd(fs, buf, fs->fatbase + fs->fsize + s, 1);
    if (r == FR_OK && mcmp(w, buf, FF_SS) != 0) {
      r = disk_wr(fs, w, fs->fatbase + fs->fsize + s, 1);
      report->fat_sectors++;
    }
  }
  return r;
}

} // namespace

FRESULT f_repair(const TCHAR* path, BYTE opt, void* work, UINT len, FATREPAIR* report) {
  FATREPAIR none;
  if (!report) report = &none;
  mset(report, 0, sizeof *report);
  const TCHAR* vpath = path;
  FATFS* fs;
  FRESULT r = mount_volume(&path, &fs, 0);
  if (r != FR_OK) return r;
  if (!(fs->vflag & 2) && opt == 0) return FR_OK;
  if (fs->n_wfiles) return FR_LOCKED;
  constexpr UINT stack_bytes = kMaxDepth * sizeof(RepairFrame);
  if (!work || len < stack_bytes + FF_SS) return FR_INVALID_PARAMETER;
  r = mount_volume(&vpath, &fs, 1);
  if (r == FR_OK) r = begin_write(fs);
  if (r != FR_OK) return r;
  report->ran = 1;
  report->free_before = fs->free_clst;
  RepairPass p;
  p.fs = fs;
  p.stack = (RepairFrame*)work;
  p.map = (BYTE*)work + stack_bytes;
  p.report = report;
  DWORD per = (DWORD)(len - stack_bytes) * 8;
  for (DWORD lo = 2; lo < fs->n_fatent; lo = p.hi) {
    p.lo = lo;
    p.hi = fs->n_fatent - lo > per ? lo + per : fs->n_fatent;
    p.first = lo == 2;
    mset(p.map, 0, (p.hi - p.lo + 7) / 8);
    r = repair_walk(p);
    if (r == FR_OK) r = repair_free_lost(p);
    if (r != FR_OK) return r;
  }
  r = sync_window(fs);
  if (r == FR_OK) r = repair_mirror(fs, p.map, report);
  if (r != FR_OK) return r;
  fs->free_clst = 0xFFFFFFFF;
  r = f_getfree(vpath, &report->free_after, 0);
  if (r != FR_OK) return r;
  fs->vflag &= (BYTE)~2;
  return sync_fs(fs);
}
