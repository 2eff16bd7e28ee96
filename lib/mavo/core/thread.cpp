/*
 * Runs each thread as one kernel task and moves it through Stopped, Starting, Running, Stopping
 * and back to Stopped. The starter sets Starting, the task's own body sets Running and Stopping,
 * and the scrubber, fed through a shared queue, deletes the task and sets Stopped. Configuration
 * is allowed only while stopped, and joining waits for that same state. A storage slot in each
 * task leads from the kernel task back to its thread object. mavo_thread_init must create the
 * queue before a thread finishes or the scrubber runs.
 */
#include "lib/mavo/core/thread.h"

#include <string.h>

#include "lib/mavo/core/check.h"
#include "lib/mavo/core/kernel.h"
#include "lib/mavo/core/log.h"
#include "lib/mavo/core/mavo_string.h"
#include "lib/mavo/core/memmgr.h"
#include "lib/mavo/core/memmgr_heap.h"
#include "lib/mavo/core/message_queue.h"
#include "targets/main_board/mavo_hal/mavo_hal_memory.h"

#define TAG "MavoThread"

// The two slot numbers are equal but index different arrays: task-local storage here, task
// notifications below.
#define THREAD_TLS_SLOT 1
#define THREAD_FLAGS_SLOT 1
#define THREAD_STACK_SIZE_MAX 262140u
#define THREAD_SCRUB_QUEUE_LENGTH 8
#define THREAD_HEAP_SETTLE_MS 33
#define THREAD_JOIN_POLL_TICKS 2

typedef struct {
    MavoThreadStdoutWriteCallback write_callback;
    MavoString* buffer;
    void* context;
} MavoThreadStdout;

typedef struct {
    MavoThreadStdinReadCallback read_callback;
    MavoString* unread_buffer;
    void* context;
} MavoThreadStdin;

struct MavoThread {
    // Must stay the first member: the address of the thread then doubles as its task handle and
    // thread id, which mavo_thread_start checks.
    RtosTask container;
    // Owned by the thread; it comes from malloc for ordinary threads and from the pool for
    // services.
    uint32_t* stack_buffer;
    volatile MavoThreadState state;
    int32_t ret;
    MavoThreadCallback callback;
    void* context;
    MavoThreadStateCallback state_callback;
    void* state_context;
    MavoThreadSignalCallback signal_callback;
    void* signal_context;
    char* name;
    char* appid;
    MavoThreadPriority priority;
    size_t stack_size;
    // Bytes still allocated when the callback returned, written only if heap tracing was on.
    size_t heap_size;
    MavoThreadStdout output;
    MavoThreadStdin input;
    bool is_service;
    bool heap_trace_enabled;
};

// Carries pointers to finished threads from their own bodies to mavo_thread_scrub.
static MavoMessageQueue* thread_scrub_queue;

// The state is stored before the callback runs, so the callback already reads the new one. It runs
// on whichever task makes the change: the starter, the thread itself or the scrubber.
static void mavo_thread_set_state(MavoThread* thread, MavoThreadState state) {
    thread->state = state;
    if(thread->state_callback) thread->state_callback(thread, state, thread->state_context);
}

static void mavo_thread_check_stopped(const MavoThread* thread) {
    mavo_check(thread);
    mavo_check(thread->state == MavoThreadStateStopped);
}

static void mavo_thread_replace_text(char** field, const char* text) {
    // The field owns a private copy, so the caller may drop its string afterwards; NULL just
    // clears the field. The new text must not be the field's own string, which is gone before the
    // copy.
    free(*field);
    *field = text ? strdup(text) : NULL;
}

// Hands leftover buffered output to the write callback, or to the log when none is set, then
// empties the buffer so nothing is written twice.
static void mavo_thread_flush_output(MavoThread* thread) {
    MavoString* buffer = thread->output.buffer;
    size_t size = mavo_string_size(buffer);
    if(!size) return;
    const char* data = mavo_string_get_cstr(buffer);
    if(thread->output.write_callback) {
        thread->output.write_callback(data, size, thread->output.context);
    } else {
        mavo_log_tx((const uint8_t*)data, size);
    }
    mavo_string_reset(buffer);
}

static void mavo_thread_report_heap_balance(MavoThread* thread) {
    mavo_delay_ms(THREAD_HEAP_SETTLE_MS);
    MavoThreadId id = (MavoThreadId)thread;
    // Read after the pause and before tracing is disabled below; any balance other than 0 is
    // logged as an error.
    thread->heap_size = memmgr_heap_get_thread_memory(id);
    mavo_log_print_format(thread->heap_size ? MavoLogLevelError : MavoLogLevelInfo, TAG,
                          "%s allocation balance: %zu", thread->name ? thread->name : "Thread",
                          thread->heap_size);
    memmgr_heap_disable_thread_trace(id);
}

static void mavo_thread_body(void* context) {
    MavoThread* thread = (MavoThread*)context;
    mavo_check(thread);
    mavo_check(rtos_task_tls_get(NULL, THREAD_TLS_SLOT) == NULL);
    // Comes before the first state change so that mavo_thread_get_current already works inside the
    // state callback and the thread's own code.
    rtos_task_tls_set(NULL, THREAD_TLS_SLOT, thread);

    mavo_check(thread->state == MavoThreadStateStarting);
    mavo_thread_set_state(thread, MavoThreadStateRunning);

    if(thread->heap_trace_enabled) memmgr_heap_enable_thread_trace((MavoThreadId)thread);

    thread->ret = thread->callback(thread->context);

    // A service's memory comes from the pool and mavo_thread_free refuses it, so there is no way
    // to wind one down.
    if(thread->is_service) mavo_crash("Service threads MUST NOT return");
    if(thread->heap_trace_enabled) mavo_thread_report_heap_balance(thread);

    mavo_check(thread->state == MavoThreadStateRunning);
    // Output goes out while the thread still counts as Running, before anyone is told that it is
    // stopping.
    mavo_thread_flush_output(thread);
    mavo_thread_set_state(thread, MavoThreadStateStopping);

    // The queue item is the pointer itself, hence the address of the local variable. With 8
    // threads already queued this waits until the scrubber takes one.
    mavo_check(mavo_message_queue_put(thread_scrub_queue, &thread, MavoWaitForever) == MavoStatusOk);
    // The task still stands on the stack that its owner will free, so it parks here and leaves its
    // deletion to the scrubber.
    rtos_task_suspend(NULL);
    mavo_crash("You are doing it wrong");
}

static void mavo_thread_init_common(MavoThread* thread) {
    thread->output.buffer = mavo_string_alloc();
    thread->input.unread_buffer = mavo_string_alloc();

    MavoThread* parent = NULL;
    if(!mavo_kernel_is_running()) {
        thread->appid = strdup("driver");
    } else {
        parent = mavo_thread_get_current();
        // An application's id passes down to the threads it creates; mavo_thread_set_appid can
        // replace it before the start.
        thread->appid = strdup(parent && parent->appid ? parent->appid : "unknown");
    }

    thread->priority = MavoThreadPriorityNormal;

    switch(mavo_hal_memory_get_heap_track_mode()) {
    case MavoHalMemoryHeapTrackModeAll:
        thread->heap_trace_enabled = true;
        break;
    case MavoHalMemoryHeapTrackModeTree:
        // Tracing is inherited only from a traced parent, and a parent is meaningful only in a
        // running task outside interrupts.
        thread->heap_trace_enabled = !mavo_kernel_is_irq_or_masked() && mavo_kernel_is_running() &&
                                     parent && parent->heap_trace_enabled;
        break;
    default:
        thread->heap_trace_enabled = false;
        break;
    }
}

void mavo_thread_init(void) {
    thread_scrub_queue = mavo_message_queue_alloc(THREAD_SCRUB_QUEUE_LENGTH, sizeof(MavoThread*));
}

MavoThread* mavo_thread_alloc(void) {
    MavoThread* thread = (MavoThread*)malloc(sizeof(MavoThread));
    mavo_thread_init_common(thread);
    return thread;
}

// The setters bring their checks along: stack_size must be a non-zero multiple of 4, no larger
// than 262140.
MavoThread* mavo_thread_alloc_ex(const char* name, uint32_t stack_size, MavoThreadCallback callback,
                                 void* context) {
    MavoThread* thread = mavo_thread_alloc();
    mavo_thread_set_name(thread, name);
    mavo_thread_set_stack_size(thread, stack_size);
    mavo_thread_set_callback(thread, callback);
    mavo_thread_set_context(thread, context);
    return thread;
}

MavoThread* mavo_thread_alloc_service(const char* name, uint32_t stack_size,
                                      MavoThreadCallback callback, void* context) {
    MavoThread* thread = (MavoThread*)memmgr_alloc_from_pool(sizeof(MavoThread));
    mavo_thread_init_common(thread);
    // Written directly because mavo_thread_set_stack_size would use malloc and refuses service
    // threads.
    thread->stack_buffer = (uint32_t*)memmgr_alloc_from_pool(stack_size);
    thread->stack_size = stack_size;
    thread->is_service = true;
    mavo_thread_set_name(thread, name);
    mavo_thread_set_callback(thread, callback);
    mavo_thread_set_context(thread, context);
    return thread;
}

// Stopped is required because the task's control block and stack lie in the memory released here,
// and the kernel uses them until the scrubber has deleted the task.
void mavo_thread_free(MavoThread* thread) {
    mavo_check(thread);
    mavo_check(!thread->is_service);
    mavo_check(thread->state == MavoThreadStateStopped);
    free(thread->name);
    free(thread->appid);
    free(thread->stack_buffer);
    mavo_string_free(thread->output.buffer);
    mavo_string_free(thread->input.unread_buffer);
    free(thread);
}

void mavo_thread_set_name(MavoThread* thread, const char* name) {
    mavo_thread_check_stopped(thread);
    mavo_thread_replace_text(&thread->name, name);
}

void mavo_thread_set_appid(MavoThread* thread, const char* appid) {
    mavo_thread_check_stopped(thread);
    mavo_thread_replace_text(&thread->appid, appid);
}

void mavo_thread_set_stack_size(MavoThread* thread, size_t stack_size) {
    mavo_thread_check_stopped(thread);
    mavo_check(stack_size);
    mavo_check(stack_size <= THREAD_STACK_SIZE_MAX);
    // The kernel is given the stack in 4-byte words, so the size must divide evenly: 4096 bytes
    // become 1024 words, and the maximum of 262140 becomes 65535.
    mavo_check(stack_size % 4 == 0);
    mavo_check(!thread->is_service);
    free(thread->stack_buffer);
    thread->stack_buffer = (uint32_t*)malloc(stack_size);
    thread->stack_size = stack_size;
}

void mavo_thread_set_callback(MavoThread* thread, MavoThreadCallback callback) {
    mavo_thread_check_stopped(thread);
    thread->callback = callback;
}

void mavo_thread_set_context(MavoThread* thread, void* context) {
    mavo_thread_check_stopped(thread);
    thread->context = context;
}

void mavo_thread_set_priority(MavoThread* thread, MavoThreadPriority priority) {
    mavo_thread_check_stopped(thread);
    mavo_check((uint32_t)priority < RTOS_PRIORITIES);
    thread->priority = priority;
}

// Changes the running task only; the priority stored in the thread object, used at the next start,
// stays as it was.
void mavo_thread_set_current_priority(MavoThreadPriority priority) {
    mavo_check((uint32_t)priority < RTOS_PRIORITIES);
    rtos_task_priority_set(NULL, priority);
}

void mavo_thread_set_state_callback(MavoThread* thread, MavoThreadStateCallback callback) {
    mavo_thread_check_stopped(thread);
    thread->state_callback = callback;
}

void mavo_thread_set_state_context(MavoThread* thread, void* context) {
    mavo_thread_check_stopped(thread);
    thread->state_context = context;
}

void mavo_thread_set_signal_callback(MavoThread* thread, MavoThreadSignalCallback callback,
                                     void* context) {
    mavo_check(thread);
    // A running thread may change its own callback, but no other thread may do so under it.
    mavo_check(thread->state == MavoThreadStateStopped || thread == mavo_thread_get_current());
    thread->signal_callback = callback;
    thread->signal_context = context;
}

MavoThreadSignalCallback mavo_thread_get_signal_callback(const MavoThread* thread) {
    mavo_check(thread);
    return thread->signal_callback;
}

// The callback runs at once in the caller's context, not on the thread being signalled.
bool mavo_thread_signal(const MavoThread* thread, uint32_t signal, void* arg) {
    mavo_check(thread);
    if(!thread->signal_callback) return false;
    return thread->signal_callback(signal, arg, thread->signal_context);
}

void mavo_thread_start(MavoThread* thread) {
    mavo_check(thread);
    mavo_check(thread->callback);
    mavo_check(thread->state == MavoThreadStateStopped);
    mavo_check(thread->stack_size);

    // Set before the task exists, because the new task may run before the create call returns and
    // its body insists on finding Starting.
    mavo_thread_set_state(thread, MavoThreadStateStarting);
    RtosTaskHandle task = rtos_task_create_static(
        mavo_thread_body, thread->name, (uint32_t)(thread->stack_size / 4), thread,
        thread->priority, thread->stack_buffer, &thread->container);
    // Holds only while the container is the first member; ids and heap tracing depend on it.
    mavo_check(task == (RtosTaskHandle)thread);
}

bool mavo_thread_join(MavoThread* thread) {
    mavo_check(thread);
    mavo_check(!thread->is_service);
    // A thread waiting for itself would never reach Stopped.
    mavo_check(thread != mavo_thread_get_current());
    while(thread->state != MavoThreadStateStopped) mavo_delay_tick(THREAD_JOIN_POLL_TICKS);
    return true;
}

MavoThreadState mavo_thread_get_state(MavoThread* thread) {
    mavo_check(thread);
    return thread->state;
}

// The code is final only once the thread has stopped, so join first.
int32_t mavo_thread_get_return_code(MavoThread* thread) {
    mavo_check(thread);
    mavo_check(thread->state == MavoThreadStateStopped);
    return thread->ret;
}

size_t mavo_thread_get_heap_size(MavoThread* thread) {
    mavo_check(thread);
    return thread->heap_size;
}

MavoThreadId mavo_thread_get_current_id(void) {
    return (MavoThreadId)rtos_task_current();
}

MavoThread* mavo_thread_get_current(void) {
    // NULL before the scheduler runs; a task that wasn't started through this code has an empty
    // slot and gives NULL as well.
    if(!mavo_kernel_is_running() || !rtos_task_current()) return NULL;
    return (MavoThread*)rtos_task_tls_get(NULL, THREAD_TLS_SLOT);
}

static MavoThread* mavo_thread_of(MavoThreadId thread_id) {
    if(mavo_kernel_is_irq_or_masked() || !thread_id) return NULL;
    return (MavoThread*)rtos_task_tls_get((RtosTaskHandle)thread_id, THREAD_TLS_SLOT);
}

const char* mavo_thread_get_name(MavoThreadId thread_id) {
    if(!thread_id) return NULL;
    return rtos_task_name((RtosTaskHandle)thread_id);
}

// Tasks without a thread object, a null id and calls from interrupts all yield "system". Otherwise
// the text belongs to the thread and lasts no longer than its id does.
const char* mavo_thread_get_appid(MavoThreadId thread_id) {
    MavoThread* thread = mavo_thread_of(thread_id);
    return thread ? thread->appid : "system";
}

void mavo_thread_yield(void) {
    mavo_check(!mavo_kernel_is_irq_or_masked());
    rtos_task_yield();
}

void mavo_thread_scrub(void) {
    for(;;) {
        MavoThread* thread = NULL;
        mavo_check(mavo_message_queue_get(thread_scrub_queue, &thread, MavoWaitForever) == MavoStatusOk);
        rtos_task_delete(&thread->container);
        // The container is part of the thread object, so its slot can still be read after the task
        // is deleted.
        mavo_check(rtos_task_tls_get(&thread->container, THREAD_TLS_SLOT) == thread);
        rtos_task_tls_set(&thread->container, THREAD_TLS_SLOT, NULL);
        // Comes last because it releases mavo_thread_join, after which the owner may free the
        // object and its stack.
        mavo_thread_set_state(thread, MavoThreadStateStopped);
    }
}

uint32_t mavo_thread_flags_set(MavoThreadId thread_id, uint32_t flags) {
    // Error bits are refused as flags because the return value shares the same bits and the two
    // couldn't be told apart.
    if(!thread_id || (flags & MavoFlagError)) return MavoFlagErrorParameter;
    RtosTaskHandle task = (RtosTaskHandle)thread_id;
    if(mavo_kernel_is_irq_or_masked()) {
        int woken = 0;
        rtos_notify_from_isr(task, THREAD_FLAGS_SLOT, flags, &woken);
        rtos_yield_from_isr(woken);
    } else {
        rtos_notify(task, THREAD_FLAGS_SLOT, flags);
    }
    // Clearing no bits makes this a plain read. A woken thread may already have consumed the new
    // flags, so they can be missing from the result.
    return rtos_notify_value_clear(task, THREAD_FLAGS_SLOT, 0);
}

uint32_t mavo_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout) {
    if(mavo_kernel_is_irq_or_masked()) return MavoFlagErrorISR;
    if(flags & MavoFlagError) return MavoFlagErrorParameter;
    // Only the awaited flags are consumed; others stay pending for a later wait.
    uint32_t clear = (options & MavoFlagNoClear) ? 0 : flags;
    uint32_t start = mavo_get_tick();
    uint32_t remaining = timeout;
    uint32_t result = 0;
    for(;;) {
        uint32_t received = 0;
        if(!rtos_notify_wait(THREAD_FLAGS_SLOT, 0, clear, &received, remaining)) {
            return timeout ? MavoFlagErrorTimeout : MavoFlagErrorResource;
        }
        // Flags consumed in earlier rounds are kept here, since the task no longer holds them.
        // Waiting for all of 0x3, a first 0x1 leaves result at 0x1, and a later 0x2 completes it
        // to 0x3.
        result = (result & flags) | received;
        bool satisfied = (options & MavoFlagWaitAll) ? (result & flags) == flags : (result & flags) != 0;
        if(satisfied) return result;
        if(timeout == 0) return MavoFlagErrorResource;
        if(timeout != MavoWaitForever) {
            // Unsigned subtraction stays right when the tick counter wraps. With a timeout of 100
            // and 30 ticks gone, the next wait gets 70; once the time is used up, one last look is
            // made without blocking.
            uint32_t elapsed = mavo_get_tick() - start;
            remaining = elapsed >= timeout ? 0 : timeout - elapsed;
        }
    }
}
