/*
 * Maps the charger's registers for the driver: addresses for the transfers, and one-byte bit-field
 * structs to build or take apart their contents. Each struct lists its fields from the lowest bit
 * up and totals eight bits, the size bq25798_layout and bq25798_byte assert.
 */
#pragma once

// The BQ25798's register addresses and the layouts of the registers the driver touches.

#include <stdint.h>

// The eight-bit form of the address, 0x6B shifted left by one to leave room for the read/write
// bit.
#define BQ25798_ADDRESS 0xD6
#define BQ25798_I2C_TIMEOUT 50

#define BQ25798_REG_CHARGE_VOLTAGE_LIMIT 0x01
#define BQ25798_REG_CHARGE_CURRENT_LIMIT 0x03
#define BQ25798_REG_INPUT_CURRENT_LIMIT 0x06
#define BQ25798_REG_TERMINATION_CONTROL 0x09
#define BQ25798_REG_CHARGER_CONTROL_0 0x0F
#define BQ25798_REG_CHARGER_CONTROL_1 0x10
#define BQ25798_REG_CHARGER_CONTROL_2 0x11
#define BQ25798_REG_CHARGER_CONTROL_3 0x12
#define BQ25798_REG_CHARGER_CONTROL_5 0x14
#define BQ25798_REG_NTC_CONTROL_0 0x17
#define BQ25798_REG_NTC_CONTROL_1 0x18
// Block reads start here and run on for five registers; those at 0x20 and 0x22 cover two and four.
#define BQ25798_REG_CHARGER_STATUS_0 0x1B
#define BQ25798_REG_FAULT_STATUS_0 0x20
#define BQ25798_REG_CHARGER_FLAG_0 0x22
#define BQ25798_REG_CHARGER_MASK_0 0x28
#define BQ25798_REG_CHARGER_MASK_1 0x29
#define BQ25798_REG_CHARGER_MASK_2 0x2A
#define BQ25798_REG_CHARGER_MASK_3 0x2B
#define BQ25798_REG_ADC_CONTROL 0x2E
// Six bytes from here hold input current, battery current and input voltage, two bytes each.
#define BQ25798_REG_IBUS_ADC 0x31
// Eight bytes from here hold battery voltage, system voltage, thermistor and die temperature.
#define BQ25798_REG_VBAT_ADC 0x3B
#define BQ25798_REG_PART_INFORMATION 0x48

typedef struct {
    uint8_t ITERM : 5;
    uint8_t STOP_WD_CHG : 1;
    // Bit 6, so setting it alone makes 0x40.
    uint8_t REG_RST : 1;
    uint8_t reserved : 1;
} Bq25798Reg09TerminationControl;

typedef struct {
    uint8_t EN_BACKUP : 1;
    uint8_t EN_TERM : 1;
    uint8_t EN_HIZ : 1;
    uint8_t FORCE_ICO : 1;
    uint8_t EN_ICO : 1;
    uint8_t EN_CHG : 1;
    uint8_t FORCE_IBATDIS : 1;
    uint8_t EN_AUTO_IBATDIS : 1;
} Bq25798Reg0FChargerControl0;

typedef struct {
    uint8_t WATCHDOG : 3;
    uint8_t WD_RST : 1;
    uint8_t VAC_OVP : 2;
    uint8_t VBUS_BACKUP : 2;
} Bq25798Reg10ChargerControl1;

typedef struct {
    uint8_t SDRV_DLY : 1;
    // Bits 1 and 2, taking a Bq25798PowerSwitch value: Bq25798PowerOff with SDRV_DLY set adds
    // 0x05.
    uint8_t SDRV_CTRL : 2;
    uint8_t HVDCP_EN : 1;
    uint8_t EN_9V : 1;
    uint8_t EN_12V : 1;
    uint8_t AUTO_INDET_EN : 1;
    uint8_t FORCE_INDET : 1;
} Bq25798Reg11ChargerControl2;

typedef struct {
    uint8_t DIS_FWD_OOA : 1;
    uint8_t DIS_OTG_OOA : 1;
    uint8_t DIS_LDO : 1;
    uint8_t WKUP_DLY : 1;
    uint8_t PFM_FWD_DIS : 1;
    uint8_t PFM_OTG_DIS : 1;
    uint8_t EN_OTG : 1;
    uint8_t DIS_ACDRV : 1;
} Bq25798Reg12ChargerControl3;

typedef struct {
    uint8_t EN_BATOC : 1;
    uint8_t EN_EXTILIM : 1;
    uint8_t EN_IINDPM : 1;
    uint8_t IBAT_REG : 2;
    uint8_t EN_IBAT : 1;
    uint8_t reserved : 1;
    uint8_t SFET_PRESENT : 1;
} Bq25798Reg14ChargerControl5;

typedef struct {
    // The reserved bit comes first, which moves JEITA_ISETC up to bit 1.
    uint8_t reserved : 1;
    uint8_t JEITA_ISETC : 2;
    uint8_t JEITA_ISETH : 2;
    uint8_t JEITA_VSET : 3;
} Bq25798Reg17NtcControl0;

typedef struct {
    uint8_t TS_IGNORE : 1;
    uint8_t BCOLD : 1;
    uint8_t BHOT : 2;
    uint8_t TS_WARM : 2;
    uint8_t TS_COOL : 2;
} Bq25798Reg18NtcControl1;

typedef struct {
    uint8_t reserved : 2;
    uint8_t ADC_AVG_INIT : 1;
    uint8_t ADC_AVG : 1;
    uint8_t ADC_SAMPLE : 2;
    uint8_t ADC_RATE : 1;
    // The top bit, hence 0x80 for on.
    uint8_t ADC_EN : 1;
} Bq25798Reg2EADCControl;

typedef struct {
    uint8_t DEV_REV : 3;
    uint8_t PN : 3;
    uint8_t reserved : 2;
} Bq25798Reg48PartInformation;

// Compared with the PN field, bits 3 to 5 of register 0x48.
#define BQ25798_PART_NUMBER 3
