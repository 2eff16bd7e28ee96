#pragma once

// Host side of the serial ports: an outside device attaches to a port's line, receives the
// frames the port sends and sends frames back, each taking its time at the line's rate.

#include <cstddef>
#include <cstdint>
#include <string>

namespace stm32u5 {

class UartPeer {
public:
    virtual ~UartPeer() = default;
    // A frame the port sent has ended on the line; `baud` is the rate it was sent at.
    virtual void on_frame(uint16_t data, uint32_t baud) = 0;
};

// Receive errors a peer can put on a frame it sends.
enum UartLineError : uint32_t {
    UartLineErrorNone = 0,
    UartLineErrorFraming = 1,
    UartLineErrorNoise = 2,
    UartLineErrorParity = 4,
};

class UartPort {
public:
    virtual ~UartPort() = default;
    // Attaches the outside device (nullptr: nothing listens).
    virtual void attach(UartPeer* peer) = 0;
    // Queues frames towards the port, sent back to back at `baud` (0: the rate the port is
    // programmed for now) after what is queued already. A rate more than 3 % off the port's
    // makes the port see framing errors and garbage.
    virtual void send(const uint8_t* data, size_t size, uint32_t baud = 0, uint32_t errors = UartLineErrorNone) = 0;
    // The rate the port is programmed for now (0 while it is off).
    virtual uint32_t baud() const = 0;
    // Every byte the port has sent since power-on.
    virtual const std::string& sent() const = 0;
    // Frames still queued towards the port.
    virtual size_t pending() const = 0;
};

// The port of a U(S)ART block by its base address (for example USART2's).
UartPort& uart_port(uint32_t base_address);

// USART6's default peer writes what it receives into the run's captured log; the device runner
// also wants it on the host's standard output.
void uart_log_echo_to_stdout(bool echo);

}  // namespace stm32u5
