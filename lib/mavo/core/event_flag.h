#pragma once

// Event flags: 24 bits that threads wait on, any or all.

#include "lib/mavo/core/base.h"
#include "lib/mavo/core/event_loop_link.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MAVO_EVENT_FLAG_MASK 0x00FFFFFFU

typedef struct MavoEventFlag MavoEventFlag;

MavoEventFlag* mavo_event_flag_alloc(void);
void mavo_event_flag_free(MavoEventFlag* flag);
uint32_t mavo_event_flag_set(MavoEventFlag* flag, uint32_t flags);
uint32_t mavo_event_flag_clear(MavoEventFlag* flag, uint32_t flags);
uint32_t mavo_event_flag_get(MavoEventFlag* flag);
uint32_t mavo_event_flag_wait(MavoEventFlag* flag, uint32_t flags, uint32_t options, uint32_t timeout);

// In holds while any bit is set, Out while any bit is clear.
extern const MavoEventLoopContract mavo_event_flag_event_loop_contract;

#ifdef __cplusplus
}
#endif
