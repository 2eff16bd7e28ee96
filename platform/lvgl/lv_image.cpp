// The image class: its own size is its source's.

#include "platform/lvgl/lv_image.h"

#include "platform/lvgl/lv_draw.h"
#include "platform/lvgl/lv_image_private.h"
#include "platform/lvgl/lv_layout_private.h"

namespace {

lv_image_t* as_image(const lv_obj_t* obj) { return (lv_image_t*)obj; }

void lv_image_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SCROLLABLE);
}

void lv_image_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if(lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    lv_obj_t* obj = lv_event_get_current_target(e);
    const lv_image_header_t* header = (const lv_image_header_t*)as_image(obj)->src;
    if(e->code == LV_EVENT_GET_SELF_SIZE) {
        lv_obj_self_size_t* self = (lv_obj_self_size_t*)lv_event_get_param(e);
        if(header) self->size = lv_point_t{(int32_t)header->w, (int32_t)header->h};
    } else if(e->code == LV_EVENT_DRAW_MAIN && header) {
        lv_layer_t* layer = lv_event_get_layer(e);
        lv_draw_image_dsc_t dsc;
        lv_draw_image_dsc_init(&dsc);
        dsc.src = header;
        dsc.opa = (lv_opa_t)(lv_obj_get_style_image_opa(obj, LV_PART_MAIN) * lv_obj_get_style_opa(obj, LV_PART_MAIN) / 255);
        dsc.recolor = lv_obj_get_style_image_recolor(obj, LV_PART_MAIN);
        dsc.recolor_opa = lv_obj_get_style_image_recolor_opa(obj, LV_PART_MAIN);
        lv_area_t content;
        lv_obj_get_content_coords(obj, &content);
        lv_area_t clip_before = layer->_clip_area;
        if(lv_area_intersect(&layer->_clip_area, &clip_before, &content)) lv_draw_image(layer, &dsc, &content);
        layer->_clip_area = clip_before;
    }
}

}  // namespace

const lv_obj_class_t lv_image_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = lv_image_constructor,
    .destructor_cb = nullptr,
    .event_cb = lv_image_event,
    .name = "image",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(lv_image_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

lv_obj_t* lv_image_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_image_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_image_set_src(lv_obj_t* obj, const void* src) {
    as_image(obj)->src = src;
    lv_obj_mark_layout_as_dirty(obj);
    lv_obj_invalidate(obj);
}

const void* lv_image_get_src(lv_obj_t* obj) { return as_image(obj)->src; }
