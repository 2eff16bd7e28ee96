// Host disk layer over image files (see host_disk.h).
#include "tools/card/host_disk.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/fat/fat_disk.h"

namespace host_disk {
namespace {

// State of one drive. A negative fd means nothing is attached, and assigning a fresh Drive resets
// the fence, the cut, the counters and the alive flag together.
struct Drive {
  int fd = -1;
  bool read_only = false;
  bool alive = true;
  uint64_t sectors = 0;
  // Partition extents from sector 0 (count 0: no partition table, the whole image is open).
  int nparts = 0;
  uint64_t start[4] = {};
  uint64_t size[4] = {};
  uint64_t fence_first = 0, fence_count = 0;
  uint64_t cut_left = UINT64_MAX; // sector writes left before the cut
  // Reads come from a shared read-only mapping of the image (no system call per read; it shows
  // every write made with pwrite at once). Writes use pwrite, which reports errors such as a full
  // host disk instead of faulting.
  const uint8_t* map = nullptr;
  size_t map_len = 0;
  Stats st;
};

Drive g_drives[kDrives];

bool valid(int pdrv) { return pdrv >= 0 && pdrv < kDrives && g_drives[pdrv].fd >= 0; }

// Reads the partition table of sector 0, if sector 0 is one (and not a volume boot sector).
void parse_mbr(Drive& d, const uint8_t* s0) {
  d.nparts = 0;
  if (s0[510] != 0x55 || s0[511] != 0xAA) return;
  if (memcmp(s0 + 3, "EXFAT   ", 8) == 0) return;
  // A FAT boot sector: jump instruction and 512 bytes per sector.
  if ((s0[0] == 0xEB || s0[0] == 0xE9) && s0[11] == 0x00 && s0[12] == 0x02) return;
  for (int i = 0; i < 4; i++) {
    const uint8_t* e = s0 + 446 + i * 16;
    uint32_t st, sz;
    memcpy(&st, e + 8, 4);
    memcpy(&sz, e + 12, 4);
    // Used entries are packed to the front, so an index here is not the partition number.
    if (e[4] != 0 && sz != 0) {
      d.start[d.nparts] = st;
      d.size[d.nparts] = sz;
      d.nparts++;
    }
  }
}

void refresh_mbr(Drive& d) {
  uint8_t s0[512];
  if (pread(d.fd, s0, 512, 0) == 512) parse_mbr(d, s0);
  else d.nparts = 0;
}

bool write_allowed(const Drive& d, uint64_t sector, uint64_t count) {
  // The size limit comes first, then the fence, which binds sector 0 as well; the partitions are
  // tested last.
  if (sector + count > d.sectors) return false;
  if (d.fence_count && (sector < d.fence_first || sector + count > d.fence_first + d.fence_count)) return false;
  if (d.nparts == 0) return true;
  // Sector 0 lies outside the partitions but must stay writable for a new table, though only by
  // itself.
  if (sector == 0) return count == 1;
  for (int i = 0; i < d.nparts; i++) {
    // The range must fit in one partition: with one at 2048 of 1000 sectors, a write of 8 at 3044
    // ends at 3052, beyond 3048, and is refused. A write across two adjoining partitions is
    // refused too.
    if (sector >= d.start[i] && sector + count <= d.start[i] + d.size[i]) return true;
  }
  return false;
}

} // namespace

bool attach(int pdrv, const char* path, bool read_only) {
  if (pdrv < 0 || pdrv >= kDrives) return false;
  // Releases the old descriptor and mapping before the slot is reused. This happens before the
  // open, so a failed attach leaves the drive empty.
  detach(pdrv);
  int fd = open(path, read_only ? O_RDONLY : O_RDWR);
  if (fd < 0) return false;
  struct stat sb;
  if (fstat(fd, &sb) != 0) {
    close(fd);
    return false;
  }
  Drive& d = g_drives[pdrv];
  d = Drive();
  d.fd = fd;
  d.read_only = read_only;
  // A tail shorter than one sector is not counted and cannot be reached.
  d.sectors = (uint64_t)sb.st_size / 512;
  if (sb.st_size > 0) {
    void* m = mmap(nullptr, (size_t)sb.st_size, PROT_READ, MAP_SHARED, fd, 0);
    // A failed mapping does not fail the attach: map stays null and disk_read() uses pread
    // instead.
    if (m != MAP_FAILED) {
      d.map = (const uint8_t*)m;
      d.map_len = (size_t)sb.st_size;
    }
  }
  // Needed before the first write, because write_allowed() goes by the recorded partitions.
  refresh_mbr(d);
  return true;
}

void detach(int pdrv) {
  if (pdrv < 0 || pdrv >= kDrives) return;
  Drive& d = g_drives[pdrv];
  if (d.map) munmap((void*)d.map, d.map_len);
  if (d.fd >= 0) close(d.fd);
  d = Drive();
}

void set_alive(int pdrv, bool alive) {
  if (pdrv >= 0 && pdrv < kDrives) g_drives[pdrv].alive = alive;
}

void set_write_fence(int pdrv, uint64_t first, uint64_t count) {
  if (valid(pdrv)) {
    g_drives[pdrv].fence_first = first;
    g_drives[pdrv].fence_count = count;
  }
}

void set_cut(int pdrv, uint64_t sectors) {
  if (valid(pdrv)) g_drives[pdrv].cut_left = sectors;
}

Stats stats(int pdrv) { return valid(pdrv) ? g_drives[pdrv].st : Stats(); }

void reset_stats(int pdrv) {
  if (valid(pdrv)) g_drives[pdrv].st = Stats();
}

} // namespace host_disk

using host_disk::g_drives;

DSTATUS disk_initialize(BYTE pdrv) { return disk_status(pdrv); }

DSTATUS disk_status(BYTE pdrv) {
  if (!host_disk::valid(pdrv)) return STA_NOINIT | STA_NODISK;
  const auto& d = g_drives[pdrv];
  if (!d.alive) return STA_NOINIT;
  return d.read_only ? STA_PROTECT : 0;
}

DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count) {
  if (!host_disk::valid(pdrv) || !g_drives[pdrv].alive) return RES_NOTRDY;
  auto& d = g_drives[pdrv];
  // Also guards the memcpy below, which would otherwise run past the mapping.
  if ((uint64_t)sector + count > d.sectors) return RES_PARERR;
  size_t n = (size_t)count * 512;
  if (d.map) {
    memcpy(buff, d.map + (size_t)sector * 512, n);
  } else {
    ssize_t got = pread(d.fd, buff, n, (off_t)sector * 512);
    if (got != (ssize_t)n) return RES_ERROR;
  }
  d.st.reads++;
  d.st.sectors_read += count;
  return RES_OK;
}

DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count) {
  if (!host_disk::valid(pdrv) || !g_drives[pdrv].alive) return RES_NOTRDY;
  auto& d = g_drives[pdrv];
  if (d.read_only) return RES_WRPRT;
  if (!host_disk::write_allowed(d, sector, count)) {
    d.st.refused_writes++;
    return RES_PARERR;
  }
  UINT kept = count;
  if (d.cut_left != UINT64_MAX) {
    // With 3 sectors left and a write of 8, 3 are written, 5 count as dropped and the answer is
    // still RES_OK. Later writes keep nothing until the cut is set again.
    if (d.cut_left < kept) kept = (UINT)d.cut_left;
    d.cut_left -= kept;
    d.st.dropped_sectors += count - kept;
  }
  size_t n = (size_t)kept * 512;
  if (n) {
    ssize_t put = pwrite(d.fd, buff, n, (off_t)sector * 512);
    if (put != (ssize_t)n) return RES_ERROR;
    // A new table takes effect at once, so the next write is confined to the new partitions. At
    // least one sector was written here, so buff holds a full sector 0.
    if (sector == 0) host_disk::parse_mbr(d, buff);
  }
  d.st.writes++;
  d.st.sectors_written += kept;
  return RES_OK;
}

DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff) {
  if (!host_disk::valid(pdrv) || !g_drives[pdrv].alive) return RES_NOTRDY;
  auto& d = g_drives[pdrv];
  switch (cmd) {
  case CTRL_SYNC:
    return RES_OK;
  case GET_SECTOR_COUNT: {
    // DWORD is 32 bits wide, so a larger image reports the highest value instead of wrapping to a
    // small one.
    DWORD v = d.sectors > 0xFFFFFFFFull ? 0xFFFFFFFFu : (DWORD)d.sectors;
    memcpy(buff, &v, 4);
    return RES_OK;
  }
  case GET_SECTOR_SIZE: {
    WORD v = 512;
    memcpy(buff, &v, 2);
    return RES_OK;
  }
  case GET_BLOCK_SIZE: {
    DWORD v = 1;
    memcpy(buff, &v, 4);
    return RES_OK;
  }
  default:
    return RES_PARERR;
  }
}
