#pragma once

// The wireless module's serial boot loader on the far end of the controller's USART2. Reset with
// the boot-select line low, it waits for the host, prints its menu, changes its link speed on
// request (confirmed once the host's 'U' leader arrives at the new speed), takes an image type
// and slot, receives the image with Kermit, installs it into its slot storage and reports the
// verdict. Everything it sends leaves at its own baud rate, 10 bit times per byte.
//
// The model is driven by the attachment that owns time and the line: `receive` for each byte the
// controller sent (with the controller's rate, so a speed mismatch garbles it), `reset` when the
// reset line is released.
//
// Rules of the device it enforces: bytes at another rate than its own arrive garbled; a new link
// speed takes only after the host's 'U' at that speed; a slot outside the image type's range is
// refused; an image larger than its slot, or one whose Kermit transfer fails, is rejected.
// Not modelled: the module's own firmware (after a reset without boot-select low it is silent),
// the image signature and encryption checks, flash wear and timing of the module's own storage
// besides its install waits.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "platform/devices/siwx917/kermit_receiver.h"
#include "platform/devices/siwx917/slots.h"

namespace siwx917 {

struct BootloaderFaults {
    bool silent = false;                     // prints nothing at all
    uint32_t deaf_baud = 0;                  // never hears the new leader at this rate
    uint32_t noisy_baud = 0;                 // at this rate every 997th byte received arrives altered
    bool repeat_menu = false;                // answers every menu command with the menu again
    bool repeat_prompts = false;             // prints every prompt twice
    bool reject_image = false;               // reports "Upgradation Failed"
    int drop_transfer_byte = -1;             // this byte of the file transfer (0 = first) is lost
    int corrupt_transfer_byte = -1;          // this byte of the file transfer arrives altered
    uint64_t install_time_ns = 4'000'000'000;// silence between the transfer and the verdict
    KermitFaults kermit;
};

class Bootloader {
  public:
    static constexpr uint32_t kMaxExtLength = 900;
    static constexpr uint32_t kResetBaud = 115200;

    enum class State {
        Application,    // normal boot: the module's firmware runs and ignores the line
        WaitHost,       // boot loader up, waiting for any byte from the host
        WaitLeader,     // banner printed, waiting for 'U'
        Menu,
        BaudSelect,
        NewBaudLeader,  // switched, waiting for 'U' at the new rate
        ImageSlot,
        Transfer,
        Installing,
    };

    // The module's share of a session's time, for a lower bound on it: every byte on the line at
    // its sender's rate (10 bit times), and the module's own fixed waits (start-up, the pauses
    // around prompts and answers, installing an image).
    struct Counts {
        uint64_t bytes_received = 0;  // controller to module
        uint64_t bytes_sent = 0;      // module to controller
        uint64_t line_ns = 0;         // both ways
        uint64_t waits_ns = 0;
    };

    struct Port {
        std::function<uint64_t()> now;                                  // nanoseconds
        std::function<void(uint64_t when, std::function<void()>)> at;  // runs an action at a time
        std::function<void(uint8_t byte, uint32_t baud)> send;         // a byte has left the module
    };

    Bootloader(Port port, BootloaderFaults faults = {});

    // The reset line was released; `boot_loader` is the boot-select line's level read as "low".
    void reset(bool boot_loader);
    void receive(uint8_t byte, uint32_t sender_baud);

    State state() const { return state_; }
    uint32_t baud() const { return baud_; }
    const Slots& slots() const { return slots_; }
    Slots& slots() { return slots_; }
    BootloaderFaults& faults() { return faults_; }
    // Every byte the module printed or answered, for diagnostics.
    const std::string& transcript() const { return transcript_; }
    // The last Kermit transfer's receiver, or null before the first one.
    const KermitReceiver* kermit() const { return kermit_.get(); }
    size_t resets() const { return resets_; }
    const Counts& counts() const { return counts_; }

  private:
    void command(uint8_t byte);
    void print(const std::string& text);
    void prompt(const std::string& text);
    void print_menu();
    void after_output(std::function<void()> action);
    void start_transfer();
    void transfer_byte(uint8_t byte);
    void transfer_finished();
    void arm_kermit_timeout();
    void wait_kermit_deadline();
    bool rate_matches(uint32_t sender_baud) const;
    void gap(uint64_t ns);
    // A fixed wait of the module's own before its next output.
    void pause(uint64_t ns);
    // Runs `action` at `when` unless the module was reset meanwhile.
    void at(uint64_t when, std::function<void()> action);

    Port port_;
    BootloaderFaults faults_;
    Slots slots_;
    State state_ = State::Application;
    uint32_t baud_ = kResetBaud;
    uint64_t epoch_ = 0;   // bumped at every reset; stale timed actions see it and do nothing
    uint64_t tx_free_at_ = 0;
    uint64_t ready_at_ = 0;
    ImageKind kind_ = ImageKind::NetworkProcessor;
    unsigned slot_ = 0;
    std::unique_ptr<KermitReceiver> kermit_;
    int transfer_bytes_ = 0;
    static constexpr uint64_t kNoKermitTimer = ~uint64_t(0);
    uint64_t kermit_deadline_ = 0;
    uint64_t kermit_timer_epoch_ = kNoKermitTimer;  // the epoch whose timeout action is pending
    uint64_t kermit_waited_deadline_ = 0;           // what the pending action waits for
    uint64_t kermit_waits_ = 0;                     // the pending action's number
    uint64_t noisy_count_ = 0;
    std::string transcript_;
    size_t resets_ = 0;
    Counts counts_;
};

}  // namespace siwx917
