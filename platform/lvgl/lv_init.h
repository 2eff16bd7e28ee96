#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

// Once, before anything else of the toolkit: memory, the global lock and the render thread.
void lv_init(void);
bool lv_is_initialized(void);

#ifdef __cplusplus
}
#endif
