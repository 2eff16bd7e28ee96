/*
 * Sets up, reads and controls the charger through short I2C register transfers. Single control
 * bytes become bit-field layouts through bq25798_layout, are changed by field name and go back
 * through bq25798_byte, while status, faults, flags and measurements arrive as blocks of
 * consecutive registers. bq25798_set_cfg lays down the base setup that the power switch and the
 * battery current reading build on. No state is held here: whatever lasts from call to call lives
 * in the chip.
 */
#include "lib/drivers/bq25798/bq25798.h"

#include <string.h>

#include "lib/drivers/bq25798/bq25798_reg.h"
#include "lib/mavo/core/check.h"
#include "lib/mavo/core/log.h"

#define TAG "bq25798"

// The limit registers count in steps of 10 mA or 10 mV, so these maxima become 330, 500 and 420.
// Both masks are wider than that (511 and 2047) and cut nothing off a permitted value.
#define BQ25798_INPUT_CURRENT_MAX_MA 3300u
#define BQ25798_CHARGE_CURRENT_MAX_MA 5000u
#define BQ25798_CHARGE_VOLTAGE_MAX_MV 4200u
#define BQ25798_CHARGE_CURRENT_MASK 0x1FFu
#define BQ25798_CHARGE_VOLTAGE_MASK 0x7FFu
#define BQ25798_TS_PCT_PER_LSB 0.0976563f
#define BQ25798_TDIE_C_PER_LSB 0.5f

// Block reads are copied straight over these structs, so their sizes must equal the register runs
// 0x1B to 0x1F and 0x20 to 0x21.
static_assert(sizeof(Bq25798ChargerStatus) == 5);
static_assert(sizeof(Bq25798ChargerFault) == 2);

// Register layouts travel as single bytes.
template <typename Layout> static Layout bq25798_layout(uint8_t byte) {
    // Copying the byte avoids an aliasing pointer cast. The layouts count on the compiler placing
    // the first declared bit-field in the lowest bit; the assert covers only the size.
    static_assert(sizeof(Layout) == 1);
    Layout layout;
    memcpy(&layout, &byte, 1);
    return layout;
}

template <typename Layout> static uint8_t bq25798_byte(const Layout& layout) {
    static_assert(sizeof(Layout) == 1);
    uint8_t byte;
    memcpy(&byte, &layout, 1);
    return byte;
}

static bool bq25798_read(const MavoHalI2cBusHandle* handle, uint8_t reg, uint8_t* data) {
    return mavo_hal_i2c_read_reg_8(handle, BQ25798_ADDRESS, reg, data, BQ25798_I2C_TIMEOUT);
}

static bool bq25798_read_many(const MavoHalI2cBusHandle* handle, uint8_t reg, uint8_t* data, size_t size) {
    return mavo_hal_i2c_read_mem(handle, BQ25798_ADDRESS, reg, data, size, BQ25798_I2C_TIMEOUT);
}

static bool bq25798_write(const MavoHalI2cBusHandle* handle, uint8_t reg, uint8_t data) {
    return mavo_hal_i2c_write_reg_8(handle, BQ25798_ADDRESS, reg, data, BQ25798_I2C_TIMEOUT);
}

static bool bq25798_write_16(const MavoHalI2cBusHandle* handle, uint8_t reg, uint16_t data) {
    return mavo_hal_i2c_write_reg_16(handle, BQ25798_ADDRESS, reg, data, BQ25798_I2C_TIMEOUT);
}

// The charger sends the high byte first: 0x01, 0xF4 becomes 0x01F4, which is 500.
static uint16_t bq25798_be16(const uint8_t* data) {
    return (uint16_t)((data[0] << 8) | data[1]);
}

// Identifies the chip without changing any register. A byte of 0x19 splits into PN 3 and DEV_REV 1
// and is accepted; a failed read gives false whatever PN holds.
bool bq25798_init(const MavoHalI2cBusHandle* handle) {
    mavo_check(handle);
    uint8_t byte = 0;
    bool ret = bq25798_read(handle, BQ25798_REG_PART_INFORMATION, &byte);
    Bq25798Reg48PartInformation info = bq25798_layout<Bq25798Reg48PartInformation>(byte);
    MAVO_LOG_I(TAG, "ret: %u pn: %u rev: %u", ret ? 1u : 0u, (unsigned)info.PN, (unsigned)info.DEV_REV);
    return ret && info.PN == BQ25798_PART_NUMBER;
}

bool bq25798_reset(const MavoHalI2cBusHandle* handle) {
    mavo_check(handle);
    Bq25798Reg09TerminationControl termination = {};
    // Written as 0x40 without reading first: the reset returns the neighbouring fields to their
    // defaults anyway.
    termination.REG_RST = 1;
    return bq25798_write(handle, BQ25798_REG_TERMINATION_CONTROL, bq25798_byte(termination));
}

// Call this after bq25798_reset, which would undo it. Registers with fields to preserve are read,
// changed and written back; the others are written whole.
bool bq25798_set_cfg(const MavoHalI2cBusHandle* handle) {
    mavo_check(handle);
    uint8_t byte = 0;

    bq25798_read(handle, BQ25798_REG_CHARGER_CONTROL_1, &byte);
    Bq25798Reg10ChargerControl1 control1 = bq25798_layout<Bq25798Reg10ChargerControl1>(byte);
    // WATCHDOG 0 stops the charger's watchdog. If it ran out unserved, the chip would return many
    // of the settings made here to their defaults.
    control1.WD_RST = 1;
    control1.WATCHDOG = 0;
    bq25798_write(handle, BQ25798_REG_CHARGER_CONTROL_1, bq25798_byte(control1));

    // Only a change of VBUS presence raises the interrupt line.
    bq25798_write(handle, BQ25798_REG_CHARGER_MASK_0, 0xFE);
    bq25798_write(handle, BQ25798_REG_CHARGER_MASK_1, 0xFF);
    bq25798_write(handle, BQ25798_REG_CHARGER_MASK_2, 0xFF);
    bq25798_write(handle, BQ25798_REG_CHARGER_MASK_3, 0xFF);

    // 0x80 is ADC_EN alone, the same byte that bq25798_adc_enable writes to switch the converter
    // on.
    bq25798_write(handle, BQ25798_REG_ADC_CONTROL, 0x80);
    // Zero leaves SDRV_CTRL at Bq25798PowerIdle and also clears HVDCP_EN and AUTO_INDET_EN.
    bq25798_write(handle, BQ25798_REG_CHARGER_CONTROL_2, 0x00);

    bq25798_read(handle, BQ25798_REG_CHARGER_CONTROL_3, &byte);
    Bq25798Reg12ChargerControl3 control3 = bq25798_layout<Bq25798Reg12ChargerControl3>(byte);
    control3.PFM_FWD_DIS = 1;
    bq25798_write(handle, BQ25798_REG_CHARGER_CONTROL_3, bq25798_byte(control3));

    bq25798_read(handle, BQ25798_REG_CHARGER_CONTROL_5, &byte);
    Bq25798Reg14ChargerControl5 control5 = bq25798_layout<Bq25798Reg14ChargerControl5>(byte);
    // With EN_EXTILIM clear, the external limit pin no longer caps the input current, leaving that
    // to the register. EN_IBAT turns on discharge current sensing, which bat_i needs when the
    // battery is supplying the system. SFET_PRESENT must be set before bq25798_power_switch can
    // work, because the chip otherwise holds SDRV_CTRL at zero.
    control5.EN_EXTILIM = 0;
    control5.EN_IBAT = 1;
    control5.SFET_PRESENT = 1;
    bq25798_write(handle, BQ25798_REG_CHARGER_CONTROL_5, bq25798_byte(control5));

    // Packs to 0x72: 3 << 5, 2 << 3 and 1 << 1.
    Bq25798Reg17NtcControl0 ntc0 = {};
    ntc0.JEITA_VSET = 3;
    ntc0.JEITA_ISETH = 2;
    ntc0.JEITA_ISETC = 1;
    bq25798_write(handle, BQ25798_REG_NTC_CONTROL_0, bq25798_byte(ntc0));

    // Packs to 0x34: 3 << 4 and 1 << 2. TS_IGNORE stays 0 so that the thermistor keeps its say
    // over charging.
    Bq25798Reg18NtcControl1 ntc1 = {};
    ntc1.TS_COOL = 0;
    ntc1.TS_WARM = 3;
    ntc1.BHOT = 1;
    ntc1.BCOLD = 0;
    ntc1.TS_IGNORE = 0;
    bq25798_write(handle, BQ25798_REG_NTC_CONTROL_1, bq25798_byte(ntc1));

    return bq25798_set_input_current_limit(handle, 500);
}

// Replaces the whole register, 0x80 for on and 0x00 for off, so the averaging, sample and rate
// fields return to zero on each call.
bool bq25798_adc_enable(const MavoHalI2cBusHandle* handle, bool enabled) {
    mavo_check(handle);
    Bq25798Reg2EADCControl adc = {};
    adc.ADC_EN = enabled ? 1 : 0;
    return bq25798_write(handle, BQ25798_REG_ADC_CONTROL, bq25798_byte(adc));
}

bool bq25798_get_charger_status(const MavoHalI2cBusHandle* handle, Bq25798ChargerStatus* status) {
    mavo_check(handle);
    mavo_check(status);
    uint8_t bytes[sizeof(Bq25798ChargerStatus)] = {};  // a failed read reports nothing set
    bool ret = bq25798_read_many(handle, BQ25798_REG_CHARGER_STATUS_0, bytes, sizeof(bytes));
    memcpy(status, bytes, sizeof(bytes));
    return ret;
}

bool bq25798_get_charger_fault(const MavoHalI2cBusHandle* handle, Bq25798ChargerFault* fault) {
    mavo_check(handle);
    mavo_check(fault);
    uint8_t bytes[sizeof(Bq25798ChargerFault)] = {};
    bool ret = bq25798_read_many(handle, BQ25798_REG_FAULT_STATUS_0, bytes, sizeof(bytes));
    memcpy(fault, bytes, sizeof(bytes));
    return ret;
}

// Joins four flag bytes, the first lowest: 0x01, 0x00, 0x00, 0x01 gives 0x01000001, VbusPresent
// with TsHot. The chip clears flags as they are read, so keep the result if several users need it.
bool bq25798_get_charger_irq_flags(const MavoHalI2cBusHandle* handle, uint32_t* flags) {
    mavo_check(handle);
    mavo_check(flags);
    uint8_t bytes[4] = {};
    bool ret = bq25798_read_many(handle, BQ25798_REG_CHARGER_FLAG_0, bytes, sizeof(bytes));
    *flags = (uint32_t)bytes[0] | ((uint32_t)bytes[1] << 8) | ((uint32_t)bytes[2] << 16) | ((uint32_t)bytes[3] << 24);
    return ret;
}

// Two block reads step over the registers at 0x37 to 0x3A. If the second fails, the first three
// fields already hold new readings while the rest are untouched.
bool bq25798_get_adc_values(const MavoHalI2cBusHandle* handle, Bq25798AdcValues* values) {
    mavo_check(handle);
    mavo_check(values);
    uint8_t bytes[8];
    if(!bq25798_read_many(handle, BQ25798_REG_IBUS_ADC, bytes, 6)) return false;
    values->usb_i = bq25798_be16(&bytes[0]);
    // The cast restores the sign: 0xFF38 becomes -200 mA, a discharge.
    values->bat_i = (int16_t)bq25798_be16(&bytes[2]);
    values->usb_v = bq25798_be16(&bytes[4]);

    if(!bq25798_read_many(handle, BQ25798_REG_VBAT_ADC, bytes, 8)) return false;
    values->bat_v = bq25798_be16(&bytes[0]);
    values->sys_v = bq25798_be16(&bytes[2]);
    // A raw 512 gives about 50 percent; for the die, a raw 60 gives 30 degrees.
    values->temp_bat_pct = (float)bq25798_be16(&bytes[4]) * BQ25798_TS_PCT_PER_LSB;
    values->temp_charger = (float)bq25798_be16(&bytes[6]) * BQ25798_TDIE_C_PER_LSB;
    return true;
}

// Division drops the remainder, so the limit never ends up above the request: 505 mA is stored as
// 50, meaning 500 mA.
bool bq25798_set_input_current_limit(const MavoHalI2cBusHandle* handle, uint32_t value_ma) {
    mavo_check(handle);
    mavo_check(value_ma <= BQ25798_INPUT_CURRENT_MAX_MA);
    return bq25798_write_16(handle, BQ25798_REG_INPUT_CURRENT_LIMIT, (uint16_t)(value_ma / 10));
}

bool bq25798_set_charge_current_limit(const MavoHalI2cBusHandle* handle, uint32_t value_ma) {
    mavo_check(handle);
    mavo_check(value_ma <= BQ25798_CHARGE_CURRENT_MAX_MA);
    return bq25798_write_16(handle, BQ25798_REG_CHARGE_CURRENT_LIMIT,
                            (uint16_t)((value_ma / 10) & BQ25798_CHARGE_CURRENT_MASK));
}

bool bq25798_set_charge_voltage_limit(const MavoHalI2cBusHandle* handle, uint32_t value_mv) {
    mavo_check(handle);
    mavo_check(value_mv <= BQ25798_CHARGE_VOLTAGE_MAX_MV);
    return bq25798_write_16(handle, BQ25798_REG_CHARGE_VOLTAGE_LIMIT,
                            (uint16_t)((value_mv / 10) & BQ25798_CHARGE_VOLTAGE_MASK));
}

// Reads first so that only EN_CHG, bit 5, changes and the other charger options survive.
bool bq25798_charge_enable(const MavoHalI2cBusHandle* handle, bool enabled) {
    mavo_check(handle);
    uint8_t byte = 0;
    bq25798_read(handle, BQ25798_REG_CHARGER_CONTROL_0, &byte);
    Bq25798Reg0FChargerControl0 control0 = bq25798_layout<Bq25798Reg0FChargerControl0>(byte);
    control0.EN_CHG = enabled ? 1 : 0;
    return bq25798_write(handle, BQ25798_REG_CHARGER_CONTROL_0, bq25798_byte(control0));
}

void bq25798_power_switch(const MavoHalI2cBusHandle* handle, Bq25798PowerSwitch mode) {
    mavo_check(handle);
    // The unsigned cast makes a negative mode fail too; a larger value would lose bits in the
    // two-bit field.
    mavo_check((uint32_t)mode <= Bq25798PowerReset);
    uint8_t byte = 0;
    bq25798_read(handle, BQ25798_REG_CHARGER_CONTROL_2, &byte);
    Bq25798Reg11ChargerControl2 control2 = bq25798_layout<Bq25798Reg11ChargerControl2>(byte);
    // Setting SDRV_DLY drops the 10 second wait the chip otherwise puts before the switch acts.
    control2.SDRV_DLY = 1;
    control2.SDRV_CTRL = (uint8_t)mode;
    bq25798_write(handle, BQ25798_REG_CHARGER_CONTROL_2, bq25798_byte(control2));
}
