/*
 * Converts packed hex and 8-bit HSV colours to Color, using integer arithmetic only.
 */
#include "applications/services/gui/modules/color.h"

#include "lib/mavo/core/check.h"

Color color_hex_to_rgb(uint32_t hex) {
    mavo_check(hex < 0x1000000);
    // 0x112233 gives blue 0x33, green 0x22 and red 0x11.
    return Color{(uint8_t)hex, (uint8_t)(hex >> 8), (uint8_t)(hex >> 16)};
}

// Six sectors of 43 hue steps; within one, the rising or falling channel moves linearly.
Color color_hsv_to_rgb(ColorHsv hsv) {
    if(hsv.s == 0) return Color{hsv.v, hsv.v, hsv.v};
    uint8_t sector = hsv.h / 43;
    // Hue 50 is 7 steps into sector 1, giving 42; the largest value, 42 steps, is 252, so 255
    // minus it stays positive.
    uint32_t remainder = (uint32_t)(hsv.h - sector * 43) * 6;
    uint8_t p = (uint8_t)((hsv.v * (255u - hsv.s)) >> 8);
    uint8_t q = (uint8_t)((hsv.v * (255u - ((hsv.s * remainder) >> 8))) >> 8);
    uint8_t t = (uint8_t)((hsv.v * (255u - ((hsv.s * (255u - remainder)) >> 8))) >> 8);
    switch(sector) {
    case 0: return Color{p, t, hsv.v};
    case 1: return Color{p, hsv.v, q};
    case 2: return Color{t, hsv.v, p};
    case 3: return Color{hsv.v, q, p};
    case 4: return Color{hsv.v, p, t};
    default: return Color{q, p, hsv.v};
    }
}
