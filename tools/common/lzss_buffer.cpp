/*
 * Runs a whole buffer through heatshrink's streaming coders and gathers the output in a vector.
 * Both directions keep the same order: sink what the coder will take, drain what it made, repeat
 * until the input is gone, then alternate finish and drain until finish stops asking for more.
 */
#include "tools/common/lzss_buffer.h"

#include "platform/heatshrink/heatshrink_decoder.h"
#include "platform/heatshrink/heatshrink_encoder.h"

#include <memory>

namespace {

template <typename Coder, typename Poll>
void drain(Coder* coder, Poll poll, std::vector<uint8_t>& out) {
    uint8_t chunk[4096];
    size_t produced;
    HeatshrinkPollResult result;
    do {
        result = poll(coder, chunk, sizeof(chunk), &produced);
        // Appended before the result is tested, because the final poll, the one that does not
        // answer More, can deliver bytes too.
        out.insert(out.end(), chunk, chunk + produced);
    } while(result == HeatshrinkPollMore);
}

} // namespace

std::vector<uint8_t> lzss_compress(std::span<const uint8_t> data, uint8_t window_sz2, uint8_t lookahead_sz2) {
    std::unique_ptr<HeatshrinkEncoder, decltype(&heatshrink_encoder_free)> encoder(
        heatshrink_encoder_alloc(window_sz2, lookahead_sz2), heatshrink_encoder_free);
    std::vector<uint8_t> out;
    while(!data.empty()) {
        size_t sunk;
        heatshrink_encoder_sink(encoder.get(), data.data(), data.size(), &sunk);
        // A sink may take only part of the input. Draining after each one makes room for the rest.
        data = data.subspan(sunk);
        drain(encoder.get(), heatshrink_encoder_poll, out);
    }
    while(heatshrink_encoder_finish(encoder.get()) == HeatshrinkFinishMore) {
        drain(encoder.get(), heatshrink_encoder_poll, out);
    }
    return out;
}

std::optional<std::vector<uint8_t>> lzss_decompress(std::span<const uint8_t> stream, uint8_t window_sz2, uint8_t lookahead_sz2) {
    std::unique_ptr<HeatshrinkDecoder, decltype(&heatshrink_decoder_free)> decoder(
        heatshrink_decoder_alloc(4096, window_sz2, lookahead_sz2), heatshrink_decoder_free);
    if(!decoder) return std::nullopt;
    std::vector<uint8_t> out;
    while(!stream.empty()) {
        size_t sunk;
        heatshrink_decoder_sink(decoder.get(), stream.data(), stream.size(), &sunk);
        stream = stream.subspan(sunk);
        drain(decoder.get(), heatshrink_decoder_poll, out);
    }
    HeatshrinkFinishResult result;
    while((result = heatshrink_decoder_finish(decoder.get())) == HeatshrinkFinishMore) {
        drain(decoder.get(), heatshrink_decoder_poll, out);
    }
    // Done means the stream ended cleanly; on another result the bytes decoded so far are dropped.
    if(result != HeatshrinkFinishDone) return std::nullopt;
    return out;
}
