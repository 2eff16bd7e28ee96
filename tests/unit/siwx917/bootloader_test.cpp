// The wireless module's boot loader model: its dialogue, speeds, prompts, the Kermit reception
// into its slots and the faults tests can script. The host side is played by the test on a
// small event queue; file transfers use the firmware's Kermit sender on a booted device.

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/unit/siwx917/module_line.h"

using module_line::Bench;
using module_line::kMs;
using siwx917::Bootloader;
using siwx917::BootloaderFaults;
using siwx917::ImageKind;

namespace {

TEST(Siwx917Bootloader, InstallsBothImageKindsAtTheNegotiatedSpeed) {
    struct Case {
        ImageKind kind;
        char slot;
        char key;
        uint32_t baud;
    };
    static const Case cases[] = {
        {ImageKind::NetworkProcessor, '0', '4', 921600},
        {ImageKind::Application, '1', '3', 460800},
        {ImageKind::NetworkProcessor, 'f', '1', 38400},
    };
    auto r = kermit_device::on_device([] {
        for(const Case& c : cases) {
            Bench bench;
            bench.to_menu();
            bench.change_speed(c.key, c.baud);
            EXPECT_EQ(bench.module.baud(), c.baud);
            bench.select(c.kind, c.slot);
            std::vector<uint8_t> image = kermit_device::pattern(5000 + c.slot, c.slot);
            size_t from = bench.heard.size();
            ASSERT_TRUE(bench.kermit(image));
            EXPECT_LE(bench.module.kermit()->max_data_seen(), Bootloader::kMaxExtLength);
            ASSERT_TRUE(bench.expect("Upgradation Successful", from, 10'000 * kMs));
            EXPECT_TRUE(bench.expect("Enter Next Command", bench.heard.find("Upgradation")));
            unsigned slot = unsigned(std::stoul(std::string(1, c.slot), nullptr, 16));
            EXPECT_EQ(bench.module.slots().image(c.kind, slot), image);
            // Everything after the switch left at the new rate.
            EXPECT_EQ(bench.heard_baud.back(), c.baud);
        }
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle) << r.crash_message;
}

TEST(Siwx917Bootloader, PromptsArriveInTwoPiecesAndTheVerdictAfterTheInstallTime) {
    Bench bench;
    bench.module.faults().install_time_ns = 7000 * kMs;
    bench.module.reset(true);
    bench.run_for(150 * kMs);
    bench.send(std::string(1, '\0'));
    ASSERT_TRUE(bench.expect("Enter 'U' to continue\r\n"));
    size_t start = bench.heard.find("Enter 'U'");
    size_t end = start + std::string("Enter 'U' to continue\r\n").size() - 1;
    uint64_t spread = bench.heard_at[end] - bench.heard_at[start];
    // 23 bytes at 115200 take 2 ms; the pause between the halves adds one more.
    EXPECT_GE(spread, 2 * kMs + 900'000);
}

// The counts are a lower bound of a session: every byte on the line and every fixed wait, none
// twice. The host here answers at once, so they account for all of it but the start-up the host
// sits out beyond the module's own.
TEST(Siwx917Bootloader, CountsBoundASessionFromBelowAndAccountForAllButTheHostsIdling) {
    auto r = kermit_device::on_device([] {
        Bench bench;
        bench.to_menu();
        bench.change_speed('4', 921600);
        bench.select(ImageKind::NetworkProcessor, '0');
        ASSERT_TRUE(bench.kermit(kermit_device::pattern(20000, 3)));
        ASSERT_TRUE(bench.expect("Upgradation Successful", 0, 10'000 * kMs));
        ASSERT_TRUE(bench.expect("Enter Next Command", bench.heard.find("Upgradation")));
        const Bootloader::Counts& counts = bench.module.counts();
        EXPECT_EQ(counts.bytes_received, bench.sent_bytes);
        EXPECT_EQ(counts.bytes_sent, bench.heard.size());
        uint64_t counted = counts.line_ns + counts.waits_ns;
        uint64_t session = bench.heard_at.back();  // the module was reset at 0
        EXPECT_LE(counted, session);
        // to_menu waits 150 ms before its first byte; the module needs 50 of them.
        EXPECT_GE(counted + 100 * kMs + kMs, session);
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle) << r.crash_message;
}

TEST(Siwx917Bootloader, IgnoresTheLineOutsideTheBootLoaderAndAtTheWrongSpeed) {
    Bench bench;
    bench.module.reset(false);
    bench.run_for(200 * kMs);
    bench.send(std::string(1, '\0') + "U");
    bench.run_for(1000 * kMs);
    EXPECT_EQ(bench.heard, "");

    bench.to_menu();
    bench.send("b");
    ASSERT_TRUE(bench.expect("5 115200\r\n"));
    bench.send("4");
    size_t from = bench.heard.size();
    bench.send("U");  // still at 115200: the module listens at 921600 now
    bench.run_for(1000 * kMs);
    EXPECT_EQ(bench.heard.size(), from);
    bench.host_baud = 921600;
    bench.send("U");
    EXPECT_TRUE(bench.expect("Baud Rate was updated successfully!", from));
}

TEST(Siwx917Bootloader, ScriptedFaults) {
    auto r = kermit_device::on_device([] {
        {
            Bench deaf({.deaf_baud = 921600});
            deaf.to_menu();
            deaf.send("b");
            ASSERT_TRUE(deaf.expect("5 115200\r\n"));
            size_t from = deaf.heard.size();
            deaf.send("4");
            deaf.host_baud = 921600;
            deaf.send("UUU");
            deaf.run_for(5000 * kMs);
            EXPECT_EQ(deaf.heard.size(), from) << "deaf at its new speed";
        }
        {
            Bench silent({.silent = true});
            silent.module.reset(true);
            silent.run_for(150 * kMs);
            silent.send(std::string(1, '\0') + "U");
            silent.run_for(5000 * kMs);
            EXPECT_EQ(silent.heard, "");
        }
        {
            Bench rejecting({.reject_image = true});
            rejecting.to_menu();
            rejecting.select(ImageKind::Application, '1');
            ASSERT_TRUE(rejecting.kermit({1, 2, 3}));
            EXPECT_TRUE(rejecting.expect("Upgradation Failed", 0, 10'000 * kMs));
            EXPECT_FALSE(rejecting.module.slots().image(ImageKind::Application, 1).has_value());
        }
        {
            Bench repeating({.repeat_menu = true});
            repeating.to_menu();
            size_t from = repeating.heard.size();
            repeating.send("B");
            EXPECT_TRUE(repeating.expect("Enter Next Command", from));
            EXPECT_EQ(repeating.heard.find("Enter Wireless Image No", from), std::string::npos);
        }
        // Lost and altered bytes of the transfer: the module answers with a NAK, at once for a
        // bad check, after the sender's timeout for a packet that never completes.
        for(BootloaderFaults faults : {BootloaderFaults{.drop_transfer_byte = 40},
                                       BootloaderFaults{.corrupt_transfer_byte = 40},
                                       BootloaderFaults{.noisy_baud = 115200}}) {
            Bench bench(faults);
            bench.to_menu();
            bench.select(ImageKind::NetworkProcessor, '0');
            EXPECT_FALSE(bench.kermit(kermit_device::pattern(20000, 5)));
            size_t nak = bench.heard.find("\x01#");
            while(nak != std::string::npos && bench.heard[nak + 3] != 'N') nak = bench.heard.find("\x01#", nak + 1);
            EXPECT_NE(nak, std::string::npos) << bench.heard.substr(bench.heard.size() - 40);
        }
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle) << r.crash_message;
    EXPECT_TRUE(kermit_device::contains(r.log, "NAK received"));
}

TEST(Siwx917Bootloader, InvalidSlotsAndKeysLeadBackToTheMenu) {
    Bench bench;
    bench.to_menu();
    size_t from = bench.heard.size();
    bench.send("4");
    ASSERT_TRUE(bench.expect("Enter M4 Image No(1-f)"));
    bench.send("0");
    EXPECT_TRUE(bench.expect("Invalid Image No", from));
    EXPECT_TRUE(bench.expect("Enter Next Command", bench.heard.find("Invalid Image No")));
    bench.send("b");
    ASSERT_TRUE(bench.expect("5 115200\r\n"));
    bench.send("9");
    EXPECT_TRUE(bench.expect("Invalid Option"));
    EXPECT_EQ(bench.module.baud(), 115200u);
}

TEST(Siwx917Slots, SavesEveryInstalledImageAsAFile) {
    siwx917::Slots slots;
    EXPECT_TRUE(siwx917::Slots::valid_slot(ImageKind::NetworkProcessor, 0));
    EXPECT_FALSE(siwx917::Slots::valid_slot(ImageKind::Application, 0));
    EXPECT_FALSE(siwx917::Slots::valid_slot(ImageKind::Application, 16));
    slots.store(ImageKind::NetworkProcessor, 0, {1, 2, 3});
    slots.store(ImageKind::Application, 1, {4, 5});
    auto folder = std::filesystem::temp_directory_path() / "siwx917_slots_test";
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(slots.save(folder.string()));
    auto read = [&](const char* name) {
        std::ifstream in(folder / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(read("nwp_0.rps"), std::string("\1\2\3"));
    EXPECT_EQ(read("m4_1.rps"), std::string("\4\5"));
    std::filesystem::remove_all(folder);
}

}  // namespace
