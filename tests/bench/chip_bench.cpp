// Figures of the controller models: wall time per byte of serial traffic at 921600 baud and its
// virtual time against the line's own (ten bits a byte), and wall and virtual time to erase and
// program the whole 4 MiB flash through the registers.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/chip/flash.h"
#include "platform/chip/rcc.h"
#include "platform/chip/usart.h"
#include "platform/sim/twin.h"
#include "platform/stm32u5/uart_model.h"
#include "tests/bench/bench_ratio.h"

namespace {

constexpr uint32_t kBaud = 921600;
constexpr size_t kSerialBytes = 1 << 20;
constexpr uint32_t kFlashBytes = 4 << 20;
// 4 MiB in pages of 8 KiB makes 512 pages, 256 to a bank.
constexpr uint32_t kPage = 8192;

// A byte on the line: start bit, eight data bits, stop bit.
constexpr double kLineSeconds = double(kSerialBytes) * 10 / kBaud;

void print_line_ratio(const char* name, sim::Time virtual_time) {
    double seconds = double(virtual_time) / sim::kSecond;
    bench::print_ratio(name, seconds, "s device", kLineSeconds, "s line", seconds / kLineSeconds, "close to 1");
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs the system clock from PLL1, fed by the 16 MHz crystal. Each source must report ready before
// the next step relies on it.
void clock_to_160mhz() {
    RCC->CR |= RCC_CR_HSEON;
    while(!(RCC->CR & RCC_CR_HSERDY)) {
    }
    RCC->PLL1CFGR = (RCC_PLLSOURCE_HSE << RCC_PLL1CFGR_PLL1SRC_Pos) | (3u << RCC_PLL1CFGR_PLL1RGE_Pos) | RCC_PLL1CFGR_PLL1REN;
    // The divider fields hold the value less one: 9 multiplies by 10, and the R field left at 0
    // divides by 1, giving 160 MHz.
    RCC->PLL1DIVR = 9u << RCC_PLL1DIVR_PLL1N_Pos;
    RCC->CR |= RCC_CR_PLL1ON;
    while(!(RCC->CR & RCC_CR_PLL1RDY)) {
    }
    RCC->CFGR1 = RCC_SYSCLKSOURCE_PLLCLK << RCC_CFGR1_SW_Pos;
    // The switch takes effect when the status field, not the request field, names the PLL.
    while(((RCC->CFGR1 & RCC_CFGR1_SWS_Msk) >> RCC_CFGR1_SWS_Pos) != RCC_SYSCLKSOURCE_PLLCLK) {
    }
}

void open_port(USART_TypeDef* port) {
    RCC->CCIPR1 = 0x155;
    RCC->CCIPR2 = 1u << RCC_CCIPR2_USART6SEL_Pos;
    // Needs the 160 MHz clock. Adding half the divisor rounds to the nearest: 173.6 becomes 174, a
    // true rate of about 919540 baud, 0.2 % under the nominal one.
    port->BRR = (160000000 + kBaud / 2) / kBaud;
    // BRR can be written only while UE is 0, so the enable comes after it.
    port->CR1 = USART_CR1_FIFOEN | USART_CR1_TE | USART_CR1_RE | USART_CR1_UE;
}

void serial_transmit() {
    clock_to_160mhz();
    open_port(USART6);
    sim::Time virtual_start = sim::now();
    auto start = std::chrono::steady_clock::now();
    for(size_t i = 0; i < kSerialBytes; i++) {
        // With the FIFO on, this flag means there is room for a byte, not that the line is idle.
        while(!(USART6->ISR & USART_ISR_TXE_TXFNF)) {
        }
        USART6->TDR = uint8_t(i);
    }
    // Waits for the last stop bit; otherwise the bytes still in the FIFO would be missing from the
    // time.
    while(!(USART6->ISR & USART_ISR_TC)) {
    }
    double wall = seconds_since(start);
    printf("uart transmit: %zu bytes at %u baud: %.1f ns wall per byte, %.3f s wall, %.3f s virtual\n", kSerialBytes,
           kBaud, wall * 1e9 / kSerialBytes, wall, double(sim::now() - virtual_start) / sim::kSecond);
    print_line_ratio("UART transmit / raw line time, virtual", sim::now() - virtual_start);
    fflush(stdout);
}

void serial_receive() {
    clock_to_160mhz();
    open_port(USART2);
    std::string data(kSerialBytes, '\0');
    // Neighbouring bytes differ by 7, so a lost byte shows up as mismatches in those after it.
    for(size_t i = 0; i < kSerialBytes; i++) data[i] = char(i * 7);
    // Must be the port opened above: this is the base address of USART2.
    stm32u5::UartPort& line = stm32u5::uart_port(0x40004400);
    sim::Time virtual_start = sim::now();
    auto start = std::chrono::steady_clock::now();
    line.send(reinterpret_cast<const uint8_t*>(data.data()), data.size(), kBaud);
    size_t received = 0, wrong = 0;
    // Mismatches are counted and the loop goes on. If bytes go missing, the inner wait spins until
    // the run's deadline.
    while(received < kSerialBytes) {
        while(!(USART2->ISR & USART_ISR_RXNE_RXFNE)) {
        }
        wrong += uint8_t(USART2->RDR) != uint8_t(data[received]);
        received++;
    }
    double wall = seconds_since(start);
    printf("uart receive: %zu bytes at %u baud (%zu wrong): %.1f ns wall per byte, %.3f s wall, %.3f s virtual\n",
           received, kBaud, wrong, wall * 1e9 / received, wall, double(sim::now() - virtual_start) / sim::kSecond);
    print_line_ratio("UART receive / raw line time, virtual", sim::now() - virtual_start);
    fflush(stdout);
}

void wait_flash() {
    // BSY covers a running operation, WDW a write buffer still waiting for the rest of its data.
    while(FLASH->NSSR & (FLASH_NSSR_BSY | FLASH_NSSR_WDW)) {
    }
}

void flash_whole() {
    // The two keys must come in this order to unlock NSCR.
    FLASH->NSKEYR = FLASH_KEY1;
    FLASH->NSKEYR = FLASH_KEY2;
    sim::Time virtual_start = sim::now();
    auto start = std::chrono::steady_clock::now();
    for(uint32_t page = 0; page < kFlashBytes / kPage; page++) {
        bool bank2 = page >= 256;
        // The page number counts within its bank: page 300 is page 44 of bank 2.
        FLASH->NSCR = FLASH_NSCR_PER | ((page % 256) << FLASH_NSCR_PNB_Pos) | (bank2 ? FLASH_NSCR_BKER : 0);
        FLASH->NSCR |= FLASH_NSCR_STRT;
        wait_flash();
    }
    double erase_wall = seconds_since(start);
    sim::Time erase_virtual = sim::now() - virtual_start;
    volatile uint32_t* flash = reinterpret_cast<volatile uint32_t*>(uintptr_t(0x08000000));
    for(uint32_t offset = 0; offset < kFlashBytes; offset += 128) {
        // Rewriting the whole register also drops the page-erase bit left from the loop above.
        FLASH->NSCR = FLASH_NSCR_PG | FLASH_NSCR_BWR;
        // A burst is 32 words, 128 bytes, and must be filled completely or wait_flash would never
        // see WDW clear.
        for(uint32_t word = 0; word < 32; word++) flash[(offset >> 2) + word] = offset + word;
        wait_flash();
    }
    FLASH->NSCR = FLASH_NSCR_LOCK;
    double wall = seconds_since(start);
    uint32_t errors = FLASH->NSSR & 0xFA;
    // Samples one word: 12345 lies in the burst at byte offset 49280 as its word 25, so it must
    // hold 49305.
    bool ok = flash[12345] == ((12345u & ~31u) << 2) + (12345u & 31u) && errors == 0;
    printf("flash: erase 512 pages %.3f s wall, %.3f s virtual; erase and program 4 MiB in bursts %.3f s wall, "
           "%.3f s virtual (%.2f us wall per burst)%s\n",
           erase_wall, double(erase_virtual) / sim::kSecond, wall, double(sim::now() - virtual_start) / sim::kSecond,
           (wall - erase_wall) * 1e6 / (kFlashBytes / 128), ok ? "" : " CONTENT WRONG");
    fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::string only = argc > 1 ? argv[1] : "";
    struct Bench {
        const char* name;
        void (*body)();
    };
    // Both serial runs answer to "uart". Each entry gets a twin run of its own, and a name that
    // matches none runs nothing.
    for(Bench bench : {Bench{"uart", serial_transmit}, Bench{"uart", serial_receive}, Bench{"flash", flash_whole}}) {
        if(!only.empty() && only != bench.name) continue;
        auto body = bench.body;
        twin::Options options;
        // An hour of virtual time ends a polling loop whose flag never comes.
        options.deadline = 3600 * sim::kSecond;
        twin::Result result = twin::run(body, options);
        if(result.stop != sim::Stop::Returned) printf("run ended: %s\n", twin::stop_name(result.stop));
    }
    return 0;
}
