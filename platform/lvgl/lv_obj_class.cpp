// Creating objects of a class: allocation, linking under the parent, constructors from the base
// class down, then the theme and the parent's notice.

#include "platform/lvgl/lv_obj_class.h"

#include "platform/lvgl/lv_display_private.h"
#include "platform/lvgl/lv_mem.h"
#include "platform/lvgl/lv_obj_private.h"
#include "platform/lvgl/lv_theme.h"

namespace {

// Builds an object in two steps. The first allocates it zero-filled, links it to its parent and
// display and runs the constructors from base to derived; the second, called once the object is
// complete, applies the theme and sends the creation events. A size of zero in a class means it
// takes the value of its nearest base that has one, which is how the lookup here and those for the
// default width and height work.
uint32_t instance_size(const lv_obj_class_t* class_p) {
    for(; class_p; class_p = class_p->base_class) {
        if(class_p->instance_size) return class_p->instance_size;
    }
    return sizeof(lv_obj_t);
}

int32_t default_width(const lv_obj_class_t* class_p) {
    for(; class_p; class_p = class_p->base_class) {
        if(class_p->width_def) return class_p->width_def;
    }
    return 0;
}

int32_t default_height(const lv_obj_class_t* class_p) {
    for(; class_p; class_p = class_p->base_class) {
        if(class_p->height_def) return class_p->height_def;
    }
    return 0;
}

void construct(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    if(class_p->base_class) construct(class_p->base_class, obj);
    // While a constructor runs, the object is of that class.
    obj->class_p = class_p;
    // Each constructor gets the class it belongs to, which can be a base of the object's final
    // class.
    if(class_p->constructor_cb) class_p->constructor_cb(class_p, obj);
}

}  // namespace

lv_obj_t* lv_obj_class_create_obj(const lv_obj_class_t* class_p, lv_obj_t* parent) {
    lv_obj_t* obj = (lv_obj_t*)lv_malloc(instance_size(class_p));
    obj->class_p = class_p;
    obj->parent = parent;
    if(parent) {
        // The first child arrives with a null array, which lv_realloc treats as a new allocation.
        parent->children = (lv_obj_t**)lv_realloc(parent->children, (parent->child_cnt + 1) * sizeof(lv_obj_t*));
        parent->children[parent->child_cnt++] = obj;
        obj->display = lv_obj_get_display(parent);
        // Set before the constructors run, so they can choose a size of their own afterwards.
        int32_t w = default_width(class_p), h = default_height(class_p);
        if(w) lv_obj_set_width(obj, w);
        if(h) lv_obj_set_height(obj, h);
    } else {
        // A screen: the size of its display.
        lv_display_t* display = lv_display_get_default();
        obj->display = display;
        lv_obj_set_size(obj, display->hor_res, display->ver_res);
    }
    construct(class_p, obj);
    obj->class_p = class_p;
    return obj;
}

void lv_obj_class_init_obj(lv_obj_t* obj) {
    // The theme comes after all constructors, when the object has its final class.
    lv_theme_apply(obj);
    lv_obj_mark_layout_as_dirty(obj);
    lv_obj_invalidate(obj);
    lv_obj_send_event(obj, LV_EVENT_CREATE, nullptr);
    if(obj->parent) {
        // The parent's events carry the new child as their parameter and follow the child's own
        // creation event.
        lv_obj_send_event(obj->parent, LV_EVENT_CHILD_CHANGED, obj);
        lv_obj_send_event(obj->parent, LV_EVENT_CHILD_CREATED, obj);
    }
}

// Matches the exact class only; lv_obj_has_class also accepts a class derived from it.
bool lv_obj_check_type(const lv_obj_t* obj, const lv_obj_class_t* class_p) {
    return obj && obj->class_p == class_p;
}

bool lv_obj_has_class(const lv_obj_t* obj, const lv_obj_class_t* class_p) {
    if(!obj) return false;
    for(const lv_obj_class_t* c = obj->class_p; c; c = c->base_class) {
        if(c == class_p) return true;
    }
    return false;
}

const lv_obj_class_t* lv_obj_get_class(const lv_obj_t* obj) { return obj->class_p; }
