// Draw buffers; those the toolkit creates live on its heap.

#include "platform/lvgl/lv_draw_buf.h"

#include <string.h>

#include "platform/lvgl/lv_mem.h"

// Describes pixel memory with a header, either around memory the caller supplies or around a new
// allocation, and turns coordinates into addresses. A zero stride becomes the packed row size
// here, and the stride stored in the header then drives all addressing, so rows may be longer than
// their pixels.
uint32_t lv_draw_buf_width_to_stride(uint32_t w, lv_color_format_t cf) { return w * lv_color_format_get_size(cf); }

lv_result_t lv_draw_buf_init(lv_draw_buf_t* draw_buf, uint32_t w, uint32_t h, lv_color_format_t cf,
                             uint32_t stride, void* data, uint32_t data_size) {
    if(stride == 0) stride = lv_draw_buf_width_to_stride(w, cf);
    // The product is taken in 64 bits so that a large stride and height cannot wrap around and
    // pass the size check.
    if(!draw_buf || !data || (uint64_t)stride * h > data_size) return LV_RESULT_INVALID;
    *draw_buf = lv_draw_buf_t{};
    draw_buf->header.magic = LV_IMAGE_HEADER_MAGIC;
    draw_buf->header.cf = cf;
    draw_buf->header.w = w;
    draw_buf->header.h = h;
    draw_buf->header.stride = stride;
    draw_buf->data_size = data_size;
    draw_buf->data = (uint8_t*)data;
    draw_buf->unaligned_data = data;
    return LV_RESULT_OK;
}

lv_draw_buf_t* lv_draw_buf_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride) {
    if(stride == 0) stride = lv_draw_buf_width_to_stride(w, cf);
    uint32_t size = stride * h;
    lv_draw_buf_t* draw_buf = (lv_draw_buf_t*)lv_malloc(sizeof(lv_draw_buf_t));
    // An empty buffer still requests one byte, since lv_draw_buf_init rejects a null data pointer.
    void* data = lv_malloc(size ? size : 1);
    lv_draw_buf_init(draw_buf, w, h, cf, stride, data, size);
    return draw_buf;
}

void lv_draw_buf_destroy(lv_draw_buf_t* draw_buf) {
    if(!draw_buf) return;
    // Frees the pixels as well as the header, so this suits buffers from lv_draw_buf_create, not
    // ones set up around the caller's memory.
    lv_free(draw_buf->unaligned_data);
    lv_free(draw_buf);
}

uint8_t* lv_draw_buf_goto_xy(const lv_draw_buf_t* draw_buf, uint32_t x, uint32_t y) {
    // With 3-byte pixels and a stride of 300, x 10 and y 2 give offset 630. Nothing is range
    // checked here.
    return draw_buf->data + y * draw_buf->header.stride + x * lv_color_format_get_size(draw_buf->header.cf);
}

void lv_draw_buf_clear(lv_draw_buf_t* draw_buf, const lv_area_t* area) {
    lv_area_t whole = {0, 0, (int32_t)draw_buf->header.w - 1, (int32_t)draw_buf->header.h - 1};
    lv_area_t clear;
    if(!lv_area_intersect(&clear, area ? area : &whole, &whole)) return;
    uint32_t bytes = lv_area_get_width(&clear) * lv_color_format_get_size(draw_buf->header.cf);
    for(int32_t y = clear.y1; y <= clear.y2; y++) memset(lv_draw_buf_goto_xy(draw_buf, clear.x1, y), 0, bytes);
}
