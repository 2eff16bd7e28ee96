// Draw tasks and their dispatch. One render thread draws a layer's tasks in order while the
// thread that finished the layer (holding the toolkit lock) waits for it.

#include "platform/lvgl/lv_draw.h"

#include <string.h>

#include "platform/lvgl/lv_mem.h"
#include "platform/lvgl/lv_os.h"

namespace {

// Drawing calls turn descriptors into heap tasks on a layer's list, and no pixel is touched until
// lv_draw_dispatch_wait_for_finish passes that list to the render thread. The handover goes
// through one slot, pending_layer, and two signals: work_ready wakes the thread and work_done
// releases the caller. With a single slot, only one layer can be in dispatch at a time, so callers
// have to be serialised by the lock they hold. lv_draw_init has to run before the first dispatch.
lv_thread_t render_thread;
lv_thread_sync_t work_ready;
lv_thread_sync_t work_done;
lv_layer_t* volatile pending_layer;

lv_draw_task_t* add_task(lv_layer_t* layer, lv_draw_task_type_t type, const lv_area_t* coords, size_t extra) {
    lv_draw_task_t* task = (lv_draw_task_t*)lv_malloc(sizeof(lv_draw_task_t) + extra);
    task->type = type;
    task->area = *coords;
    // The clip is captured when the task is queued, so a later change of the layer's clip area
    // leaves tasks already in the list unaffected.
    task->clip_area = layer->_clip_area;
    // Appending at the tail keeps call order, which decides what covers what; a later task paints
    // over an earlier one.
    lv_draw_task_t** tail = &layer->draw_task_head;
    while(*tail) tail = &(*tail)->next;
    *tail = task;
    return task;
}

void render_layer(lv_layer_t* layer) {
    lv_draw_task_t* task = layer->draw_task_head;
    layer->draw_task_head = nullptr;
    while(task) {
        lv_draw_sw_task(layer, task);
        // The link has to be read before the task is freed.
        lv_draw_task_t* next = task->next;
        lv_free(task);
        task = next;
    }
}

void render_thread_body(void*) {
    for(;;) {
        lv_thread_sync_wait(&work_ready);
        render_layer(pending_layer);
        // Cleared before the signal, because the released caller may store the next layer here at
        // once.
        pending_layer = nullptr;
        lv_thread_sync_signal(&work_done);
    }
}

}  // namespace

void lv_draw_init(void) {
    lv_thread_sync_init(&work_ready);
    lv_thread_sync_init(&work_done);
    lv_thread_init(&render_thread, "swdraw", LV_DRAW_THREAD_PRIO, render_thread_body, LV_DRAW_THREAD_STACK_SIZE, nullptr);
}

void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t* dsc) {
    *dsc = lv_draw_rect_dsc_t{};
    dsc->bg_opa = LV_OPA_COVER;
    dsc->border_opa = LV_OPA_COVER;
    dsc->border_side = LV_BORDER_SIDE_FULL;
}

void lv_draw_label_dsc_init(lv_draw_label_dsc_t* dsc) {
    *dsc = lv_draw_label_dsc_t{};
    dsc->opa = LV_OPA_COVER;
}

void lv_draw_image_dsc_init(lv_draw_image_dsc_t* dsc) {
    *dsc = lv_draw_image_dsc_t{};
    dsc->opa = LV_OPA_COVER;
}

void lv_layer_init(lv_layer_t* layer, lv_draw_buf_t* draw_buf, const lv_area_t* buf_area) {
    *layer = lv_layer_t{};
    layer->draw_buf = draw_buf;
    layer->buf_area = *buf_area;
    layer->_clip_area = *buf_area;
    layer->color_format = draw_buf->header.cf;
}

void lv_draw_rect(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* coords) {
    lv_area_t visible;
    if(!lv_area_intersect(&visible, coords, &layer->_clip_area)) return;
    if(dsc->bg_opa > LV_OPA_TRANSP) add_task(layer, LV_DRAW_TASK_TYPE_FILL, coords, 0)->dsc.rect = *dsc;
    // Queued after the fill, so the border ends up on top of the background.
    if(dsc->border_width > 0 && dsc->border_opa > LV_OPA_TRANSP && dsc->border_side != LV_BORDER_SIDE_NONE) {
        add_task(layer, LV_DRAW_TASK_TYPE_BORDER, coords, 0)->dsc.rect = *dsc;
    }
}

void lv_draw_label(lv_layer_t* layer, const lv_draw_label_dsc_t* dsc, const lv_area_t* coords) {
    if(!dsc->text || !dsc->font || dsc->opa == LV_OPA_TRANSP) return;
    lv_area_t visible;
    if(!lv_area_intersect(&visible, coords, &layer->_clip_area)) return;
    uint32_t length = dsc->text_length ? dsc->text_length : (uint32_t)strlen(dsc->text);
    // The text lives directly behind the task in the same allocation, so freeing the task frees it
    // too. "abc" asks for 4 extra bytes, the last for the terminator.
    lv_draw_task_t* task = add_task(layer, LV_DRAW_TASK_TYPE_LABEL, coords, length + 1);
    char* copy = (char*)(task + 1);
    memcpy(copy, dsc->text, length);
    copy[length] = '\0';
    // The whole descriptor is copied first and its text pointer replaced afterwards; the other
    // order would bring back the caller's pointer.
    task->dsc.label = *dsc;
    task->dsc.label.text = copy;
    task->dsc.label.text_length = length;
}

void lv_draw_image(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords) {
    if(!dsc->src || dsc->opa == LV_OPA_TRANSP) return;
    lv_area_t visible;
    if(!lv_area_intersect(&visible, coords, &layer->_clip_area)) return;
    add_task(layer, LV_DRAW_TASK_TYPE_IMAGE, coords, 0)->dsc.image = *dsc;
}

bool lv_layer_has_tasks(const lv_layer_t* layer) { return layer->draw_task_head != nullptr; }

void lv_draw_dispatch_wait_for_finish(lv_layer_t* layer) {
    if(!layer->draw_task_head) return;
    pending_layer = layer;
    lv_thread_sync_signal(&work_ready);
    lv_thread_sync_wait(&work_done);
}
