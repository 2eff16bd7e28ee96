// Invalidation and redrawing. Invalidated areas are kept (joined where that saves pixels); the
// refresh timer lays the display out, then for each area clears it, draws the roots' trees into
// the frame buffer on the render thread and flushes. A flush still in flight is waited for
// before the buffer is touched again, so a frame never tears.

#include "platform/lvgl/lv_display_private.h"
#include "platform/lvgl/lv_draw.h"
#include "platform/lvgl/lv_obj_private.h"
#include "platform/lvgl/lv_tick.h"
#include "platform/lvgl/lv_timer.h"

namespace {

lv_display_t* disp_refreshing;

void wait_for_flush(lv_display_t* disp) {
    while(disp->flushing) {
        if(disp->flush_wait_cb) disp->flush_wait_cb(disp);
        else lv_delay_ms(1);
    }
}

// Joins areas while a join costs no more pixels than the two apart.
void join_areas(lv_display_t* disp) {
    bool joined = true;
    while(joined) {
        joined = false;
        for(uint32_t i = 0; i < disp->inv_p && !joined; i++) {
            for(uint32_t k = i + 1; k < disp->inv_p && !joined; k++) {
                lv_area_t both;
                lv_area_join(&both, &disp->inv_areas[i], &disp->inv_areas[k]);
                if(lv_area_get_size(&both) > lv_area_get_size(&disp->inv_areas[i]) + lv_area_get_size(&disp->inv_areas[k])) {
                    continue;
                }
                disp->inv_areas[i] = both;
                disp->inv_areas[k] = disp->inv_areas[--disp->inv_p];
                joined = true;
            }
        }
    }
}

void refresh_area(lv_display_t* disp, const lv_area_t* area) {
    lv_area_t whole = {0, 0, disp->hor_res - 1, disp->ver_res - 1};
    lv_layer_t layer;
    lv_layer_init(&layer, &disp->buf_1, &whole);
    layer._clip_area = *area;
    lv_draw_buf_clear(&disp->buf_1, area);
    lv_obj_t* roots[] = {disp->bottom_layer, disp->act_scr, disp->top_layer, disp->sys_layer};
    for(lv_obj_t* root : roots) {
        if(root) lv_obj_redraw(&layer, root);
    }
    lv_draw_dispatch_wait_for_finish(&layer);
}

}  // namespace

void lv_display_refr_timer_cb(lv_timer_t* timer) {
    lv_display_t* disp = (lv_display_t*)lv_timer_get_user_data(timer);
    lv_display_update_layout(disp);
    if(disp->inv_p == 0 || !disp->has_buffer) return;
    join_areas(disp);

    lv_display_t* previous = disp_refreshing;
    disp_refreshing = disp;
    disp->rendering = true;
    for(uint32_t i = 0; i < disp->inv_p; i++) {
        wait_for_flush(disp);
        refresh_area(disp, &disp->inv_areas[i]);
        if(disp->flush_cb) {
            disp->flushing = 1;
            disp->flush_cb(disp, &disp->inv_areas[i], disp->buf_1.data);
        }
    }
    disp->inv_p = 0;
    disp->rendering = false;
    disp_refreshing = previous;
}

void lv_inv_area(lv_display_t* disp, const lv_area_t* area) {
    if(!disp || disp->rendering) return;
    lv_area_t whole = {0, 0, disp->hor_res - 1, disp->ver_res - 1};
    lv_area_t clipped;
    if(!lv_area_intersect(&clipped, area, &whole)) return;
    for(uint32_t i = 0; i < disp->inv_p; i++) {
        if(lv_area_is_in(&clipped, &disp->inv_areas[i])) return;
    }
    if(disp->inv_p == LV_INV_BUF_SIZE) {
        // Too many pieces: redraw it all.
        disp->inv_areas[0] = whole;
        disp->inv_p = 1;
        return;
    }
    disp->inv_areas[disp->inv_p++] = clipped;
}

void lv_refr_set_disp_refreshing(lv_display_t* disp) { disp_refreshing = disp; }
lv_display_t* lv_refr_get_disp_refreshing(void) { return disp_refreshing; }
