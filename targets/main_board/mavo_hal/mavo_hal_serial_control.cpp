/*
 * Arbitrates the serial ports between clients and the log output by turning requests into messages
 * that one worker thread handles in turn. The caller sleeps on a lock until its handler has run,
 * so after init the port table and the logging state are changed by that thread alone and need no
 * mutex. The log port is not marked in use, which lets a client take it over, and releasing it
 * starts logging there again. Init must come before acquire, release and busy queries.
 */
#include "targets/main_board/mavo_hal/mavo_hal_serial_control.h"

#include <stdlib.h>

#include "lib/mavo/core/api_lock.h"
#include "lib/mavo/core/check.h"
#include "lib/mavo/core/log.h"
#include "lib/mavo/core/message_queue.h"
#include "lib/mavo/core/thread.h"
#include "targets/main_board/mavo_hal/mavo_hal_serial.h"

#define SERIAL_CONTROL_QUEUE_SIZE 8u
#define SERIAL_CONTROL_STACK_SIZE 512u

// The values index serial_control_handlers, so a new request needs its handler at the same
// position in that table.
typedef enum {
    SerialControlMessageTypeStop,
    SerialControlMessageTypeAcquire,
    SerialControlMessageTypeRelease,
    SerialControlMessageTypeIsBusy,
    SerialControlMessageTypeLogging,
    SerialControlMessageTypeCount,
} SerialControlMessageType;

typedef struct {
    MavoHalSerialId id;
    uint32_t baud_rate;
} SerialControlLoggingConfig;

// Input and output point into the caller's memory. They stay valid because the caller does not
// return before api_lock is unlocked.
typedef struct {
    SerialControlMessageType type;
    MavoApiLock api_lock;
    const void* input;
    void* output;
} SerialControlMessage;

typedef struct {
    MavoHalSerialHandle handles[MavoHalSerialIdMax];
    MavoMessageQueue* queue;
    MavoThread* thread;
    bool stopping;
    // The wanted log port, kept while a client owns it. MavoHalSerialIdMax matches no handle and
    // so means no logging.
    MavoHalSerialId logging_id;
    uint32_t logging_baud_rate;
    MavoLogHandler log_handler;
    // The port that logging occupies right now, or NULL while it is detached.
    MavoHalSerialHandle* logging_handle;
} SerialControl;

static SerialControl* serial_control;

// An empty chunk (an empty message) has nothing to send; the port refuses a zero size.
static void serial_control_log_callback(const uint8_t* data, size_t size, void* context) {
    if(size == 0) return;
    mavo_hal_serial_tx((MavoHalSerialHandle*)context, data, size, MavoWaitForever);
}

// Does nothing when no log port is attached. The handler is removed first, since a log line sent
// to a port already switched off would crash in the driver.
static void serial_control_detach_logging(void) {
    if(!serial_control->logging_handle) return;
    mavo_log_remove_handler(serial_control->log_handler);
    // Let the last line leave the port before it is switched off.
    mavo_hal_serial_tx_wait_complete(serial_control->logging_handle);
    mavo_hal_serial_deinit(serial_control->logging_handle);
    serial_control->logging_handle = NULL;
}

// Detaching first also covers a new baud rate on the same port: initialising a port that is still
// running would crash. The handler is added only once the port can transmit.
static void serial_control_attach_logging(MavoHalSerialHandle* handle) {
    serial_control_detach_logging();
    mavo_hal_serial_init(handle, serial_control->logging_baud_rate);
    serial_control->log_handler.callback = serial_control_log_callback;
    serial_control->log_handler.context = handle;
    mavo_log_add_handler(serial_control->log_handler);
    serial_control->logging_handle = handle;
}

static void serial_control_handle_stop(SerialControlMessage* message) {
    (void)message;
    serial_control->stopping = true;
}

// Answers at once with NULL for an owned port instead of waiting for its release.
static void serial_control_handle_acquire(SerialControlMessage* message) {
    MavoHalSerialId id = *(const MavoHalSerialId*)message->input;
    MavoHalSerialHandle* handle = &serial_control->handles[id];
    if(handle->in_use) {
        *(MavoHalSerialHandle**)message->output = NULL;
        return;
    }
    // Logging has initialised this port, so it must be shut down before the client gets the handle
    // and calls init itself.
    if(id == serial_control->logging_id) serial_control_detach_logging();
    handle->in_use = true;
    *(MavoHalSerialHandle**)message->output = handle;
}

// The handle comes in through the const input pointer, but it is an entry of the handles table and
// is modified here. Releasing a port that is not in use is a crash.
static void serial_control_handle_release(SerialControlMessage* message) {
    MavoHalSerialHandle* handle = (MavoHalSerialHandle*)message->input;
    mavo_check(handle->in_use);
    // A client may release a port it never initialised.
    if(mavo_hal_serial_is_initialized(handle)) mavo_hal_serial_deinit(handle);
    handle->in_use = false;
    // The port is already deinitialised here, as attaching initialises it again at the logging
    // baud rate.
    if(handle->id == serial_control->logging_id) serial_control_attach_logging(handle);
}

// A port used only for logging reports false, because attaching the log leaves in_use unset.
static void serial_control_handle_is_busy(SerialControlMessage* message) {
    MavoHalSerialId id = *(const MavoHalSerialId*)message->input;
    *(bool*)message->output = serial_control->handles[id].in_use;
}

// The choice is stored even when the port is owned, so that its release can attach the log. With
// USART1 logging and USART2 held by a client, choosing USART2 stops the log on USART1 and starts
// it on USART2 at release.
static void serial_control_handle_logging(SerialControlMessage* message) {
    const SerialControlLoggingConfig* config = (const SerialControlLoggingConfig*)message->input;
    serial_control->logging_id = config->id;
    serial_control->logging_baud_rate = config->baud_rate;
    if(config->id < MavoHalSerialIdMax && !serial_control->handles[config->id].in_use) {
        serial_control_attach_logging(&serial_control->handles[config->id]);
    } else {
        serial_control_detach_logging();
    }
}

typedef void (*SerialControlHandler)(SerialControlMessage* message);

static const SerialControlHandler serial_control_handlers[SerialControlMessageTypeCount] = {
    serial_control_handle_stop,
    serial_control_handle_acquire,
    serial_control_handle_release,
    serial_control_handle_is_busy,
    serial_control_handle_logging,
};

static int32_t serial_control_thread(void* context) {
    (void)context;
    for(;;) {
        SerialControlMessage message;
        mavo_check(mavo_message_queue_get(serial_control->queue, &message, MavoWaitForever) == MavoStatusOk);
        // The type is used as a table index on the next line, so it has to be in range.
        mavo_check(message.type < SerialControlMessageTypeCount);
        serial_control_handlers[message.type](&message);
        // From here the caller may return, so its input and output must not be touched any more.
        api_lock_unlock(message.api_lock);
        // Requests queued behind a stop are still answered, otherwise their callers would wait
        // forever. With two requests behind it, the stop leaves a count of 2, and the loop ends
        // after the second one.
        if(serial_control->stopping && mavo_message_queue_get_count(serial_control->queue) == 0) break;
    }
    return 0;
}

// Blocks until the worker has served the request, also waiting for a slot when the queue is full.
// It must not run on the worker thread, which would then wait for itself.
static void serial_control_call(SerialControlMessageType type, const void* input, void* output) {
    SerialControlMessage message = {type, api_lock_alloc_locked(), input, output};
    mavo_check(mavo_message_queue_put(serial_control->queue, &message, MavoWaitForever) == MavoStatusOk);
    api_lock_wait_unlock_and_free(message.api_lock);
}

void mavo_hal_serial_control_init(void) {
    mavo_check(serial_control == NULL);
    serial_control = (SerialControl*)malloc(sizeof(SerialControl));
    for(uint32_t id = 0; id < MavoHalSerialIdMax; id++) {
        serial_control->handles[id].id = (MavoHalSerialId)id;
        serial_control->handles[id].in_use = false;
    }
    serial_control->queue = mavo_message_queue_alloc(SERIAL_CONTROL_QUEUE_SIZE, sizeof(SerialControlMessage));
    // No port is chosen for logging until the configuration call sets one: the value 6 equals none
    // of the ids 0 to 5.
    serial_control->logging_id = MavoHalSerialIdMax;
    serial_control->thread = mavo_thread_alloc_ex("SerialControlDriver", SERIAL_CONTROL_STACK_SIZE,
                                                  serial_control_thread, NULL);
    mavo_thread_set_priority(serial_control->thread, MavoThreadPriorityHighest);
    mavo_thread_start(serial_control->thread);
}

void mavo_hal_serial_control_deinit(void) {
    mavo_check(serial_control);
    serial_control_call(SerialControlMessageTypeStop, NULL, NULL);
}

MavoHalSerialHandle* mavo_hal_serial_control_acquire(MavoHalSerialId serial_id) {
    mavo_check(serial_control);
    mavo_check(serial_id < MavoHalSerialIdMax);
    MavoHalSerialHandle* handle = NULL;
    serial_control_call(SerialControlMessageTypeAcquire, &serial_id, &handle);
    return handle;
}

void mavo_hal_serial_control_release(MavoHalSerialHandle* handle) {
    mavo_check(serial_control);
    mavo_check(handle);
    serial_control_call(SerialControlMessageTypeRelease, handle, NULL);
}

bool mavo_hal_serial_control_is_busy(MavoHalSerialId serial_id) {
    mavo_check(serial_control);
    mavo_check(serial_id < MavoHalSerialIdMax);
    bool busy = false;
    serial_control_call(SerialControlMessageTypeIsBusy, &serial_id, &busy);
    return busy;
}

void mavo_hal_serial_control_set_logging_config(MavoHalSerialId serial_id, uint32_t baud_rate) {
    // The upper bound is allowed here, unlike in acquire, because it switches logging off. The
    // baud rate must be in range even then.
    mavo_check(serial_id <= MavoHalSerialIdMax);
    mavo_check(baud_rate >= MAVO_HAL_SERIAL_LOG_BAUD_MIN && baud_rate <= MAVO_HAL_SERIAL_LOG_BAUD_MAX);
    // Before init the setting is dropped, not remembered, so it has to be given again afterwards.
    if(!serial_control) return;
    SerialControlLoggingConfig config = {serial_id, baud_rate};
    serial_control_call(SerialControlMessageTypeLogging, &config, NULL);
}
