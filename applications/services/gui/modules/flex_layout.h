/*
 * Declares a container whose handle is a toolkit object with nothing added to the base widget.
 * Callers allocate it under a parent, adjust it through the setters and reach the generic widget
 * through the base getter.
 */
#pragma once

// The flex layout widget: its children in a row or a column.

#include "applications/services/gui/modules/widget.h"

#ifdef __cplusplus
extern "C" {
#endif

// The values are cast straight to the toolkit's flow type, so they must stay equal to its row and
// column flows.
typedef enum {
    FlexLayoutTypeRow = 0,
    FlexLayoutTypeColumn = 1,
    FlexLayoutTypeMax = 2,
} FlexLayoutType;

typedef enum {
    FlexLayoutAlignStart = 0,
    FlexLayoutAlignEnd = 1,
    FlexLayoutAlignCenter = 2,
    FlexLayoutAlignSpaceEvenly = 3,
    FlexLayoutAlignSpaceAround = 4,
    FlexLayoutAlignSpaceBetween = 5,
    FlexLayoutAlignMax = 6,
} FlexLayoutAlign;

// The widget must stay the first field, because the object pointer from the toolkit is cast to
// this type.
typedef struct {
    Widget widget;
} FlexLayout;

extern const lv_obj_class_t flex_layout_class;

FlexLayout* flex_layout_alloc(Widget* parent, FlexLayoutType type);
void flex_layout_free(FlexLayout* instance);
Widget* flex_layout_get_base(FlexLayout* instance);
void flex_layout_set_spacing(FlexLayout* instance, int32_t spacing);
void flex_layout_set_align(FlexLayout* instance, FlexLayoutAlign main_place_align, FlexLayoutAlign cross_place_align,
                           FlexLayoutAlign track_cross_place_align);
void flex_layout_set_wrap(FlexLayout* instance, bool wrap);
void flex_layout_set_reverse(FlexLayout* instance, bool reverse);
void flex_layout_set_child_widget_grow(FlexLayout* instance, Widget* child, uint8_t grow);

#ifdef __cplusplus
}
#endif
