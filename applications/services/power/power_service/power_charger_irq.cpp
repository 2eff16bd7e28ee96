// The charger's interrupt line, handled on the service thread.

#include "applications/services/power/power_service/power_i.h"
#include "lib/mavo/core/check.h"
#include "targets/main_board/mavo_hal/mavo_hal_i2c.h"

// Reacts to the charger's interrupt by reading its flags and status over I2C and updating what the
// service knows about USB power. The event loop calls the handler when the semaphore is released;
// the handler takes the token, logs the raised flags by walking a table of bit texts, and compares
// VBUS with state.usb_connected. A difference is published as an event.
typedef struct {
    uint8_t bit;
    const char* text;
} PowerChargerFlagText;

// Bits without a row, such as 11, 13 and 23, show up only in the hexadecimal word logged first.
static const PowerChargerFlagText power_charger_flag_texts[] = {
    {0, "\tVbus present"},
    {1, "\tAC1 present"},
    {2, "\tAC2 present"},
    {3, "\tPower good"},
    {4, "\tPoor source"},
    {5, "\tWatchdog"},
    {6, "\tVindpm Votg"},
    {7, "\tIindpm Iotg"},
    {8, "\tBC1.2 done"},
    {9, "\tVbat present"},
    {10, "\tThermal regulation"},
    {12, "\tVbus status"},
    {14, "\tICO status"},
    {15, "\tCharge status"},
    {16, "\tTop off timer"},
    {17, "\tPre charge timer"},
    {18, "\tTrickle charge timer"},
    {19, "\tFast charge timer"},
    {20, "\tVsys min regulation"},
    {21, "\tADC done"},
    {22, "\tDP DM done"},
    {24, "\tThermal shutdown"},
    {25, "\tThermal warm"},
    {26, "\tThermal cool"},
    {27, "\tThermal cold"},
    {28, "\tVbat OTG low"},
};

static void power_charger_flags_log(uint32_t flags) {
    MAVO_LOG_D(TAG, "Charger Interrupt flags: %08lX", (unsigned long)flags);
    for(size_t i = 0; i < MAVO_ARRAY_SIZE(power_charger_flag_texts); i++) {
        if(flags & (1u << power_charger_flag_texts[i].bit)) MAVO_LOG_D(TAG, "%s", power_charger_flag_texts[i].text);
    }
}

void power_charger_irq_handler(MavoEventLoopObject* object, void* context) {
    Power* power = (Power*)context;
    mavo_check(object == power->gpio_semaphore);
    // The zero timeout keeps the service thread from blocking; a missing token fails the check.
    mavo_check(mavo_semaphore_acquire(power->gpio_semaphore, 0) == MavoStatusOk);

    const MavoHalI2cBusHandle* i2c = &mavo_hal_i2c_handle_1;
    uint32_t flags = 0;
    Bq25798ChargerStatus status = {};
    // The bus stays held from here to the end, so no other user gets in between reading the flags
    // and acting on them.
    mavo_hal_i2c_acquire(i2c);
    bq25798_get_charger_irq_flags(i2c, &flags);
    power_charger_flags_log(flags);
    bq25798_get_charger_status(i2c, &status);

    // The flag says that VBUS raised an interrupt; the status bit tells whether it is there now.
    if(flags & Bq25798ChargerFlagVbusPresent) {
        bool vbus_present = status.vbus_present;
        // Writes the limit from the latest power contract again when VBUS is present.
        if(vbus_present) bq25798_set_input_current_limit(i2c, power->input_current_limit);
        // Repeated interrupts with the same VBUS level publish nothing.
        if(vbus_present != power->state.usb_connected) power_publish(power, PowerEventUsbConnectionStateUpdate);
        power->state.usb_connected = vbus_present;
    }

    bq25798_adc_enable(i2c, true);
    mavo_hal_i2c_release(i2c);
}
