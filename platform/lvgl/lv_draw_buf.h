#pragma once

// Pixel buffers with a header (format, size, row stride), used for displays, canvases and images.

#include <stdint.h>

#include "platform/lvgl/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t magic;
    lv_color_format_t cf;
    uint32_t flags;
    uint32_t w;
    uint32_t h;
    uint32_t stride;
} lv_image_header_t;

typedef struct {
    lv_image_header_t header;
    uint32_t data_size;
    uint8_t* data;
    void* unaligned_data;
} lv_draw_buf_t;

// An image: the same layout as a draw buffer, read only.
typedef struct {
    lv_image_header_t header;
    uint32_t data_size;
    const uint8_t* data;
    const void* reserved;
} lv_image_dsc_t;

#define LV_IMAGE_HEADER_MAGIC 0x19

uint32_t lv_draw_buf_width_to_stride(uint32_t w, lv_color_format_t cf);
// stride 0: the default, the row's bytes.
lv_draw_buf_t* lv_draw_buf_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride);
void lv_draw_buf_destroy(lv_draw_buf_t* draw_buf);
lv_result_t lv_draw_buf_init(lv_draw_buf_t* draw_buf, uint32_t w, uint32_t h, lv_color_format_t cf,
                             uint32_t stride, void* data, uint32_t data_size);
// Zeroes the area (in the buffer's coordinates, clipped to it); NULL: the whole buffer.
void lv_draw_buf_clear(lv_draw_buf_t* draw_buf, const lv_area_t* area);
uint8_t* lv_draw_buf_goto_xy(const lv_draw_buf_t* draw_buf, uint32_t x, uint32_t y);

#ifdef __cplusplus
}
#endif
