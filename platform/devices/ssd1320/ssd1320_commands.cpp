/*
 * Tells a command decoder how many parameter bytes to collect after an opcode, by searching a
 * fixed table. The panel's byte handler asks once per opcode and treats a negative answer as
 * unknown.
 */
#include "platform/devices/ssd1320/ssd1320_commands.h"

namespace ssd1320 {

namespace {

struct CommandShape {
    uint8_t opcode;
    int8_t parameters;
};

// Each opcode appears once, since the search stops at the first match. The largest count, 15,
// bounds the command buffer the panel needs.
constexpr CommandShape kCommands[] = {
    {kSetColumnAddress, 2}, {kSetRowAddress, 2},  {kAddressingMode, 1},   {kContrast, 1},      {kSegmentRemapOff, 0},
    {kSegmentRemapOn, 0},   {kStartLine, 1},      {kFollowRam, 0},        {kEntireOn, 0},      {kNormal, 0},
    {kInverse, 0},          {kMultiplex, 1},      {kIrefSelect, 1},       {kDisplayOff, 0},    {kDisplayOn, 0},
    {kPrechargeVoltage, 1}, {kGreyTable, 15},     {kLinearGrey, 0},       {kComNormal, 0},     {kComRemapped, 0},
    {kDisplayOffset, 1},    {kClockDivide, 1},    {kSelectD8, 3},         {kPrechargePeriod, 1}, {kComPins, 1},
    {kVcomh, 1},            {kNop, 0},
};

}  // namespace

int parameter_count(uint8_t opcode) {
    for(const CommandShape& shape : kCommands) {
        if(shape.opcode == opcode) return shape.parameters;
    }
    return -1;
}

}  // namespace ssd1320
