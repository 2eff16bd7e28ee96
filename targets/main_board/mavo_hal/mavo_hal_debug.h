#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Keep / stop the debug connection through stop and standby modes.
void mavo_hal_debug_enable(void);
void mavo_hal_debug_disable(void);

#ifdef __cplusplus
}
#endif
