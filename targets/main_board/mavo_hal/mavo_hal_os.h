#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Nothing to prepare before the kernel runs beyond the tick; logs its step.
void mavo_hal_os_init(void);

// The system tick exception: the kernel's tick once the scheduler has started.
void SysTick_Handler(void);

#ifdef __cplusplus
}
#endif
