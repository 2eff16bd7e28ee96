#pragma once

#include "platform/lvgl/lv_obj_private.h"

typedef struct {
    lv_obj_t obj;
    const void* src;
} lv_image_t;
