/*
 * Defines the vocabulary that the toolkit's headers share, so that they can name each other's
 * types without including each other. A coordinate is one int32_t that holds either a plain pixel
 * value or, with a flag bit set, a percentage or size-to-content. Code that receives a coordinate
 * has to test for the special forms before doing arithmetic on it. Sides and directions are bit
 * masks to be combined, while alignments are plain enumerations that hold one choice.
 */
#pragma once

// Basic types of the toolkit: results, coordinates with their special encodings, areas, colours
// and opacities.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "platform/lvgl/lv_conf_internal.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_RESULT_INVALID = 0,  // the object was deleted while the call ran
    LV_RESULT_OK = 1,
} lv_result_t;

// Coordinates carry a flag for percentages and size-to-content.
#define LV_COORD_TYPE_SHIFT 29
#define LV_COORD_TYPE_SPEC (1 << LV_COORD_TYPE_SHIFT)
// All bits below the flag, 536870911, so a positive plain coordinate up to this limit never has
// the flag set.
#define LV_COORD_MAX ((1 << LV_COORD_TYPE_SHIFT) - 1)
#define LV_COORD_MIN (-LV_COORD_MAX)
// The sign test is needed because small negative numbers such as -5 also have bit 29 set in two's
// complement. The argument is evaluated twice.
#define LV_COORD_IS_SPEC(x) (((x) & LV_COORD_TYPE_SPEC) != 0 && (x) > 0)
// Negative percentages are stored above 1000: 50 is kept as 50 and -20 as 1020. The range that can
// be read back is -1000 to 1000.
#define LV_PCT(x) (LV_COORD_TYPE_SPEC | ((x) < 0 ? 1000 - (x) : (x)))
#define LV_PCT_STORED_MAX 1000
// The limit of 2000 is the stored form of -1000, and it keeps LV_SIZE_CONTENT from passing as a
// percentage.
#define LV_COORD_IS_PCT(x) (LV_COORD_IS_SPEC(x) && ((x) & ~LV_COORD_TYPE_SPEC) <= 2000)
// Undoes LV_PCT: a stored 1020 gives 1000 - 1020 = -20. It means something only for a value that
// passes LV_COORD_IS_PCT.
#define LV_COORD_GET_PCT(x) \
    (((x) & ~LV_COORD_TYPE_SPEC) > 1000 ? 1000 - ((x) & ~LV_COORD_TYPE_SPEC) : ((x) & ~LV_COORD_TYPE_SPEC))
// One past the last stored percentage, so it is special without being a percentage.
#define LV_SIZE_CONTENT (LV_COORD_TYPE_SPEC | 2001)

typedef struct {
    int32_t x;
    int32_t y;
} lv_point_t;

// Inclusive corners.
typedef struct {
    // Both corners belong to the area: x1 = 0 with x2 = 9 covers ten columns.
    int32_t x1;
    int32_t y1;
    int32_t x2;
    int32_t y2;
} lv_area_t;

void lv_area_set(lv_area_t* area, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
int32_t lv_area_get_width(const lv_area_t* area);
int32_t lv_area_get_height(const lv_area_t* area);
uint32_t lv_area_get_size(const lv_area_t* area);
// False when the two do not meet; `result` is then undefined.
bool lv_area_intersect(lv_area_t* result, const lv_area_t* a, const lv_area_t* b);
void lv_area_join(lv_area_t* result, const lv_area_t* a, const lv_area_t* b);
bool lv_area_is_in(const lv_area_t* inner, const lv_area_t* outer);
bool lv_area_is_on(const lv_area_t* a, const lv_area_t* b);
void lv_area_move(lv_area_t* area, int32_t dx, int32_t dy);

typedef uint8_t lv_opa_t;
enum {
    LV_OPA_TRANSP = 0,
    LV_OPA_0 = 0,
    LV_OPA_50 = 127,
    LV_OPA_COVER = 255,
    LV_OPA_100 = 255,
};

// One pixel of RGB888: blue, green, red in memory.
typedef struct {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
} lv_color_t;

typedef enum {
    LV_COLOR_FORMAT_UNKNOWN = 0,
    LV_COLOR_FORMAT_L8 = 0x06,
    LV_COLOR_FORMAT_A8 = 0x0E,
    LV_COLOR_FORMAT_RGB888 = 0x0F,
} lv_color_format_t;

lv_color_t lv_color_hex(uint32_t c);
lv_color_t lv_color_make(uint8_t r, uint8_t g, uint8_t b);
lv_color_t lv_color_white(void);
lv_color_t lv_color_black(void);
uint8_t lv_color_luminance(lv_color_t c);
uint32_t lv_color_format_get_size(lv_color_format_t cf);
bool lv_color_eq(lv_color_t a, lv_color_t b);

typedef enum {
    LV_ALIGN_DEFAULT = 0,
    LV_ALIGN_TOP_LEFT,
    LV_ALIGN_TOP_MID,
    LV_ALIGN_TOP_RIGHT,
    LV_ALIGN_BOTTOM_LEFT,
    LV_ALIGN_BOTTOM_MID,
    LV_ALIGN_BOTTOM_RIGHT,
    LV_ALIGN_LEFT_MID,
    LV_ALIGN_RIGHT_MID,
    LV_ALIGN_CENTER,
} lv_align_t;

typedef enum {
    LV_TEXT_ALIGN_AUTO = 0,
    LV_TEXT_ALIGN_LEFT,
    LV_TEXT_ALIGN_CENTER,
    LV_TEXT_ALIGN_RIGHT,
} lv_text_align_t;

// One bit for each side, so sides combine with |: bottom and top make 3, and all four make 15.
typedef enum {
    LV_BORDER_SIDE_NONE = 0,
    LV_BORDER_SIDE_BOTTOM = 1,
    LV_BORDER_SIDE_TOP = 2,
    LV_BORDER_SIDE_LEFT = 4,
    LV_BORDER_SIDE_RIGHT = 8,
    LV_BORDER_SIDE_FULL = 15,
} lv_border_side_t;

// The combined values are unions: 1 | 2 is horizontal and 4 | 8 vertical. The bits differ from
// those of lv_border_side_t, where left is 4, so the two masks cannot be exchanged.
typedef enum {
    LV_DIR_NONE = 0,
    LV_DIR_LEFT = 1,
    LV_DIR_RIGHT = 2,
    LV_DIR_TOP = 4,
    LV_DIR_BOTTOM = 8,
    LV_DIR_HOR = 3,
    LV_DIR_VER = 12,
    LV_DIR_ALL = 15,
} lv_dir_t;

typedef enum {
    LV_ANIM_OFF = 0,
    LV_ANIM_ON = 1,
} lv_anim_enable_t;

// Names only: a pointer can be passed around without the layout. The timer's fields, for one, are
// defined in lv_timer.cpp and reached through its functions.
typedef struct _lv_obj_t lv_obj_t;
typedef struct _lv_display_t lv_display_t;
typedef struct _lv_font_t lv_font_t;
typedef struct _lv_group_t lv_group_t;
typedef struct _lv_theme_t lv_theme_t;
typedef struct _lv_layer_t lv_layer_t;
typedef struct _lv_event_t lv_event_t;
typedef struct _lv_timer_t lv_timer_t;
typedef struct _lv_obj_class_t lv_obj_class_t;

// The cast discards the value and keeps the compiler quiet about an unused name, but the
// expression is still evaluated.
#define LV_UNUSED(x) ((void)(x))

#ifdef __cplusplus
}
#endif
