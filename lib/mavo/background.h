#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The Init thread's endless tail: serves as the thread scrubber; never returns.
[[noreturn]] void mavo_background(void);

#ifdef __cplusplus
}
#endif
