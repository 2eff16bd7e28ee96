// The card's FAT volumes as seen by the storage service: every operation is one call of the FAT
// module on the volume's path, with the module's result translated to an FS_Error.

#include "applications/services/storage/storages/storage_ext.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lib/mavo/core/check.h"
#include "lib/mavo/core/log.h"
#include "platform/fat/fat_internal.h"
#include "targets/main_board/fatfs/fatfs.h"
#include "targets/main_board/mavo_hal/mavo_hal_sdmmc.h"

// Carries out storage requests on a FAT volume. storage_ext_init allocates the volume's SDData and
// installs the function table at the end of the code, and callers reach the static functions
// through that table. An open file or directory keeps its FIL or DIR in the File's data slot from
// open until close, and results go into the File's two error fields; operations on the whole
// volume return an FS_Error instead. Mounting, unmounting and formatting also move
// storage->status, while partitioning works on the bare card and touches no StorageData.
#define TAG "StorageExt"

#define STORAGE_EXT_SECTOR_SIZE 512U
// One sector, the least that f_fdisk and f_mkfs accept as a work buffer; a larger one would only
// make formatting faster.
#define STORAGE_EXT_WORK_SIZE 512U
#define STORAGE_EXT_REPAIR_WORK_SIZE 8192U
// 0x80000 sectors of 512 bytes make 256 MiB, well under the STORAGE_EXT_BACKUP_MAX_SIZE that
// storage_ext_start checks against. Raising it past that limit would make start-up refuse freshly
// partitioned cards.
#define STORAGE_EXT_BACKUP_SECTORS 0x80000U
#define STORAGE_EXT_LABEL "Korvane SD"

typedef struct {
    // f_mount keeps this pointer, so the block must stay allocated for as long as the volume is
    // mounted.
    FATFS* fs;
    // Three characters and the terminator, as in "0:/". The first one is the drive digit that
    // storage_ext_format puts in front of the label.
    char path[4];
} SDData;

static SDData* storage_ext_data(StorageData* storage) {
    return (SDData*)storage->data;
}

/* Result translation */

static const FS_Error storage_ext_errors[] = {
    FSE_OK,                // FR_OK
    FSE_INTERNAL,          // FR_DISK_ERR
    FSE_INTERNAL,          // FR_INT_ERR
    FSE_NOT_READY,         // FR_NOT_READY
    FSE_NOT_EXIST,         // FR_NO_FILE
    FSE_NOT_EXIST,         // FR_NO_PATH
    FSE_INVALID_NAME,      // FR_INVALID_NAME
    FSE_DENIED,            // FR_DENIED
    FSE_EXIST,             // FR_EXIST
    FSE_INVALID_PARAMETER, // FR_INVALID_OBJECT
    FSE_INTERNAL,          // FR_WRITE_PROTECTED
    FSE_INTERNAL,          // FR_INVALID_DRIVE
    FSE_INTERNAL,          // FR_NOT_ENABLED
    FSE_NOT_EXIST,         // FR_NO_FILESYSTEM
    FSE_INTERNAL,          // FR_MKFS_ABORTED
    FSE_INTERNAL,          // FR_TIMEOUT
    FSE_ALREADY_OPEN,      // FR_LOCKED
    FSE_INTERNAL,          // FR_NOT_ENOUGH_CORE
    FSE_INTERNAL,          // FR_TOO_MANY_OPEN_FILES
    FSE_INVALID_PARAMETER, // FR_INVALID_PARAMETER
};

// The table is indexed by the FRESULT value, so the rows must keep the enum's order. A missing or
// extra row stops the build here, but two swapped rows would not be noticed.
static_assert(MAVO_ARRAY_SIZE(storage_ext_errors) == FR_INVALID_PARAMETER + 1);

static FS_Error storage_ext_parse_error(FRESULT result) {
    // The cast turns a negative value into a huge one, so a single comparison covers both ends of
    // the range.
    if((size_t)result >= MAVO_ARRAY_SIZE(storage_ext_errors)) return FSE_INTERNAL;
    return storage_ext_errors[result];
}

// Reports the module's result in the File; true for FR_OK.
static bool storage_ext_file_result(File* file, FRESULT result) {
    // The raw module code is kept beside the translated one because several codes share one
    // FS_Error; FR_DISK_ERR and FR_TIMEOUT both become FSE_INTERNAL and differ only here.
    file->internal_error_id = result;
    file->error_id = storage_ext_parse_error(result);
    return result == FR_OK;
}

/* Mode translation */

typedef struct {
    uint8_t storage_mode;
    BYTE fat_mode;
} StorageExtModeBit;

// Access and open modes have separate tables because they arrive as separate arguments; a bit is
// looked up only in the table of its own argument.
static const StorageExtModeBit storage_ext_access_bits[] = {
    {FSAM_READ, FA_READ},
    {FSAM_WRITE, FA_WRITE},
};

// FA_OPEN_EXISTING is zero in the FAT module, so its row adds no bit: opening without any creating
// flag fails when the file is missing.
static const StorageExtModeBit storage_ext_open_bits[] = {
    {FSOM_OPEN_EXISTING, FA_OPEN_EXISTING},
    {FSOM_OPEN_ALWAYS, FA_OPEN_ALWAYS},
    {FSOM_OPEN_APPEND, FA_OPEN_APPEND},
    {FSOM_CREATE_NEW, FA_CREATE_NEW},
    {FSOM_CREATE_ALWAYS, FA_CREATE_ALWAYS},
};

// ORs together the module flags of every row whose bit is set in the mode; bits without a row are
// dropped silently. Write access with create-always gives 0x02 from one table and 0x08 from the
// other, joined by the caller to 0x0A.
static BYTE storage_ext_mode(const StorageExtModeBit* bits, size_t count, uint8_t mode) {
    BYTE result = 0;
    for(size_t i = 0; i < count; i++) {
        if(mode & bits[i].storage_mode) result |= bits[i].fat_mode;
    }
    return result;
}

/* Files */

static FIL* storage_ext_fil(StorageData* storage, File* file) {
    return (FIL*)storage_get_storage_file_data(file, storage);
}

static bool storage_ext_file_open(StorageData* storage, File* file, const char* path, FS_AccessMode access_mode,
                                  FS_OpenMode open_mode) {
    FIL* fil = (FIL*)malloc(sizeof(FIL));
    // The FIL is attached before f_open and stays attached when opening fails, so a failed open
    // still needs a close to release the memory.
    storage_set_storage_file_data(file, fil, storage);
    BYTE mode = storage_ext_mode(storage_ext_access_bits, MAVO_ARRAY_SIZE(storage_ext_access_bits), access_mode) |
                storage_ext_mode(storage_ext_open_bits, MAVO_ARRAY_SIZE(storage_ext_open_bits), open_mode);
    return storage_ext_file_result(file, f_open(fil, path, mode));
}

static bool storage_ext_file_close(StorageData* storage, File* file) {
    FIL* fil = storage_ext_fil(storage, file);
    // f_close writes back cached data, so a failure here can mean lost writes. The FIL is released
    // whatever the result, and the File cannot be closed a second time to retry.
    bool result = storage_ext_file_result(file, f_close(fil));
    // Clearing the slot before the free keeps the File from pointing at released memory.
    storage_set_storage_file_data(file, NULL, storage);
    free(fil);
    return result;
}

// Fewer bytes than asked for with FSE_OK means the end of the file was reached. The count cannot
// exceed the 16-bit request, so narrowing it loses nothing.
static uint16_t storage_ext_file_read(StorageData* storage, File* file, void* buff, uint16_t bytes_to_read) {
    UINT bytes_read = 0;
    storage_ext_file_result(file, f_read(storage_ext_fil(storage, file), buff, bytes_to_read, &bytes_read));
    return (uint16_t)bytes_read;
}

// A full volume shows up as a short count with FR_OK, not as an error, so callers have to compare
// the count with what they asked for.
static uint16_t storage_ext_file_write(StorageData* storage, File* file, const void* buff, uint16_t bytes_to_write) {
    UINT bytes_written = 0;
    storage_ext_file_result(file, f_write(storage_ext_fil(storage, file), buff, bytes_to_write, &bytes_written));
    return (uint16_t)bytes_written;
}

static bool storage_ext_file_seek(StorageData* storage, File* file, uint32_t offset, bool from_start) {
    FIL* fil = storage_ext_fil(storage, file);
    // The offset is unsigned, so a relative seek only goes forward: from position 100 an offset of
    // 20 leads to 120. Going back needs from_start with an absolute position. In a file open for
    // writing, f_lseek past the end enlarges the file.
    FSIZE_t target = from_start ? (FSIZE_t)offset : f_tell(fil) + offset;
    return storage_ext_file_result(file, f_lseek(fil, target));
}

static uint64_t storage_ext_file_tell(StorageData* storage, File* file) {
    // f_tell only reads a field of the FIL and cannot fail, so success is recorded to replace an
    // error left by an earlier call. Size and eof do the same.
    storage_ext_file_result(file, FR_OK);
    return f_tell(storage_ext_fil(storage, file));
}

static bool storage_ext_file_truncate(StorageData* storage, File* file) {
    return storage_ext_file_result(file, f_truncate(storage_ext_fil(storage, file)));
}

static uint64_t storage_ext_file_size(StorageData* storage, File* file) {
    storage_ext_file_result(file, FR_OK);
    return f_size(storage_ext_fil(storage, file));
}

static bool storage_ext_file_sync(StorageData* storage, File* file) {
    return storage_ext_file_result(file, f_sync(storage_ext_fil(storage, file)));
}

static bool storage_ext_file_eof(StorageData* storage, File* file) {
    storage_ext_file_result(file, FR_OK);
    return f_eof(storage_ext_fil(storage, file));
}

/* Directories */

static DIR* storage_ext_dir(StorageData* storage, File* file) {
    return (DIR*)storage_get_storage_file_data(file, storage);
}

static bool storage_ext_dir_open(StorageData* storage, File* file, const char* path) {
    DIR* dir = (DIR*)malloc(sizeof(DIR));
    // As with files, the DIR is attached even when f_opendir fails, and storage_ext_dir_close is
    // what frees it.
    storage_set_storage_file_data(file, dir, storage);
    return storage_ext_file_result(file, f_opendir(dir, path));
}

static bool storage_ext_dir_close(StorageData* storage, File* file) {
    DIR* dir = storage_ext_dir(storage, file);
    bool result = storage_ext_file_result(file, f_closedir(dir));
    storage_set_storage_file_data(file, NULL, storage);
    free(dir);
    return result;
}

static void storage_ext_fill_info(FileInfo* fileinfo, const FILINFO* entry) {
    // Callers that want only the name, or only to know whether the entry exists, may pass NULL.
    if(!fileinfo) return;
    fileinfo->flags = (entry->fattrib & AM_DIR) ? FSF_DIRECTORY : 0;
    fileinfo->size = entry->fsize;
}

static bool storage_ext_dir_read(StorageData* storage, File* file, FileInfo* fileinfo, char* name,
                                 uint16_t name_length) {
    FILINFO entry;
    if(!storage_ext_file_result(file, f_readdir(storage_ext_dir(storage, file), &entry))) return false;
    storage_ext_fill_info(fileinfo, &entry);
    if(name) snprintf(name, name_length, "%s", entry.fname);
    // The module reports the end of a directory as FR_OK with an empty name. It is turned into
    // false with FSE_NOT_EXIST, while internal_error_id stays FR_OK; this tells the end apart from
    // a real failure. The caller's name buffer then holds an empty string.
    if(entry.fname[0] == 0) {
        file->error_id = FSE_NOT_EXIST;
        return false;
    }
    return true;
}

static bool storage_ext_dir_rewind(StorageData* storage, File* file) {
    // A NULL entry makes f_readdir go back to the first entry instead of reading one.
    return storage_ext_file_result(file, f_readdir(storage_ext_dir(storage, file), NULL));
}

/* Common */

static FS_Error storage_ext_common_stat(StorageData* storage, const char* path, FileInfo* fileinfo) {
    (void)storage;
    FILINFO entry;
    FRESULT result = f_stat(path, &entry);
    // The caller's structure is left untouched when the entry cannot be found.
    if(result == FR_OK) storage_ext_fill_info(fileinfo, &entry);
    return storage_ext_parse_error(result);
}

static FS_Error storage_ext_common_remove(StorageData* storage, const char* path) {
    (void)storage;
    return storage_ext_parse_error(f_unlink(path));
}

static FS_Error storage_ext_common_mkdir(StorageData* storage, const char* path) {
    (void)storage;
    return storage_ext_parse_error(f_mkdir(path));
}

static FS_Error storage_ext_common_fs_info(StorageData* storage, const char* fs_path, uint64_t* total_space,
                                           uint64_t* free_space) {
    (void)storage;
    DWORD free_clusters = 0;
    FATFS* fs = NULL;
    FRESULT result = f_getfree(fs_path, &free_clusters, &fs);
    if(result == FR_OK) {
        uint64_t cluster_bytes = (uint64_t)fs->csize * STORAGE_EXT_SECTOR_SIZE;
        // n_fatent counts the two reserved FAT entries as well, hence the minus two. With 64
        // sectors per cluster a cluster has 32768 bytes, and an n_fatent of 16386 gives 16384
        // clusters, or 512 MiB. The 64-bit casts keep large cards from overflowing.
        if(total_space) *total_space = (uint64_t)(fs->n_fatent - 2) * cluster_bytes;
        if(free_space) *free_space = (uint64_t)free_clusters * cluster_bytes;
    }
    return storage_ext_parse_error(result);
}

// One name of a path as the FAT module reads it: separators ('/' or '\\', any number) skipped,
// trailing dots and spaces dropped.
typedef struct {
    const char* start;
    size_t length;
} StorageExtName;

static bool storage_ext_is_separator(char c) {
    return c == '/' || c == '\\';
}

// Returns the position just after the name, on a separator or on the terminator, so the next call
// continues from there. At the end of the path the name has length zero. The text is not copied:
// name->start points into the caller's string.
static const char* storage_ext_next_name(const char* path, StorageExtName* name) {
    while(storage_ext_is_separator(*path)) path++;
    name->start = path;
    while(*path && !storage_ext_is_separator(*path)) path++;
    name->length = (size_t)(path - name->start);
    while(name->length > 0 && (name->start[name->length - 1] == '.' || name->start[name->length - 1] == ' ')) {
        name->length--;
    }
    return path;
}

// Letters fold as the FAT module folds them: code page 437 bytes, compared in upper case.
static bool storage_ext_names_equal(const StorageExtName* a, const StorageExtName* b) {
    if(a->length != b->length) return false;
    for(size_t i = 0; i < a->length; i++) {
        // The BYTE cast keeps characters from 0x80 up positive where char is signed; without it
        // they would reach the code page conversion as wrong values.
        if(ffi::wtoupper(ffi::oem2uni((BYTE)a->start[i])) != ffi::wtoupper(ffi::oem2uni((BYTE)b->start[i]))) {
            return false;
        }
    }
    return true;
}

// True when both paths name the same entry for the file system, however they are spelled.
static bool storage_ext_common_equivalent_path(const char* path1, const char* path2) {
    for(;;) {
        StorageExtName name1, name2;
        path1 = storage_ext_next_name(path1, &name1);
        path2 = storage_ext_next_name(path2, &name2);
        if(!storage_ext_names_equal(&name1, &name2)) return false;
        // An empty name alone does not prove the end, since a name made only of dots also trims to
        // nothing; both pointers must be at their terminators too.
        if(name1.length == 0 && !*path1 && !*path2) return true;
    }
}

/* Volume */

FS_Error storage_ext_init_bsp(void) {
    return mavo_hal_sdmmc_init_card() ? FSE_OK : FSE_NOT_READY;
}

// A volume left dirty by an unclean stop is repaired before anything writes to it.
static void storage_ext_repair(const SDData* sd_data) {
    void* work = malloc(STORAGE_EXT_REPAIR_WORK_SIZE);
    FATREPAIR report;
    FRESULT result = f_repair(sd_data->path, 0, work, STORAGE_EXT_REPAIR_WORK_SIZE, &report);
    free(work);
    if(result != FR_OK) {
        MAVO_LOG_E(TAG, "Repair of %s failed: %d", sd_data->path, result);
    } else if(report.ran) {
        MAVO_LOG_W(
            TAG,
            "Repaired %s: %lu lost clusters freed, %lu chain tails cut, %lu orphaned long names "
            "dropped, %lu FAT sectors copied, free clusters %lu",
            sd_data->path,
            (unsigned long)report.lost_clusters,
            (unsigned long)report.tails_cut,
            (unsigned long)report.orphan_names,
            (unsigned long)report.fat_sectors,
            (unsigned long)report.free_after);
    }
}

FS_Error storage_ext_mount(StorageData* storage) {
    SDData* sd_data = storage_ext_data(storage);
    // The last argument forces the mount now, so a missing card or file system shows up here and
    // not at the first file access.
    FRESULT result = f_mount(sd_data->fs, sd_data->path, 1);
    if(result == FR_OK) storage_ext_repair(sd_data);
    // On failure the status keeps its former value, which is what the start-up code prints.
    if(result == FR_OK) storage->status = StorageStatusOK;
    return storage_ext_parse_error(result);
}

FS_Error storage_ext_unmount(StorageData* storage) {
    // Only the module's link to the volume is dropped; the FATFS block stays in SDData for the
    // next mount.
    FRESULT result = f_mount(NULL, storage_ext_data(storage)->path, 0);
    if(result == FR_OK) storage->status = StorageStatusNotReady;
    return storage_ext_parse_error(result);
}

static FS_Error storage_ext_format(StorageData* storage) {
    SDData* sd_data = storage_ext_data(storage);
    void* work = malloc(STORAGE_EXT_WORK_SIZE);
    // The status is moved ahead step by step, so after a failure it shows how far formatting came:
    // not accessible when f_mkfs failed, no file system when the label failed, not mounted when
    // the final mount failed.
    storage->status = StorageStatusNotAccessible;
    FRESULT result = f_mkfs(sd_data->path, FM_ANY, 0, work, STORAGE_EXT_WORK_SIZE);
    free(work);
    if(result == FR_OK) {
        storage->status = StorageStatusNoFS;
        // The label goes to the volume just formatted.
        char label[sizeof(STORAGE_EXT_LABEL) + 2];
        // Builds text such as "0:" followed by the label. The buffer's two extra bytes are for the
        // drive digit and colon, and sizeof already counts the terminator.
        snprintf(label, sizeof(label), "%c:%s", sd_data->path[0], STORAGE_EXT_LABEL);
        result = f_setlabel(label);
    }
    if(result == FR_OK) {
        storage->status = StorageStatusNotMounted;
        result = f_mount(sd_data->fs, sd_data->path, 1);
    }
    if(result == FR_OK) storage->status = StorageStatusOK;
    return storage_ext_parse_error(result);
}

// The module numbers its types from 1 for FAT12 to 4 for exFAT, with 0 for an unmounted volume;
// the table must follow that order. A larger number gives FST_UNKNOWN.
static SDFsType storage_ext_fs_type(BYTE fs_type) {
    static const SDFsType types[] = {FST_UNKNOWN, FST_FAT12, FST_FAT16, FST_FAT32, FST_EXFAT};
    return fs_type < MAVO_ARRAY_SIZE(types) ? types[fs_type] : FST_UNKNOWN;
}

static FS_Error storage_ext_info(StorageData* storage, SDInfo* sd_info) {
    SDData* sd_data = storage_ext_data(storage);
    // Whatever cannot be read below stays zero, so callers see empty fields instead of stale
    // memory.
    memset(sd_info, 0, sizeof(SDInfo));
    FRESULT result = f_getlabel(sd_data->path, sd_info->label, NULL);
    if(result == FR_OK) {
        DWORD free_clusters = 0;
        FATFS* fs = NULL;
        result = f_getfree(sd_data->path, &free_clusters, &fs);
        if(result == FR_OK) {
            uint64_t total_sectors = (uint64_t)(fs->n_fatent - 2) * fs->csize;
            uint64_t free_sectors = (uint64_t)free_clusters * fs->csize;
            sd_info->fs_type = storage_ext_fs_type(fs->fs_type);
            // KiB in steps of 512 KiB keeps the figures within 32 bits.
            sd_info->kb_total = (uint32_t)(total_sectors / 1024 * 512);
            sd_info->kb_free = (uint32_t)(free_sectors / 1024 * 512);
            // Counted in sectors, not bytes.
            sd_info->cluster_size = fs->csize;
            sd_info->sector_size = STORAGE_EXT_SECTOR_SIZE;
        }
    }
    MavoHalSdInfo card;
    // The card's identity is read even when the file system could not be, so an unformatted card
    // can still be identified. A failure here leaves those fields zero and does not change the
    // returned error, which speaks for the file system alone.
    if(mavo_hal_sdmmc_get_card_info(&card)) {
        sd_info->manufacturer_id = card.manufacturer_id;
        memcpy(sd_info->oem_id, card.oem_id, sizeof(sd_info->oem_id));
        memcpy(sd_info->product_name, card.product_name, sizeof(sd_info->product_name));
        sd_info->product_revision_major = card.product_revision_major;
        sd_info->product_revision_minor = card.product_revision_minor;
        sd_info->product_serial_number = card.product_serial_number;
        sd_info->manufacturing_month = card.manufacturing_month;
        sd_info->manufacturing_year = card.manufacturing_year;
    }
    return storage_ext_parse_error(result);
}

static const char* storage_ext_prefix(StorageData* storage) {
    return storage_ext_data(storage)->path;
}

// Erases the whole card. Each step runs only if the one before it succeeded, and nothing is rolled
// back: when the second format fails, the new partition table and the first volume are already
// written.
FS_Error storage_ext_mk_partititons(void) {
    DWORD sector_count = 0;
    DRESULT disk_result = disk_ioctl(0, GET_SECTOR_COUNT, &sector_count);
    if(disk_result != RES_OK) {
        MAVO_LOG_E(TAG, "disk_ioctl failed: %d", disk_result);
        return FSE_INTERNAL;
    }
    // Whatever the backup partition leaves goes to the main volume.
    const DWORD partitions[4] = {STORAGE_EXT_BACKUP_SECTORS, sector_count, 0, 0};
    void* work = malloc(STORAGE_EXT_WORK_SIZE);
    // One buffer serves the partitioning and both formats, so it is freed only after the last of
    // them.
    FRESULT result = f_fdisk(0, partitions, work);
    if(result != FR_OK) {
        MAVO_LOG_E(TAG, "f_fdisk failed: %d", result);
    }
    if(result == FR_OK) {
        result = f_mkfs("0:/", FM_EXFAT, 0, work, STORAGE_EXT_WORK_SIZE);
        if(result != FR_OK) MAVO_LOG_E(TAG, "f_mkfs \"0:/\" failed: %d", result);
    }
    if(result == FR_OK) {
        result = f_mkfs("1:/", FM_EXFAT, 0, work, STORAGE_EXT_WORK_SIZE);
        if(result != FR_OK) MAVO_LOG_E(TAG, "f_mkfs \"1:/\" failed: %d", result);
    }
    free(work);
    return storage_ext_parse_error(result);
}

static const FS_Api storage_ext_api = {
    .file =
        {
            .open = storage_ext_file_open,
            .close = storage_ext_file_close,
            .read = storage_ext_file_read,
            .write = storage_ext_file_write,
            .seek = storage_ext_file_seek,
            .tell = storage_ext_file_tell,
            .truncate = storage_ext_file_truncate,
            .size = storage_ext_file_size,
            .sync = storage_ext_file_sync,
            .eof = storage_ext_file_eof,
        },
    .dir =
        {
            .open = storage_ext_dir_open,
            .close = storage_ext_dir_close,
            .read = storage_ext_dir_read,
            .rewind = storage_ext_dir_rewind,
        },
    .common =
        {
            .stat = storage_ext_common_stat,
            .remove = storage_ext_common_remove,
            .mkdir = storage_ext_common_mkdir,
            .fs_info = storage_ext_common_fs_info,
            .equivalent_path = storage_ext_common_equivalent_path,
        },
    .storage =
        {
            .mount = storage_ext_mount,
            .unmount = storage_ext_unmount,
            .format = storage_ext_format,
            .info = storage_ext_info,
            .prefix = storage_ext_prefix,
        },
};

void storage_ext_init(StorageData* storage, uint8_t logical_unit_number) {
    SDData* sd_data = (SDData*)malloc(sizeof(SDData));
    sd_data->fs = (FATFS*)malloc(sizeof(FATFS));
    storage->data = sd_data;
    storage->fs_api = &storage_ext_api;
    // The path is filled in here and used by every later call on the volume, so a failed link
    // stops the system instead of leaving an unusable path.
    mavo_check(fatfs_init(sd_data->path, logical_unit_number));
}
