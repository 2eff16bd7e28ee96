/*
 * Declares leveled logging: the macros add the calling function's name and pass a printf-style
 * message to lv_log_add, which hands the finished line to a single callback.
 */
#pragma once

// The toolkit's log: each line goes, with a line end, to the registered print callback.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int8_t lv_log_level_t;
#define LV_LOG_LEVEL_TRACE 0
#define LV_LOG_LEVEL_INFO 1
#define LV_LOG_LEVEL_WARN 2
#define LV_LOG_LEVEL_ERROR 3
#define LV_LOG_LEVEL_USER 4
// Not a level to log at: lv_log_add drops it, along with anything outside 0 to 4.
#define LV_LOG_LEVEL_NONE 5

typedef void (*lv_log_print_g_cb_t)(lv_log_level_t level, const char* buf);

void lv_log_register_print_cb(lv_log_print_g_cb_t print_cb);
void lv_log_add(lv_log_level_t level, const char* func, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#define LV_LOG_TRACE(...) lv_log_add(LV_LOG_LEVEL_TRACE, __func__, __VA_ARGS__)
#define LV_LOG_INFO(...) lv_log_add(LV_LOG_LEVEL_INFO, __func__, __VA_ARGS__)
#define LV_LOG_WARN(...) lv_log_add(LV_LOG_LEVEL_WARN, __func__, __VA_ARGS__)
#define LV_LOG_ERROR(...) lv_log_add(LV_LOG_LEVEL_ERROR, __func__, __VA_ARGS__)
#define LV_LOG_USER(...) lv_log_add(LV_LOG_LEVEL_USER, __func__, __VA_ARGS__)

#ifdef __cplusplus
}
#endif
