// The card commands over SDMMC1: send, wait for the response by polling (at most 5 s), check it
// and map the card's status bits to MavoHalSdError bits.

#include "lib/mavo/core/base.h"
#include "lib/mavo/core/check.h"
#include "platform/chip/sdmmc.h"
#include "targets/main_board/mavo_hal/mavo_hal_cortex.h"
#include "targets/main_board/mavo_hal/mavo_hal_sdmmc_i.h"

// Values for the WAITRESP field of the command register; sdmmc_send shifts them into place.
#define SDMMC_WAIT_NONE 0u
#define SDMMC_WAIT_SHORT 1u
#define SDMMC_WAIT_SHORT_NO_CRC 2u
#define SDMMC_WAIT_LONG 3u

// Every flag that can end a command. They are cleared before sending and again after the wait, so
// a stale flag cannot end the next command's wait early.
#define SDMMC_COMMAND_FLAGS (SDMMC_STA_CCRCFAIL | SDMMC_STA_CTIMEOUT | SDMMC_STA_CMDREND | SDMMC_STA_CMDSENT)
#define SDMMC_INTERFACE_CONDITION 0x1AAu  // 2.7-3.6 V and the check pattern
#define SDMMC_R6_ERRORS 0xE000u

// Pairs one card status bit with the MavoHalSdError bit reported for it.
typedef struct {
    uint32_t status_bit;
    uint32_t error;
} SdMmcStatusError;

// Card status error bits of an R1 response.
static const SdMmcStatusError sdmmc_status_errors[] = {
    {1u << 31, MavoHalSdErrorAddrOutOfRange},
    {1u << 30, MavoHalSdErrorAddrMisaligned},
    {1u << 29, MavoHalSdErrorBlockLenErr},
    {1u << 28, MavoHalSdErrorEraseSeqErr},
    {1u << 27, MavoHalSdErrorBadEraseParam},
    {1u << 26, MavoHalSdErrorWriteProtViolation},
    {1u << 24, MavoHalSdErrorLockUnlockFailed},
    {1u << 23, MavoHalSdErrorComCrcFailed},
    {1u << 22, MavoHalSdErrorIllegalCmd},
    {1u << 21, MavoHalSdErrorCardEccFailed},
    {1u << 20, MavoHalSdErrorCcErr},
    {1u << 19, MavoHalSdErrorGeneralUnknownErr},
    {1u << 18, MavoHalSdErrorStreamReadUnderrun},
    {1u << 17, MavoHalSdErrorStreamWriteOverrun},
    {1u << 16, MavoHalSdErrorCidCsdOverwrite},
    {1u << 15, MavoHalSdErrorWpEraseSkip},
    {1u << 14, MavoHalSdErrorCardEccDisabled},
    {1u << 13, MavoHalSdErrorEraseReset},
    {1u << 3, MavoHalSdErrorAkeSeqErr},
};

// Several bits may be set at once and their errors are combined: bits 31 and 22 give 0x2000000 |
// 0x2000. Bits outside the table, such as the card state, ready-for-data and switch error, are
// ignored, so callers test those themselves.
static uint32_t sdmmc_status_to_error(uint32_t status) {
    uint32_t error = MavoHalSdErrorNone;
    for(size_t i = 0; i < MAVO_ARRAY_SIZE(sdmmc_status_errors); i++) {
        if(status & sdmmc_status_errors[i].status_bit) error |= sdmmc_status_errors[i].error;
    }
    return error;
}

// Waits until one of `flags` is set; 0 when the time ran out.
static uint32_t sdmmc_wait_flags(uint32_t flags, uint32_t timeout_ms) {
    MavoHalCortexTimer timer = mavo_hal_cortex_timer_get(timeout_ms * 1000u);
    for(;;) {
        // One snapshot is both tested and returned, so the caller judges the same flags that ended
        // the wait. The register is read before the timer, which guarantees at least one look at
        // it.
        uint32_t status = SDMMC1->STA;
        if(status & flags) return status;
        if(mavo_hal_cortex_timer_is_expired(timer)) return 0;
    }
}

static void sdmmc_send(uint8_t index, uint32_t argument, uint32_t wait, uint32_t extra) {
    SDMMC1->ICR = SDMMC_COMMAND_FLAGS;
    SDMMC1->ARG = argument;
    // Written last: CPSMEN starts the command, so the argument must already be in place.
    SDMMC1->CMD = index | (wait << SDMMC_CMD_WAITRESP_Pos) | SDMMC_CMD_CPSMEN | extra;
}

// Waits for the end of a response; `crc_checked` false for responses without a valid CRC.
static uint32_t sdmmc_response(bool crc_checked) {
    uint32_t status =
        sdmmc_wait_flags(SDMMC_STA_CCRCFAIL | SDMMC_STA_CTIMEOUT | SDMMC_STA_CMDREND, SDMMC_COMMAND_TIMEOUT_MS);
    SDMMC1->ICR = SDMMC_COMMAND_FLAGS;
    if(status == 0) return MavoHalSdErrorTimeout;
    if(status & SDMMC_STA_CTIMEOUT) return MavoHalSdErrorCmdRspTimeout;
    // An R3 response carries no valid CRC, so there a CRC failure simply marks the end of the
    // response.
    if((status & SDMMC_STA_CCRCFAIL) && crc_checked) return MavoHalSdErrorCmdCrcFail;
    return MavoHalSdErrorNone;
}

// Sends a command with an R1 response and turns the card's status bits into errors. `status` may
// be NULL; it is written even when those bits report an error, but not when the response itself
// failed.
static uint32_t sdmmc_r1(uint8_t index, uint32_t argument, uint32_t extra, uint32_t* status) {
    sdmmc_send(index, argument, SDMMC_WAIT_SHORT, extra);
    uint32_t error = sdmmc_response(true);
    if(error) return error;
    // An answer that echoes another command's index is reported as a corrupted response.
    if(SDMMC1->RESPCMD != index) return MavoHalSdErrorCmdCrcFail;
    uint32_t card_status = SDMMC1->RESP1;
    if(status) *status = card_status;
    return sdmmc_status_to_error(card_status);
}

// Reads a 128-bit register, most significant word first, the order sdmmc_bits expects. A long
// response does not echo the command index, so RESPCMD is not checked.
static uint32_t sdmmc_r2(uint8_t index, uint32_t argument, uint32_t words[4]) {
    sdmmc_send(index, argument, SDMMC_WAIT_LONG, 0);
    uint32_t error = sdmmc_response(true);
    if(error) return error;
    words[0] = SDMMC1->RESP1;
    words[1] = SDMMC1->RESP2;
    words[2] = SDMMC1->RESP3;
    words[3] = SDMMC1->RESP4;
    return MavoHalSdErrorNone;
}

// Reads the OCR. The index is not checked, since R3 does not carry it; whether the card has
// finished powering up is left to the caller.
static uint32_t sdmmc_r3(uint8_t index, uint32_t argument, uint32_t* ocr) {
    sdmmc_send(index, argument, SDMMC_WAIT_SHORT_NO_CRC, 0);
    uint32_t error = sdmmc_response(false);
    if(error) return error;
    *ocr = SDMMC1->RESP1;
    return MavoHalSdErrorNone;
}

uint32_t sdmmc_cmd_go_idle(void) {
    // This command has no response, so completion is CMDSENT rather than CMDREND.
    sdmmc_send(0, 0, SDMMC_WAIT_NONE, 0);
    uint32_t status = sdmmc_wait_flags(SDMMC_STA_CMDSENT, SDMMC_COMMAND_TIMEOUT_MS);
    SDMMC1->ICR = SDMMC_COMMAND_FLAGS;
    return status ? MavoHalSdErrorNone : MavoHalSdErrorTimeout;
}

uint32_t sdmmc_cmd_op_cond(uint32_t argument, uint32_t* ocr) {
    return sdmmc_r3(1, argument, ocr);
}

uint32_t sdmmc_cmd_send_cid(uint32_t cid[4]) {
    return sdmmc_r2(2, 0, cid);
}

// For MMC, where the host chooses the address. Addresses travel in the upper half of the argument,
// so 1 is sent as 0x00010000.
uint32_t sdmmc_cmd_set_relative_address(uint32_t rca) {
    return sdmmc_r1(3, rca << 16, 0, NULL);
}

// For SD, where the card chooses the address. It cannot go through sdmmc_r1, because the upper 16
// bits of this response are the address and would be read as error bits.
uint32_t sdmmc_cmd_send_relative_address(uint32_t* rca) {
    sdmmc_send(3, 0, SDMMC_WAIT_SHORT, 0);
    uint32_t error = sdmmc_response(true);
    if(error) return error;
    if(SDMMC1->RESPCMD != 3) return MavoHalSdErrorCmdCrcFail;
    uint32_t response = SDMMC1->RESP1;
    // Bits 15 and 14 move up by 8 to 23 and 22, and bit 13 moves up by 6 to 19, so the R1 table
    // can decode them.
    if(response & SDMMC_R6_ERRORS) {
        // The R6 format packs COM_CRC_ERROR, ILLEGAL_COMMAND and ERROR into bits 15..13.
        return sdmmc_status_to_error(((response & 0xC000u) << 8) | ((response & 0x2000u) << 6));
    }
    *rca = response >> 16;
    return MavoHalSdErrorNone;
}

uint32_t sdmmc_cmd_switch(uint32_t argument) {
    return sdmmc_r1(6, argument, 0, NULL);
}

uint32_t sdmmc_cmd_select(uint32_t rca) {
    return sdmmc_r1(7, rca << 16, 0, NULL);
}

uint32_t sdmmc_cmd_send_interface_condition(void) {
    sdmmc_send(8, SDMMC_INTERFACE_CONDITION, SDMMC_WAIT_SHORT, 0);
    uint32_t error = sdmmc_response(true);
    if(error) return error;
    // The card must echo the voltage range and check pattern. A wrong echo gives
    // UnsupportedFeature, while a card that does not answer gives CmdRspTimeout, so callers can
    // tell them apart.
    return (SDMMC1->RESP1 & 0xFFFu) == SDMMC_INTERFACE_CONDITION ? MavoHalSdErrorNone : MavoHalSdErrorUnsupportedFeature;
}

uint32_t sdmmc_cmd_send_csd(uint32_t rca, uint32_t csd[4]) {
    return sdmmc_r2(9, rca << 16, csd);
}

uint32_t sdmmc_cmd_stop_transfer(void) {
    // CMDSTOP makes the host's data path end its transfer along with the card.
    return sdmmc_r1(12, 0, SDMMC_CMD_CMDSTOP, NULL);
}

uint32_t sdmmc_cmd_send_status(uint32_t rca, uint32_t* status) {
    return sdmmc_r1(13, rca << 16, 0, status);
}

uint32_t sdmmc_cmd_block_length(uint32_t length) {
    return sdmmc_r1(16, length, 0, NULL);
}

// CMDTRANS starts the data path with the command, so length, direction and buffer must be set up
// first. `address` is passed on unchanged, in the unit the card expects. `count` only picks the
// single or multiple block command; the multiple one runs until a stop.
uint32_t sdmmc_cmd_read_blocks(uint32_t address, uint32_t count) {
    return sdmmc_r1(count > 1 ? 18 : 17, address, SDMMC_CMD_CMDTRANS, NULL);
}

uint32_t sdmmc_cmd_write_blocks(uint32_t address, uint32_t count) {
    return sdmmc_r1(count > 1 ? 25 : 24, address, SDMMC_CMD_CMDTRANS, NULL);
}

// Marks the next command as application-specific. Nothing may be sent in between.
uint32_t sdmmc_cmd_app(uint32_t rca) {
    return sdmmc_r1(55, rca << 16, 0, NULL);
}

// Shares index 6 with sdmmc_cmd_switch; only a preceding sdmmc_cmd_app makes the card read it as
// the bus width command.
uint32_t sdmmc_cmd_app_bus_width(uint32_t width_code) {
    return sdmmc_r1(6, width_code, 0, NULL);
}

uint32_t sdmmc_cmd_app_op_cond(uint32_t argument, uint32_t* ocr) {
    return sdmmc_r3(41, argument, ocr);
}

typedef struct {
    uint8_t index;
    bool app;
} SdMmcPolledCommand;

// Indexed by SdMmcPolledRead.
static const SdMmcPolledCommand sdmmc_polled_commands[] = {
    {8, false},   // EXT_CSD
    {13, true},   // SD status
    {51, true},   // SCR
    {6, false},   // SD switch status
};

// Sets up the data path, sends the command, then empties the FIFO by polling. `size` should be a
// power of two, as it is sent as a single block: 512 gives block_log2 9, 64 gives 6 and 8 gives 3.
uint32_t sdmmc_read_polled(SdMmcPolledRead what, uint32_t argument, uint8_t* data, uint32_t size,
                           uint32_t* command_error) {
    // The FIFO is read in whole 32-bit words.
    mavo_check(size % 4u == 0);
    uint32_t block_log2 = 0;
    while((1u << block_log2) < size) block_log2++;
    *command_error = MavoHalSdErrorNone;

    if(sdmmc_polled_commands[what].app) {
        uint32_t error = sdmmc_cmd_app(SdMmc.card_rca);
        if(error) return error;
    }
    SDMMC1->DCTRL = 0;
    SDMMC1->DTIMER = SDMMC_DATA_TIMEOUT_CYCLES;
    SDMMC1->DLEN = size;
    // Set before the command goes out, because the card may start sending right after its
    // response. CMDTRANS below starts the data path.
    SDMMC1->DCTRL = (block_log2 << SDMMC_DCTRL_DBLOCKSIZE_Pos) | SDMMC_DCTRL_DTDIR;
    uint32_t error = sdmmc_r1(sdmmc_polled_commands[what].index, argument, SDMMC_CMD_CMDTRANS, NULL);
    if(error) {
        *command_error = error;
        return error;
    }

    uint32_t words = size / 4u;
    uint32_t taken = 0;
    const uint32_t stop_flags = SDMMC_STA_RXOVERR | SDMMC_STA_DCRCFAIL | SDMMC_STA_DTIMEOUT | SDMMC_STA_DATAEND;
    MavoHalCortexTimer timer = mavo_hal_cortex_timer_get(SDMMC_COMMAND_TIMEOUT_MS * 1000u);
    uint32_t status;
    while(!((status = SDMMC1->STA) & stop_flags)) {
        // Half full means at least 8 words are waiting, so a burst needs no check per word. The
        // second test keeps the burst inside `data`.
        if((status & SDMMC_STA_RXFIFOHF) && words - taken >= 8u) {
            for(uint32_t i = 0; i < 8u; i++, taken++) {
                uint32_t word = SDMMC1->FIFO[0];
                // memcpy allows a `data` pointer that is not word-aligned.
                __builtin_memcpy(data + 4u * taken, &word, 4);
            }
        }
        if(mavo_hal_cortex_timer_is_expired(timer)) return MavoHalSdErrorTimeout;
    }
    SDMMC1->ICR = SDMMC_STA_RXOVERR | SDMMC_STA_DCRCFAIL | SDMMC_STA_DTIMEOUT | SDMMC_STA_DATAEND | SDMMC_STA_DBCKEND;
    if(status & SDMMC_STA_DTIMEOUT) return MavoHalSdErrorDataTimeout;
    if(status & SDMMC_STA_DCRCFAIL) return MavoHalSdErrorDataCrcFail;
    if(status & SDMMC_STA_RXOVERR) return MavoHalSdErrorRxOverrun;
    // DATAEND can arrive with words still in the FIFO. An 8-byte read is only 2 words, never
    // reaches half full, and is taken entirely here.
    while(taken < words && !(SDMMC1->STA & SDMMC_STA_RXFIFOE)) {
        uint32_t word = SDMMC1->FIFO[0];
        __builtin_memcpy(data + 4u * taken++, &word, 4);
        if(mavo_hal_cortex_timer_is_expired(timer)) return MavoHalSdErrorTimeout;
    }
    // A FIFO that ran dry before `size` bytes came is reported as a timeout.
    return taken == words ? MavoHalSdErrorNone : MavoHalSdErrorTimeout;
}

uint32_t sdmmc_wait_for_transfer_state(uint32_t timeout_us) {
    MavoHalCortexTimer timer = mavo_hal_cortex_timer_get(timeout_us);
    for(;;) {
        uint32_t status = 0;
        uint32_t error = sdmmc_cmd_send_status(SdMmc.card_rca, &status);
        if(error) return error;
        // The state is in bits 12..9: a status of 0x900 gives 4, the transfer state, and 0xE00
        // gives 7, still programming.
        if(SDMMC_R1_STATE(status) == SdCardStateTransfer) return MavoHalSdErrorNone;
        if(mavo_hal_cortex_timer_is_expired(timer)) return MavoHalSdErrorTimeout;
    }
}

uint32_t sdmmc_wait_switch_done(void) {
    // Bounded by the number of polls rather than by time; a command error ends it at once.
    for(uint32_t count = 0; count < 0xFFFFu; count++) {
        uint32_t status = 0;
        uint32_t error = sdmmc_cmd_send_status(SdMmc.card_rca, &status);
        if(error) return error;
        if(status & SDMMC_R1_READY_FOR_DATA) {
            // The switch error bit is missing from the R1 error table, so it is checked here, once
            // the card is ready.
            return (status & SDMMC_R1_SWITCH_ERROR) ? MavoHalSdErrorGeneralUnknownErr : MavoHalSdErrorNone;
        }
    }
    return MavoHalSdErrorTimeout;
}
