// FAT/exFAT file-system module: FAT12, FAT16, FAT32 and exFAT over the disk layer of fat_disk.h.
//
// The interface is the one the storage layer (external storage on SD/MMC) relies on: its names,
// result codes, mode bits and object types. Configuration, fixed here:
// two volumes ("0:" and "1:", mapped to physical drives and partitions by VolToPart), 512-byte
// sectors only, long names of up to 255 characters (UTF-16 on the card, code page 437 single-byte
// text at this interface), exFAT, volume labels, f_mkfs and f_fdisk. There is no current drive: a
// path without a drive prefix refers to volume 0. There is no clock: every entry created or
// modified is stamped 2024-02-23 00:00:00 (packed 0x58570000).
//
// Open files and directories are known by the place of their entry, whatever spelling opened
// them (letter case, short alias): a file open for writing cannot be opened again, a file open for
// reading not for writing, and an open file or directory cannot be removed (FR_LOCKED).
//
// The module allocates nothing: the caller owns every FATFS, FIL and DIR object and the work
// areas of f_mkfs and f_fdisk. It is not reentrant (the storage service calls it from one thread).
#pragma once

#include <stddef.h>
#include <stdint.h>

#define FF_VOLUMES 2
#define FF_MAX_LFN 255
#define FF_SS 512
#define FF_FIXED_TIME 0x58570000u
#define FF_FAT_SLOTS 4 // sectors of FAT / allocation bitmap cached per volume
#define FF_FS_LOCK 16  // files and directories open at once

typedef unsigned int UINT;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint64_t QWORD;
typedef uint16_t WCHAR;
typedef char TCHAR;
typedef QWORD FSIZE_t;
typedef DWORD LBA_t;

// Logical volume to physical drive / partition. pt = 0: the volume is the whole drive (no
// partition table) or, when sector 0 is a partition table, its first partition; pt = 1..4: that
// primary partition. Defined by the module as {0,1},{0,2} (weak: a board may define its own).
typedef struct {
  BYTE pd;
  BYTE pt;
} PARTITION;
extern PARTITION VolToPart[FF_VOLUMES];

// File system types (FATFS.fs_type).
#define FS_FAT12 1
#define FS_FAT16 2
#define FS_FAT32 3
#define FS_EXFAT 4

// What a repair pass found and mended (f_repair).
typedef struct {
  BYTE ran;              // 1: the pass ran
  DWORD lost_clusters;   // clusters marked in use that no file or folder owns: freed
  DWORD tails_cut;       // chains longer than their file: cut at its size (the tail is lost)
  DWORD orphan_names;    // long-name entries without their short entry, half-written exFAT sets: dropped
  DWORD fat_sectors;     // sectors of the second FAT brought in step with the first
  DWORD free_before;     // free-cluster hint before (0xFFFFFFFF: none)
  DWORD free_after;      // free clusters counted after
} FATREPAIR;

// Volume object. The public fields the storage layer reads: fs_type, csize, n_fatent.
typedef struct FATFS {
  BYTE fs_type;   // 0: not mounted
  BYTE pdrv;      // physical drive
  BYTE vol;       // logical volume number
  BYTE n_fats;    // number of FATs (1 or 2)
  BYTE wflag;     // window dirty
  BYTE fsi_flag;  // FAT32 FSInfo: bit 0 dirty, bit 7 not present
  BYTE vflag;     // volume dirty flag: bit 0 set on the card, bit 1 found set at mount (repair due)
  WORD n_wfiles;  // files open for writing
  WORD id;        // mount id
  WORD n_rootdir; // root entries (FAT12/16)
  WORD csize;     // sectors per cluster
  WORD fsi_sect;  // FSInfo sector offset (FAT32)
  DWORD last_clst; // last allocated cluster (search hint)
  DWORD free_clst; // free clusters, 0xFFFFFFFF unknown
  DWORD n_fatent; // number of FAT entries: clusters + 2
  DWORD fsize;    // sectors per FAT
  LBA_t volbase;  // first sector of the volume
  LBA_t volsize;  // sectors of the volume (every access is checked against it)
  LBA_t fatbase;  // first FAT sector
  LBA_t dirbase;  // root directory: sector (FAT12/16) or cluster (FAT32, exFAT)
  LBA_t database; // first sector of cluster 2
  LBA_t bitbase;  // exFAT allocation bitmap sector
  DWORD bitsize;  // exFAT allocation bitmap size in sectors
  LBA_t winsect;  // sector held in win
  LBA_t fatsect[FF_FAT_SLOTS];  // sectors held in fatwin
  BYTE fatdirty[FF_FAT_SLOTS];  // fatwin slots dirty
  BYTE fatage[FF_FAT_SLOTS];    // use order (0: most recent)
  WCHAR lfnbuf[FF_MAX_LFN + 1]; // name being looked up or created
  WCHAR rdbuf[FF_MAX_LFN + 1];  // name of the entry last read
  BYTE dirbuf[19 * 32];         // exFAT entry set
  BYTE win[FF_SS];              // sector window: boot sector, FSInfo, directories
  BYTE fatwin[FF_FAT_SLOTS][FF_SS]; // sector cache: FAT and allocation bitmap
} FATFS;

// Object identity shared by files and directories.
typedef struct {
  FATFS* fs;
  WORD id;        // mount id of fs when opened
  BYTE attr;
  BYTE stat;      // exFAT: 0 chain in FAT, 2 contiguous without FAT chain; bit 2: directory grew
  DWORD sclust;   // first cluster (0: none; root of FAT12/16)
  FSIZE_t objsize;
  DWORD c_scl;    // exFAT: containing directory's first cluster
  DWORD c_size;   // exFAT: containing directory's size
  BYTE c_stat;    // exFAT: containing directory's stat
  DWORD c_ofs;    // exFAT: offset of the entry set in the containing directory
} FFOBJID;

typedef struct {
  FFOBJID obj;
  BYTE flag;      // mode bits and FA_MODIFIED / FA_DIRTY
  BYTE err;       // abort code
  FSIZE_t fptr;   // position
  DWORD clust;    // cluster of fptr (of fptr - 1 at a cluster boundary)
  LBA_t sect;     // sector held in buf (0: none)
  LBA_t dir_sect; // FAT: sector of the directory entry
  WORD dir_ofs;   // FAT: offset of the directory entry in that sector
  UINT lockid;    // its place in the open-object table (0: none)
  BYTE buf[FF_SS];
} FIL;

typedef struct {
  FFOBJID obj;
  DWORD dptr;     // offset of the current entry
  DWORD clust;    // its cluster
  LBA_t sect;     // its sector (0: end)
  BYTE* dir;      // its bytes in the window
  BYTE fn[12];    // short name being looked up and name status
  DWORD blk_ofs;  // offset of the first entry of the current entry's set (0xFFFFFFFF: none)
  DWORD hops;     // clusters walked since the start (loop guard)
  UINT lockid;    // its place in the open-object table (0: none, the root)
} DIR;

typedef struct {
  FSIZE_t fsize;
  WORD fdate;
  WORD ftime;
  BYTE fattrib;
  TCHAR altname[13];
  TCHAR fname[FF_MAX_LFN + 1];
} FILINFO;

typedef enum {
  FR_OK = 0,
  FR_DISK_ERR,
  FR_INT_ERR,
  FR_NOT_READY,
  FR_NO_FILE,
  FR_NO_PATH,
  FR_INVALID_NAME,
  FR_DENIED,
  FR_EXIST,
  FR_INVALID_OBJECT,
  FR_WRITE_PROTECTED,
  FR_INVALID_DRIVE,
  FR_NOT_ENABLED,
  FR_NO_FILESYSTEM,
  FR_MKFS_ABORTED,
  FR_TIMEOUT,
  FR_LOCKED,
  FR_NOT_ENOUGH_CORE,
  FR_TOO_MANY_OPEN_FILES,
  FR_INVALID_PARAMETER
} FRESULT;

// Open mode bits.
#define FA_READ 0x01
#define FA_WRITE 0x02
#define FA_OPEN_EXISTING 0x00
#define FA_CREATE_NEW 0x04
#define FA_CREATE_ALWAYS 0x08
#define FA_OPEN_ALWAYS 0x10
#define FA_OPEN_APPEND 0x30

// f_mkfs format options.
#define FM_FAT 0x01
#define FM_FAT32 0x02
#define FM_EXFAT 0x04
#define FM_ANY 0x07

// Attributes.
#define AM_RDO 0x01
#define AM_HID 0x02
#define AM_SYS 0x04
#define AM_DIR 0x10
#define AM_ARC 0x20

FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode);
FRESULT f_close(FIL* fp);
FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br);
FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw);
FRESULT f_lseek(FIL* fp, FSIZE_t ofs);
FRESULT f_truncate(FIL* fp);
FRESULT f_sync(FIL* fp);
FRESULT f_opendir(DIR* dp, const TCHAR* path);
FRESULT f_closedir(DIR* dp);
FRESULT f_readdir(DIR* dp, FILINFO* fno); // fno = none rewinds
FRESULT f_stat(const TCHAR* path, FILINFO* fno);
FRESULT f_unlink(const TCHAR* path);
FRESULT f_mkdir(const TCHAR* path);
FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs);
FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* vsn); // label: 34 bytes are enough
FRESULT f_setlabel(const TCHAR* label);                           // "[n:]text"
// opt = 1: mount now; 0: register only (mounted at the first access). fs = none unregisters.
// The volume's dirty flag (FAT16/FAT32: the clean bit of FAT[1]; exFAT: VolumeDirty) is set on
// the card before the first change and cleared when a sync finds no file open for writing. A
// volume found dirty at mount is due a repair (f_repair) and keeps its flag until then.
FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt);
// Repairs what an unclean stop can leave on a volume written by this module: frees clusters
// no file or folder owns, cuts chains longer than their file, drops long-name entries without
// their short entry, brings the second FAT in step with the first, recounts the free clusters,
// then clears the dirty flag. opt = 0: only when the volume was found dirty at mount; 1: always.
// work: at least 1 KiB; a larger area takes more clusters per pass over the tree.
FRESULT f_repair(const TCHAR* path, BYTE opt, void* work, UINT len, FATREPAIR* report);
// Creates a file system on the volume of path (its partition by VolToPart, or the whole drive for
// pt = 0). opt: FM_* bits; au: cluster size in bytes, 0 = automatic; work: at least 512 bytes
// (a larger area makes formatting faster).
FRESULT f_mkfs(const TCHAR* path, BYTE opt, DWORD au, void* work, UINT len);
// Writes a partition table on drive pdrv: szt[0..3] are the four partitions' sizes in sectors
// (0: none; 1..100: per cent of the drive). Partition 1 starts at sector 63; sizes are rounded
// down to whole cylinders of 63 sectors per track and up to 255 heads; a size larger than the
// cylinders left takes what is left. Every partition gets the type byte 0x07 (f_mkfs sets the
// final type). work: 512 bytes.
FRESULT f_fdisk(BYTE pdrv, const DWORD szt[], void* work);

#define f_eof(fp) ((int)((fp)->fptr == (fp)->obj.objsize))
#define f_error(fp) ((fp)->err)
#define f_tell(fp) ((fp)->fptr)
#define f_size(fp) ((fp)->obj.objsize)
#define f_rewind(fp) f_lseek((fp), 0)
#define f_rewinddir(dp) f_readdir((dp), 0)
#define f_unmount(path) f_mount(0, path, 0)
