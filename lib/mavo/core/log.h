/*
 * Callers normally log through the MAVO_LOG_ macros, which fix the level; the put functions send
 * text or numbers to the same handlers without any level filter.
 */
#pragma once

// The system log: formatted lines (tick, coloured level letter, tag, message) and raw output,
// written through a list of output handlers.

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The order matters: a message passes when its value is not above the current level, so None (1)
// blocks Error (2) and everything after it.
typedef enum {
    MavoLogLevelDefault = 0,
    MavoLogLevelNone = 1,
    MavoLogLevelError = 2,
    MavoLogLevelWarn = 3,
    MavoLogLevelInfo = 4,
    MavoLogLevelDebug = 5,
    MavoLogLevelTrace = 6,
} MavoLogLevel;

// data is not necessarily zero-terminated, so use size. The call may come at interrupt level
// without the log's mutex held.
typedef void (*MavoLogHandlerCallback)(const uint8_t* data, size_t size, void* context);

typedef struct {
    MavoLogHandlerCallback callback;
    void* context;
} MavoLogHandler;

// Level names for parsing, indexed by level.
extern const char* const mavo_log_level_names[MavoLogLevelTrace + 1];

void mavo_log_init(void);
void mavo_log_set_level(MavoLogLevel level);
MavoLogLevel mavo_log_get_level(void);

bool mavo_log_add_handler(MavoLogHandler handler);
// Returns false when no handler has the same callback and context.
bool mavo_log_remove_handler(MavoLogHandler handler);

void mavo_log_tx(const uint8_t* data, size_t size);
void mavo_log_puts(const char* text);
void mavo_log_putu32(uint32_t value);
void mavo_log_puthex32(uint32_t value);

void mavo_log_print_format(MavoLogLevel level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// __VA_OPT__ adds the comma only when arguments follow the format. The arguments are evaluated
// even if the level is filtered out.
#define MAVO_LOG_E(tag, format, ...) mavo_log_print_format(MavoLogLevelError, tag, format __VA_OPT__(, ) __VA_ARGS__)
#define MAVO_LOG_W(tag, format, ...) mavo_log_print_format(MavoLogLevelWarn, tag, format __VA_OPT__(, ) __VA_ARGS__)
#define MAVO_LOG_I(tag, format, ...) mavo_log_print_format(MavoLogLevelInfo, tag, format __VA_OPT__(, ) __VA_ARGS__)
#define MAVO_LOG_D(tag, format, ...) mavo_log_print_format(MavoLogLevelDebug, tag, format __VA_OPT__(, ) __VA_ARGS__)
#define MAVO_LOG_T(tag, format, ...) mavo_log_print_format(MavoLogLevelTrace, tag, format __VA_OPT__(, ) __VA_ARGS__)

#ifdef __cplusplus
}
#endif
