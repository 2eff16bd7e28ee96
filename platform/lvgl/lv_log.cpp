// One line a call: "[Level] function: message" and a line end.

#include "platform/lvgl/lv_log.h"

#include <stdarg.h>
#include <stdio.h>

// Formats a message into a fixed stack buffer and passes it to the one registered callback; until
// one is registered, messages are dropped.
static lv_log_print_g_cb_t print_callback;

void lv_log_register_print_cb(lv_log_print_g_cb_t print_cb) { print_callback = print_cb; }

void lv_log_add(lv_log_level_t level, const char* func, const char* format, ...) {
    static const char* const names[] = {"Trace", "Info", "Warn", "Error", "User"};
    if(!print_callback || level < LV_LOG_LEVEL_TRACE || level >= LV_LOG_LEVEL_NONE) return;
    char line[160];
    int used = snprintf(line, sizeof(line), "[%s] %s: ", names[level], func);
    // A prefix that leaves no room for text is dropped and the message starts the line.
    if(used < 0 || used >= (int)sizeof(line) - 2) used = 0;
    va_list args;
    va_start(args, format);
    int text = vsnprintf(line + used, sizeof(line) - (size_t)used - 1, format, args);
    va_end(args);
    size_t end = (size_t)used + (text < 0 ? 0 : (size_t)text);
    // vsnprintf returns the untruncated length, so a long message is cut at 158 characters for the
    // line end and terminator.
    if(end > sizeof(line) - 2) end = sizeof(line) - 2;
    line[end] = '\n';
    line[end + 1] = '\0';
    print_callback(level, line);
}
