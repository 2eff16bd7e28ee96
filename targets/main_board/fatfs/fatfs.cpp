#include "targets/main_board/fatfs/fatfs.h"

#include "targets/main_board/fatfs/sd_diskio.h"

// Both volumes live on the one card (drive 0): the backup volume on partition 1, the main volume
// on partition 2.
PARTITION VolToPart[FF_VOLUMES] = {
    {0, 1},
    {0, 2},
};

bool fatfs_init(char* path, uint8_t logical_unit_number) {
    return disk_driver_link(&sd_fatfs_driver, path, logical_unit_number);
}
