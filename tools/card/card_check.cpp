// Consistency check of a volume (see card_check.h).
#include "tools/card/card_check.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fat/fat_disk.h"

namespace card_check {
namespace {

// Built byte by byte, so it reads little-endian fields at unaligned offsets whatever the host's
// byte order.
uint16_t ld16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
uint32_t ld32(const uint8_t* p) { return ld16(p) | ((uint32_t)ld16(p + 2) << 16); }
uint64_t ld64(const uint8_t* p) { return ld32(p) | ((uint64_t)ld32(p + 4) << 32); }

// One instance serves one run: run() works out the layout, load_fat() decodes the table and clears
// the marks, chain() marks clusters as the directory walks reach them, and a last sweep compares
// the marks with the allocation data. Sector numbers held here count from the start of the drive,
// so base is already added.
struct Checker {
  int pdrv;
  FILE* out;
  // Counts every problem, though only the first 50 are printed; the result of run() rests on it.
  int errors = 0;
  bool exfat = false;
  // Width of a table entry: 12, 16, 28 for FAT32 (its top four bits are not part of the value) or
  // 32 for exFAT.
  int fat_bits = 0;
  uint64_t base = 0, vol_sectors = 0;
  uint32_t csize = 0, n_clusters = 0, root = 0;
  uint64_t fat_start = 0, fat_len = 0, data_start = 0, root_sect = 0;
  uint32_t root_entries = 0, nfats = 0;
  std::vector<uint32_t> fat;
  // One mark per cluster number, indexed directly, so places 0 and 1 stay unused.
  std::vector<uint8_t> used;
  std::vector<uint8_t> bitmap;
  uint64_t files = 0, dirs = 0;

  void err(const std::string& s) {
    if (errors < 50) fprintf(out, "  error: %s\n", s.c_str());
    errors++;
  }

  bool read(uint64_t sect, uint32_t count, uint8_t* buf) {
    // The limit is off while vol_sectors is still 0, because the boot sector that gives the volume
    // size has to be read first.
    if (sect + count > base + vol_sectors && vol_sectors) {
      err("read beyond the volume");
      return false;
    }
    if (disk_read((BYTE)pdrv, buf, (LBA_t)sect, count) != RES_OK) {
      err("disk read failed at sector " + std::to_string(sect));
      return false;
    }
    return true;
  }

  // Cluster numbering starts at 2: with data_start 1000 and csize 8, cluster 5 begins at sector
  // 1000 + 3 * 8 = 1024. Callers check in_range() first, as a smaller c would wrap.
  uint64_t cl2sect(uint32_t c) const { return data_start + (uint64_t)(c - 2) * csize; }
  bool in_range(uint32_t c) const { return c >= 2 && c < n_clusters + 2; }
  bool is_eoc(uint32_t v) const {
    // Any value from the threshold up ends a chain, not one fixed mark, and the threshold depends
    // on the entry width.
    return fat_bits == 12 ? v >= 0xFF8 : fat_bits == 16 ? v >= 0xFFF8 : fat_bits == 28 ? v >= 0x0FFFFFF8 : v >= 0xFFFFFFF8;
  }

  bool load_fat() {
    // The factors are half bytes times two per entry, so 3 / 2 stands for the 1.5 bytes of FAT12:
    // 100 clusters give 102 entries, 153 bytes, one sector.
    uint64_t need = (uint64_t)(n_clusters + 2) * (fat_bits == 12 ? 3 : fat_bits == 16 ? 4 : 8) / 2;
    uint64_t sects = (need + 511) / 512;
    if (sects > fat_len) {
      err("FAT too small");
      return false;
    }
    std::vector<uint8_t> raw(sects * 512);
    if (!read(fat_start, (uint32_t)sects, raw.data())) return false;
    if (!exfat && nfats == 2) {
      std::vector<uint8_t> copy(sects * 512);
      // Only the sectors that cover real clusters are compared. A difference is reported, and the
      // check goes on with the first copy.
      if (read(fat_start + fat_len, (uint32_t)sects, copy.data()) && copy != raw) {
        err("the two FATs differ");
      }
    }
    fat.resize(n_clusters + 2);
    for (uint32_t c = 0; c < n_clusters + 2; c++) {
      if (fat_bits == 12) {
        // Two FAT12 entries share three bytes. Entry 2 starts at byte 3 and takes the low 12 bits;
        // entry 3 starts at byte 4, in the middle of a byte, and takes the high 12.
        uint32_t v = ld16(&raw[c + c / 2]);
        fat[c] = (c & 1) ? v >> 4 : v & 0xFFF;
      } else if (fat_bits == 16) {
        fat[c] = ld16(&raw[c * 2]);
      } else if (fat_bits == 28) {
        fat[c] = ld32(&raw[c * 4]) & 0x0FFFFFFF;
      } else {
        fat[c] = ld32(&raw[c * 4]);
      }
    }
    used.assign(n_clusters + 2, 0);
    return true;
  }

  // Marks a chain; answers its clusters in order (empty on error).
  std::vector<uint32_t> chain(uint32_t start, const std::string& name, bool contiguous, uint64_t ncl_contig) {
    std::vector<uint32_t> cl;
    // A contiguous extent has no valid chain in the FAT, so its length comes from the caller. The
    // count bounds the loop, which is why a reused cluster is reported here without stopping.
    if (contiguous) {
      for (uint64_t i = 0; i < ncl_contig; i++) {
        uint32_t c = (uint32_t)(start + i);
        if (!in_range(c)) {
          err(name + ": contiguous extent leaves the volume");
          return {};
        }
        if (used[c]) err(name + ": cluster " + std::to_string(c) + " is used twice");
        used[c] = 1;
        cl.push_back(c);
      }
      return cl;
    }
    uint32_t c = start;
    for (;;) {
      if (!in_range(c)) {
        err(name + ": chain points outside the volume (" + std::to_string(c) + ")");
        return {};
      }
      // This test also ends loops: a chain that returns to itself meets its own mark, so no walk
      // is longer than the number of clusters. Marks set before an error stay set, and the final
      // sweep does not call those clusters lost.
      if (used[c]) {
        err(name + ": cluster " + std::to_string(c) + " is used twice (loop or cross link)");
        return {};
      }
      used[c] = 1;
      cl.push_back(c);
      uint32_t v = fat[c];
      if (is_eoc(v)) break;
      if (v == 0) {
        err(name + ": chain runs into a free cluster");
        return {};
      }
      c = v;
    }
    return cl;
  }

  // The directory is loaded whole, then walked, recursing into each folder. An empty cluster list
  // stands for the fixed root area of FAT12/16; self and parent are the clusters that "." and ".."
  // must name.
  void check_fat_dir(const std::vector<uint32_t>& clusters, uint32_t self, uint32_t parent, const std::string& path, int depth) {
    if (depth > 64) {
      err(path + ": folders nested too deep");
      return;
    }
    std::vector<uint8_t> data;
    if (clusters.empty()) { // static root
      data.resize(root_entries * 32);
      if (!read(root_sect, root_entries * 32 / 512, data.data())) return;
    } else {
      data.resize(clusters.size() * csize * 512);
      for (size_t i = 0; i < clusters.size(); i++) {
        if (!read(cl2sect(clusters[i]), csize, &data[i * csize * 512])) return;
      }
    }
    // Number of long name entries still due before the short one. They are stored last part first:
    // 0x43, 0x02, 0x01 take the count from 3 down to 0, and the short entry must then find 0.
    int lfn_expect = 0;
    uint8_t lfn_sum = 0;
    for (size_t o = 0; o + 32 <= data.size(); o += 32) {
      const uint8_t* e = &data[o];
      // A zero first byte marks the end of the directory; 0xE5 marks a deleted entry, which also
      // breaks off a long name in progress.
      if (e[0] == 0) break;
      if (e[0] == 0xE5) {
        lfn_expect = 0;
        continue;
      }
      uint8_t a = e[11] & 0x3F;
      if (a == 0x0F) {
        if (e[0] & 0x40) {
          lfn_expect = e[0] & 0x1F;
          lfn_sum = e[13];
        } else if ((e[0] & 0x1F) != lfn_expect || e[13] != lfn_sum) {
          err(path + ": long name entries out of order");
          lfn_expect = 0;
          continue;
        }
        lfn_expect--;
        continue;
      }
      std::string nm;
      // Rebuilds the 8.3 name without its padding, so "README  TXT" becomes README.TXT.
      for (int i = 0; i < 11; i++) if (e[i] != ' ') nm += (i == 8 ? "." : "") + std::string(1, (char)e[i]);
      if (lfn_expect != 0) err(path + "/" + nm + ": long name incomplete");
      lfn_expect = 0;
      if (a & 0x08) continue; // volume label
      // The high half of the cluster number exists only on FAT32, so other widths leave offset 20
      // out.
      uint32_t c = ld16(e + 26) | (fat_bits == 28 ? (uint32_t)ld16(e + 20) << 16 : 0);
      // The dot entries are compared but never followed, otherwise the walk would climb back into
      // folders already marked.
      if (e[0] == '.') {
        bool dotdot = e[1] == '.';
        uint32_t want = dotdot ? parent : self;
        if (c != want) err(path + ": \"" + (dotdot ? ".." : ".") + "\" points to " + std::to_string(c));
        continue;
      }
      std::string full = path + "/" + nm;
      if (a & 0x10) {
        dirs++;
        if (c == 0) {
          err(full + ": folder without cluster");
          continue;
        }
        auto cl = chain(c, full, false, 0);
        // A folder directly below the root stores 0 in "..", even on FAT32 where the root has a
        // real cluster number, so 0 is passed on instead of self.
        if (!cl.empty()) check_fat_dir(cl, c, clusters.empty() || self == root ? 0 : self, full, depth + 1);
      } else {
        files++;
        uint32_t size = ld32(e + 28);
        // Rounds up to whole clusters: 5000 bytes in clusters of 4096 need (5000 + 4095) / 4096 =
        // 2.
        uint64_t want = ((uint64_t)size + csize * 512 - 1) / (csize * 512);
        if (c == 0) {
          if (size) err(full + ": size without clusters");
          continue;
        }
        auto cl = chain(c, full, false, 0);
        // An empty list means chain() has already reported the fault, so no second error is added.
        if (!cl.empty() && cl.size() != want) {
          err(full + ": " + std::to_string(cl.size()) + " clusters for " + std::to_string(size) + " bytes");
        }
      }
    }
  }

  void check_xdir(const std::vector<uint32_t>& clusters, const std::string& path, int depth) {
    if (depth > 64) {
      err(path + ": folders nested too deep");
      return;
    }
    std::vector<uint8_t> data(clusters.size() * csize * 512);
    for (size_t i = 0; i < clusters.size(); i++) {
      if (!read(cl2sect(clusters[i]), csize, &data[i * csize * 512])) return;
    }
    for (size_t o = 0; o + 32 <= data.size(); o += 32) {
      const uint8_t* e = &data[o];
      if (e[0] == 0) break;
      // A clear top bit means the entry is not in use, so the parts of a deleted set are passed
      // over one at a time.
      if (!(e[0] & 0x80)) continue;
      if (e[0] == 0x81 || e[0] == 0x82) {
        if (depth != 0) err(path + ": system entry outside the root");
        uint32_t c = ld32(e + 20);
        uint64_t len = ld64(e + 24);
        // The bitmap and the up-case table own clusters too. Without marking them here, the final
        // sweep would report them as lost.
        chain(c, e[0] == 0x81 ? "bitmap" : "up-case table", false, 0);
        if (e[0] == 0x82) {
          std::vector<uint8_t> t(((len + 511) / 512) * 512);
          if (in_range(c) && read(cl2sect(c), (uint32_t)(t.size() / 512), t.data())) {
            uint32_t s = 0;
            // Rotates the sum right by one bit, then adds the byte. It covers exactly len bytes,
            // not the padding up to the sector end.
            for (uint64_t i = 0; i < len; i++) s = ((s & 1) ? 0x80000000u : 0) + (s >> 1) + t[i];
            if (s != ld32(e + 4)) err("up-case table checksum wrong");
          }
        }
        continue;
      }
      if (e[0] != 0x85) continue;
      // The byte counts the entries after the first. A file needs at least three in all: the file
      // entry, the stream extension and one name entry; the second test keeps the reads below
      // inside the buffer.
      unsigned n = e[1] + 1u;
      if (n < 3 || o + n * 32 > data.size()) {
        err(path + ": broken entry set");
        continue;
      }
      uint16_t sum = 0;
      for (unsigned i = 0; i < n * 32; i++) {
        // Bytes 2 and 3 hold the stored checksum itself and cannot be part of the sum.
        if (i == 2 || i == 3) continue;
        sum = (uint16_t)(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + e[i]);
      }
      const uint8_t* s = e + 32;
      unsigned nlen = s[3];
      std::string name;
      // Each name entry carries 15 UTF-16 units after two header bytes: unit 17 is in the second
      // one, at offset 64 + 32 + 2 + 4 = 102. The bound on n holds even when nlen claims more than
      // the set contains. The name serves messages only, hence '?' for anything beyond ASCII.
      for (unsigned i = 0; i < nlen && 2 + i / 15 < n; i++) {
        uint16_t w = ld16(e + 64 + (i / 15) * 32 + 2 + (i % 15) * 2);
        name += w < 0x80 ? (char)w : '?';
      }
      std::string full = path + "/" + name;
      if (sum != ld16(e + 2)) err(full + ": entry set checksum wrong");
      if (s[0] != 0xC0) {
        err(full + ": no stream extension");
        continue;
      }
      if ((nlen + 14) / 15 > n - 2) err(full + ": name longer than its entries");
      uint64_t size = ld64(s + 24), valid = ld64(s + 8);
      uint32_t c = ld32(s + 20);
      // This flag says the clusters lie in one run and the FAT must not be consulted. The list
      // then has the wanted length by construction, so the count test below bites only for FAT
      // chains.
      bool contig = s[1] & 2;
      if (valid > size) err(full + ": valid length beyond the size");
      uint64_t want = (size + csize * 512ull - 1) / (csize * 512ull);
      bool dir = ld16(e + 4) & 0x10;
      if (dir) dirs++;
      else files++;
      if (c == 0) {
        if (size) err(full + ": size without clusters");
        o += (n - 1) * 32;
        continue;
      }
      auto cl = chain(c, full, contig, want);
      if (!cl.empty() && cl.size() != want) {
        err(full + ": " + std::to_string(cl.size()) + " clusters for " + std::to_string(size) + " bytes");
      }
      if (dir && !cl.empty()) check_xdir(cl, full, depth + 1);
      // Skips the rest of the set; the loop adds the last 32 bytes. For n = 3 that is 64 + 32 =
      // 96.
      o += (n - 1) * 32;
    }
  }

  int run(int vol) {
    uint8_t s[512];
    if (disk_read((BYTE)pdrv, s, 0, 1) != RES_OK) {
      err("cannot read sector 0");
      return 1;
    }
    DWORD dsize = 0;
    disk_ioctl((BYTE)pdrv, GET_SECTOR_COUNT, &dsize);
    // A partition table and a boot sector both end in 0xAA55, so the file system name, or a jump
    // with 512 bytes per sector, tells them apart.
    bool vbr0 = ld16(s + 510) == 0xAA55 && (!memcmp(s + 3, "EXFAT   ", 8) || (s[0] == 0xEB && ld16(s + 11) == 512));
    int pt = VolToPart[vol].pt;
    if (pt == 0 && vbr0) {
      base = 0;
    } else {
      // Without a table, volume 0 counts as a failure, while a later volume is merely absent.
      if (ld16(s + 510) != 0xAA55 || vbr0) {
        fprintf(out, "volume %d: no partition table\n", vol);
        return vol == 0 ? 1 : 0;
      }
      // Entries of 16 bytes start at 446, so partition 2 is at 462. A pt of 0 falls back to the
      // first entry.
      const uint8_t* e = s + 446 + (pt ? pt - 1 : 0) * 16;
      if (e[4] == 0) {
        fprintf(out, "volume %d: partition %d absent\n", vol, pt);
        return 0;
      }
      base = ld32(e + 8);
      uint64_t psize = ld32(e + 12);
      if (base + psize > dsize) err("partition extends beyond the card");
      fprintf(out, "volume %d: partition %d, type 0x%02X, sectors %llu..%llu\n", vol, pt, e[4],
              (unsigned long long)base, (unsigned long long)(base + psize - 1));
    }
    uint8_t b[512];
    if (!read(base, 1, b)) return 1;
    if (ld16(b + 510) != 0xAA55) {
      err("boot sector signature missing");
      return 1;
    }
    if (!memcmp(b + 3, "EXFAT   ", 8)) {
      exfat = true;
      fat_bits = 32;
      vol_sectors = ld64(b + 72);
      fat_start = base + ld32(b + 80);
      fat_len = ld32(b + 84);
      data_start = base + ld32(b + 88);
      n_clusters = ld32(b + 92);
      root = ld32(b + 96);
      csize = 1u << b[109];
      // Boot region checksum.
      uint32_t sum = 0;
      uint8_t sec[512];
      for (int i = 0; i < 11; i++) {
        if (!read(base + i, 1, sec)) return 1;
        for (int k = 0; k < 512; k++) {
          // These bytes hold the volume flags and the percentage in use, which change during
          // normal use and so are left out of the checksum.
          if (i == 0 && (k == 106 || k == 107 || k == 112)) continue;
          sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + sec[k];
        }
      }
      if (!read(base + 11, 1, sec)) return 1;
      // Sector 11 repeats the checksum in all its 128 words; the first mismatch is enough for one
      // report.
      for (int k = 0; k < 512; k += 4) {
        if (ld32(sec + k) != sum) {
          err("boot region checksum wrong");
          break;
        }
      }
      fprintf(out, "  exFAT, %u clusters of %u bytes\n", n_clusters, csize * 512);
    } else {
      csize = b[13];
      uint32_t rsv = ld16(b + 14);
      nfats = b[16];
      root_entries = ld16(b + 17);
      // A zero in the 16-bit field means that the value is in the 32-bit one; the same holds for
      // the FAT length.
      vol_sectors = ld16(b + 19) ? ld16(b + 19) : ld32(b + 32);
      fat_len = ld16(b + 22) ? ld16(b + 22) : ld32(b + 36);
      // Must come before the layout below, which divides by csize.
      if (ld16(b + 11) != 512 || csize == 0 || (csize & (csize - 1)) || rsv == 0 || nfats == 0 || fat_len == 0) {
        err("boot sector parameters invalid");
        return 1;
      }
      fat_start = base + rsv;
      root_sect = fat_start + nfats * fat_len;
      data_start = root_sect + (root_entries * 32 + 511) / 512;
      n_clusters = (uint32_t)((base + vol_sectors - data_start) / csize);
      // The cluster count alone decides the type: 4084 clusters make FAT12, 4085 make FAT16 and
      // 65525 make FAT32.
      fat_bits = n_clusters < 4085 ? 12 : n_clusters < 65525 ? 16 : 28;
      root = fat_bits == 28 ? ld32(b + 44) : 0;
      fprintf(out, "  FAT%d, %u clusters of %u bytes\n", fat_bits == 28 ? 32 : fat_bits, n_clusters, csize * 512);
    }
    if (!load_fat()) return 1;
    if (exfat) {
      if (!in_range(root)) {
        err("root directory outside the volume");
        return 1;
      }
      auto rc = chain(root, "root", false, 0);
      // Bitmap: found in the root.
      std::vector<uint8_t> rd(rc.size() * csize * 512);
      for (size_t i = 0; i < rc.size(); i++) read(cl2sect(rc[i]), csize, &rd[i * csize * 512]);
      for (size_t o = 0; o + 32 <= rd.size() && rd[o]; o += 32) {
        if (rd[o] == 0x81) {
          uint32_t c = ld32(&rd[o + 20]);
          uint64_t len = ld64(&rd[o + 24]);
          // The length test keeps the final sweep inside the bitmap: 1000 clusters need at least
          // 125 bytes.
          if (!in_range(c) || len < (n_clusters + 7) / 8) {
            err("allocation bitmap entry invalid");
            return 1;
          }
          bitmap.resize((len + 511) / 512 * 512);
          read(cl2sect(c), (uint32_t)(bitmap.size() / 512), bitmap.data());
        }
      }
      if (bitmap.empty()) {
        err("no allocation bitmap");
        return 1;
      }
      check_xdir(rc, "", 0);
      for (uint32_t c = 2; c < n_clusters + 2; c++) {
        // Bit 0 of byte 0 stands for cluster 2, so cluster 13 is bit 3 of byte 1. The sweep is
        // meaningful only after check_xdir() has set all marks.
        bool bit = (bitmap[(c - 2) / 8] >> ((c - 2) % 8)) & 1;
        if (bit && !used[c]) err("cluster " + std::to_string(c) + " marked in use but not used (lost)");
        if (!bit && used[c]) err("cluster " + std::to_string(c) + " used but marked free");
      }
    } else {
      std::vector<uint32_t> rc;
      if (fat_bits == 28) {
        rc = chain(root, "root", false, 0);
        // An empty list would make check_fat_dir() read a fixed root area, which is wrong for
        // FAT32, so a broken root chain ends the check here.
        if (rc.empty()) return 1;
      }
      check_fat_dir(rc, root, 0, "", 0);
      uint32_t free_count = 0;
      for (uint32_t c = 2; c < n_clusters + 2; c++) {
        if (fat[c] == 0) free_count++;
        else if (!used[c]) err("cluster " + std::to_string(c) + " allocated but not used (lost)");
      }
      if (fat_bits == 28) {
        uint8_t fsi[512];
        if (read(base + ld16(b + 48), 1, fsi) && ld32(fsi) == 0x41615252) {
          uint32_t f = ld32(fsi + 488);
          // 0xFFFFFFFF means the free count is unknown and is not an error.
          if (f != 0xFFFFFFFF && f != free_count) {
            err("FSInfo free count " + std::to_string(f) + ", really " + std::to_string(free_count));
          }
        }
      }
    }
    fprintf(out, "  %llu files, %llu folders, %d problem(s)\n", (unsigned long long)files,
            (unsigned long long)dirs, errors);
    return errors ? 1 : 0;
  }
};

} // namespace

int check_volume(int pdrv, int vol, FILE* out) {
  Checker c;
  c.pdrv = pdrv;
  c.out = out;
  return c.run(vol);
}

} // namespace card_check
