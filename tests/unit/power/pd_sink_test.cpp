// The USB Power Delivery sink against the power source model, through the UCPD model and the
// DMA, with the power service and the charger: contracts, keep-alives, fallbacks and the
// source's protocol checks.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "platform/devices/pd_source/pd_wire.h"
#include "lib/mavo/core/kernel.h"
#include "tests/unit/power/power_device.h"

namespace {

using power_device::contains;
using pd_source::fixed_pdo;
using pd_source::pps_apdo;

constexpr sim::Time kSecond = sim::kSecond;

// Builds a setup with the scripted source on the port and a 3700 mV battery. The deadline is
// simulated time and must outlast the delays in the body, since power_device::run() fails a test
// that is stopped by it.
power_device::Setup with_source(const pd_source::Script& script, sim::Time deadline = 60 * kSecond) {
    power_device::Setup setup;
    setup.deadline = deadline;
    setup.with_source = true;
    setup.source = script;
    setup.charger = [](bq25798::Charger& c) { c.set_battery_voltage(3700); };
    return setup;
}

// An unknown name fails the expectation but does not end the test, so the caller goes on with the
// script as it was left. The name is streamed out to make such a failure easy to place.
pd_source::Script named(const char* name) {
    pd_source::Script script;
    EXPECT_TRUE(pd_source::script_named(name, &script)) << name;
    return script;
}

// What a scenario leaves behind, taken in the device's process when the run stops.
struct Outcome {
    std::vector<pd_source::Contract> contracts;
    // A line for each rule the sink broke. keep_outcome() expects this to be empty.
    std::vector<std::string> violations;
    uint32_t input_limit_ma = 0;
    unsigned keep_alives = 0;
    std::string trace;
};

Outcome* outcome;

// Called at the start of a body, inside the device's process, because the source and charger
// models are created there. The stop hook then looks at the whole run, including what happens
// after the body's last expectation. The kept object is static, so the hook can reach it without a
// capture after this function has returned.
void keep_outcome() {
    static Outcome kept;
    outcome = &kept;
    twin::at_stop([](sim::Stop) {
        kept.contracts = power_device::source().contracts();
        kept.violations = power_device::source().violations();
        kept.input_limit_ma = power_device::charger().input_current_limit_ma();
        kept.keep_alives = power_device::source().keep_alives();
        kept.trace = power_device::source().trace_text();
        // PD_TRACE=1 prints the negotiation, for a person reading along.
        if(getenv("PD_TRACE")) fprintf(stderr, "%s", kept.trace.c_str());
        // Any protocol violation fails the test, and the trace printed with it shows the messages
        // that led there.
        EXPECT_TRUE(kept.violations.empty()) << kept.trace;
        EXPECT_FALSE(power_device::charger().input_limit_broken());
    });
}

TEST(PdSink, TypicalChargerEndsIn9VAndTheInputLimitFollows) {
    // The 9 V fixed object offers 2 A and the programmable one covers 9 V at 3 A, yet the sink
    // must settle on the fixed one: capability 2 of 3.
    auto r = power_device::run(with_source(named("9 V fixed + PPS 3.3-11 V")), [](Power* power) {
        keep_outcome();
        mavo_delay_ms(5000);
        PowerPdInfo pd;
        power_get_pd_info(power, &pd);
        EXPECT_EQ(pd.voltage_set, 9000u);
        EXPECT_EQ(pd.current_max, 2000u);
        EXPECT_EQ(pd.cap_id, 2);
        EXPECT_EQ(pd.cap_number, 3);
        EXPECT_EQ(pd.cc_line, 1);
        EXPECT_EQ(power_device::charger().input_current_limit_ma(), 2000u);
        const auto& contracts = power_device::source().contracts();
        // A fatal assertion leaves the lambda, so contracts[1] is not read when there is a single
        // contract. The device still stops in order, because run_body() carries on after the body
        // returns.
        ASSERT_EQ(contracts.size(), 2u);
        // The sink first takes 5 V and then asks for 9 V, so a good negotiation leaves two
        // contracts in this order.
        EXPECT_EQ(contracts[0].millivolts, 5000u);
        EXPECT_EQ(contracts[0].milliamps, 3000u);
        EXPECT_EQ(contracts[1].millivolts, 9000u);
        EXPECT_EQ(contracts[1].milliamps, 2000u);
    });
    // The remaining checks need just the captured log, so they can run after the device has
    // stopped.
    EXPECT_FALSE(r.halted()) << r.crash_message;
    EXPECT_TRUE(contains(r.log, "USB PD Mode: 9.000V 2.000A")) << r.log;
    EXPECT_TRUE(contains(r.log, "[1] fixed 5.000V 3.000A"));
    EXPECT_TRUE(contains(r.log, "[3] PPS 3.300-11.000V 3.000A"));
}

TEST(PdSink, RequestPolicyOnCc2) {
    pd_source::Script script;
    script.cc_line = 2;
    // The 5 A in the first object exceeds what the sink will ask for. It has to show up as 3 A
    // both in the reported capability and in the first contract.
    script.pdos = {fixed_pdo(5000, 5000), fixed_pdo(9000, 2000), pps_apdo(3300, 11000, 3000)};
    auto r = power_device::run(with_source(script), [](Power* power) {
        keep_outcome();
        mavo_delay_ms(5000);
        PowerPdInfo pd;
        power_get_pd_info(power, &pd);
        EXPECT_EQ(pd.cc_line, 2);
        EXPECT_EQ(pd.cap[0].current_max, 3000u) << "a 5 A field is taken as 3 A";
        EXPECT_EQ(power_device::source().contracts().front().milliamps, 3000u);
        // 7 V only the programmable object covers: voltage field 350, current field 60.
        power_set_pd_mode(power, 7000);
        mavo_delay_ms(1000);
        // The mode change starts a new negotiation, and the newest contract is the last in the
        // list. Reading it before the delay would give the 9 V one.
        const pd_source::Contract& last = power_device::source().contracts().back();
        EXPECT_TRUE(last.programmable);
        EXPECT_EQ(last.millivolts, 7000u);
        EXPECT_EQ(last.milliamps, 3000u);
        power_get_pd_info(power, &pd);
        EXPECT_EQ(pd.cap_id, 3);
        EXPECT_EQ(pd.voltage_set, 7000u);
        // The raw request can be checked by hand: position 3 is 3 << 28, the voltage is 7000 / 20
        // = 350, or 0x2BC00 once shifted by 9, and the current is 3000 / 50 = 60, or 0x3C. The two
        // fields add up to the low digits 2BC3C.
        EXPECT_TRUE(contains(power_device::source().trace_text(), "pos 3 raw 0x3302BC3C"))
            << power_device::source().trace_text();
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
    EXPECT_TRUE(contains(r.log, "Request PPS cap 3")) << r.log;
}

TEST(PdSink, ProgrammableSourceGetsAProgrammableRequestAndKeepAlives) {
    // The body sleeps for 50 s, so the deadline is raised to 120 s to leave room for boot and
    // negotiation.
    auto r = power_device::run(with_source(named("PPS only 3.3-11 V"), 120 * kSecond), [](Power* power) {
        keep_outcome();
        mavo_delay_ms(50000);
        PowerPdInfo pd;
        power_get_pd_info(power, &pd);
        EXPECT_EQ(pd.voltage_set, 9000u);
        EXPECT_EQ(pd.cap_id, 2);
        const auto& contracts = power_device::source().contracts();
        ASSERT_GE(contracts.size(), 2u);
        EXPECT_TRUE(contracts.back().programmable);
        EXPECT_EQ(contracts.back().millivolts, 9000u);
        EXPECT_EQ(contracts.back().milliamps, 3000u);
        // Up to five periods of 10 s fit into the 50 s wait, but the first starts after the
        // contract is made, so four is the count that can be relied on.
        EXPECT_GE(power_device::source().keep_alives(), 4u) << "one every 10 s";
        // In USB PD a source ends a programmable contract with a hard reset when the sink stays
        // silent too long. Zero resets over 50 s show that the repeated requests arrive in time.
        EXPECT_EQ(power_device::source().hard_resets_sent(), 0u);
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
    EXPECT_TRUE(contains(r.log, "Request PPS cap 2"));
    // Keep-alives are not reported again.
    size_t reports = 0;
    // Moving on by one character after a match keeps find() from returning the same place again.
    // With four or more keep-alives in the run, a report for each would push the count well above
    // one.
    for(size_t at = 0; (at = r.log.find("USB PD Mode: 9.000V", at)) != std::string::npos; at++) reports++;
    EXPECT_EQ(reports, 1u);
}

TEST(PdSink, ThreeHardResetsFallBackToThePassiveCurrent) {
    // The body does not call keep_outcome(), so violations recorded by the source do not fail this
    // test.
    auto r = power_device::run(with_source(named("hard reset storm"), 120 * kSecond), [](Power* power) {
        mavo_delay_ms(20000);
        PowerPdInfo pd;
        power_get_pd_info(power, &pd);
        // The fallback also drops the capability list. What remains is 5 V at the passive current,
        // and the charger's input limit must agree with it.
        EXPECT_EQ(pd.cap_number, 0);
        EXPECT_EQ(pd.voltage_set, 5000u);
        EXPECT_EQ(pd.current_max, 3000u);
        EXPECT_EQ(pd.passive_mode_current, 3000u);
        EXPECT_EQ(power_device::charger().input_current_limit_ma(), 3000u);
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
    EXPECT_TRUE(contains(r.log, "HRST"));
    EXPECT_TRUE(contains(r.log, "Fallback to passive mode")) << r.log;
}

TEST(PdSink, SinkCapabilitiesAndUnsupportedMessages) {
    struct Case {
        // The revision decides how the sink refuses a message: Not_Supported exists from PD 3.0
        // on, so a source with revision 1 gets a Reject instead.
        uint8_t revision;
        bool ask_sink_caps;
        const char* log;
    } cases[] = {
        {1, true, ""},
        {1, false, "Unsupported control msg 5"},
        {2, false, "Unsupported data msg 15"},
    };
    for(const Case& c : cases) {
        pd_source::Script script = named("9 V fixed + PPS 3.3-11 V");
        script.revision = c.revision;
        script.ask_sink_caps = c.ask_sink_caps;
        // The two provocations exclude each other, so each run shows the sink's answer to one kind
        // of message.
        script.send_unsupported = !c.ask_sink_caps;
        auto r = power_device::run(with_source(script), [&c](Power*) {
            keep_outcome();
            mavo_delay_ms(6000);
            std::string trace = power_device::source().trace_text();
            if(c.ask_sink_caps) {
                EXPECT_TRUE(contains(trace, "SNK Sink_Capabilities id=")) << trace;
                // The sink offers its own two fixed objects, 5 V and 9 V at 3 A, whatever the
                // source in this script can deliver.
                EXPECT_TRUE(contains(trace, "[fixed 5.00V 3.00A, fixed 9.00V 3.00A]")) << trace;
            } else {
                EXPECT_TRUE(contains(trace, c.revision == 1 ? "SNK Reject" : "SNK Not_Supported")) << trace;
            }
        });
        EXPECT_FALSE(r.halted()) << r.crash_message;
        EXPECT_TRUE(contains(r.log, c.log)) << r.log;
    }
}

// Sources that misbehave: each ends in a contract or the passive current, with a log line.
TEST(PdSink, BadSourcesEndInAFallback) {
    struct Case {
        const char* what;
        // Edits a fresh copy of the typical charger's script, so a case states just its own fault
        // and no fault carries over to the next.
        std::function<void(pd_source::Script&)> script;
        // The limit tells where the sink ended: 2000 means it still reached the 9 V contract, 3000
        // that it stayed at 5 V with 3 A, and 500 that the advert gave it no more than the default
        // current.
        uint32_t input_limit_ma;
        const char* log;
    } cases[] = {
        // Without objects the message reads as a GoodCRC: nobody acknowledges it and the source
        // gives up after nCapsCount tries; the passive current stays.
        {"capabilities with 0 objects", [](pd_source::Script& s) { s.header_objects = 0; }, 3000,
         "USB PD Mode: 5.000V 3.000A"},
        {"capabilities with 8 objects",
         [](pd_source::Script& s) {
             // The object count in a PD header is three bits wide, so eight objects read as 0. The
             // script therefore holds eight objects under a header that announces none, and the
             // outcome matches the case above.
             s.pdos.assign(8, fixed_pdo(5000, 3000));
             s.header_objects = 0;
         },
         3000, "USB PD Mode: 5.000V 3.000A"},
        {"an object of an unknown type",
         [](pd_source::Script& s) {
             // The odd object sits between two fixed ones. Reaching 9 V at 2 A shows that the sink
             // reads on past it instead of dropping the whole message.
             s.pdos = {fixed_pdo(5000, 3000), pd_source::battery_pdo(5000, 12000, 15000), fixed_pdo(9000, 2000)};
         },
         2000, "USB PD Mode: 9.000V 2.000A"},
        {"a CRC-broken message", [](pd_source::Script& s) { s.break_first_caps_crc = true; }, 2000, "Rx error"},
        {"a truncated message", [](pd_source::Script& s) { s.truncate_first_caps = true; }, 2000, "Rx error"},
        {"a Reject", [](pd_source::Script& s) { s.answer = pd_source::RequestAnswer::Reject; }, 3000,
         "Unsupported control msg 4"},
        {"a Wait", [](pd_source::Script& s) { s.answer = pd_source::RequestAnswer::Wait; }, 3000,
         "Unsupported control msg 12"},
        {"no PS_RDY", [](pd_source::Script& s) { s.ps_rdy = false; }, 3000, "USB PD Mode: 5.000V 3.000A"},
        {"a source that never speaks", [](pd_source::Script& s) { s.speaks_pd = false; }, 3000,
         "PD Capabilities: 0 (default 3.000A)"},
        {"an advert on both lines", [](pd_source::Script& s) { s.cc_line = 3; }, 500,
         "PD Capabilities: 0 (default 0.500A)"},
    };
    for(const Case& c : cases) {
        pd_source::Script script = named("9 V fixed + PPS 3.3-11 V");
        c.script(script);
        auto r = power_device::run(with_source(script, 120 * kSecond), [&c](Power*) {
            // Thirty seconds let the retries and timeouts of the slower cases run out, so the
            // limit is read after the sink has settled.
            mavo_delay_ms(30000);
            if(getenv("PD_TRACE")) fprintf(stderr, "%s", power_device::source().trace_text().c_str());
            EXPECT_EQ(power_device::charger().input_current_limit_ma(), c.input_limit_ma)
                << c.what << "\n" << power_device::source().trace_text();
            EXPECT_FALSE(power_device::charger().input_limit_broken());
        });
        // The case's name goes into each message, because all cases share these lines and a
        // failure would not tell which source caused it.
        EXPECT_FALSE(r.halted()) << c.what << ": " << r.crash_message;
        EXPECT_TRUE(contains(r.log, c.log)) << c.what << "\n" << r.log;
    }
}

}  // namespace
