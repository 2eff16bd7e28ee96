// Block reads and writes by the host's internal DMA, finished by the SDMMC1 interrupt, with a
// bounce buffer for data that is not 4-byte aligned.

#include <string.h>

#include "lib/mavo/core/check.h"
#include "lib/mavo/core/event_flag.h"
#include "lib/mavo/core/log.h"
#include "platform/chip/sdmmc.h"
#include "platform/cpu/cpu.h"
#include "targets/main_board/mavo_hal/mavo_hal_cortex.h"
#include "targets/main_board/mavo_hal/mavo_hal_interrupt.h"
#include "targets/main_board/mavo_hal/mavo_hal_sdmmc_i.h"
#include "targets/main_board/mavo_hal/mavo_hal_sdmmc_transfer.h"

// Bits of SdMmcDma.state, where 0 means idle. An active transfer combines Enabled with one other
// bit, so a read of several blocks is 1 | 2 = 3. The interrupt uses the multi bits to decide
// whether a stop command is due.
typedef enum {
    SdMmcDmaStateEnabled = 1,
    SdMmcDmaStateRxMulti = 2,
    SdMmcDmaStateRxSingle = 4,
    SdMmcDmaStateTxMulti = 8,
    SdMmcDmaStateTxSingle = 16,
} SdMmcDmaState;

// Both bits can be set for one transfer, when the data arrived but the stop command failed. The
// waiter therefore tests the error bit.
typedef enum {
    SdMmcDmaEventComplete = 1,
    SdMmcDmaEventError = 2,
} SdMmcDmaEvent;

// State shared by the calling thread and the interrupt, hence the volatile fields. One record
// serves the whole host, so transfers must not overlap.
typedef struct {
    uint8_t* rx_buffer;
    uint32_t rx_size;
    const uint8_t* tx_buffer;
    uint32_t tx_size;
    volatile uint32_t state;
    volatile uint32_t error;
    MavoEventFlag* event;
    volatile uint32_t event_flags;
} SdMmcDmaContext;

static SdMmcDmaContext SdMmcDma;

#define SDMMC_DATA_ERRORS (SDMMC_STA_DCRCFAIL | SDMMC_STA_DTIMEOUT | SDMMC_STA_RXOVERR | SDMMC_STA_TXUNDERR)
#define SDMMC_DATA_INTERRUPTS (SDMMC_DATA_ERRORS | SDMMC_STA_DATAEND)
#define SDMMC_STATIC_DATA_FLAGS (SDMMC_DATA_INTERRUPTS | SDMMC_STA_DBCKEND | SDMMC_STA_DABORT | SDMMC_STA_IDMATE)
#define SDMMC_STATIC_FLAGS 0x1FE00FFFu

// What differs between reading and writing, so that one code path serves both. The texts are used
// as log formats: start_failed takes a block count and an address, command_failed one error value.
typedef struct {
    bool write;
    const char* start_failed;  // the start call failed
    const char* command_failed;
    const char* unaligned;
    uint32_t underrun_or_overrun;
    uint32_t single;
    uint32_t multi;
} SdMmcDirection;

static const SdMmcDirection sdmmc_read = {
    false,
    "sdmmc_read_blocks_dma call failed for %lu blocks at 0x%08lx",
    "SDMMC_CmdReadSingle/MultiBlock failed with error 0x%08lx",
    "sdmmc_read_blocks_dma: data pointer is not aligned",
    SDMMC_STA_RXOVERR,
    SdMmcDmaStateRxSingle,
    SdMmcDmaStateRxMulti,
};

static const SdMmcDirection sdmmc_write = {
    true,
    "sdmmc_write_blocks_dma call failed for %lu blocks at 0x%08lx",
    "sdmmc_write_blocks_dma failed with error 0x%08lx",
    "sdmmc_write_blocks_dma: data pointer is not aligned",
    SDMMC_STA_TXUNDERR,
    SdMmcDmaStateTxSingle,
    SdMmcDmaStateTxMulti,
};

void sdmmc_transfer_init(bool have_rtos) {
    if(have_rtos) {
        // A repeated call keeps the existing flag instead of allocating another.
        if(!SdMmcDma.event) SdMmcDma.event = mavo_event_flag_alloc();
    } else {
        SdMmcDma.event = NULL;
        SdMmcDma.event_flags = 0;
    }
}

// Called only from the interrupt, which the thread cannot interrupt in turn, so the plain read and
// write need no guard.
static void sdmmc_event_raise(uint32_t events) {
    if(SdMmcDma.event) {
        mavo_event_flag_set(SdMmcDma.event, events);
    } else {
        SdMmcDma.event_flags = SdMmcDma.event_flags | events;
    }
}

static void sdmmc_event_clear(uint32_t events) {
    if(SdMmcDma.event) {
        mavo_event_flag_clear(SdMmcDma.event, events);
    } else {
        // An interrupt between the read and the write could raise an event that the write would
        // then erase.
        MAVO_CRITICAL_ENTER();
        SdMmcDma.event_flags = SdMmcDma.event_flags & ~events;
        MAVO_CRITICAL_EXIT();
    }
}

// The events found (and cleared), or 0 when `timeout_ms` passed first.
static uint32_t sdmmc_event_wait(uint32_t events, uint32_t timeout_ms) {
    if(SdMmcDma.event) {
        uint32_t found = mavo_event_flag_wait(SdMmcDma.event, events, MavoFlagWaitAny, timeout_ms);
        // A failed wait of any kind comes back as 0, so the caller sees it as a timeout.
        return (found & MavoFlagError) ? 0 : (found & events);
    }
    MavoHalCortexTimer timer = mavo_hal_cortex_timer_get(timeout_ms * 1000u);
    while(!mavo_hal_cortex_timer_is_expired(timer)) {
        uint32_t found = SdMmcDma.event_flags & events;
        if(found) {
            sdmmc_event_clear(found);
            return found;
        }
    }
    return 0;
}

static void sdmmc_data_interrupts_off(void) {
    // The sources are masked before the flags are cleared, so a flag rising in between cannot
    // start the interrupt.
    SDMMC1->MASK &= ~(uint32_t)SDMMC_DATA_INTERRUPTS;
    SDMMC1->ICR = SDMMC_STATIC_DATA_FLAGS;
}

static void sdmmc_isr(void* context) {
    (void)context;
    uint32_t status = SDMMC1->STA;
    if(status & SDMMC_STA_DATAEND) {
        SDMMC1->ICR = SDMMC_STA_DATAEND;
        uint32_t state = SdMmcDma.state;
        // A data end that belongs to no active transfer is acknowledged and otherwise ignored.
        if(state & SdMmcDmaStateEnabled) {
            SDMMC1->DCTRL = 0;
            SDMMC1->DLEN = 0;
            SDMMC1->IDMACTRL = 0;
            // A transfer of several blocks runs until the card is told to stop, while a single
            // block ends by itself.
            if(state & (SdMmcDmaStateRxMulti | SdMmcDmaStateTxMulti)) {
                uint32_t error = sdmmc_cmd_stop_transfer();
                if(error) {
                    SdMmcDma.error = SdMmcDma.error | (error);
                    sdmmc_event_raise(SdMmcDmaEventError);
                }
            }
            SDMMC1->ICR = SDMMC_STATIC_DATA_FLAGS;
            // The state goes idle before the event is raised, because the woken thread may start
            // its next transfer straight away.
            SdMmcDma.state = 0;
            sdmmc_event_raise(SdMmcDmaEventComplete);
        }
    }
    if(status & SDMMC_DATA_ERRORS) {
        SDMMC1->ICR = SDMMC_STATIC_FLAGS;
        // The flags' positions are the matching MavoHalSdError bits; keeping them makes the
        // waiter fail at once with the cause instead of sitting out its timeout.
        SdMmcDma.error = SdMmcDma.error | (status & SDMMC_DATA_ERRORS);
        // Discards what is left in the FIFO, so that it cannot end up in the next transfer.
        SDMMC1->DCTRL |= SDMMC_DCTRL_FIFORST;
        SdMmcDma.error = SdMmcDma.error | (sdmmc_cmd_stop_transfer());
        if((SdMmcDma.state & SdMmcDmaStateEnabled) && SdMmcDma.error) {
            SDMMC1->IDMACTRL = 0;
            SdMmcDma.state = 0;
            sdmmc_event_raise(SdMmcDmaEventError);
        }
    }
}

// Block 3 is sent as 3 to a high-capacity card, and as the byte offset 1536 to others when blocks
// have 512 bytes.
static uint32_t sdmmc_card_address(uint32_t block) {
    bool block_addressed =
        SdMmc.info.type == MavoHalSdTypeHCXC || SdMmc.info.type == MavoHalSdTypeMMCHighCapacity;
    return block_addressed ? block : block * SDMMC_BLOCK_SIZE;
}

static bool sdmmc_start_dma(const SdMmcDirection* direction, uint8_t* data, uint32_t block, uint32_t count) {
    // The internal DMA moves whole words; sdmmc_transfer meets this by passing its bounce buffer
    // for other pointers.
    mavo_check(((uintptr_t)data & 3u) == 0, direction->unaligned);
    SDMMC1->DCTRL = 0;
    uint32_t size = count * SDMMC_BLOCK_SIZE;
    if(direction->write) {
        SdMmcDma.tx_buffer = data;
        SdMmcDma.tx_size = size;
    } else {
        SdMmcDma.rx_buffer = data;
        SdMmcDma.rx_size = size;
    }
    SDMMC1->DTIMER = SDMMC_DATA_TIMEOUT_CYCLES;
    SDMMC1->DLEN = size;
    SDMMC1->DCTRL = (SDMMC_BLOCK_SIZE_LOG2 << SDMMC_DCTRL_DBLOCKSIZE_Pos) |
                    (direction->write ? 0u : SDMMC_DCTRL_DTDIR);
    SDMMC1->IDMABASE0 = cpu_bus_address(data);
    SDMMC1->IDMACTRL = SDMMC_IDMACTRL_IDMAEN;

    // Set before the command goes out, so that the interrupt recognises the transfer as active
    // whenever it fires.
    SdMmcDma.state = SdMmcDmaStateEnabled | (count > 1 ? direction->multi : direction->single);
    uint32_t address = sdmmc_card_address(block);
    uint32_t error = direction->write ? sdmmc_cmd_write_blocks(address, count) : sdmmc_cmd_read_blocks(address, count);
    if(error) {
        MAVO_LOG_E(SDMMC_TAG, direction->command_failed, (unsigned long)error);
        SdMmcDma.state = 0;
        SDMMC1->IDMACTRL = 0;
        SDMMC1->ICR = SDMMC_STATIC_FLAGS;
        return false;
    }
    // Opened only after the command succeeded. A data flag that rose earlier stays in the status
    // register and interrupts as soon as the mask allows it.
    SDMMC1->MASK |= SDMMC_STA_DCRCFAIL | SDMMC_STA_DTIMEOUT | direction->underrun_or_overrun | SDMMC_STA_DATAEND;
    return true;
}

static bool sdmmc_transfer(const SdMmcDirection* direction, uint8_t* buffer, uint32_t address, uint32_t count,
                           size_t timeout_ms) {
    if(count == 0) return true;
    // The sum is made in 64 bits: address 0xFFFFFFFF with count 1 would wrap to 0 in 32 bits and
    // pass the check.
    if((uint64_t)address + count > SdMmc.info.logical_block_count) {
        MAVO_LOG_E(SDMMC_TAG, "Address out of range");
        return false;
    }
    // Declared as words to give the alignment that the DMA needs. It is static and therefore
    // shared by all calls.
    static uint32_t bounce[SDMMC_BLOCK_SIZE / sizeof(uint32_t)];
    sdmmc_data_interrupts_off();
    mavo_hal_interrupt_set_isr(MavoHalInterruptIdSdMmc1, sdmmc_isr, NULL);

    bool ok = true;
    while(count > 0) {
        bool aligned = ((uintptr_t)buffer & 3u) == 0;
        // An unaligned buffer moves one block at a time through the bounce buffer, so 3 blocks
        // take 3 transfers where an aligned buffer takes one.
        uint32_t blocks = aligned ? count : 1;
        uint8_t* data = aligned ? buffer : (uint8_t*)bounce;
        if(!aligned && direction->write) memcpy(bounce, buffer, SDMMC_BLOCK_SIZE);

        // Events and errors left over from an earlier transfer would otherwise end this one's wait
        // at once.
        sdmmc_event_clear(SdMmcDmaEventComplete | SdMmcDmaEventError);
        SdMmcDma.error = MavoHalSdErrorNone;
        if(!sdmmc_start_dma(direction, data, address, blocks)) {
            MAVO_LOG_E(SDMMC_TAG, direction->start_failed, (unsigned long)blocks, (unsigned long)address);
            ok = false;
            break;
        }
        uint32_t events = sdmmc_event_wait(SdMmcDmaEventComplete | SdMmcDmaEventError, timeout_ms);
        if(events == 0) {
            MAVO_LOG_E(SDMMC_TAG, "DMA operation timeout for %lu blocks at 0x%08lx", (unsigned long)blocks,
                       (unsigned long)address);
            ok = false;
            break;
        }
        // Tested even when the complete bit is set too, since a failed stop command raises both.
        if(events & SdMmcDmaEventError) {
            MAVO_LOG_E(SDMMC_TAG, "DMA operation error 0x%08lx for %lu blocks at 0x%08lx",
                       (unsigned long)SdMmcDma.error, (unsigned long)blocks, (unsigned long)address);
            ok = false;
            break;
        }
        // The storage layer's 10000 ms give 10 ms here: enough for a card that is still programming.
        if(sdmmc_wait_for_transfer_state((uint32_t)timeout_ms)) {
            MAVO_LOG_E(SDMMC_TAG, "sdmmc_wait_for_transfer_state failed after DMA for %lu blocks at 0x%08lx",
                       (unsigned long)blocks, (unsigned long)address);
        }
        // The caller's buffer is filled only after the whole block has arrived without an error.
        if(!aligned && !direction->write) memcpy(buffer, bounce, SDMMC_BLOCK_SIZE);
        buffer += blocks * SDMMC_BLOCK_SIZE;
        address += blocks;
        count -= blocks;
    }

    if(!ok) {
        // Nothing may land in the caller's buffer once it has been given up.
        SDMMC1->IDMACTRL = 0;
        SDMMC1->DCTRL = 0;
        // With the state idle, a late data end is merely acknowledged and raises no event.
        SdMmcDma.state = 0;
        sdmmc_data_interrupts_off();
        SdMmc.card_alive = false;
    }
    mavo_hal_interrupt_set_isr(MavoHalInterruptIdSdMmc1, NULL, NULL);
    return ok;
}

// The address counts blocks, whatever the card's own addressing. After a failure the buffer may
// already hold the blocks of earlier rounds.
bool mavo_hal_sdmmc_read_blocks(uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms) {
    return sdmmc_transfer(&sdmmc_read, buffer, address, count, timeout_ms);
}

bool mavo_hal_sdmmc_write_blocks(const uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms) {
    // The cast only fits the shared signature; in the write direction the buffer is read and never
    // written.
    return sdmmc_transfer(&sdmmc_write, (uint8_t*)buffer, address, count, timeout_ms);
}
