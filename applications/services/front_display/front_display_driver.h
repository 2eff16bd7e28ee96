#pragma once

// The matrix at register level: the LED drivers' link on the OCTOSPI with its DMA channel, and
// the scan (scan timer, GCLK timer, row SPI with its circular DMA) that paces frames.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*FrontDisplayCallback)(void* context);

void front_display_driver_init(uint8_t initial_brightness);
void front_display_driver_deinit(void);
// Called from an interrupt when an armed frame transfer has finished.
void front_display_driver_set_update_callback(FrontDisplayCallback callback, void* context);
// Blank frames until the drivers hold one and the rows are switched on (about 55 ms).
void front_display_driver_start(void);
// Encodes the frame (blue, green, red) and arms its transfer for the next scan cycle's end.
void front_display_driver_send_frame(const uint8_t* frame_buf);
void front_display_driver_set_brightness(uint8_t brightness);

void front_display_scan_init(void);
void front_display_scan_deinit(void);
void front_display_scan_start(void);
void front_display_scan_output_enable(bool enable);
// The end of the current scan table cycle starts the armed data transfer.
void front_display_scan_data_sync_enable(void);

// The scan timer's compare at the sync step: the driver sends VSYNC and starts the upload.
void front_display_driver_sync_step(void);

#ifdef __cplusplus
}
#endif
