#pragma once

// The label widget: text it owns, shown by an inner toolkit label without a further copy.

#include "applications/services/gui/modules/widget.h"
#include "lib/mavo/core/mavo_string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    TextAlignAuto = 0,
    TextAlignLeft = 1,
    TextAlignCenter = 2,
    TextAlignRight = 3,
    TextAlignMax = 4,
} TextAlign;

typedef enum {
    LabelLongContentModeWrap = 0,
    LabelLongContentModeDots = 1,
    LabelLongContentModeScroll = 2,
    LabelLongContentModeScrollCircular = 3,
    LabelLongContentModeClip = 4,
    LabelLongContentModeCount = 5,
} LabelLongContentMode;

typedef struct {
    Widget widget;
    lv_obj_t* label;
    MavoString* text;
} Label;

extern const lv_obj_class_t label_class;

Label* label_alloc(Widget* parent);
void label_free(Label* instance);
Widget* label_get_base(Label* instance);
void label_set_text(Label* instance, const char* text);
void label_set_text_fmt(Label* instance, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void label_set_line_spacing(Label* instance, int32_t spacing);
void label_set_text_align(Label* instance, TextAlign align);
// The duration is for scrolling modes, which this toolkit shows without motion.
void label_set_long_content_mode(Label* instance, LabelLongContentMode mode, uint32_t duration);

#ifdef __cplusplus
}
#endif
