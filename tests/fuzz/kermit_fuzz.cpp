// The Kermit sender's receiving side: after its Send-Init, arbitrary bytes arrive as the peer's
// answers (the byte-level receiver, kermit_process_packet and the peer's parameters in its
// acknowledgement). Any answer must give a defined result: the transfer goes on, ends or fails.

#include <cstdint>
#include <cstring>

#include "applications/system/updater/worker/kermit.h"
#include "tests/unit/update_lib/memory_storage.h"

namespace {

struct Peer {
    size_t file_left = 5000;
    size_t sent = 0;
};

size_t read_file(void* context, uint8_t* buffer, size_t length) {
    Peer* peer = static_cast<Peer*>(context);
    size_t n = length < peer->file_left ? length : peer->file_left;
    for(size_t i = 0; i < n; i++) buffer[i] = uint8_t(i * 31 + peer->file_left);
    peer->file_left -= n;
    return n;
}

size_t send(void* context, const uint8_t*, size_t length) {
    static_cast<Peer*>(context)->sent += length;
    return length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    memory_storage::reset();  // drops the log lines of earlier inputs
    Peer peer;
    kermit_io_t io = {read_file, send};
    kermit_t* kermit = kermit_alloc(&io, &peer);
    if(kermit_start(kermit, 5)) {
        // Some answers are fed whole, others byte by byte: the first byte chooses.
        if(size > 1 && (data[0] & 1)) {
            kermit_feed_serial_data(kermit, data + 1, size - 1);
        } else {
            for(size_t i = 1; i < size; i++) {
                if(!kermit_feed_byte(kermit, data[i])) break;
            }
        }
        kermit_is_active(kermit);
    }
    kermit_free(kermit);
    return 0;
}
