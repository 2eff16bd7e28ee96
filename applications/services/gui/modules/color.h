#pragma once

// Colours in the byte order of one RGB888 pixel: blue, green, red.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint8_t b;
    uint8_t g;
    uint8_t r;
} Color;

typedef struct {
    uint8_t h;
    uint8_t s;
    uint8_t v;
} ColorHsv;

// 0xRRGGBB; a value above 24 bits is a crash.
Color color_hex_to_rgb(uint32_t hex);
// Hue, saturation and value on 0 to 255 each.
Color color_hsv_to_rgb(ColorHsv hsv);

#ifdef __cplusplus
}
#endif
