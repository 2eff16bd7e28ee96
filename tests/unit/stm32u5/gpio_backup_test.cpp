/*
 * Checks pins, external interrupt lines and the backup domain by mixing firmware register accesses
 * with calls that act from outside the chip, such as driving a pin. The pin test follows a level
 * from the pad through EXTI to a handler. The calendar and backup tests first lift the write
 * protection with DBP, since writes to that domain are otherwise ignored. The last test spans
 * several runs, as it checks what one run leaves for the next.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/chip/exti.h"
#include "platform/chip/gpio.h"
#include "platform/chip/irq.h"
#include "platform/chip/memory_map.h"
#include "platform/chip/pwr.h"
#include "platform/chip/rcc.h"
#include "platform/chip/rtc.h"
#include "platform/chip/tamp.h"
#include "platform/sim/twin.h"
#include "platform/stm32u5/backup_domain_model.h"
#include "platform/stm32u5/gpio_model.h"

namespace {

// Port indexes count from A = 0; the same number selects the port in EXTICR.
constexpr unsigned kPortA = 0, kPortC = 2;

int edges = 0;
void exti12_handler() {
    edges += (EXTI->RPR1 >> 12) & 1;
    EXTI->RPR1 = 1u << 12;
}

TEST(GpioModel, OutputsReachListenersAndDrivenEdgesRaiseTheRoutedLine) {
    twin::Result result = twin::run([] {
        std::vector<bool> seen;
        stm32u5::gpio_listen(kPortA, 4, [&](bool level) { seen.push_back(level); });
        GPIOA->MODER = (GPIOA->MODER & ~GPIO_MODER_MODE4_Msk) | (GPIO_MODE_OUTPUT << GPIO_MODER_MODE4_Pos);
        GPIOA->BSRR = GPIO_BSRR_BS4;
        GPIOA->BSRR = GPIO_BSRR_BR4;
        EXPECT_EQ(seen, (std::vector<bool>{true, false}));

        // Pin C12 as an input with pull-up, its line routed to port C, rising edges.
        GPIOC->MODER &= ~GPIO_MODER_MODE12_Msk;
        GPIOC->PUPDR |= GPIO_PUPD_UP << GPIO_PUPDR_PUPD12_Pos;
        EXPECT_TRUE(GPIOC->IDR & GPIO_IDR_ID12);
        sim::set_handler(16 + EXTI12_IRQn, exti12_handler);
        sim::set_enabled(16 + EXTI12_IRQn, true);
        // Each EXTICR register routes four lines: 12 / 4 = 3 picks the register and 12 % 4 = 0 its
        // lowest field, hence the EXTI0 position.
        EXTI->EXTICR[3] = kPortC << EXTI_EXTICR_EXTI0_Pos;
        EXTI->RTSR1 = 1u << 12;
        EXTI->IMR1 = 1u << 12;
        // A falling edge, which must not count because just RTSR1 is set.
        stm32u5::gpio_drive(kPortC, 12, false);
        EXPECT_FALSE(GPIOC->IDR & GPIO_IDR_ID12);
        stm32u5::gpio_release(kPortC, 12);  // back to the pull-up: a rising edge
        sim::take_interrupts();
        EXPECT_EQ(edges, 1);
        // The same pin number on another port does not reach the line.
        GPIOA->MODER &= ~GPIO_MODER_MODE12_Msk;
        stm32u5::gpio_drive(kPortA, 12, true);
        sim::take_interrupts();
        EXPECT_EQ(edges, 1);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned);
}

// The order matters: backup access, then a ready crystal, then the RTC's clock, then the two keys
// that open its registers. TR and DR accept a new time in init mode, so INITF is awaited first,
// and clearing INIT starts the calendar.
void set_calendar() {
    PWR->DBPR = PWR_DBPR_DBP;
    RCC->BDCR = RCC_BDCR_LSEON;
    while(!(RCC->BDCR & RCC_BDCR_LSERDY)) {
    }
    RCC->BDCR |= (1u << RCC_BDCR_RTCSEL_Pos) | RCC_BDCR_RTCEN;
    RTC->WPR = RTC_WRITE_PROTECTION_KEY1;
    RTC->WPR = RTC_WRITE_PROTECTION_KEY2;
    RTC->ICSR = RTC_ICSR_INIT;
    while(!(RTC->ICSR & RTC_ICSR_INITF)) {
    }
    RTC->TR = 0x235958;  // 23:59:58
    RTC->DR = 0x25C101;  // 2025-01-01, a Wednesday
    RTC->ICSR = 0;
}

TEST(BackupDomainModel, TheCalendarRunsFromTheLowSpeedCrystal) {
    twin::Result result = twin::run([] {
        set_calendar();
        sim::consume(3 * sim::kSecond);
        // Clearing RSF and waiting for it to return makes sure TR and DR have been refreshed since
        // the long wait. 23:59:58 plus 3 seconds crosses midnight to 00:00:01.
        RTC->ICSR = ~RTC_ICSR_RSF;
        while(!(RTC->ICSR & RTC_ICSR_RSF)) {
        }
        EXPECT_EQ(RTC->TR, 0x000001u);   // 00:00:01
        EXPECT_EQ(RTC->DR, 0x258102u);   // 2025-01-02, Thursday
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned);
}

TEST(BackupDomainModel, SurvivesResetsOnlyWhenKept) {
    auto write = [] {
        PWR->DBPR = PWR_DBPR_DBP;
        TAMP->BKP0R = 4337;
        stm32u5::backup_sram()[0] = 0xA5;
        *reinterpret_cast<volatile uint32_t*>(uintptr_t(BKPSRAM_BASE + 4)) = 0xB00B0005;
    };
    // Builds the firmware body for a reading run: the written values are expected if the domain
    // was kept, zeros if not.
    auto read = [](bool kept) {
        return [kept] {
            EXPECT_EQ(TAMP->BKP0R, kept ? 4337u : 0u);
            EXPECT_EQ(*reinterpret_cast<volatile uint32_t*>(uintptr_t(BKPSRAM_BASE + 4)), kept ? 0xB00B0005u : 0u);
        };
    };
    // Set outside the runs, as it governs what the start of the next run does with the backup
    // content.
    stm32u5::backup_domain_keep(true);
    twin::run(write);
    twin::run(read(true));
    stm32u5::backup_domain_keep(false);
    twin::run(read(false));
}

}  // namespace
