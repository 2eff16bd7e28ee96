/*
 * Gives cJSON malloc and free once; a static flag turns later calls into no-ops.
 */
#include "lib/toolbox/cjson_heap.h"

#include <cjson/cJSON.h>
#include <stdlib.h>

static bool cjson_heap_installed = false;

void cjson_heap_init(void) {
    if(cjson_heap_installed) return;
    cJSON_Hooks hooks = {malloc, free};
    cJSON_InitHooks(&hooks);
    cjson_heap_installed = true;
}
