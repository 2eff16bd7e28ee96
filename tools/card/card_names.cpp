/*
 * Converts file names between UTF-8 on the host and code page 437 on the card, one code point at a
 * time. Towards the card, each code point is decoded strictly and looked up in the FAT module's
 * table, and the first failure ends the conversion with a message. Towards the host, each byte is
 * looked up and encoded again.
 */
#include "tools/card/card_names.h"

#include <cstdint>
#include <cstdio>

#include "platform/fat/fat_internal.h"

namespace card_names {

namespace {

// The next code point of `text` from `at`; false if the bytes there are not UTF-8.
bool decode(const std::string& text, size_t& at, uint32_t* code) {
    const auto byte = [&](size_t i) { return uint8_t(text[i]); };
    uint8_t lead = byte(at);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if(length == 0 || at + length > text.size()) return false;
    // The mask strips the length marker from the lead byte: for 0xC3, length 2, 0x7F >> 2 = 0x1F
    // leaves 3.
    uint32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for(size_t i = 1; i < length; i++) {
        if((byte(at + i) & 0xC0) != 0x80) return false;
        value = value << 6 | (byte(at + i) & 0x3F);
    }
    // Smallest value allowed per length, so 0xC0 0x80 (value 0 in two bytes) is refused, as are
    // surrogates.
    static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if(value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    at += length;
    *code = value;
    return true;
}

void encode(uint32_t code, std::string& out) {
    if(code < 0x80) {
        out += char(code);
    } else if(code < 0x800) {
        out += char(0xC0 | code >> 6);
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xE0 | code >> 12);
        out += char(0x80 | (code >> 6 & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

}  // namespace

bool to_card(const std::string& utf8, std::string* cp437, std::string* problem) {
    cp437->clear();
    for(size_t at = 0; at < utf8.size();) {
        uint32_t code = 0;
        if(!decode(utf8, at, &code)) {
            *problem = "\"" + utf8 + "\" is not UTF-8";
            return false;
        }
        // Code points above 0xFFFF do not fit one WCHAR; a plain cast would cut them to a
        // different character.
        BYTE oem = code <= 0xFFFF ? ffi::uni2oem(WCHAR(code)) : 0;
        if(oem == 0) {
            char text[64];
            snprintf(text, sizeof(text), "U+%04X", unsigned(code));
            *problem = "\"" + utf8 + "\" holds " + text + ", which names on the card cannot carry here";
            return false;
        }
        *cp437 += char(oem);
    }
    return true;
}

std::string to_host(const std::string& cp437) {
    std::string utf8;
    for(char c : cp437) encode(ffi::oem2uni(BYTE(c)), utf8);
    return utf8;
}

}  // namespace card_names
