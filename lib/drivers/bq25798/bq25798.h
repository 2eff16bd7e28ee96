/*
 * Describes the charger's readings as plain C types and declares the calls that fetch them or
 * change its settings. The status and fault structs follow the register bytes bit for bit, the
 * enums name the values of their wider fields, and the flag enum names bits in one joined 32-bit
 * word. A caller identifies the chip with bq25798_init, configures it with bq25798_set_cfg, and
 * can then poll readings, adjust limits or switch power.
 */
#pragma once

// The BQ25798 buck-boost battery charger on the I2C bus. Every call takes the bus handle, which
// the caller holds (acquire/release) around it; calls return the last transfer's success.

#include <stdbool.h>
#include <stdint.h>

#include "targets/main_board/mavo_hal/mavo_hal_i2c.h"

#ifdef __cplusplus
extern "C" {
#endif

// Values of the four-bit vbus_stat field. The numbering has gaps at 9, 10 and above 12, so a
// switch over it needs a default branch.
typedef enum {
    Bq25798ChargerStatusVbusStatNoInput = 0,
    Bq25798ChargerStatusVbusStatSdp = 1,
    Bq25798ChargerStatusVbusStatCdp = 2,
    Bq25798ChargerStatusVbusStatDcp = 3,
    Bq25798ChargerStatusVbusStatHVDCP = 4,
    Bq25798ChargerStatusVbusStatUnknown = 5,
    Bq25798ChargerStatusVbusStatNonStandard = 6,
    Bq25798ChargerStatusVbusStatOtg = 7,
    Bq25798ChargerStatusVbusStatNotQualified = 8,
    Bq25798ChargerStatusVbusStatVbus = 11,
    Bq25798ChargerStatusVbusStatBackup = 12,
} Bq25798ChargerStatusVbusStat;

// Values of the three-bit chg_stat field; 5 has no name here.
typedef enum {
    Bq25798ChargerStatusChargeStatNot = 0,
    Bq25798ChargerStatusChargeStatTrickle = 1,
    Bq25798ChargerStatusChargeStatPre = 2,
    Bq25798ChargerStatusChargeStatFast = 3,
    Bq25798ChargerStatusChargeStatTaper = 4,
    Bq25798ChargerStatusChargeStatTopOff = 6,
    Bq25798ChargerStatusChargeStatTermination = 7,
} Bq25798ChargerStatusChargeStat;

// Values of the two-bit ico_stat field.
typedef enum {
    Bq25798ChargerStatusIcoDisabled = 0,
    Bq25798ChargerStatusIcoOptimization = 1,
    Bq25798ChargerStatusIcoMaximum = 2,
} Bq25798ChargerStatusIco;

// Registers 0x1B to 0x1F as read.
typedef struct {
    // Each group of fields adds up to eight bits and fills one register byte. Fields run from the
    // lowest bit up, so neither their order nor the reserved gaps may change.
    uint8_t vbus_present : 1;
    uint8_t ac1_present : 1;
    uint8_t ac2_present : 1;
    uint8_t power_good : 1;
    uint8_t reserved0 : 1;
    uint8_t wd : 1;
    uint8_t vindpm_votg : 1;
    uint8_t iindpm_iotg : 1;

    // As an example, 0x66 here reads as bc1_2_done_stat 0, vbus_stat 3 (Dcp) and chg_stat 3
    // (Fast).
    uint8_t bc1_2_done_stat : 1;
    uint8_t vbus_stat : 4;
    uint8_t chg_stat : 3;

    uint8_t vbat_present_stat : 1;
    uint8_t dpdm_stat : 1;
    uint8_t treg_stat : 1;
    uint8_t reserved1 : 3;
    uint8_t ico_stat : 2;

    uint8_t reserved2 : 1;
    uint8_t prechg_timer_stat : 1;
    uint8_t trichg_timer_stat : 1;
    uint8_t chg_timer_stat : 1;
    uint8_t vsys_stat : 1;
    uint8_t adc_done_stat : 1;
    uint8_t acrb1_stat : 1;
    uint8_t acrb2_stat : 1;

    uint8_t ts_hot_stat : 1;
    uint8_t ts_warm_stat : 1;
    uint8_t ts_cool_stat : 1;
    uint8_t ts_cold_stat : 1;
    uint8_t vbat_otg_low_stat : 1;
    uint8_t reserved3 : 3;
} Bq25798ChargerStatus;

// Registers 0x20 and 0x21 as read.
typedef struct {
    // The same packing rule applies: the first eight fields are register 0x20, the rest 0x21.
    uint8_t vac1_ovp : 1;
    uint8_t vac2_ovp : 1;
    uint8_t conv_ocp : 1;
    uint8_t ibat_ocp : 1;
    uint8_t ibus_ocp : 1;
    uint8_t vbat_ovp : 1;
    uint8_t vbus_ovp : 1;
    uint8_t ibat_reg : 1;

    // The reserved bits keep therm_shut at bit 2, so a byte of 0x04 means thermal shutdown.
    uint8_t reserved0 : 2;
    uint8_t therm_shut : 1;
    uint8_t reserved1 : 1;
    uint8_t otg_uvp : 1;
    uint8_t otg_ovp : 1;
    uint8_t vsys_ovp : 1;
    uint8_t vsys_short : 1;
} Bq25798ChargerFault;

// Interrupt flags of registers 0x22 to 0x25, 0x22 in the lowest byte.
typedef enum {
    // The lowest byte has the same bit order as the first status byte, except that bit 4, reserved
    // there, is PoorSrc here. Flags record that something happened; the status struct tells how it
    // stands now.
    Bq25798ChargerFlagVbusPresent = 0x1,
    Bq25798ChargerFlagAC1Present = 0x2,
    Bq25798ChargerFlagAC2Present = 0x4,
    Bq25798ChargerFlagPowerGood = 0x8,
    Bq25798ChargerFlagPoorSrc = 0x10,
    Bq25798ChargerFlagWd = 0x20,
    Bq25798ChargerFlagVindpmVotg = 0x40,
    Bq25798ChargerFlagIindpmIotg = 0x80,
    Bq25798ChargerFlagBC12Done = 0x100,
    Bq25798ChargerFlagVbatPresent = 0x200,
    Bq25798ChargerFlagThermReg = 0x400,
    Bq25798ChargerFlagVbusStatus = 0x1000,
    Bq25798ChargerFlagICOStatus = 0x4000,
    Bq25798ChargerFlagChargeStatus = 0x8000,
    Bq25798ChargerFlagTopOffTmr = 0x10000,
    Bq25798ChargerFlagPreChgTmr = 0x20000,
    Bq25798ChargerFlagTrickleChgTmr = 0x40000,
    Bq25798ChargerFlagFastChgTmr = 0x80000,
    Bq25798ChargerFlagVsysMinReg = 0x100000,
    Bq25798ChargerFlagAdcDone = 0x200000,
    Bq25798ChargerFlagDpDmDone = 0x400000,
    // The top byte belongs to register 0x25, so its bit 0 is 0x1000000.
    Bq25798ChargerFlagTsHot = 0x1000000,
    Bq25798ChargerFlagTsWarm = 0x2000000,
    Bq25798ChargerFlagTsCool = 0x4000000,
    Bq25798ChargerFlagTsCold = 0x8000000,
    Bq25798ChargerFlagVbatOtgLow = 0x10000000,
} Bq25798ChargerFlag;

// Filled by bq25798_get_adc_values; the converter must be running for the numbers to be current.
typedef struct {
    uint16_t bat_v;  // mV
    int16_t bat_i;  // mA, positive while charging
    uint16_t usb_v;  // mV
    uint16_t usb_i;  // mA
    uint16_t sys_v;  // mV
    float temp_bat_pct;  // thermistor voltage, percent of REGN
    float temp_charger;  // die temperature, degrees Celsius
} Bq25798AdcValues;

// The charger's SDRV_CTRL field.
typedef enum {
    // These numbers go into the two-bit field unchanged, and Bq25798PowerReset must stay the
    // largest because the range check compares against it.
    Bq25798PowerIdle = 0,
    Bq25798PowerShutdown = 1,
    Bq25798PowerOff = 2,
    Bq25798PowerReset = 3,
} Bq25798PowerSwitch;

// False means either a failed transfer or a different part number.
bool bq25798_init(const MavoHalI2cBusHandle* handle);
bool bq25798_reset(const MavoHalI2cBusHandle* handle);
// Also starts the converter and sets a 500 mA input limit.
bool bq25798_set_cfg(const MavoHalI2cBusHandle* handle);
bool bq25798_adc_enable(const MavoHalI2cBusHandle* handle, bool enabled);
bool bq25798_get_charger_status(const MavoHalI2cBusHandle* handle, Bq25798ChargerStatus* status);
// On a failed read the struct is cleared, so check the result before taking zeros as no fault.
bool bq25798_get_charger_fault(const MavoHalI2cBusHandle* handle, Bq25798ChargerFault* fault);
bool bq25798_get_charger_irq_flags(const MavoHalI2cBusHandle* handle, uint32_t* flags);
bool bq25798_get_adc_values(const MavoHalI2cBusHandle* handle, Bq25798AdcValues* values);
// At most 3300 mA, in steps of 10.
bool bq25798_set_input_current_limit(const MavoHalI2cBusHandle* handle, uint32_t value_ma);
// At most 5000 mA, in steps of 10.
bool bq25798_set_charge_current_limit(const MavoHalI2cBusHandle* handle, uint32_t value_ma);
// At most 4200 mV, in steps of 10.
bool bq25798_set_charge_voltage_limit(const MavoHalI2cBusHandle* handle, uint32_t value_mv);
bool bq25798_charge_enable(const MavoHalI2cBusHandle* handle, bool enabled);
// Returns nothing, so a failed transfer goes unreported. Needs bq25798_set_cfg to have run first.
void bq25798_power_switch(const MavoHalI2cBusHandle* handle, Bq25798PowerSwitch mode);

#ifdef __cplusplus
}
#endif
