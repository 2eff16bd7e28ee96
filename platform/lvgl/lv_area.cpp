// Areas with inclusive corners and colour helpers.

#include "platform/lvgl/lv_types.h"

// Does the arithmetic on rectangles whose right and bottom edges belong to them, and builds and
// compares colours. An area is empty when its second corner lies before its first, and the helpers
// rely on callers to check for that. The functions work only on their arguments and share no
// state.
static int32_t min32(int32_t a, int32_t b) { return a < b ? a : b; }
static int32_t max32(int32_t a, int32_t b) { return a > b ? a : b; }

void lv_area_set(lv_area_t* area, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    area->x1 = x1;
    area->y1 = y1;
    area->x2 = x2;
    area->y2 = y2;
}

// Both edges count, so 10 to 19 is 10 wide. An empty area gives 0 or less.
int32_t lv_area_get_width(const lv_area_t* area) { return area->x2 - area->x1 + 1; }
int32_t lv_area_get_height(const lv_area_t* area) { return area->y2 - area->y1 + 1; }

uint32_t lv_area_get_size(const lv_area_t* area) {
    int32_t w = lv_area_get_width(area), h = lv_area_get_height(area);
    // Both sides are tested, since two negative ones would multiply to a positive size.
    return (w > 0 && h > 0) ? (uint32_t)w * (uint32_t)h : 0;
}

bool lv_area_intersect(lv_area_t* result, const lv_area_t* a, const lv_area_t* b) {
    // Built in a local first, so result may be the same object as a or b. Spans 0 to 9 and 5 to 20
    // give 5 to 9; without overlap, result holds an inverted area and the call returns false.
    lv_area_t r = {max32(a->x1, b->x1), max32(a->y1, b->y1), min32(a->x2, b->x2), min32(a->y2, b->y2)};
    *result = r;
    return r.x1 <= r.x2 && r.y1 <= r.y2;
}

void lv_area_join(lv_area_t* result, const lv_area_t* a, const lv_area_t* b) {
    // The smallest box around both, including any gap between them. An empty input is not skipped
    // and can still stretch the box.
    lv_area_t r = {min32(a->x1, b->x1), min32(a->y1, b->y1), max32(a->x2, b->x2), max32(a->y2, b->y2)};
    *result = r;
}

bool lv_area_is_in(const lv_area_t* inner, const lv_area_t* outer) {
    return inner->x1 >= outer->x1 && inner->y1 >= outer->y1 && inner->x2 <= outer->x2 && inner->y2 <= outer->y2;
}

bool lv_area_is_on(const lv_area_t* a, const lv_area_t* b) {
    // One shared pixel is enough: 0 to 9 meets 9 to 12 but not 10 to 12.
    return a->x1 <= b->x2 && b->x1 <= a->x2 && a->y1 <= b->y2 && b->y1 <= a->y2;
}

void lv_area_move(lv_area_t* area, int32_t dx, int32_t dy) {
    area->x1 += dx;
    area->x2 += dx;
    area->y1 += dy;
    area->y2 += dy;
}

// The structure stores blue first, hence the reversed order.
lv_color_t lv_color_make(uint8_t r, uint8_t g, uint8_t b) { return lv_color_t{b, g, r}; }
// Takes 0xRRGGBB and ignores the top byte.
lv_color_t lv_color_hex(uint32_t c) { return lv_color_make((uint8_t)(c >> 16), (uint8_t)(c >> 8), (uint8_t)c); }
lv_color_t lv_color_white(void) { return lv_color_make(255, 255, 255); }
lv_color_t lv_color_black(void) { return lv_color_make(0, 0, 0); }
bool lv_color_eq(lv_color_t a, lv_color_t b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }

// Weights sum to 256, so white stays 255.
uint8_t lv_color_luminance(lv_color_t c) {
    // Pure red gives 255 * 54 = 13770, which shifts down to 53.
    return (uint8_t)((c.red * 54u + c.green * 183u + c.blue * 19u) >> 8);
}

uint32_t lv_color_format_get_size(lv_color_format_t cf) {
    switch(cf) {
    case LV_COLOR_FORMAT_L8:
    case LV_COLOR_FORMAT_A8: return 1;
    case LV_COLOR_FORMAT_RGB888: return 3;
    // 0 marks a format without a size here.
    default: return 0;
    }
}
