// The wireless module's boot loader dialogue.

#include "platform/devices/siwx917/bootloader.h"

#include <algorithm>
#include <cstdlib>

namespace siwx917 {

namespace {

constexpr uint64_t kMillisecond = 1'000'000;
constexpr uint64_t kBootTime = 50 * kMillisecond;
constexpr uint64_t kPromptGap = 1 * kMillisecond;
constexpr uint64_t kAnswerGap = 5 * kMillisecond;
constexpr uint64_t kAfterTransferGap = 20 * kMillisecond;
constexpr uint64_t kDefaultKermitTimeout = 5'000 * kMillisecond;

struct BaudKey {
    char key;
    uint32_t baud;
};
// The speed menu: the order it is printed in, 115200 last.
constexpr BaudKey kBaudKeys[] = {
    {'1', 38400}, {'2', 230400}, {'3', 460800}, {'4', 921600}, {'0', 9600}, {'5', 115200},
};

const char kMenu[] =
    "\r\n"
    "WELCOME TO SiWx917 BOOT LOADER\r\n"
    "BootLoader Version 1.0.4.0\r\n"
    "\r\n"
    "1 Load Default Wireless Firmware\r\n"
    "A Load Wireless Firmware (Image No : 0-f)\r\n"
    "B Burn Wireless Firmware (Image No : 0-f)\r\n"
    "4 Burn M4 Image (Image No : 1-f)\r\n"
    "5 Select Default Wireless Firmware (Image No : 0-f)\r\n"
    "K Check Wireless Firmware Integrity (Image No : 0-f)\r\n"
    "b Change UART Baud Rate\r\n";

int hex_digit(uint8_t c) {
    if(c >= '0' && c <= '9') return c - '0';
    if(c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

Bootloader::Bootloader(Port port, BootloaderFaults faults) : port_(std::move(port)), faults_(faults) {}

void Bootloader::at(uint64_t when, std::function<void()> action) {
    uint64_t epoch = epoch_;
    port_.at(when, [this, epoch, action = std::move(action)] {
        if(epoch == epoch_) action();
    });
}

void Bootloader::reset(bool boot_loader) {
    epoch_++;
    resets_++;
    kermit_.reset();
    baud_ = kResetBaud;
    tx_free_at_ = port_.now();
    ready_at_ = port_.now() + kBootTime;
    state_ = boot_loader ? State::WaitHost : State::Application;
    if(boot_loader) counts_.waits_ns += kBootTime;
}

void Bootloader::gap(uint64_t ns) {
    tx_free_at_ = std::max(tx_free_at_, port_.now()) + ns;
}

void Bootloader::pause(uint64_t ns) {
    counts_.waits_ns += ns;
    gap(ns);
}

void Bootloader::print(const std::string& text) {
    if(faults_.silent) return;
    transcript_ += text;
    uint64_t byte_time = 10'000'000'000ull / baud_;
    for(char c : text) {
        gap(byte_time);
        uint32_t baud = baud_;
        at(tx_free_at_, [this, c, baud] {
            counts_.bytes_sent++;
            counts_.line_ns += 10'000'000'000ull / baud;
            port_.send(static_cast<uint8_t>(c), baud);
        });
    }
}

// Prompts leave in two pieces, as the boot loader's own output routine writes them.
void Bootloader::prompt(const std::string& text) {
    for(int copy = 0; copy < (faults_.repeat_prompts ? 2 : 1); copy++) {
        size_t half = text.size() / 2;
        print(text.substr(0, half));
        pause(kPromptGap);
        print(text.substr(half));
    }
}

void Bootloader::print_menu() {
    print(kMenu);
    prompt("\r\nEnter Next Command\r\n");
}

void Bootloader::after_output(std::function<void()> action) {
    at(std::max(tx_free_at_, port_.now()), std::move(action));
}

bool Bootloader::rate_matches(uint32_t sender_baud) const {
    return std::abs(int64_t(sender_baud) - int64_t(baud_)) * 100 <= int64_t(baud_) * 3;
}

void Bootloader::receive(uint8_t byte, uint32_t sender_baud) {
    counts_.bytes_received++;
    if(sender_baud) counts_.line_ns += 10'000'000'000ull / sender_baud;
    if(state_ == State::Application || state_ == State::Installing) return;
    if(port_.now() < ready_at_) return;
    if(!rate_matches(sender_baud)) {
        // A byte at the wrong speed arrives as some other byte, if at all.
        if(state_ == State::Transfer) transfer_byte(byte ^ 0xA5);
        return;
    }
    switch(state_) {
    case State::WaitHost:
        print("\r\n\r\nSiWx917 UART boot loader\r\n");
        prompt("Enter 'U' to continue\r\n");
        state_ = State::WaitLeader;
        return;
    case State::WaitLeader:
        if(byte != 'U') return;
        print_menu();
        state_ = State::Menu;
        return;
    case State::Menu:
        command(byte);
        return;
    case State::BaudSelect: {
        auto row = std::find_if(std::begin(kBaudKeys), std::end(kBaudKeys), [byte](const BaudKey& k) { return k.key == byte; });
        if(row == std::end(kBaudKeys)) {
            print("\r\nInvalid Option\r\n");
            print_menu();
            state_ = State::Menu;
            return;
        }
        // The host follows at once with its leader at the new speed: no echo, switch now.
        baud_ = row->baud;
        state_ = State::NewBaudLeader;
        return;
    }
    case State::NewBaudLeader:
        if(byte != 'U' || baud_ == faults_.deaf_baud) return;
        print("U");
        print("\r\nBaud Rate was updated successfully!\r\n");
        pause(kAnswerGap);
        prompt("\r\nEnter Next Command\r\n");
        state_ = State::Menu;
        return;
    case State::ImageSlot: {
        int slot = hex_digit(byte);
        print(std::string(1, char(byte)));
        if(slot < 0 || !Slots::valid_slot(kind_, unsigned(slot))) {
            print("\r\nInvalid Image No\r\n");
            prompt("\r\nEnter Next Command\r\n");
            state_ = State::Menu;
            return;
        }
        slot_ = unsigned(slot);
        start_transfer();
        return;
    }
    case State::Transfer:
        transfer_byte(byte);
        return;
    case State::Application:
    case State::Installing:
        return;
    }
}

void Bootloader::command(uint8_t byte) {
    // Leaders and line noise between commands.
    if(byte == 'U' || byte == '\r' || byte == '\n' || byte == 0) return;
    print(std::string(1, char(byte)));
    if(faults_.repeat_menu) {
        print_menu();
        return;
    }
    switch(byte) {
    case 'b':
        print("\r\nSelect Baud Rate\r\n");
        for(const BaudKey& k : kBaudKeys) print(std::string(1, k.key) + " " + std::to_string(k.baud) + "\r\n");
        state_ = State::BaudSelect;
        return;
    case 'B':
        kind_ = ImageKind::NetworkProcessor;
        prompt("\r\nEnter Wireless Image No(0-f)\r\n");
        state_ = State::ImageSlot;
        return;
    case '4':
        kind_ = ImageKind::Application;
        prompt("\r\nEnter M4 Image No(1-f)\r\n");
        state_ = State::ImageSlot;
        return;
    default:
        print("\r\nInvalid Option\r\n");
        prompt("\r\nEnter Next Command\r\n");
        return;
    }
}

void Bootloader::start_transfer() {
    prompt(kind_ == ImageKind::NetworkProcessor ? "\r\nSend NWP firmware(*.rps) " : "\r\nSend MCU firmware(*.rps) ");
    kermit_ = std::make_unique<KermitReceiver>(
        kMaxExtLength, [this](const std::string& bytes) { print(bytes); }, faults_.kermit);
    transfer_bytes_ = 0;
    noisy_count_ = 0;
    state_ = State::Transfer;
}

void Bootloader::transfer_byte(uint8_t byte) {
    int index = transfer_bytes_++;
    if(index == faults_.drop_transfer_byte) return;
    if(index == faults_.corrupt_transfer_byte) byte ^= 0x10;
    if(baud_ == faults_.noisy_baud && ++noisy_count_ % 997 == 0) byte ^= 0x08;
    kermit_->feed(byte);
    arm_kermit_timeout();
    if(kermit_->outcome() == KermitReceiver::Outcome::Done) return transfer_finished();
    if(kermit_->outcome() == KermitReceiver::Outcome::Failed) {
        print("\r\nKermit error\r\n");
        prompt("\r\nEnter Next Command\r\n");
        state_ = State::Menu;
    }
}

// One timed action at a time: each byte only moves the deadline, and the action, finding the
// deadline moved, waits again for the newest one. A deadline earlier than the one waited for (the
// sender's timeout replacing the default) starts a new wait that supersedes the pending one. A
// transfer of a million bytes keeps one event pending, not one per byte.
void Bootloader::arm_kermit_timeout() {
    uint64_t seconds = kermit_->sender_timeout_seconds();
    kermit_deadline_ = port_.now() + (seconds ? seconds * 1000 * kMillisecond : kDefaultKermitTimeout);
    if(kermit_timer_epoch_ != epoch_ || kermit_deadline_ < kermit_waited_deadline_) wait_kermit_deadline();
}

void Bootloader::wait_kermit_deadline() {
    uint64_t wait = ++kermit_waits_;
    kermit_timer_epoch_ = epoch_;
    kermit_waited_deadline_ = kermit_deadline_;
    at(kermit_deadline_, [this, wait] {
        if(wait != kermit_waits_) return;
        kermit_timer_epoch_ = kNoKermitTimer;
        if(state_ != State::Transfer) return;
        if(kermit_deadline_ != kermit_waited_deadline_) return wait_kermit_deadline();
        kermit_->timeout();
        arm_kermit_timeout();
    });
}

void Bootloader::transfer_finished() {
    state_ = State::Installing;
    pause(kAfterTransferGap);
    print("\r\nImage received, upgrading...\r\n");
    pause(faults_.install_time_ns);
    after_output([this] {
        const std::vector<uint8_t>& image = kermit_->file();
        bool accepted = !faults_.reject_image && !image.empty() && image.size() <= Slots::capacity(kind_);
        if(accepted) slots_.store(kind_, slot_, image);
        print(accepted ? "\r\nUpgradation Successful\r\n" : "\r\nUpgradation Failed\r\n");
        pause(kAnswerGap);
        prompt("\r\nEnter Next Command\r\n");
        state_ = State::Menu;
    });
}

}  // namespace siwx917
