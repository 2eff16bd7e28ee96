#pragma once

// A booted board for the module installer's tests: a card with the two module images on its main
// volume in the SD slot, the storage service running, the module model on USART2 and its reset
// and boot-select pins, the log captured, and the test body on a thread of its own.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/devices/sdcard/sdcard.h"
#include "platform/devices/siwx917/board_attachment.h"
#include "platform/sim/twin.h"
#include "tests/unit/storage/storage_card.h"

namespace module_updater_device {

inline const char* const kNwpPath = "/ext/nwp.rps";
inline const char* const kM4Path = "/ext/m4.rps";

// A card image with `nwp` and `m4` on the main volume, in the slot while the object lives.
class Card {
public:
    Card(const std::vector<uint8_t>& nwp, const std::vector<uint8_t>& m4);
    ~Card();

private:
    storage_card::TempDir dir_;
    std::unique_ptr<sdcard::SdCard> card_;
};

// The module on the board; valid inside the device only.
siwx917::BoardAttachment& module();

// Boots the board with `faults` scripted into the module and runs `body` on a thread.
twin::Result run(const siwx917::BootloaderFaults& faults, const std::function<void()>& body);

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

inline size_t count(const std::string& text, const std::string& part) {
    size_t found = 0;
    for(size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) found++;
    return found;
}

}  // namespace module_updater_device
