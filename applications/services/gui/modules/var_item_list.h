#pragma once

// The variable item list: rows of a label and an editable value (a number, a duration in
// minutes, a choice or a switch). Up and down move the focus, left and right change the focused
// value, OK starts and ends editing.

#include "applications/services/gui/modules/widget_list.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VarItemTypeSpinbox = 0,
    VarItemTypeTimebox = 1,
    VarItemTypeSelector = 2,
    VarItemTypeSwitch = 3,
    VarItemTypeMax = 4,
} VarItemType;

// The limit shows as infinity.
#define VarItemFlagMinIsInf 1u
#define VarItemFlagMaxIsInf 2u

typedef void (*VarItemChangeCallback)(void* context, int32_t value);

typedef struct {
    char** text;
    uint32_t count;
} VarItemSelectorChoices;

typedef struct {
    const char* key;
    int32_t value;
} VarItemKeyValue;

typedef struct {
    lv_obj_t obj;
    lv_obj_t* arrow_left;
    lv_obj_t* text;
    lv_obj_t* arrow_right;
    int32_t min;
    int32_t max;
    int32_t step;
    int32_t value;
    uint32_t flags;
    char* suffix;
    VarItemSelectorChoices* choices;
    VarItemChangeCallback callback;
    void* context;
    VarItemType type;
} VarItemEditor;

typedef struct {
    lv_obj_t obj;
    lv_obj_t* cursor;
    lv_obj_t* label;
    VarItemEditor* editor;
} VarItem;

typedef struct {
    WidgetList list;
    VarItemEditor* edited;
} VarItemList;

extern const lv_obj_class_t var_item_list_class;
extern const lv_obj_class_t var_item_class;
extern const lv_obj_class_t var_item_editor_class;

VarItemList* var_item_list_alloc(Widget* parent);
void var_item_list_free(VarItemList* instance);
Widget* var_item_list_get_base(VarItemList* instance);
VarItem* var_item_list_add_timebox(VarItemList* instance, const char* label, int32_t min_mn, int32_t max_mn,
                                   int32_t step_mn, VarItemChangeCallback callback, void* context);
VarItem* var_item_list_add_spinbox(VarItemList* instance, const char* label, const char* suffix, int32_t min,
                                   int32_t max, int32_t step, VarItemChangeCallback callback, void* context);
VarItem* var_item_list_add_selector(VarItemList* instance, const char* label, const char* suffix,
                                    const char** choice_text, uint32_t choice_count, VarItemChangeCallback callback,
                                    void* context);
// The callback reports the chosen pair's position.
VarItem* var_item_list_add_selector_key_value(VarItemList* instance, const char* label, const char* suffix,
                                              const VarItemKeyValue* choices, uint32_t choice_count,
                                              VarItemChangeCallback callback, void* context);
VarItem* var_item_list_add_switch(VarItemList* instance, const char* label, VarItemChangeCallback callback,
                                  void* context);
// Clamped to the item's range; calls no callback.
void var_item_set_value(VarItem* item, int32_t value);
// Chooses the pair whose value matches; an unknown value changes nothing.
void var_item_set_value_key_value(VarItem* item, const VarItemKeyValue* choices, int32_t value);
int32_t var_item_get_value(VarItem* item);
void var_item_set_flags(VarItem* item, uint32_t flags);

#ifdef __cplusplus
}
#endif
