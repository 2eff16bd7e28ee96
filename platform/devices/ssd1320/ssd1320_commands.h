#pragma once

// The SSD1320 command set the panel model executes: opcodes and how many parameter bytes follow.

#include <cstdint>

namespace ssd1320 {

enum Opcode : uint8_t {
    kSetColumnAddress = 0x21,
    kSetRowAddress = 0x22,
    kAddressingMode = 0x20,
    kContrast = 0x81,
    kSegmentRemapOff = 0xA0,
    kSegmentRemapOn = 0xA1,
    kStartLine = 0xA2,
    kFollowRam = 0xA4,
    kEntireOn = 0xA5,
    kNormal = 0xA6,
    kInverse = 0xA7,
    kMultiplex = 0xA8,
    kIrefSelect = 0xAD,
    kDisplayOff = 0xAE,
    kDisplayOn = 0xAF,
    kPrechargeVoltage = 0xBC,
    kGreyTable = 0xBE,
    kLinearGrey = 0xBF,
    kComNormal = 0xC0,
    kComRemapped = 0xC8,
    kDisplayOffset = 0xD3,
    kClockDivide = 0xD5,
    kSelectD8 = 0xD8,
    kPrechargePeriod = 0xD9,
    kComPins = 0xDA,
    kVcomh = 0xDB,
    kNop = 0xE3,
};

// Parameter bytes after the opcode; -1 for an opcode the panel does not know.
int parameter_count(uint8_t opcode);

}  // namespace ssd1320
