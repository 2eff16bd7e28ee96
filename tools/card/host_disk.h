// Host disk layer for the FAT module: the disk_* functions over image files (host code).
//
// Each physical drive is an image file. Writes are confined: a write must lie inside the image,
// and once sector 0 holds a partition table, a write other than to sector 0 must lie wholly
// inside one of its partitions. A write that breaks the rule is refused (RES_PARERR) and counted.
#pragma once

#include <cstdint>

namespace host_disk {

constexpr int kDrives = 2;

// Attaches an image file as physical drive pdrv. false if it cannot be opened.
bool attach(int pdrv, const char* path, bool read_only = false);
void detach(int pdrv);

// Simulates a card that stops answering (status not initialised, transfers fail).
void set_alive(int pdrv, bool alive);

// Tests: confines writes further to sectors [first, first + count) (count 0 lifts the fence).
void set_write_fence(int pdrv, uint64_t first, uint64_t count);

// Tests: a power cut after `sectors` more sector writes. Writes beyond it are dropped (and
// answered as done, as a card that lost power cannot answer); a multi-sector write is cut inside.
// UINT64_MAX lifts the cut.
void set_cut(int pdrv, uint64_t sectors);

struct Stats {
  uint64_t reads = 0;          // disk_read calls
  uint64_t writes = 0;         // disk_write calls
  uint64_t sectors_read = 0;
  uint64_t sectors_written = 0;
  uint64_t refused_writes = 0; // writes outside the image or outside every partition
  uint64_t dropped_sectors = 0; // sectors not written because of the cut
};
Stats stats(int pdrv);
void reset_stats(int pdrv);

} // namespace host_disk
