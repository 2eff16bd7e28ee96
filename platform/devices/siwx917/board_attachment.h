#pragma once

// The module on the board: its boot loader on the far end of USART2 and its reset (PA4) and
// boot-select (PC7) lines. The module keeps both lines pulled up itself, so a line counts as low
// only while the controller drives it low. Releasing reset starts the boot loader when
// boot-select is held low at that moment, the module's own firmware otherwise. Create it inside
// the device run; it stays attached for the rest of the run.
//
// Rules of the board it enforces: the boot loader starts only when reset is released with
// boot-select low; the line runs at the rate each side programmed.
// Not modelled: the module's supply and its power-up time beyond a fixed start delay.

#include <cstdint>

#include "platform/devices/siwx917/bootloader.h"
#include "platform/stm32u5/uart_model.h"

namespace siwx917 {

class BoardAttachment : public stm32u5::UartPeer {
  public:
    static constexpr uint32_t kUsart2Base = 0x40004400u;
    static constexpr unsigned kResetPort = 0, kResetPin = 4;         // PA4
    static constexpr unsigned kBootSelectPort = 2, kBootSelectPin = 7;// PC7

    explicit BoardAttachment(BootloaderFaults faults = {});

    Bootloader& bootloader() { return bootloader_; }
    void on_frame(uint16_t data, uint32_t baud) override;

  private:
    void reset_line_changed();

    Bootloader bootloader_;
    bool in_reset_ = false;
};

}  // namespace siwx917
