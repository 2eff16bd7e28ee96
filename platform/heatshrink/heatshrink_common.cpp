/*
 * Range check on the base-2 sizes that both allocators make before sizing their buffers.
 */
#include "platform/heatshrink/heatshrink_common.h"

bool heatshrink_parameters_valid(uint8_t window_sz2, uint8_t lookahead_sz2) {
    return window_sz2 >= HEATSHRINK_WINDOW_SZ2_MIN && window_sz2 <= HEATSHRINK_WINDOW_SZ2_MAX &&
           lookahead_sz2 >= HEATSHRINK_LOOKAHEAD_SZ2_MIN && lookahead_sz2 < window_sz2;
}
