// The SDMMC1 host: command path state machine (CPSM) and data path state machine (DPSM) with
// their status flags, the 16-word FIFO with hardware flow control, and the internal DMA that
// moves whole blocks between the card and memory. Every command and block takes its bus time at
// the clock and width the firmware programmed.
//
// Rules of the part it enforces: no register answers while the bus clock is off; nothing is sent
// unless the card power is on; the internal DMA's base address keeps only whole words (its two
// low bits read zero); a response of the wrong length or with a CRC where none may be fails the
// command's CRC; without hardware flow control a full receive FIFO overruns; a DMA transfer to an
// address nothing answers is an IDMA transfer error; a command with CMDSTOP aborts the data path.
// Not modelled: the clock divider's upper limits and the DDR rules of the host itself (the card
// judges the clock), double-buffered IDMA and linked lists, boot mode, the voltage switch, SDIO
// interrupts, the write FIFO without DMA.

#include "platform/stm32u5/sdmmc_model.h"

#include <cstddef>
#include <cstring>

#include "platform/chip/irq.h"
#include "platform/chip/rcc.h"
#include "platform/chip/sdmmc.h"
#include "platform/sim/memory.h"
#include "platform/stm32u5/block.h"
#include "platform/stm32u5/models.h"

namespace stm32u5 {

namespace {

constexpr uint32_t kBase = 0x420C8000;
constexpr uint32_t kSize = 0x400;
constexpr uint32_t kPllHz = 160000000;  // PLL1 P as the board sets it up
constexpr uint32_t kIclkHz = 48000000;
constexpr unsigned kFifoWords = 16;
constexpr unsigned kCommandBits = 48;
constexpr unsigned kShortResponseBits = 48;
constexpr unsigned kLongResponseBits = 136;
constexpr unsigned kResponseDelayClocks = 2;  // NCR
constexpr unsigned kCommandTimeoutClocks = 64;
constexpr unsigned kBlockOverheadClocks = 18;      // start bit, CRC16, end bit
constexpr unsigned kWriteTokenClocks = 8;          // CRC status token after a written block
constexpr uint32_t kWaitRespNone = 0;
constexpr uint32_t kWaitRespLong = 3;
constexpr uint32_t kWaitRespShortNoCrc = 2;

constexpr uint32_t kStaticFlags = 0x1FE00FFF;  // the flags ICR clears

uint32_t reg(size_t offset) {
    return uint32_t(offset);
}

class SdmmcModel : public Block {
public:
    SdmmcModel() : Block("SDMMC1", kBase, kSize) {
        popping_registers(reg(offsetof(SDMMC_TypeDef, FIFO)), 64);
        reads_are_steady();
    }

    SdmmcCard* card = nullptr;

    uint32_t read(uint32_t offset) override {
        if(!clock_enabled()) return 0;
        if(offset == reg(offsetof(SDMMC_TypeDef, STA))) return status();
        if(offset == reg(offsetof(SDMMC_TypeDef, DCOUNT))) return dcount_;
        if(is_fifo(offset)) return fifo_pop();
        return stored(offset);
    }

    void write(uint32_t offset, uint32_t value) override {
        if(!clock_enabled()) return;
        if(offset == reg(offsetof(SDMMC_TypeDef, ICR))) {
            sta_ &= ~(value & kStaticFlags);
            update_irq();
            return;
        }
        if(offset == reg(offsetof(SDMMC_TypeDef, STA)) || offset == reg(offsetof(SDMMC_TypeDef, DCOUNT)) ||
           (offset >= reg(offsetof(SDMMC_TypeDef, RESPCMD)) && offset <= reg(offsetof(SDMMC_TypeDef, RESP4)))) {
            return;  // read-only
        }
        // The internal DMA moves whole words: the base address's two low bits read as zero, so
        // a buffer that is not word-aligned gets its data two or three bytes early.
        if(offset == reg(offsetof(SDMMC_TypeDef, IDMABASE0)) || offset == reg(offsetof(SDMMC_TypeDef, IDMABASE1))) {
            value &= ~3u;
        }
        store(offset, value);
        if(offset == reg(offsetof(SDMMC_TypeDef, MASK))) {
            update_irq();
        } else if(offset == reg(offsetof(SDMMC_TypeDef, CMD)) && (value & SDMMC_CMD_CPSMEN)) {
            send_command(value);
        } else if(offset == reg(offsetof(SDMMC_TypeDef, DCTRL))) {
            if(value & SDMMC_DCTRL_FIFORST) fifo_reset();
            if(value & SDMMC_DCTRL_DTEN) start_data();
        } else if(offset == reg(offsetof(SDMMC_TypeDef, POWER))) {
            if((value & SDMMC_POWER_PWRCTRL) != SDMMC_POWER_PWRCTRL) stop_everything();
        }
    }

    sim::Time next_change() override {
        sim::Time next = sim::kForever;
        for(sim::Time when : {command_due_, data_due_, busy_due_}) {
            if(when && when < next) next = when;
        }
        return next;
    }

    void reset() override {
        Block::reset();
        cancel_events();
        sta_ = 0;
        dcount_ = 0;
        data_active_ = false;
        fifo_reset();
        if(card) card->power_on();
    }

private:
    static bool is_fifo(uint32_t offset) {
        return offset >= reg(offsetof(SDMMC_TypeDef, FIFO)) && offset < reg(offsetof(SDMMC_TypeDef, FIFO)) + 64;
    }

    uint32_t r(size_t offset) const { return stored(reg(offset)); }

    bool clock_enabled() const {
        return stored_at(uint32_t(uintptr_t(RCC)) + reg(offsetof(RCC_TypeDef, AHB2ENR1))) & RCC_AHB2ENR1_SDMMC1EN;
    }

    uint32_t kernel_hz() const {
        uint32_t ccipr2 = stored_at(uint32_t(uintptr_t(RCC)) + reg(offsetof(RCC_TypeDef, CCIPR2)));
        return (ccipr2 & RCC_CCIPR2_SDMMCSEL) ? kPllHz : kIclkHz;
    }

    SdBus bus() const {
        uint32_t clkcr = r(offsetof(SDMMC_TypeDef, CLKCR));
        uint32_t divider = (clkcr & SDMMC_CLKCR_CLKDIV) >> SDMMC_CLKCR_CLKDIV_Pos;
        static const unsigned widths[] = {1, 4, 8, 8};
        SdBus result;
        result.width = widths[(clkcr & SDMMC_CLKCR_WIDBUS) >> SDMMC_CLKCR_WIDBUS_Pos];
        result.ddr = clkcr & SDMMC_CLKCR_DDR;
        result.clock_hz = divider ? kernel_hz() / (2 * divider) : kernel_hz();
        return result;
    }

    sim::Time clocks(uint64_t count) const {
        return sim::Time(count * sim::kSecond / bus().clock_hz);
    }

    sim::Time block_time(uint32_t bytes) const {
        SdBus lines = bus();
        uint64_t data_clocks = uint64_t(bytes) * 8 / lines.width / (lines.ddr ? 2 : 1);
        return clocks(data_clocks + kBlockOverheadClocks);
    }

    uint32_t status() {
        uint32_t value = sta_;
        if(command_due_) value |= SDMMC_STA_CPSMACT;
        if(data_active_) value |= SDMMC_STA_DPSMACT;
        if(busy_due_) value |= SDMMC_STA_BUSYD0;
        if(fifo_count_ == 0) value |= SDMMC_STA_RXFIFOE | SDMMC_STA_TXFIFOE;
        if(fifo_count_ >= kFifoWords / 2) value |= SDMMC_STA_RXFIFOHF;
        if(fifo_count_ == kFifoWords) value |= SDMMC_STA_RXFIFOF;
        return value;
    }

    void raise(uint32_t flags) {
        sta_ |= flags;
        update_irq();
    }

    void update_irq() {
        if(sta_ & r(offsetof(SDMMC_TypeDef, MASK))) irq_request(SDMMC1_IRQn, true);
    }

    // Each path has one pending moment (0: none), kept beside its alarm because every status read
    // and every poll's skip asks for it, and what happens then. A command written while one is in
    // flight takes its place; busy after a command while the card is still busy from another ends
    // once, at the later end.
    enum class CommandEnd { Sent, TimedOut, Answered };
    enum class DataStep { BlockSent, BlockReceived, Programmed, TimedOut };

    void schedule_command(sim::Time when, CommandEnd end) {
        command_end_ = end;
        command_due_ = when;
        command_alarm_.set_at(when);
    }

    void schedule_data(sim::Time when, DataStep step, uint32_t size = 0, SdData status = SdData::Ok) {
        data_step_ = step;
        data_size_ = size;
        data_status_ = status;
        data_due_ = when;
        data_alarm_.set_at(when);
    }

    void cancel_events() {
        command_alarm_.cancel();
        data_alarm_.cancel();
        busy_alarm_.cancel();
        command_due_ = data_due_ = busy_due_ = 0;
    }

    void command_fires() {
        switch(command_end_) {
        case CommandEnd::Sent: command_done(SDMMC_STA_CMDSENT); return;
        case CommandEnd::TimedOut: command_done(SDMMC_STA_CTIMEOUT); return;
        case CommandEnd::Answered: answered(); return;
        }
    }

    void data_fires() {
        switch(data_step_) {
        case DataStep::BlockSent: block_written(data_size_); return;
        case DataStep::BlockReceived: block_read(data_size_, data_status_); return;
        case DataStep::Programmed:
            data_due_ = 0;
            block_done(data_size_);
            return;
        case DataStep::TimedOut: finish_data(SDMMC_STA_DTIMEOUT); return;
        }
    }

    void busy_ends() {
        busy_due_ = 0;
        raise(SDMMC_STA_BUSYD0END);
    }

    // Command path.

    void send_command(uint32_t cmd) {
        if((r(offsetof(SDMMC_TypeDef, POWER)) & SDMMC_POWER_PWRCTRL) != SDMMC_POWER_PWRCTRL) return;
        uint8_t index = uint8_t(cmd & SDMMC_CMD_CMDINDEX);
        uint32_t wait = (cmd & SDMMC_CMD_WAITRESP) >> SDMMC_CMD_WAITRESP_Pos;
        if((cmd & SDMMC_CMD_CMDSTOP) && data_active_) abort_data();

        SdResponse response = card ? card->command(index, r(offsetof(SDMMC_TypeDef, ARG))) : SdResponse{};
        sim::Time now = sim::now();
        if(wait == kWaitRespNone) {
            schedule_command(now + clocks(kCommandBits), CommandEnd::Sent);
            return;
        }
        if(!response.answered) {
            schedule_command(now + clocks(kCommandBits + kCommandTimeoutClocks), CommandEnd::TimedOut);
            return;
        }
        bool want_long = wait == kWaitRespLong;
        unsigned bits = response.long_format ? kLongResponseBits : kShortResponseBits;
        uint32_t flag = SDMMC_STA_CMDREND;
        if(want_long != response.long_format || (!response.has_crc && wait != kWaitRespShortNoCrc)) {
            flag = SDMMC_STA_CCRCFAIL;
        }
        response_ = response;
        response_flag_ = flag;
        response_starts_data_ = (cmd & SDMMC_CMD_CMDTRANS) && flag == SDMMC_STA_CMDREND;
        schedule_command(now + clocks(kCommandBits + kResponseDelayClocks + bits), CommandEnd::Answered);
    }

    void answered() {
        store(reg(offsetof(SDMMC_TypeDef, RESPCMD)), response_.index);
        store(reg(offsetof(SDMMC_TypeDef, RESP1)), response_.words[0]);
        store(reg(offsetof(SDMMC_TypeDef, RESP2)), response_.words[1]);
        store(reg(offsetof(SDMMC_TypeDef, RESP3)), response_.words[2]);
        store(reg(offsetof(SDMMC_TypeDef, RESP4)), response_.words[3]);
        if(response_.busy) {
            busy_due_ = sim::now() + response_.busy;
            busy_alarm_.set_at(busy_due_);
        }
        command_done(response_flag_);
        if(response_starts_data_) start_data();
    }

    void command_done(uint32_t flag) {
        command_due_ = 0;
        raise(flag);
    }

    // Data path.

    void start_data() {
        if(data_active_ || !card) return;
        uint32_t dctrl = r(offsetof(SDMMC_TypeDef, DCTRL));
        data_active_ = true;
        dcount_ = r(offsetof(SDMMC_TypeDef, DLEN)) & 0x1FFFFFF;
        block_size_ = 1u << ((dctrl & SDMMC_DCTRL_DBLOCKSIZE) >> SDMMC_DCTRL_DBLOCKSIZE_Pos);
        if(block_size_ > sizeof(block_)) block_size_ = sizeof(block_);
        to_card_ = !(dctrl & SDMMC_DCTRL_DTDIR);
        dma_ = r(offsetof(SDMMC_TypeDef, IDMACTRL)) & SDMMC_IDMACTRL_IDMAEN;
        dma_address_ = r(offsetof(SDMMC_TypeDef, IDMABASE0));
        if(dcount_ == 0) {
            finish_data(SDMMC_STA_DATAEND);
            return;
        }
        next_block(sim::now());
    }

    sim::Time data_timeout() const {
        return clocks(r(offsetof(SDMMC_TypeDef, DTIMER)));
    }

    void next_block(sim::Time from) {
        uint32_t size = dcount_ < block_size_ ? dcount_ : block_size_;
        if(to_card_) {
            if(!dma_ || !dma_move(false, size)) return;
            schedule_data(from + block_time(size) + clocks(kWriteTokenClocks), DataStep::BlockSent, size);
            return;
        }
        SdBlockResult result = card->send_block(block_, size, bus());
        if(result.status == SdData::Silent) {
            schedule_data(from + data_timeout(), DataStep::TimedOut);
            return;
        }
        schedule_data(from + result.delay + block_time(size), DataStep::BlockReceived, size, result.status);
    }

    void block_read(uint32_t size, SdData status) {
        data_due_ = 0;
        if(status == SdData::CrcError) {
            finish_data(SDMMC_STA_DCRCFAIL);
            return;
        }
        if(dma_) {
            if(!dma_move(true, size)) return;
            block_done(size);
            return;
        }
        memcpy(staged_, block_, size);
        staged_words_ = (size + 3) / 4;
        staged_next_ = 0;
        staged_size_ = size;
        fifo_fill();
    }

    void block_written(uint32_t size) {
        data_due_ = 0;
        SdBlockResult result = card->receive_block(block_, size, bus());
        if(result.status == SdData::Silent) {
            schedule_data(sim::now() + data_timeout(), DataStep::TimedOut);
            return;
        }
        if(result.status == SdData::CrcError) {
            finish_data(SDMMC_STA_DCRCFAIL);
            return;
        }
        // The card holds D0 low while it programs; the next block (or the end) waits for it.
        schedule_data(sim::now() + result.delay, DataStep::Programmed, size);
    }

    void block_done(uint32_t size) {
        dcount_ -= size;
        raise(SDMMC_STA_DBCKEND);
        if(dcount_ == 0) {
            finish_data(SDMMC_STA_DATAEND);
        } else {
            next_block(sim::now());
        }
    }

    // Moves one block between memory and the block buffer through the internal DMA.
    bool dma_move(bool to_memory, uint32_t size) {
        if(!(r(offsetof(SDMMC_TypeDef, IDMACTRL)) & SDMMC_IDMACTRL_IDMAEN)) {
            data_active_ = false;  // the firmware took the DMA away: the transfer goes nowhere
            return false;
        }
        uint32_t address = dma_address_;
        dma_address_ += size;
        if(bus_plain_memory(address, size, to_memory)) {
            uint8_t* memory = reinterpret_cast<uint8_t*>(uintptr_t(address));
            to_memory ? memcpy(memory, block_, size) : memcpy(block_, memory, size);
            return true;
        }
        for(uint32_t i = 0; i < size; i += 4) {
            uint32_t word = 0;
            memcpy(&word, block_ + i, 4);
            bool ok = to_memory ? bus_write(address + i, 4, word) : bus_read(address + i, 4, word);
            if(!ok) {
                finish_data(SDMMC_STA_IDMATE);
                return false;
            }
            if(!to_memory) memcpy(block_ + i, &word, 4);
        }
        return true;
    }

    void finish_data(uint32_t flag) {
        data_due_ = 0;
        data_active_ = false;
        raise(flag);
    }

    void abort_data() {
        // The command path's own events go with the data ones; nothing else is due.
        cancel_events();
        data_active_ = false;
        staged_words_ = staged_next_ = 0;
        raise(SDMMC_STA_DABORT);
    }

    void stop_everything() {
        cancel_events();
        data_active_ = false;
        fifo_reset();
    }

    // Receive FIFO (reads without the internal DMA). With hardware flow control the card's clock
    // stops while the FIFO is full; without it the data overruns.

    void fifo_fill() {
        while(staged_next_ < staged_words_ && fifo_count_ < kFifoWords) {
            uint32_t word = 0;
            memcpy(&word, staged_ + 4 * staged_next_++, 4);
            fifo_[(fifo_head_ + fifo_count_++) % kFifoWords] = word;
        }
        update_irq();
        if(staged_next_ < staged_words_) {
            if(!(r(offsetof(SDMMC_TypeDef, CLKCR)) & SDMMC_CLKCR_HWFC_EN)) {
                staged_words_ = staged_next_ = 0;
                finish_data(SDMMC_STA_RXOVERR);
            }
            return;
        }
        if(staged_words_) {
            staged_words_ = staged_next_ = 0;
            block_done(staged_size_);
        }
    }

    uint32_t fifo_pop() {
        if(fifo_count_ == 0) return 0;
        uint32_t word = fifo_[fifo_head_];
        fifo_head_ = (fifo_head_ + 1) % kFifoWords;
        fifo_count_--;
        if(staged_next_ < staged_words_) fifo_fill();
        return word;
    }

    void fifo_reset() {
        fifo_head_ = fifo_count_ = 0;
        staged_words_ = staged_next_ = 0;
    }

    uint32_t sta_ = 0;
    uint32_t dcount_ = 0;
    sim::Time command_due_ = 0;
    sim::Time data_due_ = 0;
    sim::Time busy_due_ = 0;
    sim::Alarm command_alarm_{sim::method<&SdmmcModel::command_fires>, this};
    sim::Alarm data_alarm_{sim::method<&SdmmcModel::data_fires>, this};
    sim::Alarm busy_alarm_{sim::method<&SdmmcModel::busy_ends>, this};
    CommandEnd command_end_ = CommandEnd::Sent;
    SdResponse response_;
    uint32_t response_flag_ = 0;
    bool response_starts_data_ = false;
    DataStep data_step_ = DataStep::TimedOut;
    uint32_t data_size_ = 0;
    SdData data_status_ = SdData::Ok;

    bool data_active_ = false;
    bool to_card_ = false;
    bool dma_ = false;
    uint32_t dma_address_ = 0;
    uint32_t block_size_ = 512;
    uint8_t block_[512] = {};

    uint8_t staged_[512] = {};
    uint32_t staged_words_ = 0;
    uint32_t staged_next_ = 0;
    uint32_t staged_size_ = 0;
    uint32_t fifo_[kFifoWords] = {};
    unsigned fifo_head_ = 0;
    unsigned fifo_count_ = 0;
};

SdmmcModel* model = nullptr;

}  // namespace

void install_sdmmc() {
    model = new SdmmcModel();
    register_block(model);
}

void sdmmc1_insert(SdmmcCard* card) {
    model->card = card;
    if(card) card->power_on();
}

}  // namespace stm32u5
