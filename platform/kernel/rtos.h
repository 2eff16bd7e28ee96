#pragma once

// The pre-emptive real-time kernel: tasks, notifications, queues, semaphores and mutexes,
// event groups, stream buffers and software timers. Every object lives in memory its caller
// supplies. Timeouts are ticks of 1 ms; RTOS_WAIT_FOREVER blocks without limit.
//
// Functions named *_from_isr may be called from interrupt handlers (and from code running with
// the kernel mask raised); they never block and report through `woken` whether a task of higher
// priority than the interrupted one became ready, in which case the handler ends with
// rtos_yield_from_isr(true). All other functions are for tasks (and, where stated, for start-up
// code before the scheduler runs).

#include <stddef.h>
#include <stdint.h>

#define RTOS_PRIORITIES 32u
#define RTOS_TASK_NAME_LENGTH 31u
#define RTOS_NOTIFY_SLOTS 3u
#define RTOS_TLS_SLOTS 2u
#define RTOS_TICK_HZ 1000u
#define RTOS_WAIT_FOREVER 0xFFFFFFFFu
#define RTOS_EVENT_BITS_MASK 0x00FFFFFFu
// Interrupts of controller priority 5 and above (numerically) are held off by the kernel mask;
// only they may call the kernel.
#define RTOS_MAX_SYSCALL_PRIORITY 5u
#define RTOS_TIMER_QUEUE_LENGTH 32u
#define RTOS_IDLE_PRIORITY 0u
#define RTOS_IDLE_STACK_WORDS 128u
#define RTOS_TIMER_PRIORITY 2u
#define RTOS_TIMER_STACK_WORDS 256u

typedef uint32_t RtosTick;
typedef void (*RtosTaskFunction)(void* parameter);

typedef struct RtosListNode {
    struct RtosListNode* next;
    struct RtosListNode* prev;
    void* list;   // the list it is on, or none
    void* item;   // the task or timer it belongs to
    uint64_t key;
} RtosListNode;

typedef struct RtosList {
    RtosListNode head;
    uint32_t count;
} RtosList;

typedef enum {
    RtosTaskStateReady,
    RtosTaskStateRunning,
    RtosTaskStateBlocked,
    RtosTaskStateSuspended,
    RtosTaskStateDeleted,
} RtosTaskState;

typedef enum {
    RtosNotifyStateIdle,
    RtosNotifyStateWaiting,
    RtosNotifyStateReceived,
} RtosNotifyState;

struct RtosPortContext;
struct RtosQueue;

// Task control block. The kernel owns every field; callers only supply the memory.
typedef struct RtosTask {
    RtosListNode state_node;  // ready, delayed or suspended list
    RtosListNode event_node;  // waiters of one object
    RtosTaskState state;
    uint32_t priority;
    uint32_t base_priority;
    uint32_t mutexes_held;
    char name[RTOS_TASK_NAME_LENGTH + 1];
    uint32_t* stack;
    uint32_t stack_words;
    struct RtosPortContext* context;
    RtosTaskFunction function;
    void* parameter;
    void* tls[RTOS_TLS_SLOTS];
    uint32_t notify_value[RTOS_NOTIFY_SLOTS];
    uint8_t notify_state[RTOS_NOTIFY_SLOTS];
    uint8_t notify_wait_slot;
    uint8_t wake_by_timeout;
    uint32_t event_wait_bits;      // event group wait: bits wanted
    uint8_t event_wait_all;
    uint8_t event_clear_on_exit;
    uint32_t event_result;         // bits seen when the wait ended
} RtosTask;

typedef RtosTask* RtosTaskHandle;

typedef enum {
    RtosSchedulerNotStarted,
    RtosSchedulerRunning,
    RtosSchedulerSuspended,
} RtosSchedulerState;

typedef enum {
    RtosQueueTypeQueue = 0,
    RtosQueueTypeMutex = 1,
    RtosQueueTypeCountingSemaphore = 2,
    RtosQueueTypeBinarySemaphore = 3,
    RtosQueueTypeRecursiveMutex = 4,
} RtosQueueType;

// Queues, semaphores and mutexes share one record; semaphores carry no item storage.
typedef struct RtosQueue {
    RtosList senders;
    RtosList receivers;
    uint8_t* storage;
    uint32_t length;
    uint32_t item_size;
    uint32_t count;
    uint32_t read_index;
    uint32_t write_index;
    RtosQueueType type;
    RtosTask* holder;
    uint32_t recursion;
} RtosQueue;

typedef RtosQueue* RtosQueueHandle;

typedef struct RtosEventGroup {
    RtosList waiters;
    uint32_t bits;
} RtosEventGroup;

typedef RtosEventGroup* RtosEventGroupHandle;

typedef struct RtosStreamBuffer {
    RtosList senders;
    RtosList receivers;
    uint8_t* storage;
    uint32_t size;          // storage size; holds at most size - 1 bytes
    uint32_t head;
    uint32_t tail;
    uint32_t trigger_level;
} RtosStreamBuffer;

typedef RtosStreamBuffer* RtosStreamBufferHandle;

struct RtosTimer;
typedef void (*RtosTimerCallback)(struct RtosTimer* timer);

typedef struct RtosTimer {
    RtosListNode node;
    const char* name;
    RtosTick period;
    uint64_t expiry;
    void* id;
    RtosTimerCallback callback;
    uint8_t auto_reload;
    uint8_t active;
} RtosTimer;

typedef RtosTimer* RtosTimerHandle;

#ifdef __cplusplus
extern "C" {
#endif

// Scheduler.
void rtos_scheduler_start(void);  // returns only if the kernel cannot start
RtosSchedulerState rtos_scheduler_state(void);
void rtos_scheduler_suspend(void);
// Returns true if resuming switched to another task.
int rtos_scheduler_resume(void);

// Critical sections: nestable in tasks; the mask variants serve interrupt handlers.
void rtos_critical_enter(void);
void rtos_critical_exit(void);
uint32_t rtos_irq_mask_set(void);  // returns the previous mask
void rtos_irq_mask_clear(uint32_t previous);
void rtos_yield_from_isr(int woken);

// Ticks.
RtosTick rtos_tick_count(void);
RtosTick rtos_tick_count_from_isr(void);
// The tick interrupt's handler (called by the board's SysTick handler once the scheduler runs).
void rtos_tick_handler(void);

// Tasks.
RtosTaskHandle rtos_task_create_static(RtosTaskFunction function, const char* name,
                                       uint32_t stack_words, void* parameter, uint32_t priority,
                                       uint32_t* stack, RtosTask* tcb);
void rtos_task_delete(RtosTaskHandle task);  // never the calling task
void rtos_task_suspend(RtosTaskHandle task);  // NULL: the calling task
void rtos_task_resume(RtosTaskHandle task);
void rtos_task_priority_set(RtosTaskHandle task, uint32_t priority);  // NULL: the calling task
uint32_t rtos_task_priority_get(RtosTaskHandle task);
RtosTaskHandle rtos_task_current(void);
RtosTaskHandle rtos_task_idle_handle(void);
RtosTaskHandle rtos_task_timer_handle(void);
const char* rtos_task_name(RtosTaskHandle task);  // NULL: the calling task
uint32_t rtos_task_stack_high_water_mark(RtosTaskHandle task);  // words never used
void rtos_task_delay(RtosTick ticks);
void rtos_task_yield(void);
void* rtos_task_tls_get(RtosTaskHandle task, uint32_t slot);
void rtos_task_tls_set(RtosTaskHandle task, uint32_t slot, void* value);

// Task notifications: the "set bits" action on one of the three slots.
void rtos_notify(RtosTaskHandle task, uint32_t slot, uint32_t bits);
void rtos_notify_from_isr(RtosTaskHandle task, uint32_t slot, uint32_t bits, int* woken);
// Waits for a notification on the calling task's slot. Returns 1 if one was received (value
// holds the slot's value before the exit clear), 0 on time-out.
int rtos_notify_wait(uint32_t slot, uint32_t clear_on_entry, uint32_t clear_on_exit,
                     uint32_t* value, RtosTick timeout);
// Clears a pending notification state; returns 1 if one was pending.
int rtos_notify_state_clear(RtosTaskHandle task, uint32_t slot);
// Clears bits of the value; returns the value before.
uint32_t rtos_notify_value_clear(RtosTaskHandle task, uint32_t slot, uint32_t bits);

// Queues.
RtosQueueHandle rtos_queue_create_static(uint32_t length, uint32_t item_size, uint8_t* storage,
                                         RtosQueue* queue);
void rtos_queue_delete(RtosQueueHandle queue);
int rtos_queue_send(RtosQueueHandle queue, const void* item, RtosTick timeout);
int rtos_queue_send_from_isr(RtosQueueHandle queue, const void* item, int* woken);
int rtos_queue_receive(RtosQueueHandle queue, void* item, RtosTick timeout);
int rtos_queue_receive_from_isr(RtosQueueHandle queue, void* item, int* woken);
uint32_t rtos_queue_messages_waiting(RtosQueueHandle queue);
uint32_t rtos_queue_messages_waiting_from_isr(RtosQueueHandle queue);
uint32_t rtos_queue_spaces_available(RtosQueueHandle queue);
uint32_t rtos_queue_length(RtosQueueHandle queue);
RtosQueueType rtos_queue_type(RtosQueueHandle queue);
void rtos_queue_reset(RtosQueueHandle queue);

// Semaphores and mutexes (mutexes inherit priority; recursive ones count their takes).
RtosQueueHandle rtos_semaphore_binary_create_static(RtosQueue* queue);
RtosQueueHandle rtos_semaphore_counting_create_static(uint32_t max_count, uint32_t initial,
                                                      RtosQueue* queue);
RtosQueueHandle rtos_mutex_create_static(RtosQueue* queue);
RtosQueueHandle rtos_mutex_recursive_create_static(RtosQueue* queue);
int rtos_semaphore_take(RtosQueueHandle semaphore, RtosTick timeout);
int rtos_semaphore_take_from_isr(RtosQueueHandle semaphore, int* woken);
int rtos_semaphore_give(RtosQueueHandle semaphore);
int rtos_semaphore_give_from_isr(RtosQueueHandle semaphore, int* woken);
int rtos_mutex_take_recursive(RtosQueueHandle mutex, RtosTick timeout);
int rtos_mutex_give_recursive(RtosQueueHandle mutex);
RtosTaskHandle rtos_mutex_holder(RtosQueueHandle mutex);
RtosTaskHandle rtos_mutex_holder_from_isr(RtosQueueHandle mutex);
uint32_t rtos_semaphore_count(RtosQueueHandle semaphore);

// Event groups (24 usable bits). The interrupt variants defer the change to the timer task.
RtosEventGroupHandle rtos_event_group_create_static(RtosEventGroup* group);
void rtos_event_group_delete(RtosEventGroupHandle group);
uint32_t rtos_event_group_set_bits(RtosEventGroupHandle group, uint32_t bits);
uint32_t rtos_event_group_clear_bits(RtosEventGroupHandle group, uint32_t bits);
uint32_t rtos_event_group_get_bits(RtosEventGroupHandle group);
int rtos_event_group_set_bits_from_isr(RtosEventGroupHandle group, uint32_t bits, int* woken);
int rtos_event_group_clear_bits_from_isr(RtosEventGroupHandle group, uint32_t bits);
// Returns the bits as they were when the wait ended (before any clear on exit). The wait was
// satisfied if those bits meet the condition.
uint32_t rtos_event_group_wait_bits(RtosEventGroupHandle group, uint32_t bits, int clear_on_exit,
                                    int wait_all, RtosTick timeout);

// Stream buffers: one writer, one reader; a blocked reader wakes when trigger_level bytes are
// there (or fewer at the end of its timeout).
RtosStreamBufferHandle rtos_stream_buffer_create_static(uint32_t storage_size,
                                                        uint32_t trigger_level, uint8_t* storage,
                                                        RtosStreamBuffer* buffer);
void rtos_stream_buffer_delete(RtosStreamBufferHandle buffer);
size_t rtos_stream_buffer_send(RtosStreamBufferHandle buffer, const void* data, size_t length,
                               RtosTick timeout);
size_t rtos_stream_buffer_send_from_isr(RtosStreamBufferHandle buffer, const void* data,
                                        size_t length, int* woken);
size_t rtos_stream_buffer_receive(RtosStreamBufferHandle buffer, void* data, size_t length,
                                  RtosTick timeout);
size_t rtos_stream_buffer_receive_from_isr(RtosStreamBufferHandle buffer, void* data,
                                           size_t length, int* woken);
size_t rtos_stream_buffer_bytes_available(RtosStreamBufferHandle buffer);
size_t rtos_stream_buffer_spaces_available(RtosStreamBufferHandle buffer);
int rtos_stream_buffer_reset(RtosStreamBufferHandle buffer);

// Software timers: callbacks run on the timer task; commands queue to it.
RtosTimerHandle rtos_timer_create_static(const char* name, RtosTick period, int auto_reload,
                                         void* id, RtosTimerCallback callback, RtosTimer* timer);
int rtos_timer_start(RtosTimerHandle timer, RtosTick timeout);
int rtos_timer_change_period(RtosTimerHandle timer, RtosTick period, RtosTick timeout);
int rtos_timer_stop(RtosTimerHandle timer, RtosTick timeout);
int rtos_timer_delete(RtosTimerHandle timer, RtosTick timeout);
int rtos_timer_is_active(RtosTimerHandle timer);
void* rtos_timer_id(RtosTimerHandle timer);

// Hooks the kernel calls; the runtime and the board supply them.
void rtos_hook_assert_failed(const char* file, int line);  // never returns
void rtos_hook_idle_memory(RtosTask** tcb, uint32_t** stack, uint32_t* stack_words);
void rtos_hook_timer_memory(RtosTask** tcb, uint32_t** stack, uint32_t* stack_words);
void rtos_hook_idle(void);  // called on every pass of the idle task
void* pvPortMalloc(size_t size);
void vPortFree(void* pointer);

#ifdef __cplusplus
}
#endif
