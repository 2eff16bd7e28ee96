// Consistency check of a FAT12/16/32 or exFAT volume, read sector by sector through the disk layer
// and parsed independently of the FAT module's own walking code.
#pragma once

#include <cstdio>

namespace card_check {

// Checks volume vol (0 or 1; partition by VolToPart) of drive pdrv. Prints findings to out and
// answers 0 when the volume is consistent (or absent), 1 otherwise.
int check_volume(int pdrv, int vol, FILE* out);

} // namespace card_check
