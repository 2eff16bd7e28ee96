// Theme application.

#include "platform/lvgl/lv_theme.h"

#include "platform/lvgl/lv_display.h"
#include "platform/lvgl/lv_obj_private.h"
#include "platform/lvgl/lv_style.h"

namespace {

// Recurses to the outermost parent before calling back, so the theme set on the display runs last,
// on top of what its parents applied.
void apply_chain(lv_theme_t* theme, lv_obj_t* obj) {
    if(theme->parent) apply_chain(theme->parent, obj);
    if(theme->apply_cb) theme->apply_cb(theme, obj);
}

// Climbs while each class in turn inherits its base's theme and stops at the first that does not.
// The callbacks then run from that class down to the object's own.
void apply_as(lv_theme_t* theme, lv_obj_t* obj, const lv_obj_class_t* class_p) {
    if(class_p->theme_inheritable == LV_OBJ_CLASS_THEME_INHERITABLE_TRUE && class_p->base_class) {
        apply_as(theme, obj, class_p->base_class);
    }
    // The apply callback tests the object's exact class.
    const lv_obj_class_t* own = obj->class_p;
    // The object poses as class_p only while the callbacks run. The inner calls have put the real
    // class back by now, so own is the real class at every level.
    obj->class_p = class_p;
    apply_chain(theme, obj);
    obj->class_p = own;
}

}  // namespace

lv_theme_t* lv_theme_get_from_obj(lv_obj_t* obj) {
    // Without an object the default display decides.
    lv_display_t* disp = obj ? lv_obj_get_display(obj) : lv_display_get_default();
    return disp ? lv_display_get_theme(disp) : nullptr;
}

void lv_theme_apply(lv_obj_t* obj) {
    lv_theme_t* theme = lv_theme_get_from_obj(obj);
    if(theme) apply_as(theme, obj, obj->class_p);
}

const lv_font_t* lv_theme_get_font_small(lv_obj_t* obj) {
    lv_theme_t* theme = lv_theme_get_from_obj(obj);
    // The default font stands in only for a missing theme; the font a theme holds is returned as
    // it is.
    return theme ? theme->font_small : LV_FONT_DEFAULT;
}

const lv_font_t* lv_theme_get_font_normal(lv_obj_t* obj) {
    lv_theme_t* theme = lv_theme_get_from_obj(obj);
    return theme ? theme->font_normal : LV_FONT_DEFAULT;
}

const lv_font_t* lv_theme_get_font_large(lv_obj_t* obj) {
    lv_theme_t* theme = lv_theme_get_from_obj(obj);
    return theme ? theme->font_large : LV_FONT_DEFAULT;
}
