// The power source model's protocol checks fire on a sink that breaks the rules: a hand-made
// sink answers through the source's far-end interface with late, wrong or missing messages.

#include <gtest/gtest.h>

#include "platform/devices/pd_source/pd_source.h"
#include "platform/devices/pd_source/pd_wire.h"
#include "platform/sim/twin.h"

namespace {

using namespace pd_source;

#define EXPECT_THAT_VIOLATION(log, text) EXPECT_NE((log).find(text), std::string::npos) << (log)

constexpr sim::Time kUs = sim::kMicrosecond, kMs = sim::kMillisecond;

std::vector<uint8_t> sink_message(uint8_t type, uint8_t id, const std::vector<uint32_t>& objects = {}) {
    Header header;
    header.type = type;
    header.id = id;
    header.objects = uint8_t(objects.size());
    return message_bytes(header, objects);
}

// Runs `body` with a source of 5 V and 9 V attached; the source's first capabilities go out at
// 150 ms. Returns the violations it recorded, a line each.
std::string violations_with(std::function<void(Source&)> body) {
    static std::function<void(Source&)> pending;
    pending = std::move(body);
    twin::Options options;
    options.deadline = 10 * sim::kSecond;
    auto r = twin::run(
        [] {
            Script script;
            script.pdos = {fixed_pdo(5000, 3000), fixed_pdo(9000, 2000)};
            static Source* source;
            source = new Source(script);
            source->attach();
            sim::consume(150 * kMs + 1 * kUs);  // capabilities on the wire
            pending(*source);
            for(const std::string& v : source->violations()) {
                std::string line = v + "\n";
                twin::capture(line.data(), line.size());
            }
        },
        options);
    EXPECT_FALSE(r.halted());
    return r.log;
}

TEST(PdSourceChecks, LateGoodCrcIsAViolation) {
    EXPECT_THAT_VIOLATION(violations_with([](Source& source) {
        sim::Time end = sim::now() + stm32u5::ucpd_wire_time(10);
        source.message_from_sink(sink_message(kGoodCrc, 0), end + 300 * kUs, end + 800 * kUs);
    }),
                          "GoodCRC 3");
}

TEST(PdSourceChecks, GoodCrcAfterTheRetriesIsAViolation) {
    EXPECT_THAT_VIOLATION(violations_with([](Source& source) {
        sim::consume(10 * kMs);  // two retries and the source moves on
        source.message_from_sink(sink_message(kGoodCrc, 0), sim::now(), sim::now() + 500 * kUs);
    }),
                          "after its retries");
}

TEST(PdSourceChecks, MissingRequestIsAViolation) {
    EXPECT_THAT_VIOLATION(violations_with([](Source& source) {
        sim::Time end = sim::now() + stm32u5::ucpd_wire_time(10);
        source.message_from_sink(sink_message(kGoodCrc, 0), end + 50 * kUs, end + 550 * kUs);
        sim::consume(40 * kMs);
    }),
                          "no Request within tSenderResponse");
}

TEST(PdSourceChecks, SkippedMessageIdIsAViolation) {
    EXPECT_THAT_VIOLATION(violations_with([](Source& source) {
        sim::Time end = sim::now() + stm32u5::ucpd_wire_time(10);
        source.message_from_sink(sink_message(kGoodCrc, 0), end + 50 * kUs, end + 550 * kUs);
        sim::consume(2 * kMs);
        uint32_t request = (1u << 28) | (300u << 10) | 300u;
        source.message_from_sink(sink_message(kRequest, 0, {request}), sim::now(), sim::now() + 1 * kMs);
        sim::consume(500 * kUs);
        source.message_from_sink(sink_message(kRequest, 2, {request}), sim::now(), sim::now() + 1 * kMs);
        sim::consume(50 * kMs);
    }),
                          "message id 2 after 0");
}

TEST(PdSourceChecks, WellBehavedSinkHasNoViolation) {
    std::string log = violations_with([](Source& source) {
        sim::Time end = sim::now() + stm32u5::ucpd_wire_time(10);
        source.message_from_sink(sink_message(kGoodCrc, 0), end + 50 * kUs, end + 550 * kUs);
        sim::consume(2 * kMs);
        uint32_t request = (1u << 28) | (300u << 10) | 300u;
        source.message_from_sink(sink_message(kRequest, 0, {request}), sim::now(), sim::now() + 1 * kMs);
        // A retry repeats the id and is no violation.
        source.message_from_sink(sink_message(kRequest, 0, {request}), sim::now(), sim::now() + 1 * kMs);
        sim::consume(100 * kMs);
    });
    EXPECT_EQ(log, "");
}

}  // namespace
