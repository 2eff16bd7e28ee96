// One attempt at installing a module image: the serial port, the module's reset, the event loop
// that carries the dialogue, and the inactivity watchdog.

#include "applications/system/updater/worker/sl_updater.h"

#include <stdlib.h>

#include "applications/system/updater/worker/sl_updater_i.h"
#include "lib/mavo/core/check.h"
#include "lib/mavo/core/log.h"
#include "lib/mavo/core/record.h"
#include "targets/main_board/mavo_hal/mavo_hal_power.h"
#include "targets/main_board/mavo_hal/mavo_hal_serial.h"
#include "targets/main_board/mavo_hal/mavo_hal_serial_control.h"

// Runs one installation attempt from opening the image file to returning the module to its own
// firmware. Received bytes travel from the serial interrupt through rx_buffer to the event loop,
// which appends them to rx_string and lets sl_updater_dialogue_step act on them. The dialogue, a
// Kermit failure and the watchdog all end the attempt through sl_updater_stop; sl_updater_run then
// reads the outcome from bootloader_state. An instance can serve several attempts one after
// another, since each run resets the buffers, the sender and the dialogue.
#define TAG SL_UPDATER_TAG

// Received text is kept whole only up to this size; beyond it only the tail, which is longer
// than any prompt, so a module that chatters cannot exhaust the heap.
#define SL_UPDATER_RX_STRING_MAX 2048u
#define SL_UPDATER_RX_STRING_TAIL 256u

// Interrupt context: a byte that finds the buffer full is dropped; the dialogue then stalls and
// the watchdog ends the attempt.
static void sl_updater_serial_rx(MavoHalSerialHandle* handle, MavoHalSerialRxEvent event, void* context) {
    if(!(event & MavoHalSerialRxEventData)) return;
    SlUpdater* instance = (SlUpdater*)context;
    while(mavo_hal_serial_rx_available(handle)) {
        uint8_t byte = mavo_hal_serial_rx(handle);
        // A zero timeout, because an interrupt handler cannot wait for space.
        mavo_stream_buffer_send(instance->rx_buffer, &byte, 1, 0);
    }
}

// No prompt or answer holds a NUL; one from line noise would hide whatever text follows it.
static void sl_updater_take_received(SlUpdater* instance) {
    uint8_t chunk[64];
    size_t count;
    // Drains the buffer completely without waiting, so one dialogue step sees all that has arrived
    // so far.
    while((count = mavo_stream_buffer_receive(instance->rx_buffer, chunk, sizeof(chunk), 0)) > 0) {
        for(size_t index = 0; index < count; index++) {
            if(chunk[index] != 0) mavo_string_push_back(instance->rx_string, (char)chunk[index]);
        }
    }
    size_t size = mavo_string_size(instance->rx_string);
    if(size > SL_UPDATER_RX_STRING_MAX) {
        // Drops from the front: at 2049 characters the first 1793 go and the newest 256 stay, so a
        // prompt that has arrived in part can still be completed.
        mavo_string_right(instance->rx_string, size - SL_UPDATER_RX_STRING_TAIL);
    }
}

// Only a reception that moves the dialogue or the transfer on restarts the watchdog, so a module
// that keeps talking without ever giving the awaited prompt fails the attempt like a silent one.
static void sl_updater_data_in(MavoEventLoopObject* object, void* context) {
    (void)object;
    SlUpdater* instance = (SlUpdater*)context;
    sl_updater_take_received(instance);
    Si917BootloaderState state = instance->bootloader_state;
    // Kermit packets go out while the dialogue stays in one state, so the sequence counter is what
    // shows progress during the upload. Both values have to be taken before the step changes them.
    uint8_t sequence = instance->kermit->seq_counter;
    sl_updater_dialogue_step(instance);
    if(instance->bootloader_state != state || instance->kermit->seq_counter != sequence) {
        mavo_event_loop_timer_restart(instance->idle_timer);
    }
}

static void sl_updater_idle_timeout(void* context) {
    SlUpdater* instance = (SlUpdater*)context;
    uint32_t install_timeout_ms = instance->install_timeout_seconds * 1000u;
    // The first expiry while waiting for the verdict is not a failure: it switches the timer to
    // the install timeout, so 30 seconds become an interval of 30000 ms. When that runs out as
    // well, the intervals match and the attempt ends.
    if(instance->bootloader_state == Si917BootloaderStateWaitInstall &&
       mavo_event_loop_timer_get_interval(instance->idle_timer) != install_timeout_ms) {
        mavo_event_loop_timer_start(instance->idle_timer, install_timeout_ms);
        MAVO_LOG_I(TAG, "Setting install timeout to %d seconds", instance->install_timeout_seconds);
        return;
    }
    MAVO_LOG_W(TAG, "Watchdog expired");
    // The state stays short of success, so sl_updater_run returns false.
    sl_updater_stop(instance);
}

SlUpdater* sl_updater_alloc(void) {
    MAVO_LOG_I(TAG, "Starting");
    // Zeroed memory gives a NULL serial_handle, which sl_updater_run requires, and no progress
    // callback.
    SlUpdater* instance = (SlUpdater*)calloc(1, sizeof(SlUpdater));
    instance->event_loop = mavo_event_loop_alloc();
    instance->rx_buffer = mavo_stream_buffer_alloc(SL_UPDATER_RX_BUFFER_SIZE, 1);
    instance->rx_string = mavo_string_alloc();
    instance->bootloader_version = mavo_string_alloc();
    instance->kermit = kermit_alloc(&sl_updater_kermit_io, instance);
    instance->storage = (Storage*)mavo_record_open(RECORD_STORAGE);
    instance->firmware_file = storage_file_alloc(instance->storage);
    instance->idle_timer = mavo_event_loop_timer_alloc(instance->event_loop, sl_updater_idle_timeout,
                                                       MavoEventLoopTimerTypePeriodic, instance);
    // Each reception leads to sl_updater_data_in on the thread that runs the loop, so the dialogue
    // never executes in interrupt context.
    mavo_event_loop_subscribe_stream_buffer(instance->event_loop, instance->rx_buffer, MavoEventLoopEventIn,
                                            sl_updater_data_in, instance);
    instance->install_timeout_seconds = 1;
    instance->bootloader_state = Si917BootloaderStateInit;
    return instance;
}

void sl_updater_free(SlUpdater* instance) {
    mavo_check(instance);
    // The subscription and the timer belong to the event loop, so both go before it, and the
    // stream buffer is freed only after it has been unsubscribed.
    mavo_event_loop_unsubscribe(instance->event_loop, instance->rx_buffer);
    mavo_event_loop_timer_free(instance->idle_timer);
    mavo_event_loop_free(instance->event_loop);
    storage_file_free(instance->firmware_file);
    mavo_record_close(RECORD_STORAGE);
    kermit_free(instance->kermit);
    mavo_string_free(instance->bootloader_version);
    mavo_string_free(instance->rx_string);
    mavo_stream_buffer_free(instance->rx_buffer);
    free(instance);
    MAVO_LOG_I(TAG, "Stopped");
}

void sl_updater_set_progress_callback(SlUpdater* instance, SlUpdaterProgressCallback callback, void* context) {
    mavo_check(instance);
    // NULL turns reporting off, as sl_updater_report checks before it calls.
    instance->progress_callback = callback;
    instance->progress_callback_context = context;
}

void sl_updater_report(SlUpdater* instance, SlUpdaterProgressPhase phase, uint8_t percentage) {
    if(instance->progress_callback) {
        instance->progress_callback(phase, percentage, instance->progress_callback_context);
    }
}

void sl_updater_stop(SlUpdater* instance) {
    MAVO_LOG_I(TAG, "Stopping event loop, state: %d", instance->bootloader_state);
    // Carries no result of its own; whoever stops the loop leaves the outcome in bootloader_state.
    mavo_event_loop_stop(instance->event_loop);
}

void sl_updater_send_byte(SlUpdater* instance, uint8_t byte) {
    mavo_hal_serial_tx(instance->serial_handle, &byte, 1, MavoWaitForever);
    // Waits until the byte has left the port, because sl_updater_change_baud_rate changes the
    // speed right after sending and would otherwise garble it.
    mavo_hal_serial_tx_wait_complete(instance->serial_handle);
}

static void sl_updater_serial_open(SlUpdater* instance) {
    instance->serial_handle = mavo_hal_serial_control_acquire(MavoHalSerialIdUsart2);
    mavo_check(instance->serial_handle, "Module port in use");
    mavo_hal_serial_init(instance->serial_handle, SL_UPDATER_RESET_BAUD_RATE);
    // The callback is in place before reception starts, so the first byte already has somewhere to
    // go.
    mavo_hal_serial_set_callback(instance->serial_handle, NULL, sl_updater_serial_rx, instance);
    mavo_hal_serial_async_rx_start(instance->serial_handle, false);
}

static void sl_updater_serial_close(SlUpdater* instance) {
    mavo_hal_serial_async_rx_stop(instance->serial_handle);
    mavo_hal_serial_set_callback(instance->serial_handle, NULL, NULL, NULL);
    mavo_hal_serial_control_release(instance->serial_handle);
    // Marks the port as free, which the check at the start of the next run relies on.
    instance->serial_handle = NULL;
}

bool sl_updater_run(SlUpdater* instance, const char* firmware_path, bool is_stack_image,
                    uint8_t install_timeout_seconds, uint8_t baud_throttle) {
    mavo_check(instance);
    mavo_check(firmware_path);
    // A handle that is still set means a run is in progress, and the port and buffers cannot serve
    // two.
    mavo_check(instance->serial_handle == NULL);
    mavo_check(baud_throttle < SL_UPDATER_BAUD_RATE_COUNT);

    instance->is_stack_image = is_stack_image;
    instance->install_timeout_seconds = install_timeout_seconds;
    if(!storage_file_open(instance->firmware_file, firmware_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        MAVO_LOG_E(TAG, "Failed to open firmware file");
        storage_file_close(instance->firmware_file);
        return false;
    }

    // Nothing from an earlier attempt may answer a prompt of this one.
    mavo_stream_buffer_reset(instance->rx_buffer);
    mavo_string_reset(instance->rx_string);
    instance->baud_throttle = baud_throttle;
    kermit_reset_state(instance->kermit);
    // The previous attempt may have left the longer or shorter install interval in the timer, so
    // the idle interval is set anew.
    mavo_event_loop_timer_start(instance->idle_timer, SL_UPDATER_IDLE_TIMEOUT_MS);
    instance->bootloader_mode = Si917BootloaderModeDefault;
    instance->bootloader_state = Si917BootloaderStateInit;

    // The port must be listening before the reset, or the boot loader's first prompt could be
    // missed.
    sl_updater_serial_open(instance);
    mavo_hal_power_reset_917(true);
    sl_updater_send_byte(instance, 0x00);

    // Blocks the calling thread until sl_updater_stop is called.
    mavo_event_loop_run(instance->event_loop);

    // Any other state counts as failure, whether the boot loader reported one, the sender gave up
    // or the watchdog expired.
    bool installed = instance->bootloader_state == Si917BootloaderStateInstallSuccess;
    mavo_event_loop_timer_stop(instance->idle_timer);
    // Done on failure too, so the module does not stay in its boot loader.
    mavo_hal_power_reset_917(false);
    sl_updater_serial_close(instance);
    storage_file_close(instance->firmware_file);
    return installed;
}
