// The clock controller's reset lines: a rising reset bit puts the peripheral behind it back to
// its reset state.
//
// Rules of the part it enforces: a peripheral under reset is back to its reset values.
// Not modelled: the peripheral's registers being inaccessible while its reset line is held.

#include "platform/stm32u5/block.h"
#include "platform/stm32u5/models.h"

namespace stm32u5 {

namespace {

struct ResetLine {
    uint32_t rcc_offset;
    unsigned bit;
    uint32_t base;
};

constexpr ResetLine kResetLines[] = {
    {0x60, 0, 0x40020000},  {0x60, 12, 0x40023000},                                                  // GPDMA1, CRC
    {0x64, 0, 0x42020000},  {0x64, 1, 0x42020400},  {0x64, 2, 0x42020800},  {0x64, 3, 0x42020C00},  // GPIOA-D
    {0x64, 4, 0x42021000},  {0x64, 5, 0x42021400},  {0x64, 6, 0x42021800},  {0x64, 7, 0x42021C00},  // GPIOE-H
    {0x64, 8, 0x42022000},  {0x64, 9, 0x42022400},  {0x64, 27, 0x420C8000}, {0x64, 28, 0x420C8C00}, // GPIOI-J, SDMMC
    {0x68, 4, 0x420D1400},  {0x68, 8, 0x420D2400},                                                  // OCTOSPI1-2
    {0x74, 0, 0x40000000},  {0x74, 1, 0x40000400},  {0x74, 2, 0x40000800},  {0x74, 3, 0x40000C00},  // TIM2-5
    {0x74, 4, 0x40001000},  {0x74, 5, 0x40001400},  {0x74, 14, 0x40003800}, {0x74, 17, 0x40004400}, // TIM6-7, SPI2, USART2
    {0x74, 18, 0x40004800}, {0x74, 19, 0x40004C00}, {0x74, 20, 0x40005000}, {0x74, 21, 0x40005400}, // USART3, UART4-5, I2C1
    {0x74, 22, 0x40005800}, {0x74, 25, 0x40006400},                                                 // I2C2, USART6
    {0x78, 1, 0x40008400},  {0x78, 23, 0x4000DC00},                                                 // I2C4, UCPD1
    {0x7C, 11, 0x40012C00}, {0x7C, 12, 0x40013000}, {0x7C, 13, 0x40013400}, {0x7C, 14, 0x40013800}, // TIM1, SPI1, TIM8, USART1
    {0x7C, 16, 0x40014000}, {0x7C, 17, 0x40014400}, {0x7C, 18, 0x40014800}, {0x7C, 21, 0x40015400}, // TIM15-17, SAI1
    {0x7C, 22, 0x40015800},                                                                         // SAI2
    {0x80, 1, 0x46000400},  {0x80, 5, 0x46002000},  {0x80, 6, 0x46002400},  {0x80, 7, 0x46002800},  // SYSCFG, SPI3, LPUART1, I2C3
};

}  // namespace

void peripheral_reset(uint32_t rcc_offset, uint32_t bits) {
    for(const ResetLine& line : kResetLines) {
        if(line.rcc_offset != rcc_offset || !(bits & (1u << line.bit))) continue;
        if(Block* block = find_block(line.base)) block->reset();
    }
}

}  // namespace stm32u5
