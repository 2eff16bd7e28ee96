#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Initialises the core runtime (threads, log, record registry); before the scheduler starts.
void mavo_init(void);
// Starts the kernel's scheduler; returns only if the kernel fails to start.
void mavo_run(void);

#ifdef __cplusplus
}
#endif
