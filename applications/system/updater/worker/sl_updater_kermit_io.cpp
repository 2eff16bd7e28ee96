// The Kermit sender's ends inside the module installer: it reads the open image file, reporting
// how far the upload is, and writes whole packets to the module's port.

#include "applications/system/updater/worker/sl_updater_i.h"
#include "lib/mavo/core/kernel.h"
#include "lib/mavo/core/log.h"
#include "targets/main_board/mavo_hal/mavo_hal_serial.h"

#define TAG SL_UPDATER_TAG

// A short read is the end of the file only when the file says so; otherwise the card failed.
static size_t sl_updater_file_read(void* context, uint8_t* buffer, size_t length) {
    SlUpdater* instance = (SlUpdater*)context;
    size_t read = storage_file_read(instance->firmware_file, buffer, length);
    if(read < length && (storage_file_get_error(instance->firmware_file) != FSE_OK ||
                         storage_file_tell(instance->firmware_file) < storage_file_size(instance->firmware_file))) {
        MAVO_LOG_E(TAG, "Firmware file read failed");
        return KERMIT_SRC_READ_ERROR;
    }
    if(read > 0 && instance->progress_callback) {
        uint64_t position = storage_file_tell(instance->firmware_file);
        uint64_t size = storage_file_size(instance->firmware_file);
        sl_updater_report(instance, SL_UPDATER_PROGRESS_PHASE_UPLOADING, (uint8_t)(position * 100u / (size + 1u)));
    }
    return read;
}

static size_t sl_updater_comms_send(void* context, const uint8_t* buffer, size_t length) {
    SlUpdater* instance = (SlUpdater*)context;
    mavo_hal_serial_tx(instance->serial_handle, buffer, length, MavoWaitForever);
    MAVO_LOG_T(TAG, "Sending %d bytes", (int)length);
    return length;
}

const kermit_io_t sl_updater_kermit_io = {
    .src_file_read = sl_updater_file_read,
    .comms_send = sl_updater_comms_send,
};
