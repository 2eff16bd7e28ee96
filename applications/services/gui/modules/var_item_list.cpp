// The variable item list, its items and their value editors.

#include "applications/services/gui/modules/var_item_list.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lib/mavo/core/check.h"

namespace {

// Keeps a list of rows, each a label with an editor that holds a number within a range and shows
// it as a count, a time, a choice or a switch. The add functions share one builder, and selectors
// then attach their choices before the first drawing. Left and right keys step the focused row's
// value, redraw it and tell the row's callback. Values set from code take the same clamping path
// but do not call back. Editors own copies of their suffix and choice texts and free them when the
// toolkit deletes the row.
const char* const kInfinity = "\xE2\x88\x9E";

lv_obj_t* make_label(const lv_obj_class_t* class_p, lv_obj_t* parent, const char* text) {
    return widget_list_decoration(class_p, parent, text);
}

const lv_obj_class_t var_item_cursor_class = {
    .base_class = &lv_label_class, .constructor_cb = nullptr, .destructor_cb = nullptr, .event_cb = nullptr,
    .name = "var-item-cursor", .width_def = LV_SIZE_CONTENT, .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE, .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE, .instance_size = 0,
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

const lv_obj_class_t var_item_arrow_class = {
    .base_class = &lv_label_class, .constructor_cb = nullptr, .destructor_cb = nullptr, .event_cb = nullptr,
    .name = "var-item-arrow", .width_def = LV_SIZE_CONTENT, .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE, .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE, .instance_size = 0,
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

void editor_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    VarItemEditor* editor = (VarItemEditor*)obj;
    // The editor is sized to its content, so scrolling inside it would serve nothing.
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    // The front theme's small font has the outlined triangles; the back font does not.
    bool triangles = lv_theme_get_font_normal(obj) == &lv_font_tiny5_8;
    // The three parts are created in display order: left arrow, value, right arrow.
    editor->arrow_left = make_label(&var_item_arrow_class, obj, triangles ? "\xE2\x97\x83" : "<");
    editor->text = lv_label_create(obj);
    lv_label_set_text(editor->text, "");
    editor->arrow_right = make_label(&var_item_arrow_class, obj, triangles ? "\xE2\x96\xB9" : ">");
}

// Frees what the toolkit does not know about. Editors without a suffix or choices hold null there,
// which free accepts and the test skips.
void editor_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    VarItemEditor* editor = (VarItemEditor*)obj;
    free(editor->suffix);
    editor->suffix = nullptr;
    if(editor->choices) {
        for(uint32_t i = 0; i < editor->choices->count; i++) free(editor->choices->text[i]);
        // The array of text pointers lies in this same block, so the strings go first and one free
        // covers the rest.
        free(editor->choices);
        editor->choices = nullptr;
    }
}

void item_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if(lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    VarItem* item = (VarItem*)lv_event_get_current_target(e);
    widget_list_item_pass_focus(e, &item->cursor, 1);
}

// Only a switch goes round from one end to the other; the other types stop at their limits.
bool wraps(const VarItemEditor* editor) {
    return editor->type == VarItemTypeSwitch;
}

// Redraws an editor from its fields alone, so it must run after any change to value, limits,
// flags, suffix or choices. Text beyond 47 bytes is cut off by snprintf.
void show_value(VarItemEditor* editor) {
    char text[48];
    const char* suffix = editor->suffix ? editor->suffix : "";
    // A limit flag turns that end of the range into infinity: with a maximum of 60 and its flag
    // set, 60 shows the sign without a suffix, while 59 shows as a number.
    bool infinite = ((editor->flags & VarItemFlagMinIsInf) && editor->value == editor->min) ||
                    ((editor->flags & VarItemFlagMaxIsInf) && editor->value == editor->max);
    switch(editor->type) {
    case VarItemTypeSpinbox:
        if(infinite) snprintf(text, sizeof(text), "%s", kInfinity);
        else snprintf(text, sizeof(text), "%ld%s", (long)editor->value, suffix);
        break;
    case VarItemTypeTimebox:
        // Splits the value by 60 and pads the rest to two digits: 125 gives 2:05.
        if(infinite) snprintf(text, sizeof(text), "%s", kInfinity);
        else snprintf(text, sizeof(text), "%ld:%02ld", (long)(editor->value / 60), (long)(editor->value % 60));
        break;
    case VarItemTypeSelector:
        // The value is an index into the choices; the count test keeps an empty selector from
        // reading an entry and leaves just the suffix.
        snprintf(text, sizeof(text), "%s%s", editor->choices && editor->choices->count ? editor->choices->text[editor->value] : "",
                 suffix);
        break;
    default: snprintf(text, sizeof(text), "%s", editor->value ? "On" : "Off"); break;
    }
    // The label copies the text, so the local buffer may end with this function.
    lv_label_set_text(editor->text, text);
    // An arrow that cannot move the value any further is disabled.
    bool at_min = !wraps(editor) && editor->value <= editor->min;
    bool at_max = !wraps(editor) && editor->value >= editor->max;
    if(at_min) lv_obj_add_state(editor->arrow_left, LV_STATE_DISABLED);
    else lv_obj_remove_state(editor->arrow_left, LV_STATE_DISABLED);
    if(at_max) lv_obj_add_state(editor->arrow_right, LV_STATE_DISABLED);
    else lv_obj_remove_state(editor->arrow_right, LV_STATE_DISABLED);
}

// Clamps to the limits and redraws, without calling the callback; step_value does that itself.
void set_value(VarItemEditor* editor, int32_t value) {
    if(value < editor->min) value = editor->min;
    if(value > editor->max) value = editor->max;
    editor->value = value;
    show_value(editor);
}

// Moves by one step and reports a real change. With range 0 to 10 and step 3, going up from 9
// gives 12, which becomes 10; going down from there gives 7, as values are not realigned to the
// step.
void step_value(VarItemEditor* editor, int32_t direction) {
    int32_t value = editor->value + direction * editor->step;
    // For a switch, stepping up from 1 gives 2, past the maximum, so it becomes 0; stepping down
    // from 0 gives -1 and becomes 1.
    if(wraps(editor)) value = value > editor->max ? editor->min : value < editor->min ? editor->max : value;
    if(value < editor->min || value > editor->max) value = value < editor->min ? editor->min : editor->max;
    // At a limit the clamped value equals the old one, so a further press causes neither a redraw
    // nor a callback.
    if(value == editor->value) return;
    set_value(editor, value);
    if(editor->callback) editor->callback(editor->context, editor->value);
}

// OK toggles the edited mark, left and right change the value, and what remains goes to
// navigation. An event that none of them takes returns false.
bool list_input(Widget* widget, const InputEvent* event) {
    VarItemList* list = (VarItemList*)widget;
    VarItem* item = (VarItem*)lv_group_get_focused(list->list.group);
    if(event->key == InputKeyOk && event->type == InputTypeShort && item) {
        // Navigation clears the mark when it moves on, so a marked editor here is taken to be that
        // of the focused row.
        if(list->edited) {
            lv_obj_remove_state(&list->edited->obj, LV_STATE_EDITED);
            list->edited = nullptr;
        } else {
            list->edited = item->editor;
            lv_obj_add_state(&item->editor->obj, LV_STATE_EDITED);
        }
        return true;
    }
    // Does not look at the edited mark: the arrows change the focused value whether or not OK was
    // pressed first.
    if(widget_list_is_action(event) && item && (event->key == InputKeyLeft || event->key == InputKeyRight)) {
        step_value(item->editor, event->key == InputKeyRight ? 1 : -1);
        return true;
    }
    if(widget_list_navigate(&list->list, event)) {
        // Moving on ends the editing of the row left behind.
        if(list->edited) lv_obj_remove_state(&list->edited->obj, LV_STATE_EDITED);
        list->edited = nullptr;
        return true;
    }
    return false;
}

// Builds a row and its editor but does not draw the value; the caller must call show_value once
// the type's data is complete. The value starts at the minimum, without a callback.
VarItem* add_item(VarItemList* list, const char* label, VarItemType type, int32_t min, int32_t max, int32_t step,
                  const char* suffix, VarItemChangeCallback callback, void* context) {
    mavo_check(list);
    mavo_check(label);
    lv_obj_t* obj = lv_obj_class_create_obj(&var_item_class, &list->list.widget.obj);
    lv_obj_class_init_obj(obj);
    VarItem* item = (VarItem*)obj;
    item->cursor = make_label(&var_item_cursor_class, obj, "\xE2\x96\xB9");
    item->label = lv_label_create(obj);
    lv_label_set_text(item->label, label);
    lv_label_set_long_mode(item->label, LV_LABEL_LONG_WRAP);
    lv_obj_set_flex_grow(item->label, 1);
    lv_obj_t* editor_obj = lv_obj_class_create_obj(&var_item_editor_class, obj);
    lv_obj_class_init_obj(editor_obj);
    VarItemEditor* editor = (VarItemEditor*)editor_obj;
    item->editor = editor;
    editor->type = type;
    editor->min = min;
    // An inverted range collapses to its minimum: 5 to 3 becomes 5 to 5.
    editor->max = max > min ? max : min;
    // A step of 0 would never move the value and a negative one would swap the arrows' directions,
    // so both become 1.
    editor->step = step > 0 ? step : 1;
    editor->value = min;
    // Copied because the editor redraws with it later; the destructor frees the copy.
    editor->suffix = suffix ? strdup(suffix) : nullptr;
    editor->callback = callback;
    editor->context = context;
    widget_list_add_item(&list->list, obj);
    return item;
}

// Copies the choice texts and sets the top index: three choices give a maximum of 2. The reader
// function lets plain strings and key-value pairs share this code. It frees no earlier choices, so
// it is meant to run once per editor.
void set_choices(VarItemEditor* editor, uint32_t count, const char* (*text_at)(const void*, uint32_t), const void* source) {
    // One block holds the header followed by its pointer array, which starts right after the
    // header.
    editor->choices = (VarItemSelectorChoices*)malloc(sizeof(VarItemSelectorChoices) + count * sizeof(char*));
    editor->choices->text = (char**)(editor->choices + 1);
    editor->choices->count = count;
    for(uint32_t i = 0; i < count; i++) editor->choices->text[i] = strdup(text_at(source, i));
    // No choices still give the range 0 to 0, so the value stays a valid number and show_value
    // handles the empty case.
    editor->max = count > 0 ? (int32_t)count - 1 : 0;
}

}  // namespace

// The input handler casts the widget pointer to the list type, so the embedded list and its widget
// must stay at the start of the instance.
const lv_obj_class_t var_item_list_class = {
    .base_class = &widget_class,
    .constructor_cb = [](const lv_obj_class_t*, lv_obj_t* obj) { widget_list_construct(obj); },
    .destructor_cb = [](const lv_obj_class_t*, lv_obj_t* obj) { widget_list_destruct(obj); },
    .event_cb = nullptr,
    .name = "widget-var-item-list",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(VarItemList),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

const lv_obj_class_t var_item_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = [](const lv_obj_class_t*, lv_obj_t* obj) { widget_list_item_construct(obj); },
    .destructor_cb = nullptr,
    .event_cb = item_event,
    .name = "var-item",
    .width_def = LV_PCT(100),
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(VarItem),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// The editor has its own destructor because it holds heap copies that are not toolkit objects; the
// row around it has only children.
const lv_obj_class_t var_item_editor_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = editor_constructor,
    .destructor_cb = editor_destructor,
    .event_cb = nullptr,
    .name = "var-item-editor",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(VarItemEditor),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

VarItemList* var_item_list_alloc(Widget* parent) {
    mavo_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&var_item_list_class, &parent->obj);
    lv_obj_class_init_obj(obj);
    VarItemList* list = (VarItemList*)obj;
    list->list.widget.input_feed_callback = list_input;
    return list;
}

void var_item_list_free(VarItemList* instance) {
    mavo_check(instance);
    lv_obj_delete(&instance->list.widget.obj);
}

Widget* var_item_list_get_base(VarItemList* instance) {
    mavo_check(instance);
    return &instance->list.widget;
}

VarItem* var_item_list_add_timebox(VarItemList* instance, const char* label, int32_t min_mn, int32_t max_mn,
                                   int32_t step_mn, VarItemChangeCallback callback, void* context) {
    VarItem* item = add_item(instance, label, VarItemTypeTimebox, min_mn, max_mn, step_mn, nullptr, callback, context);
    show_value(item->editor);
    return item;
}

VarItem* var_item_list_add_spinbox(VarItemList* instance, const char* label, const char* suffix, int32_t min,
                                   int32_t max, int32_t step, VarItemChangeCallback callback, void* context) {
    VarItem* item = add_item(instance, label, VarItemTypeSpinbox, min, max, step, suffix, callback, context);
    show_value(item->editor);
    return item;
}

VarItem* var_item_list_add_selector(VarItemList* instance, const char* label, const char* suffix,
                                    const char** choice_text, uint32_t choice_count, VarItemChangeCallback callback,
                                    void* context) {
    // A null array is accepted only together with a count of zero.
    mavo_check(choice_text || choice_count == 0);
    // The range 0 to 0 is a placeholder that set_choices widens.
    VarItem* item = add_item(instance, label, VarItemTypeSelector, 0, 0, 1, suffix, callback, context);
    set_choices(item->editor, choice_count, [](const void* s, uint32_t i) { return ((const char* const*)s)[i]; },
                choice_text);
    // Has to come after the choices: drawn earlier, the value would be blank and the right arrow
    // disabled.
    show_value(item->editor);
    return item;
}

VarItem* var_item_list_add_selector_key_value(VarItemList* instance, const char* label, const char* suffix,
                                              const VarItemKeyValue* choices, uint32_t choice_count,
                                              VarItemChangeCallback callback, void* context) {
    mavo_check(choices || choice_count == 0);
    VarItem* item = add_item(instance, label, VarItemTypeSelector, 0, 0, 1, suffix, callback, context);
    // Only the key texts are copied. The paired values are not stored, so the editor and its
    // callback deal in indexes and the caller maps them back through its own array.
    set_choices(item->editor, choice_count, [](const void* s, uint32_t i) { return ((const VarItemKeyValue*)s)[i].key; },
                choices);
    show_value(item->editor);
    return item;
}

VarItem* var_item_list_add_switch(VarItemList* instance, const char* label, VarItemChangeCallback callback,
                                  void* context) {
    // A switch is the range 0 to 1 with step 1, shown as Off and On.
    VarItem* item = add_item(instance, label, VarItemTypeSwitch, 0, 1, 1, nullptr, callback, context);
    show_value(item->editor);
    return item;
}

void var_item_set_value(VarItem* item, int32_t value) {
    mavo_check(item);
    // Out-of-range values are clamped, and the row's callback is not called.
    set_value(item->editor, value);
}

void var_item_set_value_key_value(VarItem* item, const VarItemKeyValue* choices, int32_t value) {
    mavo_check(item);
    mavo_check(choices);
    // Only selectors have choices, so this check stops the call for other row types.
    mavo_check(item->editor->choices);
    // The array must match the one the row was made with in order and length, since the row's
    // count bounds the loop. With values 10, 20, 30, asking for 20 selects index 1; the first
    // match wins, and an unknown value changes nothing.
    for(uint32_t i = 0; i < item->editor->choices->count; i++) {
        if(choices[i].value == value) {
            set_value(item->editor, (int32_t)i);
            return;
        }
    }
}

int32_t var_item_get_value(VarItem* item) {
    mavo_check(item);
    // For a selector this is the index of the choice, for a switch 0 or 1.
    return item->editor->value;
}

void var_item_set_flags(VarItem* item, uint32_t flags) {
    mavo_check(item);
    // Replaces the whole set of flags, so flags to be kept must be passed again. The redraw
    // follows because a value at a limit may now read differently.
    item->editor->flags = flags;
    show_value(item->editor);
}
