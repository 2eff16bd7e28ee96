// The SD/MMC host against the card models: identification of every card kind, blocks landing in
// the image byte for byte, the bounce buffer, the address rules, and each fault's result.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "../board/board_device.h"
#include "platform/chip/rcc.h"
#include "platform/chip/sdmmc.h"
#include "platform/cpu/cpu.h"
#include "platform/devices/sdcard/sdcard.h"
#include "platform/stm32u5/sdmmc_model.h"
#include "targets/main_board/mavo_hal/mavo_hal_cortex.h"
#include "targets/main_board/mavo_hal/mavo_hal_sdmmc.h"
#include "targets/main_board/mavo_hal/mavo_hal_sdmmc_i.h"

namespace {

using board_device::contains;
using board_device::on_thread;
using sdcard::CardKind;

// Only the first 512 of these blocks carry the pattern, the rest read as zeros. Tests that compare
// against the pattern stay below block 512, and the write tests use blocks from 1000 up.
constexpr uint32_t kImageBlocks = 16384;  // 8 MiB
// The wait limit for transfers that should end by themselves. It must outlast the host's data
// timer, so that a missing block shows up as the data timeout error and not as the caller's own
// timeout.
constexpr size_t kTimeoutMs = 10000;

// The sum is cut to a byte. Since 13 x 256 is 0 modulo 256, the `offset >> 8` term is what tells
// the two halves of a block apart: pattern(5, 0) is 35 and pattern(5, 256) is 36. Neighbouring
// blocks differ by 7 at the same offset, and the values repeat every 256 blocks.
uint8_t pattern(uint32_t block, uint32_t offset) {
    return uint8_t(block * 7 + offset * 13 + (offset >> 8));
}

// Owns a temporary file that backs one card: the constructor creates and fills it, the destructor
// deletes it. Failures use EXPECT because ASSERT returns without a value, which neither a
// constructor nor block() allows.
class Image {
public:
    Image() {
        // mkstemp replaces the X's in place, so the name has to be a writable array and is copied
        // to path_ only after the call.
        char name[] = "/tmp/sdcard_test_XXXXXX";
        int fd = mkstemp(name);
        path_ = name;
        // Growing the empty file fills it with zeros. The check that nothing lands beyond a write
        // depends on this.
        EXPECT_EQ(ftruncate(fd, off_t(kImageBlocks) * 512), 0);
        std::vector<uint8_t> block(512);
        for(uint32_t b = 0; b < 512; b++) {
            for(uint32_t i = 0; i < 512; i++) block[i] = pattern(b, i);
            EXPECT_EQ(pwrite(fd, block.data(), 512, off_t(b) * 512), 512);
        }
        close(fd);
    }
    ~Image() { unlink(path_.c_str()); }
    const std::string& path() const { return path_; }

    // Reads from the file through a descriptor of its own, bypassing the card model and the
    // driver, so a write is judged by what reached the image.
    std::vector<uint8_t> block(uint32_t index) const {
        std::vector<uint8_t> data(512);
        int fd = open(path_.c_str(), O_RDONLY);
        EXPECT_EQ(pread(fd, data.data(), 512, off_t(index) * 512), 512);
        close(fd);
        return data;
    }

private:
    std::string path_;
};

// A card in the slot for one test.
struct Slot {
    // The card is built from image.path(), which works because `image` is declared before `card`
    // and members are initialised in that order.
    Slot(CardKind kind, const sdcard::CardIdentity& identity = {}) : card(kind, image.path(), identity) {
        stm32u5::sdmmc1_insert(&card);
    }
    // This body runs before the members are destroyed, so the slot is emptied while the card still
    // exists. Then the card goes, and the image file last.
    ~Slot() { stm32u5::sdmmc1_insert(nullptr); }
    Image image;
    sdcard::SdCard card;
};

// The debug level has to be set before the set-up, since tests look for messages logged during
// identification. A failed ASSERT here leaves only this helper; the calling test body goes on.
void init_card_with_debug_log(bool have_rtos = true) {
    mavo_log_set_level(MavoLogLevelDebug);
    mavo_hal_sdmmc_init(have_rtos);
    ASSERT_TRUE(mavo_hal_sdmmc_init_card());
    ASSERT_TRUE(mavo_hal_sd_alive());
}

// Valid only for blocks below 512, the ones the Image constructor fills.
bool block_matches(const uint8_t* data, uint32_t block) {
    for(uint32_t i = 0; i < 512; i++) {
        if(data[i] != pattern(block, i)) return false;
    }
    return true;
}

// One row gives the card to insert (kind and UHS grade), and the remaining fields are what the
// driver, the controller registers, the card and the log must show after set-up.
struct KindCase {
    const char* name;
    CardKind kind;
    uint8_t uhs_grade;
    MavoHalSdType type;
    MavoHalSdVersion version;
    MavoHalSdSpeed speed;
    uint32_t clock_divider;  // the bus clock after set-up: 160 MHz / (2 x divider), 0 undivided
    bool ddr;
    // 0 marks a row for which the power class is not checked, as in the SD rows.
    uint8_t mmc_power_class;  // EXT_CSD POWER_CLASS the host chose
    const char* log_line;
};

// Every SD card here offers high speed: switched with CMD6, it runs at 40 MHz (the most a
// divider of 160 MHz gives within 50 MHz), whatever its grade; no SD card leaves 3.3 V signalling.
const KindCase kKinds[] = {
    {"SdV1", CardKind::SdV1, 0, MavoHalSdTypeSC, MavoHalSdVersion1, MavoHalSdSpeedNormal, 2, false, 0,
     "No response to CMD8, assume SD card v1.x"},
    {"SdV2Sc", CardKind::SdV2Sc, 0, MavoHalSdTypeSC, MavoHalSdVersion2, MavoHalSdSpeedNormal, 2, false, 0,
     "Response to CMD8, assume SD card v2.x"},
    {"SdV2Hc", CardKind::SdV2Hc, 0, MavoHalSdTypeHCXC, MavoHalSdVersion2, MavoHalSdSpeedHigh, 2, false, 0,
     "Response to CMD8, assume SD card v2.x"},
    {"SdV2HcUhs", CardKind::SdV2Hc, 3, MavoHalSdTypeHCXC, MavoHalSdVersion2, MavoHalSdSpeedUltraHigh, 2, false, 0,
     "Response to CMD8, assume SD card v2.x"},
    {"MmcLow", CardKind::MmcLow, 0, MavoHalSdTypeMMCLowCapacity, MavoHalSdVersion1, MavoHalSdSpeedNormal, 2, true, 3,
     "Found low capacity MMC"},
    {"MmcHigh", CardKind::MmcHigh, 0, MavoHalSdTypeMMCHighCapacity, MavoHalSdVersion1, MavoHalSdSpeedNormal, 2, true,
     3, "Found high capacity MMC"},
};

class CardKinds : public testing::TestWithParam<KindCase> {};

// The lambda runs through on_thread, and its result carries the log and any crash. Log checks
// therefore come after it, while register and card checks are made inside, while the set-up is
// still in force.
TEST_P(CardKinds, InitialisesToFourBitsAtItsSpeed) {
    const KindCase& c = GetParam();
    sdcard::CardIdentity identity;
    identity.sd_uhs_speed_grade = c.uhs_grade;
    Slot slot(c.kind, identity);
    auto r = on_thread([&] {
        init_card_with_debug_log();
        MavoHalSdInfo info{};
        EXPECT_TRUE(mavo_hal_sdmmc_get_card_info(&info));
        EXPECT_EQ(info.type, c.type);
        EXPECT_EQ(info.version, c.version);
        EXPECT_EQ(info.speed, c.speed);
        EXPECT_EQ(info.logical_block_size, 512u);
        EXPECT_EQ(info.logical_block_count, slot.card.block_count());
        // A floor independent of the model's own count: more than 8192 blocks must be reported, so
        // a capacity decoded far too small fails even if both sides agree on it.
        EXPECT_GT(info.logical_block_count, kImageBlocks / 2);

        uint32_t clkcr = SDMMC1->CLKCR;
        // The masked value is compared without a shift because CLKDIV occupies the lowest bits of
        // CLKCR.
        EXPECT_EQ(clkcr & SDMMC_CLKCR_CLKDIV, c.clock_divider);
        // WIDBUS 1 selects the 4-bit bus. The card's own width and data rate are checked as well,
        // because host and card are switched separately and have to agree.
        EXPECT_EQ((clkcr & SDMMC_CLKCR_WIDBUS) >> SDMMC_CLKCR_WIDBUS_Pos, 1u);
        EXPECT_EQ(bool(clkcr & SDMMC_CLKCR_DDR), c.ddr);
        EXPECT_EQ(slot.card.bus_width(), 4u);
        EXPECT_EQ(slot.card.ddr(), c.ddr);
        // With divider 2 this is 160 MHz / 4 = 40 MHz. The formula needs a divider other than 0,
        // which each row of kKinds has.
        uint32_t bus_hz = 160000000u / (2 * c.clock_divider);
        EXPECT_LE(bus_hz, slot.card.max_clock_hz());
        if(c.mmc_power_class) {
            EXPECT_EQ(slot.card.ext_csd(sdcard::kExtCsdPowerClass), c.mmc_power_class);
        }

        // Every kind reads back what the image holds.
        alignas(4) uint8_t data[2 * 512];
        ASSERT_TRUE(mavo_hal_sdmmc_read_blocks(data, 5, 2, kTimeoutMs));
        EXPECT_TRUE(block_matches(data, 5));
        EXPECT_TRUE(block_matches(data + 512, 6));
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
    EXPECT_TRUE(contains(r.log, c.log_line)) << r.log;
    bool sd = c.type == MavoHalSdTypeSC || c.type == MavoHalSdTypeHCXC;
    // The host tries the MMC sequence first, so the fallback message must appear for SD cards and
    // must be missing for MMC.
    EXPECT_EQ(contains(r.log, "MMC init failed, trying SD card"), sd) << r.log;
}

// The row's name becomes the end of the test's name, so it must be unique in the table and hold
// only characters GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Sdmmc, CardKinds, testing::ValuesIn(kKinds),
                         [](const testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

// No identity is passed to the Slot, so the expected values are those the card model reports by
// default.
TEST(Sdmmc, CardIdentityComesFromTheCid) {
    Slot slot(CardKind::SdV2Hc);
    auto r = on_thread([] {
        init_card_with_debug_log();
        MavoHalSdInfo info{};
        mavo_hal_sdmmc_get_card_info(&info);
        EXPECT_EQ(info.manufacturer_id, 0x1B);
        EXPECT_STREQ(info.oem_id, "KV");
        EXPECT_STREQ(info.product_name, "TWIN0");
        EXPECT_EQ(info.product_revision_major, 1);
        EXPECT_EQ(info.product_revision_minor, 0);
        EXPECT_EQ(info.product_serial_number, 0x01234567u);
        EXPECT_EQ(info.manufacturing_month, 2);
        EXPECT_EQ(info.manufacturing_year, 2024);
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
}

struct TransferCase {
    const char* name;
    CardKind kind;
    bool have_rtos;
    // 1 for cards addressed by block, 512 for those addressed by byte: block 100 is sent as 100 or
    // as 51200.
    uint32_t address_unit;  // what the card's address argument counts
};

// The four rows cross SD and MMC with both address units and both values of have_rtos, so each way
// of waiting is tried with block and with byte addresses.
const TransferCase kTransfers[] = {
    {"SdHcWithKernelEvents", CardKind::SdV2Hc, true, 1},
    {"SdScPolled", CardKind::SdV2Sc, false, 512},
    {"MmcHighPolled", CardKind::MmcHigh, false, 1},
    {"MmcLowWithKernelEvents", CardKind::MmcLow, true, 512},
};

class Transfers : public testing::TestWithParam<TransferCase> {};

// Reads and writes of aligned and unaligned buffers; what is written lands in the image.
TEST_P(Transfers, BlocksLandInTheImage) {
    const TransferCase& c = GetParam();
    Slot slot(c.kind);
    auto r = on_thread([&] {
        init_card_with_debug_log(c.have_rtos);

        // The 4 spare bytes leave room for eight blocks starting at buffer + 2. Being static, the
        // array stays off the thread's stack.
        alignas(4) static uint8_t buffer[8 * 512 + 4];
        // A baseline, because set-up may already have sent single-block reads (CMD17).
        unsigned single_reads = slot.card.command_count(17);
        ASSERT_TRUE(mavo_hal_sdmmc_read_blocks(buffer, 100, 8, kTimeoutMs));
        for(uint32_t b = 0; b < 8; b++) EXPECT_TRUE(block_matches(buffer + 512 * b, 100 + b)) << b;
        // An aligned buffer takes all eight blocks with one multiple-block read (CMD18), so the
        // CMD17 count must not move.
        EXPECT_EQ(slot.card.command_count(17), single_reads);
        EXPECT_EQ(slot.card.last_argument(18), 100 * c.address_unit);

        // 2 modulo 4: eight single-block transfers through the bounce buffer.
        ASSERT_TRUE(mavo_hal_sdmmc_read_blocks(buffer + 2, 300, 8, kTimeoutMs));
        for(uint32_t b = 0; b < 8; b++) EXPECT_TRUE(block_matches(buffer + 2 + 512 * b, 300 + b)) << b;
        EXPECT_EQ(slot.card.command_count(17), single_reads + 8);
        // The last of the eight single reads is block 300 + 7; a byte-addressed card sees 307 x
        // 512 = 157184.
        EXPECT_EQ(slot.card.last_argument(17), 307 * c.address_unit);

        // A different formula from pattern(), so data left over from the reads cannot pass for
        // written data. The three writes below start at offsets 0, 2 and 1 modulo 4.
        for(uint32_t i = 0; i < sizeof(buffer); i++) buffer[i] = uint8_t(i * 31 + 5);
        ASSERT_TRUE(mavo_hal_sdmmc_write_blocks(buffer, 1000, 5, kTimeoutMs));
        ASSERT_TRUE(mavo_hal_sdmmc_write_blocks(buffer + 2, 2000, 3, kTimeoutMs));
        ASSERT_TRUE(mavo_hal_sdmmc_write_blocks(buffer + 1, 3000, 1, kTimeoutMs));
        EXPECT_TRUE(mavo_hal_sd_alive());
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
    // The driver's transfer error messages contain "blocks at", as the lines in kFaults show, so
    // its absence means that no transfer reported an error.
    EXPECT_FALSE(contains(r.log, "blocks at")) << r.log;

    // Recomputes each byte from its index in the source buffer. For the write from buffer + 2,
    // byte 0 of block 2001 came from index 2 + 512 = 514, so it must be 514 x 31 + 5 = 15939,
    // which is 67 as a byte.
    auto expect_written = [&](uint32_t block, uint32_t count, uint32_t offset) {
        for(uint32_t b = 0; b < count; b++) {
            std::vector<uint8_t> got = slot.image.block(block + b);
            for(uint32_t i = 0; i < 512; i++) {
                uint32_t source = offset + 512 * b + i;
                ASSERT_EQ(got[i], uint8_t(source * 31 + 5)) << "block " << block + b << " byte " << i;
            }
        }
    };
    expect_written(1000, 5, 0);
    expect_written(2000, 3, 2);
    expect_written(3000, 1, 1);
    EXPECT_EQ(slot.image.block(1005), std::vector<uint8_t>(512, 0));  // nothing beyond the write
}

INSTANTIATE_TEST_SUITE_P(Sdmmc, Transfers, testing::ValuesIn(kTransfers),
                         [](const testing::TestParamInfo<TransferCase>& info) { return std::string(info.param.name); });

// The internal DMA's base address keeps only whole words: a block meant for an address 2 modulo
// 4 lands two bytes early, over what lies before the buffer.
TEST(Sdmmc, DmaBaseAddressKeepsOnlyWholeWords) {
    Slot slot(CardKind::SdV2Hc);
    auto r = on_thread([&] {
        init_card_with_debug_log();
        alignas(4) static uint8_t buffer[512 + 8];
        // The register is programmed directly because the driver would send an unaligned buffer
        // through its bounce buffer and never show this rounding.
        SDMMC1->IDMABASE0 = cpu_bus_address(buffer + 2);
        EXPECT_EQ(SDMMC1->IDMABASE0, cpu_bus_address(buffer));
        SDMMC1->DCTRL = 0;
        SDMMC1->DTIMER = SDMMC_DATA_TIMEOUT_CYCLES;
        SDMMC1->DLEN = 512;
        // DTDIR sets the direction from card to host. DTEN is not set, so the data phase is left
        // to start with the read command, which is why length, timer and DMA have to be ready
        // before it.
        SDMMC1->DCTRL = (SDMMC_BLOCK_SIZE_LOG2 << SDMMC_DCTRL_DBLOCKSIZE_Pos) | SDMMC_DCTRL_DTDIR;
        SDMMC1->IDMACTRL = SDMMC_IDMACTRL_IDMAEN;
        ASSERT_EQ(sdmmc_cmd_read_blocks(9, 1), 0u);
        // Waits for the failure flags too, so that a bad transfer ends the loop and fails the
        // check below instead of hanging.
        while(!(SDMMC1->STA & (SDMMC_STA_DATAEND | SDMMC_STA_DCRCFAIL | SDMMC_STA_DTIMEOUT))) {
        }
        EXPECT_TRUE(SDMMC1->STA & SDMMC_STA_DATAEND);
        EXPECT_TRUE(block_matches(buffer, 9));
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
}

TEST(Sdmmc, LastBlockIsReadableAndOneMoreIsOutOfRange) {
    Slot slot(CardKind::SdV2Hc);
    auto r = on_thread([&] {
        init_card_with_debug_log();
        uint32_t last = slot.card.block_count() - 1;
        alignas(4) uint8_t data[2 * 512];
        EXPECT_TRUE(mavo_hal_sdmmc_read_blocks(data, last, 1, kTimeoutMs));
        // An unchanged command count proves that both requests were refused before anything was
        // sent to the card.
        unsigned before = slot.card.commands_seen();
        EXPECT_FALSE(mavo_hal_sdmmc_read_blocks(data, last, 2, kTimeoutMs));
        // 0xFFFFFFFF + 2 wraps to 1 in 32 bits, so a range check on the plain sum would let this
        // request through.
        EXPECT_FALSE(mavo_hal_sdmmc_write_blocks(data, 0xFFFFFFFFu, 2, kTimeoutMs));  // no wrap-around
        EXPECT_EQ(slot.card.commands_seen(), before);
        // A request for zero blocks counts as a success.
        EXPECT_TRUE(mavo_hal_sdmmc_read_blocks(data, 0, 0, kTimeoutMs));
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
    EXPECT_TRUE(contains(r.log, "Address out of range")) << r.log;
}

TEST(Sdmmc, NoCardFailsBothSequences) {
    // Calls the driver directly because the shared helper asserts that set-up succeeds. The slot
    // is empty because the other tests take their card out when they end.
    auto r = on_thread([] {
        mavo_hal_sdmmc_init(true);
        EXPECT_FALSE(mavo_hal_sdmmc_init_card());
        EXPECT_FALSE(mavo_hal_sd_alive());
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
    EXPECT_TRUE(contains(r.log, "sdmmc_mmc_power_on failed with error 0x10000000")) << r.log;
    EXPECT_TRUE(contains(r.log, "MMC init failed, trying SD card")) << r.log;
    EXPECT_TRUE(contains(r.log, "sdmmc_power_on failed with error 0x00000004")) << r.log;
    EXPECT_TRUE(contains(r.log, "SD card init failed")) << r.log;
}

enum class Fault { StopAnswering, StopAnsweringMidRead, ReadCrc, ReadTimeout, WriteCrc };

struct FaultCase {
    const char* name;
    Fault fault;
    bool write;
    uint32_t count;
    // The CallerTimeout row uses 20 ms: at the 40 MHz this card runs at, 5000000 cycles take 125
    // ms, so the caller gives up first.
    size_t timeout_ms;
    const char* log_line;
};

// The codes in the log combine bits: 0x4 for an unanswered command, 0x2 for a data CRC error and
// 0x8 for a data timeout. SilentMidRead meets two of them, 0x8 | 0x4 = 0xc.
const FaultCase kFaults[] = {
    {"SilentCard", Fault::StopAnswering, false, 1, kTimeoutMs,
     "SDMMC_CmdReadSingle/MultiBlock failed with error 0x00000004"},
    {"SilentCardWrite", Fault::StopAnswering, true, 1, kTimeoutMs,
     "sdmmc_write_blocks_dma call failed for 1 blocks at 0x00000010"},
    // The data never comes and the stop command is not answered either.
    {"SilentMidRead", Fault::StopAnsweringMidRead, false, 4, kTimeoutMs,
     "DMA operation error 0x0000000c for 4 blocks at 0x00000010"},
    {"ReadCrc", Fault::ReadCrc, false, 4, kTimeoutMs, "DMA operation error 0x00000002 for 4 blocks at 0x00000010"},
    {"ReadTimeout", Fault::ReadTimeout, false, 1, kTimeoutMs,
     "DMA operation error 0x00000008 for 1 blocks at 0x00000010"},
    {"WriteCrc", Fault::WriteCrc, true, 3, kTimeoutMs, "DMA operation error 0x00000002 for 3 blocks at 0x00000010"},
    // The card's data timer (5000000 bus cycles) outlasts the caller's wait.
    {"CallerTimeout", Fault::ReadTimeout, false, 1, 20, "DMA operation timeout for 1 blocks at 0x00000010"},
};

class Faults : public testing::TestWithParam<FaultCase> {};

TEST_P(Faults, TransferFailsAndTheCardIsDead) {
    const FaultCase& c = GetParam();
    Slot slot(CardKind::SdV2Hc);
    auto r = on_thread([&] {
        init_card_with_debug_log();
        // Faults are armed only after set-up, so the card is identified normally and the transfer
        // is what fails.
        switch(c.fault) {
        case Fault::StopAnswering: slot.card.stop_answering(); break;
        // The argument 1 lets the read command itself be answered. Without it the test would end
        // in the command error of SilentCard and never reach the data phase.
        case Fault::StopAnsweringMidRead: slot.card.stop_answering(1); slot.card.fail_data_timeout(); break;
        case Fault::ReadCrc:
        case Fault::WriteCrc: slot.card.fail_data_crc(2); break;
        case Fault::ReadTimeout: slot.card.fail_data_timeout(); break;
        }
        alignas(4) static uint8_t data[4 * 512];
        bool ok = c.write ? mavo_hal_sdmmc_write_blocks(data, 0x10, c.count, c.timeout_ms)
                          : mavo_hal_sdmmc_read_blocks(data, 0x10, c.count, c.timeout_ms);
        EXPECT_FALSE(ok);
        EXPECT_FALSE(mavo_hal_sd_alive());
        // After a failure the data interrupts must be off, or a late event of the abandoned
        // transfer could fire with nobody waiting for it. This matters most for CallerTimeout,
        // where the data timer is still running.
        uint32_t mask = SDMMC1->MASK;
        EXPECT_EQ(mask & (SDMMC_MASK_DATAENDIE | SDMMC_MASK_DCRCFAILIE | SDMMC_MASK_DTIMEOUTIE), 0u);
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
    EXPECT_TRUE(contains(r.log, c.log_line)) << r.log;
}

INSTANTIATE_TEST_SUITE_P(Sdmmc, Faults, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// A card without high speed stays at default speed: 20 MHz, the most within 25 MHz.
TEST(Sdmmc, CardWithoutHighSpeedRunsAtDefaultSpeed) {
    sdcard::CardIdentity identity;
    identity.sd_high_speed = false;
    Slot slot(CardKind::SdV2Hc, identity);
    auto r = on_thread([&] {
        init_card_with_debug_log();
        EXPECT_FALSE(slot.card.high_speed());
        // 160 MHz / (2 x 4) = 20 MHz; divider 3 would give 26.7 MHz, above the limit.
        EXPECT_EQ(SDMMC1->CLKCR & SDMMC_CLKCR_CLKDIV, 4u);
        alignas(4) static uint8_t data[4 * 512];
        ASSERT_TRUE(mavo_hal_sdmmc_read_blocks(data, 40, 4, kTimeoutMs));
        for(uint32_t b = 0; b < 4; b++) EXPECT_TRUE(block_matches(data + 512 * b, 40 + b)) << b;
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
}

// A host that clocks a card above its current mode reads garbage: the data CRC fails.
TEST(Sdmmc, ClockAboveTheCardsModeGivesDataCrcErrors) {
    struct Case {
        CardKind kind;
        bool high_speed;      // SD: offered and switched to
        uint32_t divider;     // of 160 MHz
        bool reads;
    };
    // The 40 MHz row is the control: it shows that overriding the divider does no harm by itself.
    const Case cases[] = {
        {CardKind::SdV2Hc, false, 3, false},  // 26.7 MHz at default speed
        {CardKind::SdV2Hc, true, 1, false},   // 80 MHz at high speed
        {CardKind::SdV2Hc, true, 0, false},   // 160 MHz
        {CardKind::SdV2Hc, true, 2, true},    // 40 MHz
        {CardKind::MmcHigh, true, 1, false},  // 80 MHz in dual rate at 52 MHz
    };
    // Each round gets a new card and a full set-up, so an error or a speed mode from one row does
    // not carry over to the next.
    for(const Case& c : cases) {
        sdcard::CardIdentity identity;
        identity.sd_high_speed = c.high_speed;
        Slot slot(c.kind, identity);
        auto r = on_thread([&] {
            init_card_with_debug_log();
            // Replaces only the divider. Bus width, data rate and the card's mode stay as set-up
            // left them, so the clock alone causes the outcome.
            SDMMC1->CLKCR = (SDMMC1->CLKCR & ~SDMMC_CLKCR_CLKDIV) | c.divider;
            alignas(4) static uint8_t data[512];
            EXPECT_EQ(mavo_hal_sdmmc_read_blocks(data, 7, 1, 100), c.reads) << c.divider;
        });
        EXPECT_FALSE(r.halted()) << r.crash_message;
        EXPECT_EQ(contains(r.log, "DMA operation"), !c.reads) << r.log;
    }
}

// A card that answers every command with a short response and then holds D0 low (R1b).
class BusyCard : public stm32u5::SdmmcCard {
public:
    static constexpr sim::Time kBusy = 50 * sim::kMicrosecond;
    void power_on() override {}
    stm32u5::SdResponse command(uint8_t index, uint32_t) override {
        stm32u5::SdResponse response;
        response.answered = true;
        response.index = index;
        response.busy = kBusy;
        return response;
    }
    // The busy test sends no data commands, so both block transfers can return an empty result.
    stm32u5::SdBlockResult send_block(uint8_t*, uint32_t, const stm32u5::SdBus&) override { return {}; }
    stm32u5::SdBlockResult receive_block(const uint8_t*, uint32_t, const stm32u5::SdBus&) override { return {}; }
};

// A second busy command while the card is still busy from the first: D0 stays busy until the
// later end, and the host reports the end once.
TEST(Sdmmc, BusyFromACommandDuringAnotherEndsOnceAtTheLaterEnd) {
    BusyCard card;
    stm32u5::sdmmc1_insert(&card);
    auto r = on_thread([&] {
        // The driver is not initialised here, so the test selects and enables the controller's
        // clock itself before touching its registers.
        RCC->CCIPR2 |= RCC_CCIPR2_SDMMCSEL;
        RCC->AHB2ENR1 |= RCC_AHB2ENR1_SDMMC1EN;
        SDMMC1->CLKCR = 4u << SDMMC_CLKCR_CLKDIV_Pos;
        SDMMC1->POWER = SDMMC_POWER_PWRCTRL;
        sim::Time first_answer = 0;
        for(int command = 0; command < 2; command++) {
            // Clears the flags of the previous command; otherwise the second wait would see the
            // first CMDREND and end at once.
            SDMMC1->ICR = 0xFFFFFFFFu;
            SDMMC1->ARG = 0;
            SDMMC1->CMD = 7u | (1u << SDMMC_CMD_WAITRESP_Pos) | SDMMC_CMD_CPSMEN;
            while(!(SDMMC1->STA & SDMMC_STA_CMDREND)) {
            }
            if(command == 0) first_answer = sim::now();
        }
        sim::Time second_answer = sim::now();
        // The two busy periods start at the two answers, so they end at different times only if
        // the answers do. A failed ASSERT leaves just the lambda, and the card is still removed
        // below.
        ASSERT_GT(second_answer, first_answer);
        SDMMC1->ICR = 0xFFFFFFFFu;
        // The remaining time is rounded down to whole microseconds and 1 is added, which lands
        // just past the first busy end: 42.3 us left gives a delay of 43. That moment must still
        // lie before the second end.
        mavo_hal_cortex_delay_us(uint32_t((first_answer + BusyCard::kBusy - sim::now()) / sim::kMicrosecond) + 1);
        uint32_t between = SDMMC1->STA;
        EXPECT_TRUE(between & SDMMC_STA_BUSYD0);
        EXPECT_FALSE(between & SDMMC_STA_BUSYD0END);
        mavo_hal_cortex_delay_us(uint32_t((second_answer + BusyCard::kBusy - sim::now()) / sim::kMicrosecond) + 1);
        uint32_t after = SDMMC1->STA;
        EXPECT_FALSE(after & SDMMC_STA_BUSYD0);
        EXPECT_TRUE(after & SDMMC_STA_BUSYD0END);
    });
    // The card is a local without a Slot, so it has to be taken out by hand before it goes out of
    // scope.
    stm32u5::sdmmc1_insert(nullptr);
    EXPECT_FALSE(r.halted()) << r.crash_message;
}

TEST(Sdmmc, DividerRules) {
    struct Case {
        uint32_t kernel_hz;
        uint32_t bus_limit_hz;
        uint32_t divider;  // bus = kernel / (2 x divider), 0 undivided
    };
    // The rule is the smallest divider that keeps the bus within the limit, with equality allowed.
    // From 208 MHz, divider 2 gives 52 MHz: right for a limit of 52 MHz, but too fast for 50 MHz,
    // which needs 3 (34.7 MHz).
    const Case cases[] = {
        {160000000, 25000000, 4}, {160000000, 50000000, 2}, {160000000, 52000000, 2},
        {48000000, 25000000, 1},  {48000000, 50000000, 0},  {50000000, 50000000, 0},
        {50000000, 25000000, 1},  {208000000, 50000000, 3}, {208000000, 52000000, 2},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(sdmmc_divider_for(c.kernel_hz, c.bus_limit_hz), c.divider) << c.kernel_hz << " " << c.bus_limit_hz;
    }
    // 160 MHz / (2 x 200), the highest clock SD and MMC cards accept during identification.
    EXPECT_EQ(sdmmc_divider_init(160000000), 200u);  // 400 kHz
}

}  // namespace
