// The wireless module's boot loader dialogue on arbitrary serial text: the input arrives in
// chunks, each one appended to the received text (NULs dropped as the port does) and followed by
// one dialogue step, as a reception does on the device. Any text must leave the dialogue in one of
// its states, waiting, sending, finished or stopped.

#include <cstdint>
#include <cstdlib>

#include "applications/system/updater/worker/sl_updater_i.h"
#include "targets/main_board/mavo_hal/mavo_hal_serial.h"
#include "tests/unit/update_lib/memory_storage.h"

namespace {

bool stopped;
uint32_t baud_rate;
size_t file_left;

size_t read_file(void*, uint8_t* buffer, size_t length) {
    size_t n = length < file_left ? length : file_left;
    for(size_t i = 0; i < n; i++) buffer[i] = uint8_t(i * 31 + file_left);
    file_left -= n;
    return n;
}

size_t send(void*, const uint8_t*, size_t length) {
    return length;
}

}  // namespace

// What sl_updater.cpp gives the dialogue on the device: here the line and the port go nowhere.
void sl_updater_send_byte(SlUpdater*, uint8_t) {}
void sl_updater_stop(SlUpdater*) {
    stopped = true;
}
void sl_updater_report(SlUpdater*, SlUpdaterProgressPhase, uint8_t) {}
void mavo_hal_serial_set_baud_rate(MavoHalSerialHandle*, uint32_t baud) {
    baud_rate = baud;
}
uint32_t mavo_hal_serial_get_baud_rate(MavoHalSerialHandle*) {
    return baud_rate;
}
bool mavo_hal_serial_set_auto_baud_rate(MavoHalSerialHandle*, MavoHalSerialAutoBaudMode, uint32_t) {
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 1) return 0;
    memory_storage::reset();  // drops the log lines of earlier inputs
    stopped = false;
    file_left = 5000;  // as in the Kermit target, so its corpus of answers fits here too
    kermit_io_t io = {read_file, send};
    SlUpdater instance = {};
    instance.rx_string = mavo_string_alloc();
    instance.is_stack_image = data[0] & 1;
    instance.baud_throttle = uint8_t((data[0] >> 1) % SL_UPDATER_BAUD_RATE_COUNT);
    instance.bootloader_state = Si917BootloaderStateInit;
    instance.kermit = kermit_alloc(&io, &instance);
    // Each chunk: a length byte, then that many bytes of serial text.
    size_t at = 1;
    while(at < size && !stopped) {
        size_t length = data[at++];
        for(size_t end = at + length; at < end && at < size; at++) {
            if(data[at] != 0) mavo_string_push_back(instance.rx_string, char(data[at]));
        }
        sl_updater_dialogue_step(&instance);
        if(instance.bootloader_state > Si917BootloaderStateInstallFail) abort();
        if(instance.bootloader_state >= Si917BootloaderStateInstallSuccess && !stopped) abort();
    }
    kermit_free(instance.kermit);
    mavo_string_free(instance.rx_string);
    return 0;
}
