#pragma once

// Inside the SD/MMC host: the host state, the parsed card registers and the command layer over
// SDMMC1 that the MMC and SD sequences and the transfers share.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "targets/main_board/mavo_hal/mavo_hal_sdmmc.h"

#define SDMMC_TAG "MavoHalSDMMC"

#define SDMMC_BLOCK_SIZE 512u
#define SDMMC_BLOCK_SIZE_LOG2 9u
#define SDMMC_COMMAND_TIMEOUT_MS 5000u
#define SDMMC_DATA_TIMEOUT_CYCLES 5000000u
#define SDMMC_INIT_CLOCK_HZ 800000u  // the divider's reference: the bus runs at half of it

// Card status (R1) bits the sequences look at.
#define SDMMC_R1_CARD_IS_LOCKED (1u << 25)
#define SDMMC_R1_READY_FOR_DATA (1u << 8)
#define SDMMC_R1_SWITCH_ERROR (1u << 7)
#define SDMMC_R1_STATE(status) (((status) >> 9) & 0xFu)

typedef enum {
    SdCardStateReady = 1,
    SdCardStateIdentification = 2,
    SdCardStateStandby = 3,
    SdCardStateTransfer = 4,
    SdCardStateSending = 5,
    SdCardStateReceiving = 6,
    SdCardStateProgramming = 7,
    SdCardStateDisconnected = 8,
    SdCardStateError = 255,
} SdCardState;

typedef struct {
    uint32_t csd_structure;
    uint32_t spec_version;
    uint32_t taac;
    uint32_t nsac;
    uint32_t tran_speed;
    uint32_t card_command_classes;
    uint32_t read_block_length;
    uint32_t read_block_partial;
    uint32_t write_block_misalign;
    uint32_t read_block_misalign;
    uint32_t dsr_implemented;
    uint32_t device_size;
    uint32_t max_read_current_vdd_min;
    uint32_t max_read_current_vdd_max;
    uint32_t max_write_current_vdd_min;
    uint32_t max_write_current_vdd_max;
    uint32_t device_size_multiplier;
    uint32_t erase_block_enable;
    uint32_t erase_sector_size;
    uint32_t write_protect_group_size;
    uint32_t write_protect_group_enable;
    uint32_t write_speed_factor;
    uint32_t write_block_length;
    uint32_t write_block_partial;
    uint32_t file_format_group;
    uint32_t copy;
    uint32_t permanent_write_protect;
    uint32_t temporary_write_protect;
    uint32_t file_format;
    uint32_t crc;
} CardCSDInfo;

typedef struct {
    uint32_t data_bus_width;
    uint32_t secured_mode;
    uint32_t card_type;
    uint32_t protected_area_size;
    uint32_t speed_class;
    uint32_t performance_move;
    uint32_t allocation_unit_size;
    uint32_t erase_size;
    uint32_t erase_timeout;
    uint32_t erase_offset;
    uint32_t uhs_speed_grade;
    uint32_t uhs_allocation_unit_size;
    uint32_t video_speed_class;
} CardStatus;

// The MMC EXT_CSD, byte for byte.
typedef struct {
    uint8_t reserved0[183];
    uint8_t bus_width;  // 183
    uint8_t strobe_support;
    uint8_t hs_timing;  // 185
    uint8_t reserved1;
    uint8_t power_class;  // 187
    uint8_t reserved2;
    uint8_t cmd_set_rev;
    uint8_t reserved3;
    uint8_t cmd_set;
    uint8_t ext_csd_rev;  // 192
    uint8_t reserved4;
    uint8_t csd_structure;
    uint8_t reserved5;
    uint8_t device_type;  // 196
    uint8_t driver_strength;
    uint8_t out_of_interrupt_time;
    uint8_t partition_switch_time;
    uint8_t pwr_cl_52_195;  // 200
    uint8_t pwr_cl_26_195;
    uint8_t pwr_cl_52_360;
    uint8_t pwr_cl_26_360;
    uint8_t reserved6;
    uint8_t min_perf_r_4_26;
    uint8_t min_perf_w_4_26;
    uint8_t min_perf_r_8_26_4_52;
    uint8_t min_perf_w_8_26_4_52;
    uint8_t min_perf_r_8_52;
    uint8_t min_perf_w_8_52;
    uint8_t secure_wp_info;
    uint8_t sec_count[4];  // 212, little-endian
    uint8_t sleep_notification_time;
    uint8_t s_a_timeout;
    uint8_t production_state_awareness_timeout;
    uint8_t s_c_vccq;
    uint8_t s_c_vcc;
    uint8_t hc_wp_grp_size;
    uint8_t rel_wr_sec_c;
    uint8_t erase_timeout_mult;
    uint8_t hc_erase_grp_size;
    uint8_t acc_size;
    uint8_t boot_size_multi;
    uint8_t reserved7;
    uint8_t boot_info;
    uint8_t sec_trim_mult;
    uint8_t sec_erase_mult;
    uint8_t sec_feature_support;
    uint8_t trim_mult;
    uint8_t reserved8;
    uint8_t min_perf_ddr_r_8_52;
    uint8_t min_perf_ddr_w_8_52;
    uint8_t pwr_cl_200_130;
    uint8_t pwr_cl_200_195;
    uint8_t pwr_cl_ddr_52_195;
    uint8_t pwr_cl_ddr_52_360;  // 239
    uint8_t reserved9[264];
    uint8_t s_cmd_set;  // 504
    uint8_t hpi_features;
    uint8_t bkops_support;
    uint8_t max_packed_reads;
    uint8_t max_packed_writes;
    uint8_t data_tag_support;
    uint8_t tag_unit_size;
    uint8_t tag_res_size;
} CardExtendedCSDRegister;

static_assert(sizeof(CardExtendedCSDRegister) == 512, "EXT_CSD is 512 bytes");
static_assert(offsetof(CardExtendedCSDRegister, device_type) == 196, "DEVICE_TYPE");
static_assert(offsetof(CardExtendedCSDRegister, sec_count) == 212, "SEC_COUNT");
static_assert(offsetof(CardExtendedCSDRegister, pwr_cl_ddr_52_360) == 239, "PWR_CL_DDR_52_360");
static_assert(offsetof(CardExtendedCSDRegister, s_cmd_set) == 504, "S_CMD_SET");

typedef struct {
    CardCSDInfo csd;
    CardStatus status;
    MavoHalSdInfo info;
    uint32_t card_rca;
    bool card_alive;
    CardExtendedCSDRegister ext_csd_reg;
    // The host's bus set-up.
    uint32_t kernel_clock_hz;
    uint32_t clock_divider;
    uint32_t bus_width;  // 1, 4 or 8
    uint32_t cid[4];
    uint32_t csd_raw[4];
} SdMmcHost;

extern SdMmcHost SdMmc;

// Host configuration (the clock control register).
typedef struct {
    uint32_t clock_divider;
    uint32_t bus_width;
    bool power_save;
    bool bus_speed;
    bool ddr;
} SdMmcHostConfig;

void sdmmc_host_configure(const SdMmcHostConfig* config);
// 1-bit bus at 400 kHz, card power on, 74 clock cycles for the card to wake up.
void sdmmc_host_start_low_speed(void);
bool sdmmc_host_is_powered(void);

// Clock dividers of the bus (bus clock = kernel / (2 x divider), 0 = undivided).
uint32_t sdmmc_divider_init(uint32_t kernel_hz);
// The smallest divider that keeps the bus at or below `bus_limit_hz`, the most the card's
// current mode allows: a card clocked faster returns garbage.
uint32_t sdmmc_divider_for(uint32_t kernel_hz, uint32_t bus_limit_hz);

// Commands; each answers MavoHalSdError bits (MavoHalSdErrorNone on success).
uint32_t sdmmc_cmd_go_idle(void);
uint32_t sdmmc_cmd_op_cond(uint32_t argument, uint32_t* ocr);
uint32_t sdmmc_cmd_send_cid(uint32_t cid[4]);
uint32_t sdmmc_cmd_set_relative_address(uint32_t rca);
uint32_t sdmmc_cmd_send_relative_address(uint32_t* rca);
uint32_t sdmmc_cmd_switch(uint32_t argument);
uint32_t sdmmc_cmd_select(uint32_t rca);
uint32_t sdmmc_cmd_send_interface_condition(void);
uint32_t sdmmc_cmd_send_csd(uint32_t rca, uint32_t csd[4]);
uint32_t sdmmc_cmd_stop_transfer(void);
uint32_t sdmmc_cmd_send_status(uint32_t rca, uint32_t* status);
uint32_t sdmmc_cmd_block_length(uint32_t length);
uint32_t sdmmc_cmd_read_blocks(uint32_t address, uint32_t count);
uint32_t sdmmc_cmd_write_blocks(uint32_t address, uint32_t count);
uint32_t sdmmc_cmd_app(uint32_t rca);
uint32_t sdmmc_cmd_app_bus_width(uint32_t width_code);
uint32_t sdmmc_cmd_app_op_cond(uint32_t argument, uint32_t* ocr);

// Data commands read through the FIFO, without the DMA: `size` bytes, block size 2^`block_log2`.
typedef enum {
    SdMmcPolledReadExtCsd,   // CMD8 (MMC)
    SdMmcPolledReadSdStatus, // ACMD13
    SdMmcPolledReadScr,      // ACMD51
    SdMmcPolledReadSwitch,   // CMD6 (SD): the switch status
} SdMmcPolledRead;
// `command_error` receives the command's own error (0 when the data phase failed instead).
uint32_t sdmmc_read_polled(SdMmcPolledRead what, uint32_t argument, uint8_t* data, uint32_t size,
                           uint32_t* command_error);

// Polls CMD13 until the card is in the transfer state, for at most `timeout_us`.
uint32_t sdmmc_wait_for_transfer_state(uint32_t timeout_us);
// Polls CMD13 until ready-for-data after an MMC SWITCH.
uint32_t sdmmc_wait_switch_done(void);

// Card register parsing.
uint32_t sdmmc_bits(const uint32_t* words, uint32_t total_bits, uint32_t msb, uint32_t lsb);
void sdmmc_parse_card(void);
void sdmmc_parse_sd_status(const uint8_t status[64]);

// The two identification sequences.
bool sdmmc_mmc_init(void);
bool sdmmc_sd_init(void);
