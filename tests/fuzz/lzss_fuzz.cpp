// Decodes arbitrary bytes as a stream, and checks that arbitrary bytes survive encoding and
// decoding unchanged. The first three bytes choose the window, the lookahead and the chunk size.
#include "platform/heatshrink/heatshrink_decoder.h"
#include "platform/heatshrink/heatshrink_encoder.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Pushes the input through an encoder or decoder in pieces of at most chunk bytes, emptying the
// coder after each piece. Once the input is used up, it alternates finish and drain for as long as
// finish answers More. The last finish status goes out through result.
template <typename Coder, typename Sink, typename Poll, typename Finish>
std::vector<uint8_t> run(Coder* coder, Sink sink, Poll poll, Finish finish, const uint8_t* data, size_t size,
                         size_t chunk, HeatshrinkFinishResult* result) {
    std::vector<uint8_t> out, buffer(chunk);
    auto drain = [&] {
        size_t produced;
        HeatshrinkPollResult polled;
        do {
            polled = poll(coder, buffer.data(), buffer.size(), &produced);
            // A poll may fill only part of the buffer, so just the first produced bytes count as
            // output.
            out.insert(out.end(), buffer.begin(), buffer.begin() + produced);
        } while(polled == HeatshrinkPollMore);
    };
    while(size > 0) {
        size_t sunk;
        // The coder may take less than it is offered. The input therefore advances by sunk, and
        // the drain that follows makes room before the rest is offered again.
        sink(coder, data, size < chunk ? size : chunk, &sunk);
        data += sunk;
        size -= sunk;
        drain();
    }
    while((*result = finish(coder)) == HeatshrinkFinishMore) drain();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 3) return 0;
    uint8_t window_sz2 = HEATSHRINK_WINDOW_SZ2_MIN + data[0] % (HEATSHRINK_WINDOW_SZ2_MAX - HEATSHRINK_WINDOW_SZ2_MIN + 1);
    // The remainder is below window_sz2 minus the minimum, so the lookahead ends at window_sz2 - 1
    // at most and stays smaller than the window.
    uint8_t lookahead_sz2 = HEATSHRINK_LOOKAHEAD_SZ2_MIN + data[1] % (window_sz2 - HEATSHRINK_LOOKAHEAD_SZ2_MIN);
    // Gives 1 to 64: a byte of 63 gives 64, and 64 wraps to 1. A chunk of zero would offer no
    // input, and the loop in run would not advance.
    size_t chunk = 1 + data[2] % 64;
    data += 3;
    size -= 3;

    HeatshrinkFinishResult result;
    HeatshrinkDecoder* decoder = heatshrink_decoder_alloc(chunk, window_sz2, lookahead_sz2);
    // Arbitrary bytes need not form a complete stream, so neither the output nor the result of
    // this pass is checked.
    run(decoder, heatshrink_decoder_sink, heatshrink_decoder_poll, heatshrink_decoder_finish, data, size, chunk,
        &result);

    HeatshrinkEncoder* encoder = heatshrink_encoder_alloc(window_sz2, lookahead_sz2);
    auto stream = run(encoder, heatshrink_encoder_sink, heatshrink_encoder_poll, heatshrink_encoder_finish, data, size,
                      chunk, &result);
    heatshrink_encoder_free(encoder);

    // The same decoder is used again, so the state left by the arbitrary stream has to go before
    // the encoded one is decoded.
    heatshrink_decoder_reset(decoder);
    auto decoded = run(decoder, heatshrink_decoder_sink, heatshrink_decoder_poll, heatshrink_decoder_finish,
                       stream.data(), stream.size(), chunk, &result);
    heatshrink_decoder_free(decoder);
    // The sizes are compared first, so memcmp stays inside decoded. Empty input skips it, as an
    // empty vector may hand out a null pointer.
    if(result != HeatshrinkFinishDone || decoded.size() != size || (size > 0 && std::memcmp(decoded.data(), data, size) != 0)) {
        abort();
    }
    return 0;
}
