// Each toolkit file or directory handle is a storage File. Files are never created here, and
// storage failures show as the hardware-error result or as short counts.

#include "lib/lvgl_addons/lv_storage_fs.h"

#include "applications/services/storage/storage.h"
#include "lib/mavo/core/check.h"
#include "lib/mavo/core/record.h"
#include "platform/lvgl/lv_fs.h"

namespace {

lv_fs_res_t result_of(bool ok) { return ok ? LV_FS_RES_OK : LV_FS_RES_HW_ERR; }

// Holds the storage record only after lv_storage_driver_init has run.
Storage* storage_of(lv_fs_drv_t* drv) { return (Storage*)drv->user_data; }

// Every mode but plain reading opens for both reading and writing. The File belongs to the toolkit
// from a successful open until its close callback; after a failed open it is freed here and null
// reports the failure.
void* lv_storage_fs_open(lv_fs_drv_t* drv, const char* path, lv_fs_mode_t mode) {
    File* file = storage_file_alloc(storage_of(drv));
    FS_AccessMode access = mode == LV_FS_MODE_RD ? FSAM_READ : FSAM_READ_WRITE;
    if(!storage_file_open(file, path, access, FSOM_OPEN_EXISTING)) {
        storage_file_free(file);
        return nullptr;
    }
    return file;
}

// The File is freed even when closing fails, so the handle is dead after this call whatever the
// result.
lv_fs_res_t lv_storage_fs_close(lv_fs_drv_t*, void* file_p) {
    File* file = (File*)file_p;
    bool closed = storage_file_close(file);
    storage_file_free(file);
    return result_of(closed);
}

lv_fs_res_t lv_storage_fs_read(lv_fs_drv_t*, void* file_p, void* buf, uint32_t btr, uint32_t* br) {
    *br = (uint32_t)storage_file_read((File*)file_p, buf, btr);
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_storage_fs_write(lv_fs_drv_t*, void* file_p, const void* buf, uint32_t btw, uint32_t* bw) {
    *bw = (uint32_t)storage_file_write((File*)file_p, buf, btw);
    return LV_FS_RES_OK;
}

// Turns each kind of seek into an offset from the start. From the end, pos counts backwards and
// stops at the start: in a 100-byte file, 10 gives 90 and 150 gives 0.
lv_fs_res_t lv_storage_fs_seek(lv_fs_drv_t*, void* file_p, uint32_t pos, lv_fs_whence_t whence) {
    File* file = (File*)file_p;
    uint64_t target = pos;
    if(whence == LV_FS_SEEK_CUR) {
        target = storage_file_tell(file) + pos;
    } else if(whence == LV_FS_SEEK_END) {
        uint64_t size = storage_file_size(file);
        target = size >= pos ? size - pos : 0;
    }
    return result_of(storage_file_seek(file, (uint32_t)target, true));
}

lv_fs_res_t lv_storage_fs_tell(lv_fs_drv_t*, void* file_p, uint32_t* pos_p) {
    *pos_p = (uint32_t)storage_file_tell((File*)file_p);
    return LV_FS_RES_OK;
}

void* lv_storage_fs_dir_open(lv_fs_drv_t* drv, const char* path) {
    File* dir = storage_file_alloc(storage_of(drv));
    if(!storage_dir_open(dir, path)) {
        storage_file_free(dir);
        return nullptr;
    }
    return dir;
}

lv_fs_res_t lv_storage_fs_dir_read(lv_fs_drv_t*, void* rddir_p, char* fn, uint32_t fn_len) {
    // The length is limited, not just cast: 70000 becomes 65535, where a bare cast would leave
    // 4464.
    uint16_t length = fn_len > UINT16_MAX ? UINT16_MAX : (uint16_t)fn_len;
    return result_of(storage_dir_read((File*)rddir_p, nullptr, fn, length));
}

lv_fs_res_t lv_storage_fs_dir_close(lv_fs_drv_t*, void* rddir_p) {
    File* dir = (File*)rddir_p;
    bool closed = storage_dir_close(dir);
    storage_file_free(dir);
    return result_of(closed);
}

// Not const, because user_data is filled in at registration. It has static storage since the
// toolkit keeps the pointer it is given.
lv_fs_drv_t lv_storage_fs_driver = {
    .letter = 'C',
    .cache_size = 0,
    .ready_cb = nullptr,
    .open_cb = lv_storage_fs_open,
    .close_cb = lv_storage_fs_close,
    .read_cb = lv_storage_fs_read,
    .write_cb = lv_storage_fs_write,
    .seek_cb = lv_storage_fs_seek,
    .tell_cb = lv_storage_fs_tell,
    .dir_open_cb = lv_storage_fs_dir_open,
    .dir_read_cb = lv_storage_fs_dir_read,
    .dir_close_cb = lv_storage_fs_dir_close,
    .user_data = nullptr,
};

}  // namespace

void lv_storage_driver_init(void) {
    // A set user_data doubles as the mark that the driver is registered.
    mavo_check(!lv_storage_fs_driver.user_data, "lv_storage: registered twice");
    // Must come before the registration, so that the callbacks find their storage as soon as the
    // toolkit can call them.
    lv_storage_fs_driver.user_data = mavo_record_open(RECORD_STORAGE);
    lv_fs_drv_register(&lv_storage_fs_driver);
}
