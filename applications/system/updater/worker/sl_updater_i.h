#pragma once

// Inside the wireless module's installer: the record, the link-speed table and what the run, the
// dialogue and the Kermit callbacks share.

#include <stddef.h>

#include "applications/services/storage/storage.h"
#include "applications/system/updater/worker/kermit.h"
#include "applications/system/updater/worker/sl_updater.h"
#include "lib/mavo/core/event_loop.h"
#include "lib/mavo/core/event_loop_timer.h"
#include "lib/mavo/core/mavo_string.h"
#include "lib/mavo/core/stream_buffer.h"
#include "targets/main_board/mavo_hal/mavo_hal_serial_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SL_UPDATER_TAG "SlUpdater"

#define SL_UPDATER_RX_BUFFER_SIZE 512u
#define SL_UPDATER_RESET_BAUD_RATE 115200u
#define SL_UPDATER_IDLE_TIMEOUT_MS 3000u
#define SL_UPDATER_BAUD_RATE_COUNT 6u

struct SlUpdater {
    MavoEventLoop* event_loop;
    MavoStreamBuffer* rx_buffer;
    MavoString* rx_string;
    MavoString* bootloader_version;
    MavoHalSerialHandle* serial_handle;
    MavoEventLoopTimer* idle_timer;
    uint8_t install_timeout_seconds;
    bool is_stack_image;
    uint8_t baud_throttle;
    Si917BootloaderState bootloader_state;
    Si917BootloaderMode bootloader_mode;
    Storage* storage;
    File* firmware_file;
    kermit_t* kermit;
    SlUpdaterProgressCallback progress_callback;
    void* progress_callback_context;
};

// A row of the link-speed table: the boot loader's menu key and the rate it selects.
typedef struct {
    const char* choice;
    uint32_t baudrate;
} SlUpdaterBaudrate;

// Indexed by the baud throttle: 921600, 460800, 230400, 115200, 38400, 9600.
extern const SlUpdaterBaudrate sl_updater_baudrate[SL_UPDATER_BAUD_RATE_COUNT];

// The Kermit sender's file reader and UART output; the context is the SlUpdater.
extern const kermit_io_t sl_updater_kermit_io;

// Runs the dialogue once on what has been received so far.
void sl_updater_dialogue_step(SlUpdater* instance);
// Ends the run: the event loop returns to sl_updater_run.
void sl_updater_stop(SlUpdater* instance);
// One byte on the line; returns once it has left, so the port may be reconfigured after it.
void sl_updater_send_byte(SlUpdater* instance, uint8_t byte);
void sl_updater_report(SlUpdater* instance, SlUpdaterProgressPhase phase, uint8_t percentage);

#ifdef __cplusplus
}
#endif
