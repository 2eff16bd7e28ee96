/*
 * Drives the display controller over the back display's SPI bus, with one GPIO telling it whether
 * bytes are commands (low) or pixel data (high). Commands go through ssd1320_send_command and
 * pixels through ssd1320_write_frame, each acquiring and releasing the bus by itself. ssd1320_init
 * must run before the rest, since it sets up the GPIO lines and plays the table that configures
 * the controller. No copy of the picture is kept here: a frame goes straight from the caller's
 * buffer to the bus.
 */
#include "lib/drivers/ssd1320/ssd1320.h"

#include "lib/mavo/core/check.h"
#include "lib/mavo/core/kernel.h"
#include "targets/main_board/mavo_hal/mavo_hal_gpio.h"
#include "targets/main_board/mavo_hal/mavo_hal_resources.h"

#define SSD1320_TIMEOUT_MS 100u
#define SSD1320_TABLE_WAIT 254u
#define SSD1320_TABLE_END 255u
// Length bytes hold one less than the count, so 15 allows the 16-byte grey level command.
#define SSD1320_TABLE_LONGEST 15u
#define SSD1320_CLEAR_PIECE 32u
#define SSD1320_DISPLAY_OFF 0xAEu
#define SSD1320_DISPLAY_ON 0xAFu
#define SSD1320_SET_CONTRAST 0x81u

// Entries of (length - 1, bytes...); a length byte of 254 waits as many milliseconds as the next
// byte says; 255 ends the table.
static const uint8_t ssd1320_init_table[] = {
    0, 0xAE,                                   // display off
    1, 0xD5, 0x22,                             // clock divide ratio and oscillator frequency
    1, 0xA8, 0x4F,                             // multiplex ratio 80
    1, 0xD3, 0x78,                             // display offset 120
    1, 0xA2, 0x00,                             // start line 0
    0, 0xA1,                                   // segment re-map
    0, 0xC0,                                   // COM scan direction
    1, 0xDA, 0x32,                             // COM pins configuration
    1, 0x81, 0x27,                             // contrast 39
    1, 0xBC, 0x10,                             // pre-charge voltage
    1, 0xD9, 0x42,                             // pre-charge period
    1, 0xDB, 0x30,                             // VCOMH deselect level
    1, 0xAD, 0x10,                             // IREF selection
    3, 0xD8, 0xD5, 0xF0, 0x21,                 //
    15, 0xBE, 0x00, 0x02, 0x04, 0x06, 0x09, 0x0D, 0x11, 0x15, 0x19, 0x1E, 0x24, 0x2A, 0x31, 0x38, 0x3F,  // grey levels
    1, 0x20, 0x00,                             // horizontal addressing
    0, 0xA4,                                   // display follows RAM
    0, 0xA6,                                   // not inverted
    SSD1320_TABLE_END,
};
static_assert(sizeof(ssd1320_init_table) == 66, "the initialisation table is 66 bytes");

// Columns 0 to 79 (two pixels each), rows 0 to 159.
static const uint8_t ssd1320_window[] = {0x21, 0x00, 0x4F, 0x22, 0x00, 0x9F};

static const MavoHalSpiBusHandle* const ssd1320_bus = &mavo_hal_spi_bus_handle_back_display;

// Does not acquire the bus: the caller must already hold it.
static void ssd1320_tx(const uint8_t* bytes, size_t len) {
    mavo_hal_spi_bus_tx(ssd1320_bus, bytes, len, SSD1320_TIMEOUT_MS);
}

void ssd1320_send_command(const MavoHalSpiBusHandle* handle, const uint8_t* command, size_t len) {
    mavo_hal_gpio_write(&gpio_back_display_dc, false);
    mavo_hal_spi_acquire(handle);
    mavo_hal_spi_bus_tx(handle, command, len, SSD1320_TIMEOUT_MS);
    mavo_hal_spi_release(handle);
}

// Walks the table entry by entry: from index 0, the entry 0, 0xAE sends one byte and moves at to
// 2, then 1, 0xD5, 0x22 sends two bytes from index 3 and moves it to 5. A table without its end
// mark fails a check instead of being read past its end.
static void ssd1320_send_table(const uint8_t* table, size_t size) {
    size_t at = 0;
    for(;;) {
        mavo_check(at < size);
        uint8_t length = table[at++];
        if(length == SSD1320_TABLE_END) return;
        if(length == SSD1320_TABLE_WAIT) {
            mavo_check(at < size);
            mavo_delay_ms(table[at++]);
            continue;
        }
        mavo_check(length <= SSD1320_TABLE_LONGEST);
        mavo_check(at + length + 1u <= size);
        ssd1320_send_command(ssd1320_bus, &table[at], length + 1u);
        at += length + 1u;
    }
}

// The window command, then the frame (zeros, in 32-byte pieces, when there is none).
static void ssd1320_write_frame(const uint8_t* buf) {
    static const uint8_t zeros[SSD1320_CLEAR_PIECE] = {0};
    mavo_hal_spi_acquire(ssd1320_bus);
    mavo_hal_gpio_write(&gpio_back_display_dc, false);
    // Sending the window again puts the controller's write position back at the first column and
    // row. At 80 bytes a row, the 6400 bytes of a frame then fill 80 rows.
    ssd1320_tx(ssd1320_window, sizeof(ssd1320_window));
    mavo_hal_gpio_write(&gpio_back_display_dc, true);
    if(buf) {
        ssd1320_tx(buf, SSD1320_FRAME_SIZE);
    } else {
        // 6400 bytes are exactly 200 pieces of 32, so the last piece does not run past the frame.
        for(uint32_t sent = 0; sent < SSD1320_FRAME_SIZE; sent += SSD1320_CLEAR_PIECE) ssd1320_tx(zeros, sizeof(zeros));
    }
    mavo_hal_spi_release(ssd1320_bus);
}

void ssd1320_init(void) {
    mavo_hal_gpio_init(&gpio_back_display_vcc_en, GpioModeOutputPushPull, GpioPullNo, GpioSpeedLow);
    mavo_hal_gpio_write(&gpio_back_display_vcc_en, false);
    // Written before the pin becomes an output, so that the line starts high.
    mavo_hal_gpio_write(&gpio_back_display_dc, true);
    mavo_hal_gpio_init(&gpio_back_display_dc, GpioModeOutputPushPull, GpioPullUp, GpioSpeedVeryHigh);
    mavo_delay_ms(1);
    ssd1320_send_table(ssd1320_init_table, sizeof(ssd1320_init_table));
    // Display memory holds arbitrary content after power-up; clearing it while the supply and the
    // display are still off keeps that from showing.
    ssd1320_clear();
    mavo_hal_gpio_write(&gpio_back_display_vcc_en, true);
    mavo_delay_ms(5);
    ssd1320_sleep_mode(false);
    mavo_delay_ms(10);
}

void ssd1320_set_contrast(uint8_t contrast) {
    const uint8_t command[] = {SSD1320_SET_CONTRAST, contrast};
    ssd1320_send_command(ssd1320_bus, command, sizeof(command));
}

void ssd1320_sleep_mode(bool sleep) {
    const uint8_t command = sleep ? SSD1320_DISPLAY_OFF : SSD1320_DISPLAY_ON;
    ssd1320_send_command(ssd1320_bus, &command, 1);
}

void ssd1320_clear(void) {
    ssd1320_write_frame(NULL);
}

void ssd1320_draw(const uint8_t* buf) {
    // Null would otherwise take the clearing path of ssd1320_write_frame and blank the panel.
    mavo_check(buf);
    ssd1320_write_frame(buf);
}
