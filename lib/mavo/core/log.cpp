/*
 * Filters messages by level and passes the resulting bytes to a linked list of handlers.
 * mavo_log_print_format holds the mutex for a whole line while its inner mavo_log_puts calls take
 * it again through mavo_log_tx, which is why the mutex is recursive. Output at interrupt level
 * bypasses the lock and reaches the handlers directly, or is dropped if a thread owns the mutex.
 * mavo_log_init must come before handlers are added or a thread writes raw output, as log_lock
 * checks that the mutex exists.
 */
#include "lib/mavo/core/log.h"

#include <stdlib.h>
#include <string.h>

#include "lib/mavo/core/check.h"
#include "lib/mavo/core/kernel.h"
#include "lib/mavo/core/mavo_string.h"
#include "lib/mavo/core/mutex.h"
#include "platform/cpu/cpu.h"

namespace {

struct LevelStyle {
    const char* letter;
    const char* colour;
};

// Indexed by MavoLogLevel.
const LevelStyle level_styles[] = {
    {" ", "\033[0m"},
    {" ", "\033[0m"},
    {"E", "\033[0;31m"},
    {"W", "\033[0;33m"},
    {"I", "\033[0;32m"},
    {"D", "\033[0;34m"},
    {"T", "\033[0;35m"},
};

struct LogHandlerItem {
    MavoLogHandler handler;
    LogHandlerItem* next;
};

struct Log {
    // After mavo_log_init this is never MavoLogLevelDefault, because mavo_log_set_level turns that
    // into Info.
    uint8_t log_level;
    MavoMutex* mutex;
    LogHandlerItem* tx_handlers;
};

Log mavo_log;

// The cast to size_t makes a negative level large, so one comparison catches both ends of the
// range.
const LevelStyle& log_style(MavoLogLevel level) {
    return (size_t)level < MAVO_ARRAY_SIZE(level_styles) ? level_styles[level] : level_styles[MavoLogLevelDefault];
}

bool log_handler_equal(const MavoLogHandler& a, const MavoLogHandler& b) {
    return a.callback == b.callback && a.context == b.context;
}

// Crash and fault reports write with interrupts off, before or after the scheduler started.
bool log_at_interrupt_level(void) {
    return mavo_kernel_is_irq_or_masked() || cpu_get_primask() != 0;
}

// Handlers run in the caller's context, the newest first. One must not remove itself from its
// callback, since item->next is read after the callback returns.
void log_call_handlers(const uint8_t* data, size_t size) {
    for(LogHandlerItem* item = mavo_log.tx_handlers; item; item = item->next) {
        item->handler.callback(data, size, item->handler.context);
    }
}

void log_lock(void) {
    mavo_check(mavo_log.mutex);
    // The acquire happens inside the check, so mavo_check must evaluate its argument in every
    // build.
    mavo_check(mavo_mutex_acquire(mavo_log.mutex, MavoWaitForever) == MavoStatusOk);
}

void log_unlock(void) {
    mavo_mutex_release(mavo_log.mutex);
}

}  // namespace

const char* const mavo_log_level_names[MavoLogLevelTrace + 1] = {
    "default", "none", "error", "warn", "info", "debug", "trace",
};

void mavo_log_init(void) {
    mavo_log.log_level = MavoLogLevelInfo;
    mavo_log.mutex = mavo_mutex_alloc(MavoMutexTypeRecursive);
    mavo_log.tx_handlers = NULL;
}

void mavo_log_set_level(MavoLogLevel level) {
    mavo_check(level <= MavoLogLevelTrace);
    if(level == MavoLogLevelDefault) level = MavoLogLevelInfo;
    mavo_log.log_level = (uint8_t)level;
}

MavoLogLevel mavo_log_get_level(void) {
    return (MavoLogLevel)mavo_log.log_level;
}

// Callback and context together identify a handler: the same callback with another context is a
// second handler, while an exact duplicate is refused with false.
bool mavo_log_add_handler(MavoLogHandler handler) {
    mavo_check(handler.callback);
    log_lock();
    bool added = true;
    for(LogHandlerItem* item = mavo_log.tx_handlers; item; item = item->next) {
        if(log_handler_equal(item->handler, handler)) added = false;
    }
    if(added) {
        LogHandlerItem* item = (LogHandlerItem*)malloc(sizeof(LogHandlerItem));
        item->handler = handler;
        item->next = mavo_log.tx_handlers;
        mavo_log.tx_handlers = item;
    }
    log_unlock();
    return added;
}

bool mavo_log_remove_handler(MavoLogHandler handler) {
    log_lock();
    bool removed = false;
    // link addresses the pointer to the current item, so the first item is unlinked like the
    // others; after a removal it stays put, as it already leads to the next item.
    LogHandlerItem** link = &mavo_log.tx_handlers;
    while(*link) {
        LogHandlerItem* item = *link;
        if(log_handler_equal(item->handler, handler)) {
            *link = item->next;
            free(item);
            removed = true;
        } else {
            link = &item->next;
        }
    }
    log_unlock();
    return removed;
}

void mavo_log_tx(const uint8_t* data, size_t size) {
    if(log_at_interrupt_level()) {
        // Never wait here: while a thread is in the middle of a line, the output is dropped.
        if(mavo_log.mutex && mavo_mutex_get_owner(mavo_log.mutex)) return;
        log_call_handlers(data, size);
        return;
    }
    log_lock();
    log_call_handlers(data, size);
    log_unlock();
}

void mavo_log_puts(const char* text) {
    mavo_check(text);
    mavo_log_tx((const uint8_t*)text, strlen(text));
}

static void log_put_number(uint32_t value, uint32_t base) {
    static const char digits[] = "0123456789abcdef";
    // Ten digits for 4294967295 in base 10, plus the terminator. A base below 10 could need more,
    // and one above 16 would run past the digit table.
    char text[11];
    size_t at = sizeof(text);
    text[--at] = '\0';
    // Digits come out lowest first, so the text is filled from the end. The body runs at least
    // once, which makes 0 print as "0".
    do {
        text[--at] = digits[value % base];
        value /= base;
    } while(value);
    mavo_log_puts(&text[at]);
}

void mavo_log_putu32(uint32_t value) {
    log_put_number(value, 10);
}

void mavo_log_puthex32(uint32_t value) {
    log_put_number(value, 16);
}

void mavo_log_print_format(MavoLogLevel level, const char* tag, const char* format, ...) {
    // At level Info (4), Warn (3) passes and Debug (5) is dropped before anything is formatted.
    if((unsigned)level > (unsigned)mavo_log.log_level) return;
    if(!mavo_log.mutex) return;
    // Before the scheduler runs there is no point in waiting, so a mutex that can't be taken at
    // once drops the line.
    uint32_t timeout = mavo_kernel_is_running() ? (uint32_t)MavoWaitForever : 0;
    if(mavo_mutex_acquire(mavo_log.mutex, timeout) != MavoStatusOk) return;

    const LevelStyle& style = log_style(level);
    MavoString* string = mavo_string_alloc();
    // The colour is reset at the end of the prefix, so the message itself is uncoloured. The
    // message then replaces the prefix in the same string.
    mavo_string_printf(string, "%lu %s[%s][%s] \033[0m", (unsigned long)mavo_get_tick(), style.colour,
                       style.letter, tag);
    mavo_log_puts(mavo_string_get_cstr(string));

    va_list args;
    va_start(args, format);
    mavo_string_vprintf(string, format, args);
    va_end(args);
    mavo_log_puts(mavo_string_get_cstr(string));
    mavo_string_free(string);

    mavo_log_puts("\r\n");
    log_unlock();
}
