#pragma once

// The display services' calls the GUI makes: each takes a whole frame and returns once it has
// been taken over.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FrontDisplaySrv FrontDisplaySrv;
typedef struct BackDisplaySrv BackDisplaySrv;

// 72 x 16 pixels of blue, green, red bytes, row by row.
void front_display_draw(FrontDisplaySrv* instance, const uint8_t* frame_buffer);
// width x height grey bytes, row by row.
void back_display_draw(BackDisplaySrv* instance, const uint8_t* data);
size_t back_display_get_width(void);
size_t back_display_get_height(void);

#ifdef __cplusplus
}
#endif
