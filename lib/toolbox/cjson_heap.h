#pragma once

// Points cJSON's allocations at the firmware heap. Every user of cJSON calls this first; it is
// cheap after the first call.
void cjson_heap_init(void);
