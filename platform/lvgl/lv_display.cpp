// Display records and their root objects.

#include "platform/lvgl/lv_display_private.h"

#include "platform/lvgl/lv_layout_private.h"
#include "platform/lvgl/lv_mem.h"
#include "platform/lvgl/lv_obj_private.h"
#include "platform/lvgl/lv_theme.h"
#include "platform/lvgl/lv_timer.h"

// Keeps a linked list of displays, each with four parentless root objects, a draw buffer and a
// refresh timer. Creating a display builds the roots, starts the timer and marks the whole surface
// for drawing. The setters store what the refresh code later uses, and the layout pass measures
// and places each root's tree. One display serves as the default for calls that name none.
void lv_display_refr_timer_cb(lv_timer_t* timer);

namespace {

// Newest display first; nothing here takes a display off the list.
lv_display_t* displays;
lv_display_t* default_display;

lv_obj_t* create_root(lv_display_t* disp) {
    lv_obj_t* root = lv_obj_create(nullptr);
    // A root has no parent to lead to its display, so the link is set here.
    root->display = disp;
    return root;
}

}  // namespace

lv_display_t* lv_display_create(int32_t hor_res, int32_t ver_res) {
    lv_display_t* disp = (lv_display_t*)lv_malloc(sizeof(lv_display_t));
    disp->hor_res = hor_res;
    disp->ver_res = ver_res;
    disp->color_format = LV_COLOR_FORMAT_RGB888;
    disp->render_mode = LV_DISPLAY_RENDER_MODE_DIRECT;
    disp->next = displays;
    displays = disp;

    // The roots are created on the new display.
    lv_display_t* previous_default = default_display;
    // Made the default for the moment, so that code run while creating the roots finds this
    // display and not an older one.
    default_display = disp;
    disp->bottom_layer = create_root(disp);
    disp->act_scr = create_root(disp);
    disp->top_layer = create_root(disp);
    disp->sys_layer = create_root(disp);
    // The layers over the screen are see-through and never scroll.
    lv_obj_t* layers[] = {disp->bottom_layer, disp->top_layer, disp->sys_layer};
    // The active screen is left out and keeps its flags.
    for(lv_obj_t* layer : layers) {
        lv_obj_remove_flag(layer, LV_OBJ_FLAG_SCROLLABLE | LV_OBJ_FLAG_CLICKABLE);
    }
    // An earlier default comes back; with none before it, the new display stays the default.
    default_display = previous_default ? previous_default : disp;

    disp->refr_timer = lv_timer_create(lv_display_refr_timer_cb, LV_DEF_REFR_PERIOD, disp);
    lv_area_t whole = {0, 0, hor_res - 1, ver_res - 1};
    // Marks everything, so the first refresh paints the full surface. Corners are inclusive: 800
    // by 480 ends at 799,479.
    lv_inv_area(disp, &whole);
    return disp;
}

lv_display_t* lv_display_get_default(void) { return default_display; }
// Null is possible; lv_screen_active() then returns null.
void lv_display_set_default(lv_display_t* disp) { default_display = disp; }
void lv_display_set_flush_cb(lv_display_t* disp, lv_display_flush_cb_t flush_cb) { disp->flush_cb = flush_cb; }
void lv_display_set_flush_wait_cb(lv_display_t* disp, lv_display_flush_wait_cb_t wait_cb) { disp->flush_wait_cb = wait_cb; }
void lv_display_set_color_format(lv_display_t* disp, lv_color_format_t color_format) {
    disp->color_format = color_format;
    // Without a buffer only the format is stored, and lv_display_set_buffers() applies it later.
    if(disp->has_buffer) {
        // Reuses the same memory, which may be too small for the new format: RGB888 needs three
        // bytes per pixel where L8 needs one. After a failure has_buffer is false, and only
        // lv_display_set_buffers() can set it again.
        disp->has_buffer = lv_draw_buf_init(&disp->buf_1, (uint32_t)disp->hor_res, (uint32_t)disp->ver_res, color_format,
                                            0, disp->buf_1.data, disp->buf_1.data_size) == LV_RESULT_OK;
    }
}
lv_color_format_t lv_display_get_color_format(const lv_display_t* disp) { return disp->color_format; }

void lv_display_set_buffers(lv_display_t* disp, void* buf1, void* buf2, uint32_t buf_size,
                            lv_display_render_mode_t render_mode) {
    (void)buf2;
    disp->render_mode = render_mode;
    // Only buf1 is used, and it is set up for the full resolution whatever the render mode. The
    // function returns nothing, so a failure shows only in has_buffer.
    disp->has_buffer = lv_draw_buf_init(&disp->buf_1, (uint32_t)disp->hor_res, (uint32_t)disp->ver_res, disp->color_format,
                                        0, buf1, buf_size) == LV_RESULT_OK;
}

void lv_display_flush_ready(lv_display_t* disp) { disp->flushing = 0; }
bool lv_display_is_flushing(const lv_display_t* disp) { return disp->flushing != 0; }
void lv_display_set_user_data(lv_display_t* disp, void* user_data) { disp->user_data = user_data; }
void* lv_display_get_user_data(lv_display_t* disp) { return disp->user_data; }
int32_t lv_display_get_horizontal_resolution(const lv_display_t* disp) { return disp->hor_res; }
int32_t lv_display_get_vertical_resolution(const lv_display_t* disp) { return disp->ver_res; }
lv_obj_t* lv_display_get_screen_active(lv_display_t* disp) { return disp->act_scr; }
lv_obj_t* lv_display_get_layer_top(lv_display_t* disp) { return disp->top_layer; }
lv_obj_t* lv_display_get_layer_sys(lv_display_t* disp) { return disp->sys_layer; }
lv_obj_t* lv_display_get_layer_bottom(lv_display_t* disp) { return disp->bottom_layer; }
lv_timer_t* lv_display_get_refr_timer(lv_display_t* disp) { return disp->refr_timer; }
lv_theme_t* lv_display_get_theme(lv_display_t* disp) { return disp->theme; }
lv_obj_t* lv_screen_active(void) { return default_display ? default_display->act_scr : nullptr; }

// A theme set on a display that holds nothing yet also styles its screen.
void lv_display_set_theme(lv_display_t* disp, lv_theme_t* theme) {
    // Stored before lv_theme_apply(), which is given only the screen. Once any root has children,
    // the theme is recorded but the screen is not restyled here.
    disp->theme = theme;
    if(lv_obj_get_child_count(disp->act_scr) == 0 && lv_obj_get_child_count(disp->top_layer) == 0 &&
       lv_obj_get_child_count(disp->sys_layer) == 0 && lv_obj_get_child_count(disp->bottom_layer) == 0) {
        lv_theme_apply(disp->act_scr);
    }
}

// Stops after eight passes, so layouts that keep changing each other cannot loop without end; the
// flag then stays set for the next call.
void lv_display_update_layout(lv_display_t* disp) {
    // Size changes may restyle children (a label follows its widget), which asks for another pass.
    for(int pass = 0; pass < 8 && disp->layout_dirty; pass++) {
        // Cleared before the work, so a change made during this pass can set it again.
        disp->layout_dirty = false;
        lv_obj_t* roots[] = {disp->bottom_layer, disp->act_scr, disp->top_layer, disp->sys_layer};
        for(lv_obj_t* root : roots) {
            // lv_display_forget_obj() may have cleared a root.
            if(!root) continue;
            // Sizes are settled for the whole tree before anything is placed, since positions
            // depend on them.
            lv_obj_layout_measure(root, disp->hor_res, disp->ver_res, -1, -1);
            lv_obj_layout_place(root, 0, 0);
        }
    }
}

// Clears every root pointer to obj, so no display keeps pointing at an object that is going away.
// An object that is no root matches nothing.
void lv_display_forget_obj(lv_obj_t* obj) {
    for(lv_display_t* disp = displays; disp; disp = disp->next) {
        if(disp->act_scr == obj) disp->act_scr = nullptr;
        if(disp->top_layer == obj) disp->top_layer = nullptr;
        if(disp->sys_layer == obj) disp->sys_layer = nullptr;
        if(disp->bottom_layer == obj) disp->bottom_layer = nullptr;
    }
}

// Runs the refresh callback directly instead of waiting for the timer period. A null disp
// refreshes every display.
void lv_refr_now(lv_display_t* disp) {
    for(lv_display_t* d = displays; d; d = d->next) {
        if(!disp || d == disp) lv_display_refr_timer_cb(d->refr_timer);
    }
}
