// The SDMMC1 host's bus: clock dividers, bus width and card power.

#include "platform/chip/sdmmc.h"
#include "targets/main_board/mavo_hal/mavo_hal_cortex.h"
#include "targets/main_board/mavo_hal/mavo_hal_sdmmc_i.h"

#define SDMMC_WAKE_UP_CYCLES 74u
#define SDMMC_POWER_ON 0x3u
#define MHZ 1000000u

static uint32_t sdmmc_bus_width_code(uint32_t lines) {
    // Any width other than 8 or 4 selects the 1-bit bus.
    uint32_t code = lines == 8u ? 2u : lines == 4u ? 1u : 0u;
    return code << SDMMC_CLKCR_WIDBUS_Pos;
}

// Rewrites the whole clock register, so a caller must pass every setting it wants to keep.
// Hardware flow control is always on.
void sdmmc_host_configure(const SdMmcHostConfig* config) {
    SDMMC1->CLKCR = (config->clock_divider << SDMMC_CLKCR_CLKDIV_Pos) | sdmmc_bus_width_code(config->bus_width) |
                    (config->power_save ? SDMMC_CLKCR_PWRSAV : 0u) | SDMMC_CLKCR_HWFC_EN |
                    (config->bus_speed ? SDMMC_CLKCR_BUSSPEED : 0u) | (config->ddr ? SDMMC_CLKCR_DDR : 0u);
}

void sdmmc_host_start_low_speed(void) {
    SdMmc.bus_width = 1;
    SdMmc.clock_divider = sdmmc_divider_init(SdMmc.kernel_clock_hz);
    SdMmcHostConfig config = {SdMmc.clock_divider, 1, false, false, false};
    sdmmc_host_configure(&config);
    SDMMC1->POWER = SDMMC_POWER_ON;
    uint32_t bus_hz = SdMmc.kernel_clock_hz / (2u * SdMmc.clock_divider);
    // Rounded up so the card gets all 74 cycles: a 48 MHz kernel clock gives divider 60 and 400
    // kHz, hence 185 us.
    mavo_hal_cortex_delay_us((SDMMC_WAKE_UP_CYCLES * MHZ + bus_hz - 1u) / bus_hz);
}

bool sdmmc_host_is_powered(void) {
    return (SDMMC1->POWER & SDMMC_POWER_PWRCTRL) == SDMMC_POWER_ON;
}

// Needs a kernel clock of at least 800 kHz, since the caller divides by the result.
uint32_t sdmmc_divider_init(uint32_t kernel_hz) {
    return kernel_hz / SDMMC_INIT_CLOCK_HZ;
}

uint32_t sdmmc_divider_for(uint32_t kernel_hz, uint32_t bus_limit_hz) {
    if(kernel_hz <= bus_limit_hz) return 0;
    // Rounds up so the limit holds: 48 MHz with a 20 MHz limit gives 2, a 12 MHz bus, where 1
    // would give 24 MHz.
    return (kernel_hz + 2u * bus_limit_hz - 1u) / (2u * bus_limit_hz);
}
