// Log lines, level filtering, handlers and the raw number writers.

#include <gtest/gtest.h>

#include "tests/unit/core/runtime_device.h"

using runtime_device::contains;
using runtime_device::on_thread;

namespace {

TEST(Log, LineCarriesTickColouredLevelLetterTagAndMessage) {
    struct Case {
        MavoLogLevel level;
        const char* header;
    };
    // None and Default have no letter of their own and print a blank with the plain colour reset.
    static const Case cases[] = {
        {MavoLogLevelError, "\033[0;31m[E]"}, {MavoLogLevelWarn, "\033[0;33m[W]"},
        {MavoLogLevelInfo, "\033[0;32m[I]"},  {MavoLogLevelDebug, "\033[0;34m[D]"},
        {MavoLogLevelTrace, "\033[0;35m[T]"}, {MavoLogLevelNone, "\033[0m[ ]"},
        {MavoLogLevelDefault, "\033[0m[ ]"},
    };
    auto r = on_thread([] {
        // Trace lets the debug and trace lines through, which the default level would filter out.
        mavo_log_set_level(MavoLogLevelTrace);
        // Gives the lines a recognisable tick. Nothing waits between them, so they all carry 1234.
        mavo_delay_tick(1234);
        for(const Case& c : cases) mavo_log_print_format(c.level, "Korvane", "n=%d", 7);
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle);
    std::string expected;
    // The tick stands before the colour code, and the colour is reset after the tag, so the
    // message itself is uncoloured.
    for(const Case& c : cases) expected += std::string("1234 ") + c.header + "[Korvane] \033[0mn=7\r\n";
    EXPECT_EQ(r.log, expected);
}

TEST(Log, LinesAboveTheLevelAreFiltered) {
    auto r = on_thread([] {
        MAVO_LOG_D("Tag", "debug at info");
        // Default is resolved when it is set: the level reads back as Info.
        mavo_log_set_level(MavoLogLevelDefault);
        EXPECT_EQ(mavo_log_get_level(), MavoLogLevelInfo);
        MAVO_LOG_I("Tag", "info at default");
        mavo_log_set_level(MavoLogLevelNone);
        MAVO_LOG_E("Tag", "error at none");
        // A message at None still passes at level None, because filtering drops only what lies
        // above the current level.
        mavo_log_print_format(MavoLogLevelNone, "Tag", "none at none");
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle);
    EXPECT_FALSE(contains(r.log, "debug at info"));
    EXPECT_TRUE(contains(r.log, "info at default\r\n"));
    EXPECT_FALSE(contains(r.log, "error at none"));
    EXPECT_TRUE(contains(r.log, "none at none\r\n"));
}

TEST(Log, LevelAboveTraceFailsACheck) {
    // 7 lies beyond the named levels, and the cast lets it reach the function's own range check.
    auto r = on_thread([] { mavo_log_set_level(MavoLogLevel(7)); });
    EXPECT_TRUE(r.halted());
    EXPECT_EQ(r.crash_message, "mavo_check failed");
}

TEST(Log, HandlersAreUniqueAndTheNewestIsServedFirst) {
    // Sets up the run by hand and installs no capture handler, so the first puts finds no listener
    // and the recorders below are the only ones.
    auto r = twin::run([] {
        mavo_init();
        static std::function<void()> body = [] {
            static std::string order;
            auto record = [](const uint8_t*, size_t, void* context) { order += *static_cast<const char*>(context); };
            static const char a = 'a', b = 'b';
            mavo_log_puts("nobody listens");
            EXPECT_TRUE(mavo_log_add_handler(MavoLogHandler{record, (void*)&a}));
            EXPECT_TRUE(mavo_log_add_handler(MavoLogHandler{record, (void*)&b}));
            // A handler is identified by callback and context together: b was accepted with the
            // same callback, while a second a is refused.
            EXPECT_FALSE(mavo_log_add_handler(MavoLogHandler{record, (void*)&a}));
            mavo_log_puts("x");
            // One puts reaches b, added last, before a.
            EXPECT_EQ(order, "ba");
            EXPECT_TRUE(mavo_log_remove_handler(MavoLogHandler{record, (void*)&a}));
            EXPECT_FALSE(mavo_log_remove_handler(MavoLogHandler{record, (void*)&a}));
            mavo_log_puts("y");
            // With a removed, the second puts appends just one more b to "ba".
            EXPECT_EQ(order, "bab");
        };
        runtime_device::start_thread("Test", &body);
        mavo_run();
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle);
}

// Hex comes out in lower case without prefix or leading zeros, so 0x2A0 gives 2a0, while zero
// still prints one digit. The bars keep neighbouring numbers apart.
TEST(Log, NumberWritersUseMinimalDigits) {
    auto r = on_thread([] {
        mavo_log_puthex32(0x2A0);
        mavo_log_puts("|");
        mavo_log_puthex32(0);
        mavo_log_puts("|");
        mavo_log_puthex32(0xFFFFFFFF);
        mavo_log_puts("|");
        mavo_log_putu32(0);
        mavo_log_puts("|");
        // The largest 32-bit value, which would print as -1 if it were treated as signed.
        mavo_log_putu32(4294967295u);
    });
    EXPECT_EQ(r.log, "2a0|0|ffffffff|0|4294967295");
}

TEST(Log, InterruptsWriteRawTextButNoFormattedLines) {
    auto r = on_thread([] {
        runtime_device::in_isr([] {
            // Error passes the default level, so it is the interrupt context that drops this line
            // and not the level filter.
            MAVO_LOG_E("Isr", "formatted");
            mavo_log_puts("raw");
        });
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle);
    EXPECT_EQ(r.log, "raw");
}

}  // namespace
