// FAT module: creating file systems (f_mkfs) and partition tables (f_fdisk).
#include "platform/fat/fat_internal.h"

using namespace ffi;

namespace {

// Writes confined to one volume's extent.
struct Area {
  BYTE pdrv;
  LBA_t base;
  LBA_t size;
  BYTE* buf;   // work area
  UINT nsect;  // its size in sectors
};

// The end is computed in 64 bits so that a large rel cannot wrap past the check. A write beyond
// the extent gives FR_INT_ERR before the disk is touched.
FRESULT area_write(const Area& a, const BYTE* b, LBA_t rel, UINT n) {
  if ((QWORD)rel + n > a.size) return FR_INT_ERR;
  return disk_write(a.pdrv, b, a.base + rel, n) == RES_OK ? FR_OK : FR_DISK_ERR;
}

// Overwrites the whole work area, so callers build their sectors after this call. nsect must be at
// least 1 or the loop would not advance; f_mkfs ensures it by refusing a work area under 512
// bytes.
FRESULT area_zero(const Area& a, LBA_t rel, DWORD n) {
  mset(a.buf, 0, a.nsect * FF_SS);
  while (n) {
    UINT c = n < a.nsect ? n : a.nsect;
    FRESULT r = area_write(a, a.buf, rel, c);
    if (r != FR_OK) return r;
    rel += c;
    n -= c;
  }
  return FR_OK;
}

// The same start and size give the same serial again. The product wraps modulo 2^32.
DWORD volume_serial(LBA_t b_vol, LBA_t sz_vol) {
  // Deterministic: the module has no clock and no entropy.
  return FF_FIXED_TIME ^ (b_vol * 2654435761u) ^ sz_vol;
}

void boot_code(BYTE* p) {
  p[0] = 0xF4; // hlt
  p[1] = 0xEB; // jmp $-1
  p[2] = 0xFD;
}

// State for the two runs of upcase_table: the first fills sum and bytes, the second uses area,
// rel, fill and res to put the words on the card.
struct UpcaseSink {
  DWORD sum;
  UINT bytes;
  const Area* area;
  LBA_t rel; // next sector to write (writing pass only)
  UINT fill;
  FRESULT res;
};

void upcase_sum(WORD w, void* ctx) {
  UpcaseSink* s = (UpcaseSink*)ctx;
  BYTE b[2] = {(BYTE)w, (BYTE)(w >> 8)};
  // Rotate right by one bit, then add the byte, low byte of each word first as it lies on the
  // card. The boot region checksum uses the same step.
  for (BYTE v : b) s->sum = ((s->sum & 1) ? 0x80000000u : 0) + (s->sum >> 1) + v;
  s->bytes += 2;
}

// Collects words in the shared work area and writes each full sector. The callback cannot stop the
// generator, so after an error res keeps the first failure and later sectors are skipped. A partly
// filled last sector is left to the caller.
void upcase_put(WORD w, void* ctx) {
  UpcaseSink* s = (UpcaseSink*)ctx;
  st16(s->area->buf + s->fill, w);
  s->fill += 2;
  if (s->fill == FF_SS) {
    if (s->res == FR_OK) s->res = area_write(*s->area, s->area->buf, s->rel, 1);
    s->rel++;
    s->fill = 0;
  }
}

// Lays out boot regions, FAT at sector 32, then the cluster heap holding bitmap, up-case table and
// root in consecutive clusters from 2. The boot regions are written last, once everything they
// point to is in place. au is in sectors, a power of two or 0.
FRESULT mkfs_exfat(const Area& a, DWORD au) {
  LBA_t sz_vol = a.size;
  if (sz_vol < 0x1000) return FR_MKFS_ABORTED;
  // Automatic clusters are 4 KiB below 256 MiB, 32 KiB below 32 GiB and 128 KiB from there on.
  if (au == 0) au = sz_vol < 0x80000 ? 8 : sz_vol < 0x4000000 ? 64 : 256;
  if (au > 0x8000) return FR_INVALID_PARAMETER;
  const DWORD fat_off = 32;
  // The estimate ignores the space the FAT itself takes, so the FAT comes out slightly large
  // rather than short. With 1048576 sectors and au 64: n_est 16384, fat_len 129, heap 161 rounded
  // up to 192, n_clst 16381.
  DWORD n_est = sz_vol / au;
  DWORD fat_len = (DWORD)(((QWORD)n_est + 2) * 4 + FF_SS - 1) / FF_SS;
  DWORD heap = (fat_off + fat_len + au - 1) / au * au;
  if (heap >= sz_vol) return FR_MKFS_ABORTED;
  DWORD n_clst = (sz_vol - heap) / au;
  if (n_clst < 16 || n_clst > 0x7FFFFFFD) return FR_MKFS_ABORTED;
  DWORD cbytes = au * FF_SS;
  DWORD bm_bytes = (n_clst + 7) / 8;
  DWORD bm_cl = (bm_bytes + cbytes - 1) / cbytes;
  UpcaseSink us = {0, 0, &a, 0, 0, FR_OK};
  // The table is generated once just for its length and checksum, because the positions of the
  // root and the FAT chains depend on its size.
  upcase_table(upcase_sum, &us);
  DWORD up_bytes = us.bytes, up_sum = us.sum;
  DWORD up_cl = (up_bytes + cbytes - 1) / cbytes;
  DWORD up_start = 2 + bm_cl, root = up_start + up_cl;
  DWORD used = bm_cl + up_cl + 1;
  if (used >= n_clst) return FR_MKFS_ABORTED;
  FRESULT r;
  BYTE* b = a.buf;

  // FAT: media entries and the chains of the bitmap, the up-case table and the root.
  r = area_zero(a, fat_off, fat_len);
  if (r != FR_OK) return r;
  // One past the last FAT entry in use: the two reserved entries plus the used clusters. Each
  // chain runs through neighbouring clusters, so an entry holds e + 1 except at the last cluster
  // of the bitmap, of the table and of the root.
  DWORD last_entry = 2 + used;
  for (DWORD s = 0; s * 128 < last_entry; s++) {
    mset(b, 0, FF_SS);
    for (DWORD k = 0; k < 128; k++) {
      DWORD e = s * 128 + k, v;
      if (e == 0) v = 0xFFFFFFF8;
      else if (e == 1) v = 0xFFFFFFFF;
      else if (e >= last_entry) break;
      else if (e == up_start - 1 || e == root - 1 || e == root) v = 0xFFFFFFFF;
      else v = e + 1;
      st32(b + k * 4, v);
    }
    r = area_write(a, b, fat_off + s, 1);
    if (r != FR_OK) return r;
  }

  // Allocation bitmap.
  LBA_t heap_rel = heap;
  // Every sector of the bitmap's clusters is written, including those without a set bit, since the
  // heap was not cleared beforehand. Bit 0 stands for cluster 2; with used = 3 the first byte
  // becomes 0x07.
  for (DWORD s = 0; s < bm_cl * au; s++) {
    mset(b, 0, FF_SS);
    for (DWORD k = 0; k < FF_SS * 8; k++) {
      DWORD bit = s * FF_SS * 8 + k;
      if (bit >= used) break;
      b[k / 8] |= (BYTE)(1u << (k % 8));
    }
    r = area_write(a, b, heap_rel + s, 1);
    if (r != FR_OK) return r;
  }

  // Up-case table.
  UpcaseSink wsink = {0, 0, &a, heap_rel + (LBA_t)(up_start - 2) * au, 0, FR_OK};
  mset(b, 0, FF_SS);
  upcase_table(upcase_put, &wsink);
  if (wsink.fill) {
    // The rest of the buffer still holds words of the sector written before.
    mset(b + wsink.fill, 0, FF_SS - wsink.fill);
    if (wsink.res == FR_OK) wsink.res = area_write(a, b, wsink.rel, 1);
  }
  if (wsink.res != FR_OK) return wsink.res;

  // Root directory: bitmap and up-case entries.
  LBA_t root_rel = heap_rel + (LBA_t)(root - 2) * au;
  // Zeroing the cluster also ends the directory, as a zero type byte marks the end of its entries.
  r = area_zero(a, root_rel, au);
  if (r != FR_OK) return r;
  mset(b, 0, FF_SS);
  b[0] = 0x81;
  st32(b + 20, 2);
  st64(b + 24, bm_bytes);
  b[32] = 0x82;
  st32(b + 32 + 4, up_sum);
  st32(b + 32 + 20, up_start);
  st64(b + 32 + 24, up_bytes);
  r = area_write(a, b, root_rel, 1);
  if (r != FR_OK) return r;

  // Boot regions (main and backup), with their checksum sector.
  r = area_zero(a, 24, fat_off - 24);
  if (r != FR_OK) return r;
  // Runs over sectors 0 to 10 and is complete when sector 11 is filled with repeated copies of it,
  // so the sectors must be built in ascending order. Each one goes to both the main region and the
  // backup 12 sectors on.
  DWORD sum = 0;
  for (UINT s = 0; s < 12; s++) {
    mset(b, 0, FF_SS);
    if (s == 0) {
      b[0] = 0xEB;
      b[1] = 0x76;
      b[2] = 0x90;
      mcpy(b + 3, "EXFAT   ", 8);
      st64(b + 64, a.base);
      st64(b + 72, sz_vol);
      st32(b + 80, fat_off);
      st32(b + 84, fat_len);
      st32(b + 88, heap);
      st32(b + 92, n_clst);
      st32(b + 96, root);
      st32(b + 100, volume_serial(a.base, sz_vol));
      st16(b + 104, 0x0100);
      // Becomes the base-2 logarithm of au, for example 6 for 64 sectors; exact because au is a
      // power of two.
      BYTE shift = 0;
      while ((1u << shift) < au) shift++;
      b[108] = 9;
      b[109] = shift;
      b[110] = 1;
      b[111] = 0x80;
      b[112] = (BYTE)((QWORD)used * 100 / n_clst);
      boot_code(b + 120);
      st16(b + 510, 0xAA55);
    } else if (s <= 8) {
      st16(b + 510, 0xAA55);
    } else if (s == 11) {
      for (UINT k = 0; k < FF_SS; k += 4) st32(b + k, sum);
    }
    if (s < 11) {
      for (UINT k = 0; k < FF_SS; k++) {
        // Volume flags and percentage in use change while the volume is in use, so exFAT leaves
        // these bytes out of the checksum.
        if (s == 0 && (k == 106 || k == 107 || k == 112)) continue;
        sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + b[k];
      }
    }
    r = area_write(a, b, s, 1);
    if (r == FR_OK) r = area_write(a, b, 12 + s, 1);
    if (r != FR_OK) return r;
  }
  return FR_OK;
}

// Searches for a type and cluster size whose cluster count suits the type, then writes the volume.
// au_req is in sectors, 0 for automatic; a size that was asked for is kept, and only the type may
// then change.
FRESULT mkfs_fat(const Area& a, BYTE opt, DWORD au_req, BYTE* fmt_out) {
  LBA_t sz_vol = a.size;
  if (sz_vol < 128) return FR_MKFS_ABORTED;
  bool fat32 = (opt & FM_FAT32) && (!(opt & FM_FAT) || sz_vol >= 0x100000);
  DWORD au = au_req;
  DWORD rsv, nroot, fsz = 0, n_clst = 0;
  BYTE fmt = 0;
  const BYTE nfats = 2;
  // Each pass tries one combination. The bound matters when both types are allowed with a fixed
  // cluster size: about 65520 clusters are too many for FAT16 here and too few for FAT32, so the
  // passes would alternate for ever. Running out leaves fmt 0.
  for (int guard = 0; guard < 64; guard++) {
    if (fat32) {
      if (au == 0) {
        au = sz_vol <= 532480 ? 1 : sz_vol <= 16777216 ? 8 : sz_vol <= 33554432 ? 16 : sz_vol <= 67108864 ? 32 : 64;
      }
      rsv = 32;
      nroot = 0;
    } else {
      // Starts at one sector and doubles while there are too many clusters. For 131072 sectors, au
      // 1 gives 130015 clusters, above 65508; au 2 gives 65263 and is taken as FAT16.
      if (au == 0) au = 1;
      rsv = 1;
      nroot = 512;
    }
    DWORD rootsect = nroot * 32 / FF_SS;
    if (rsv + rootsect + 2 >= sz_vol) return FR_MKFS_ABORTED;
    // Leaves the FATs out, so n_est is never below the final n_clst. The FAT is therefore large
    // enough, also when n_est picks 16-bit entries and the final count makes it FAT12.
    DWORD n_est = (sz_vol - rsv - rootsect) / au;
    QWORD fat_bytes = fat32 ? ((QWORD)n_est + 2) * 4
                            : (n_est > 4084 ? ((QWORD)n_est + 2) * 2 : ((QWORD)n_est + 2) * 3 / 2 + 1);
    fsz = (DWORD)((fat_bytes + FF_SS - 1) / FF_SS);
    QWORD sys = (QWORD)rsv + (QWORD)nfats * fsz + rootsect;
    if (sys + au > sz_vol) return FR_MKFS_ABORTED;
    n_clst = (DWORD)((sz_vol - sys) / au);
    if (fat32) {
      // Readers tell the type by the cluster count, FAT32 from 65525 on. The margin of 16 keeps
      // the result away from that limit.
      if (n_clst <= 65525 + 16) {
        if (au_req == 0 && au > 1) {
          au /= 2;
          continue;
        }
        if (opt & FM_FAT) {
          fat32 = false;
          // Back to the requested size, so that in automatic mode the other type starts from its
          // own default.
          au = au_req;
          continue;
        }
        return FR_MKFS_ABORTED;
      }
      if (n_clst > 0x0FFFFFF5) {
        if (au_req == 0 && au < 128) {
          au *= 2;
          continue;
        }
        return FR_MKFS_ABORTED;
      }
      fmt = FS_FAT32;
    } else {
      if (n_clst > 65524 - 16) {
        if (au_req == 0 && au < 128) {
          au *= 2;
          continue;
        }
        if (opt & FM_FAT32) {
          fat32 = true;
          au = au_req;
          continue;
        }
        return FR_MKFS_ABORTED;
      }
      // Keep clear of the FAT12/FAT16 boundary so every reader agrees on the type.
      if (n_clst >= 4085 - 16 && n_clst < 4085 + 16) {
        // Halving the cluster size roughly doubles the count, from about 4090 to 8180, well inside
        // FAT16.
        if (au > 1 && au_req == 0) {
          au /= 2;
          continue;
        }
        return FR_MKFS_ABORTED;
      }
      fmt = n_clst < 4085 ? FS_FAT12 : FS_FAT16;
    }
    break;
  }
  if (fmt == 0) return FR_MKFS_ABORTED;
  DWORD rootsect = nroot * 32 / FF_SS;
  FRESULT r;
  BYTE* b = a.buf;

  // Clear the reserved area, the FATs and the root directory.
  LBA_t data_rel = rsv + nfats * fsz + rootsect;
  // This wipes the old boot sector first, so an interrupted format does not leave it describing
  // FATs that are already cleared.
  r = area_zero(a, 0, (DWORD)data_rel);
  if (r != FR_OK) return r;
  if (fmt == FS_FAT32) {
    r = area_zero(a, data_rel, au); // root directory cluster
    if (r != FR_OK) return r;
  }

  // Boot sector.
  mset(b, 0, FF_SS);
  b[0] = 0xEB;
  b[1] = fmt == FS_FAT32 ? 0x58 : 0x3C;
  b[2] = 0x90;
  mcpy(b + 3, "MSDOS5.0", 8);
  st16(b + 11, FF_SS);
  // Fits the byte: f_mkfs refuses requests above 128 here, and the automatic doubling stops there.
  b[13] = (BYTE)au;
  st16(b + 14, (WORD)rsv);
  b[16] = nfats;
  st16(b + 17, (WORD)nroot);
  // Only one of the two total-size fields is filled; a zero in the 16-bit one sends readers to the
  // 32-bit one.
  if (sz_vol < 0x10000 && fmt != FS_FAT32) st16(b + 19, (WORD)sz_vol);
  else st32(b + 32, sz_vol);
  b[21] = 0xF8;
  st16(b + 24, 63);
  st16(b + 26, 255);
  st32(b + 28, a.base);
  DWORD serial = volume_serial(a.base, sz_vol);
  if (fmt == FS_FAT32) {
    st32(b + 36, fsz);
    st32(b + 44, 2);
    st16(b + 48, 1);
    st16(b + 50, 6);
    b[64] = 0x80;
    b[66] = 0x29;
    st32(b + 67, serial);
    mcpy(b + 71, "NO NAME    ", 11);
    mcpy(b + 82, "FAT32   ", 8);
    boot_code(b + 90);
  } else {
    st16(b + 22, (WORD)fsz);
    b[36] = 0x80;
    b[38] = 0x29;
    st32(b + 39, serial);
    mcpy(b + 43, "NO NAME    ", 11);
    mcpy(b + 54, fmt == FS_FAT12 ? "FAT12   " : "FAT16   ", 8);
    boot_code(b + 62);
  }
  st16(b + 510, 0xAA55);
  r = area_write(a, b, 0, 1);
  if (r == FR_OK && fmt == FS_FAT32) r = area_write(a, b, 6, 1);
  if (r != FR_OK) return r;

  if (fmt == FS_FAT32) {
    mset(b, 0, FF_SS);
    st32(b, 0x41615252);
    st32(b + 484, 0x61417272);
    // The root directory already occupies one cluster, number 2, which is also given as the last
    // allocated one.
    st32(b + 488, n_clst - 1);
    st32(b + 492, 2);
    st16(b + 510, 0xAA55);
    r = area_write(a, b, 1, 1);
    if (r == FR_OK) r = area_write(a, b, 7, 1);
    if (r != FR_OK) return r;
  }

  // First sector of each FAT: media byte, end-of-chain entry and (FAT32) the root's chain.
  mset(b, 0, FF_SS);
  if (fmt == FS_FAT12) {
    // Two packed 12-bit entries: 0xFF8 with the media byte, then 0xFFF.
    b[0] = 0xF8;
    b[1] = 0xFF;
    b[2] = 0xFF;
  } else if (fmt == FS_FAT16) {
    st16(b, 0xFFF8);
    st16(b + 2, 0xFFFF);
  } else {
    st32(b, 0x0FFFFFF8);
    st32(b + 4, 0x0FFFFFFF);
    st32(b + 8, 0x0FFFFFFF);
  }
  for (UINT i = 0; i < nfats; i++) {
    r = area_write(a, b, rsv + i * fsz, 1);
    if (r != FR_OK) return r;
  }
  *fmt_out = fmt;
  return FR_OK;
}

} // namespace

FRESULT f_mkfs(const TCHAR* path, BYTE opt, DWORD au, void* work, UINT len) {
  int vol = get_ldnumber(&path);
  if (vol < 0) return FR_INVALID_DRIVE;
  // Marks the volume unmounted before any further check, so even a call refused below leaves it to
  // be mounted again.
  if (g_vol[vol]) g_vol[vol]->fs_type = 0;
  if (!(opt & FM_ANY)) return FR_INVALID_PARAMETER;
  if (!work || len < FF_SS) return FR_NOT_ENOUGH_CORE;
  // 0 passes and means automatic. 1536 is a multiple of 512 but has two bits set, so it is
  // refused.
  if (au % FF_SS || (au & (au - 1))) return FR_INVALID_PARAMETER;
  au /= FF_SS;
  BYTE pdrv = VolToPart[vol].pd, part = VolToPart[vol].pt;
  DSTATUS st = disk_initialize(pdrv);
  if (st & STA_NOINIT) return FR_NOT_READY;
  if (st & STA_PROTECT) return FR_WRITE_PROTECTED;
  BYTE* buf = (BYTE*)work;
  DWORD dsize = 0;
  if (disk_ioctl(pdrv, GET_SECTOR_COUNT, &dsize) != RES_OK) return FR_DISK_ERR;
  LBA_t b_vol = 0, sz_vol = dsize;
  if (part) {
    if (part > 4) return FR_MKFS_ABORTED;
    if (disk_read(pdrv, buf, 0, 1) != RES_OK) return FR_DISK_ERR;
    if (ld16(buf + 510) != 0xAA55) return FR_MKFS_ABORTED;
    const BYTE* e = buf + 446 + (part - 1) * 16;
    if (e[4] == 0) return FR_MKFS_ABORTED;
    // Copied out now because the formatters reuse buf. A start of 0 is refused below, as that
    // partition would cover the partition table.
    b_vol = ld32(e + 8);
    sz_vol = ld32(e + 12);
    if (b_vol == 0 || sz_vol == 0 || (QWORD)b_vol + sz_vol > dsize) return FR_MKFS_ABORTED;
  }
  Area a = {pdrv, b_vol, sz_vol, buf, len / FF_SS};
  // With other types also allowed, exFAT is taken from 32 GiB on or when the clusters asked for
  // exceed 64 KiB, which the FAT formatter does not accept.
  bool exfat = (opt & FM_EXFAT) && ((opt & FM_ANY) == FM_EXFAT || sz_vol >= 0x4000000 || au > 128);
  BYTE fmt = 0;
  FRESULT r;
  if (exfat) {
    r = mkfs_exfat(a, au);
    fmt = FS_EXFAT;
  } else {
    if (au > 128) return FR_INVALID_PARAMETER;
    r = mkfs_fat(a, opt, au, &fmt);
  }
  if (r != FR_OK) return r;
  if (part) {
    // The partition's type follows the file system.
    if (disk_read(pdrv, buf, 0, 1) != RES_OK) return FR_DISK_ERR;
    BYTE t = fmt == FS_EXFAT ? 0x07 : fmt == FS_FAT32 ? 0x0C : fmt == FS_FAT12 ? 0x01 : sz_vol < 0x10000 ? 0x04 : 0x06;
    buf[446 + (part - 1) * 16 + 4] = t;
    if (disk_write(pdrv, buf, 0, 1) != RES_OK) return FR_DISK_ERR;
  }
  return disk_ioctl(pdrv, CTRL_SYNC, 0) == RES_OK ? FR_OK : FR_DISK_ERR;
}

// Builds the whole table in memory and writes it with one sector write, so a refused size leaves
// the old table on the drive. A size of 0 leaves that slot empty and the next partition still
// follows without a gap.
FRESULT f_fdisk(BYTE pdrv, const DWORD szt[], void* work) {
  if (!work || !szt) return FR_INVALID_PARAMETER;
  DSTATUS st = disk_initialize(pdrv);
  if (st & STA_NOINIT) return FR_NOT_READY;
  if (st & STA_PROTECT) return FR_WRITE_PROTECTED;
  DWORD sz_disk = 0;
  if (disk_ioctl(pdrv, GET_SECTOR_COUNT, &sz_disk) != RES_OK) return FR_DISK_ERR;
  for (UINT v = 0; v < FF_VOLUMES; v++) {
    if (g_vol[v] && VolToPart[v].pd == pdrv) g_vol[v]->fs_type = 0;
  }
  // Heads double until the drive has at most 1024 cylinders or the limit is reached. 2000000
  // sectors give 1984 cylinders with 16 heads and 992 with 32, so 32 is used.
  UINT heads = 16;
  while (heads < 256 && sz_disk / heads / 63 > 1024) heads *= 2;
  if (heads == 256) heads = 255;
  DWORD sz_cyl = 63 * heads;
  DWORD tot_cyl = sz_disk / sz_cyl;
  BYTE* buf = (BYTE*)work;
  mset(buf, 0, FF_SS);
  DWORD b_cyl = 0;
  for (UINT i = 0; i < 4; i++) {
    DWORD req = szt[i];
    if (req == 0) continue;
    // Percentages refer to the whole drive, not to what is left. On 992 cylinders of 2016 sectors,
    // 50 and 50 give 496 each: the first partition has 999873 sectors from 63, the second starts
    // at 999936.
    DWORD p_cyl = req <= 100 ? (DWORD)((QWORD)tot_cyl * req / 100) : req / sz_cyl;
    if (p_cyl > tot_cyl - b_cyl) p_cyl = tot_cyl - b_cyl;
    if (p_cyl == 0) return FR_INVALID_PARAMETER;
    DWORD s_part = sz_cyl * b_cyl, sz_part = sz_cyl * p_cyl;
    BYTE s_hd = 0;
    if (b_cyl == 0) { // the first track stays free
      s_hd = 1;
      s_part += 63;
      sz_part -= 63;
    }
    DWORD e_cyl = b_cyl + p_cyl - 1;
    BYTE* p = buf + 446 + i * 16;
    // The cylinder fields hold 10 bits, so larger values are capped at 1023, while the sector
    // numbers stored below stay exact. Bits 8 and 9 go to the top of the sector byte: cylinder 600
    // is stored as 0x80 there and 0x58 in the next byte.
    DWORD sc = b_cyl > 1023 ? 1023 : b_cyl, ec = e_cyl > 1023 ? 1023 : e_cyl;
    p[1] = b_cyl > 1023 ? (BYTE)(heads - 1) : s_hd;
    p[2] = (BYTE)(((sc >> 2) & 0xC0) | (b_cyl > 1023 ? 63 : 1));
    p[3] = (BYTE)sc;
    p[4] = 0x07;
    p[5] = (BYTE)(heads - 1);
    p[6] = (BYTE)(((ec >> 2) & 0xC0) | 63);
    p[7] = (BYTE)ec;
    st32(p + 8, s_part);
    st32(p + 12, sz_part);
    b_cyl += p_cyl;
  }
  st16(buf + 510, 0xAA55);
  if (disk_write(pdrv, buf, 0, 1) != RES_OK) return FR_DISK_ERR;
  return disk_ioctl(pdrv, CTRL_SYNC, 0) == RES_OK ? FR_OK : FR_DISK_ERR;
}
