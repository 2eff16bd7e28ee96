#pragma once

// Threads: one kernel task each, with an owned name and application id, a state machine with a
// state callback, a return code and the signal callback event loops install. Ordinary threads
// run once, stop and can be joined and freed; service threads never return.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "lib/mavo/core/base.h"
#include "platform/kernel/rtos.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    MavoThreadStateStopped = 0,
    MavoThreadStateStopping = 1,
    MavoThreadStateStarting = 2,
    MavoThreadStateRunning = 3,
} MavoThreadState;

typedef enum {
    MavoThreadPriorityIdle = 0,
    MavoThreadPriorityInit = 4,
    MavoThreadPriorityLowest = 14,
    MavoThreadPriorityLow = 15,
    MavoThreadPriorityNormal = 16,
    MavoThreadPriorityHigh = 17,
    MavoThreadPriorityHighest = 18,
    MavoThreadPriorityIsr = 31,
} MavoThreadPriority;

typedef struct MavoThread MavoThread;
typedef void* MavoThreadId;

typedef int32_t (*MavoThreadCallback)(void* context);
typedef void (*MavoThreadStateCallback)(MavoThread* thread, MavoThreadState state, void* context);
typedef bool (*MavoThreadSignalCallback)(uint32_t signal, void* arg, void* context);
typedef void (*MavoThreadStdoutWriteCallback)(const char* data, size_t size, void* context);
typedef size_t (*MavoThreadStdinReadCallback)(char* buffer, size_t size, MavoWait timeout, void* context);

void mavo_thread_init(void);

MavoThread* mavo_thread_alloc(void);
MavoThread* mavo_thread_alloc_ex(const char* name, uint32_t stack_size, MavoThreadCallback callback,
                                 void* context);
MavoThread* mavo_thread_alloc_service(const char* name, uint32_t stack_size,
                                      MavoThreadCallback callback, void* context);
void mavo_thread_free(MavoThread* thread);

void mavo_thread_set_name(MavoThread* thread, const char* name);
void mavo_thread_set_appid(MavoThread* thread, const char* appid);
void mavo_thread_set_stack_size(MavoThread* thread, size_t stack_size);
void mavo_thread_set_callback(MavoThread* thread, MavoThreadCallback callback);
void mavo_thread_set_context(MavoThread* thread, void* context);
void mavo_thread_set_priority(MavoThread* thread, MavoThreadPriority priority);
void mavo_thread_set_current_priority(MavoThreadPriority priority);
void mavo_thread_set_state_callback(MavoThread* thread, MavoThreadStateCallback callback);
void mavo_thread_set_state_context(MavoThread* thread, void* context);
void mavo_thread_set_signal_callback(MavoThread* thread, MavoThreadSignalCallback callback,
                                     void* context);
MavoThreadSignalCallback mavo_thread_get_signal_callback(const MavoThread* thread);
// Delivers a signal to the thread's signal callback; false when it has none or it declined.
bool mavo_thread_signal(const MavoThread* thread, uint32_t signal, void* arg);

void mavo_thread_start(MavoThread* thread);
bool mavo_thread_join(MavoThread* thread);
MavoThreadState mavo_thread_get_state(MavoThread* thread);
int32_t mavo_thread_get_return_code(MavoThread* thread);
size_t mavo_thread_get_heap_size(MavoThread* thread);

MavoThreadId mavo_thread_get_current_id(void);
MavoThread* mavo_thread_get_current(void);
const char* mavo_thread_get_name(MavoThreadId thread_id);
const char* mavo_thread_get_appid(MavoThreadId thread_id);
void mavo_thread_yield(void);
// The scrubber: deletes the kernel tasks of finished threads; never returns.
void mavo_thread_scrub(void);

uint32_t mavo_thread_flags_set(MavoThreadId thread_id, uint32_t flags);
uint32_t mavo_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout);

#ifdef __cplusplus
}
#endif
