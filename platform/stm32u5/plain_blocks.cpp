// Blocks the firmware configures but whose behaviour nothing here depends on yet: each keeps
// the values written to it.
//
// Rules enforced: none; what these blocks do is not modelled.

#include "platform/stm32u5/block.h"
#include "platform/stm32u5/models.h"

namespace stm32u5 {

namespace {

struct PlainBlockInfo {
    const char* name;
    uint32_t base;
    uint32_t size;
};

class PlainBlock : public Block {
public:
    explicit PlainBlock(const PlainBlockInfo& info) : Block(info.name, info.base, info.size) {}
    bool stand_in() const override { return true; }
};

constexpr PlainBlockInfo kPlainBlocks[] = {
    {"SYSCFG", 0x46000400, 0x400},   {"ICACHE", 0x40030400, 0x400},   {"DCACHE1", 0x40031400, 0x400},
    {"CRC", 0x40023000, 0x400},      {"TIM1", 0x40012C00, 0x400},     {"TIM2", 0x40000000, 0x400},
    {"TIM3", 0x40000400, 0x400},     {"TIM4", 0x40000800, 0x400},     {"TIM5", 0x40000C00, 0x400},
    {"TIM6", 0x40001000, 0x400},     {"TIM7", 0x40001400, 0x400},     {"TIM8", 0x40013400, 0x400},
    {"TIM15", 0x40014000, 0x400},    {"TIM16", 0x40014400, 0x400},    {"TIM17", 0x40014800, 0x400},
    {"SAI1", 0x40015400, 0x400},     {"SAI2", 0x40015800, 0x400},     {"SDMMC2", 0x420C8C00, 0x400},   {"OCTOSPI1", 0x420D1400, 0x400}, {"OCTOSPI2", 0x420D2400, 0x400},
    {"OCTOSPIM", 0x420C4000, 0x400}, {"UCPD1", 0x4000DC00, 0x400},    {"LPDMA1", 0x46025000, 0x400},
    {"VREFBUF", 0x46007400, 0x400},  {"OTG_HS", 0x42040000, 0x1000},  {"GTZC1_TZSC", 0x40032400, 0x400},
};

}  // namespace

void install_plain_blocks() {
    for(const PlainBlockInfo& plain : kPlainBlocks) register_block(new PlainBlock(plain));
}

}  // namespace stm32u5
