// Paths, integer parsing, hexadecimal, dates and the low-pass filter.

#include <gtest/gtest.h>

#include <string>

#include "lib/datetime/datetime.h"
#include "lib/toolbox/dsp.h"
#include "lib/toolbox/hex.h"
#include "lib/toolbox/path.h"
#include "lib/toolbox/strint.h"
#include "tests/unit/core/runtime_device.h"

using runtime_device::on_thread;

namespace {

TEST(Path, JoinAndDirname) {
    auto r = on_thread([] {
        struct {
            const char* path;
            const char* suffix;
            const char* joined;
        } joins[] = {
            {"/ext", "/fonts/", "/ext/fonts"},
            {"/ext/", "a", "/ext/a"},
            {"/ext/pkg", "  sub/dir/file.bin/ ", "/ext/pkg/sub/dir/file.bin"},
            {" /ext// \n", "x", "/ext/x"},
            {"/ext", "", "/ext/"},
            {"/ext", "//", "/ext/"},
        };
        // One string serves all cases of both tables, so each call must replace what the previous
        // one left in it.
        MavoString* out = mavo_string_alloc();
        for(const auto& c : joins) {
            // Exactly one slash joins the two sides, and outer blanks and slashes are dropped. A
            // suffix with nothing left still leaves the slash: "/ext" and "//" give "/ext/".
            path_concat(c.path, c.suffix, out);
            EXPECT_STREQ(mavo_string_get_cstr(out), c.joined) << c.path << " + " << c.suffix;
        }

        struct {
            const char* path;
            const char* dirname;
        } dirnames[] = {
            {"/ext/update/pkg/update.json", "/ext/update/pkg"},
            {"/ext/", ""},
            {"update.json", "update.json"},
            {"/ext/pkg/update.json\r\n", "/ext/pkg"},
            {"", ""},
        };
        for(const auto& c : dirnames) {
            // A path without a slash comes back whole, so "update.json" is its own dirname, while
            // "/ext/" gives an empty string. Trailing line breaks do not count as part of the
            // path.
            path_extract_dirname(c.path, out);
            EXPECT_STREQ(mavo_string_get_cstr(out), c.dirname) << c.path;
        }
        mavo_string_free(out);
    });
    // Checked outside the lambda, so a run that stopped for another reason fails with its crash
    // message even if no expectation inside did.
    EXPECT_EQ(r.stop, sim::Stop::Idle) << r.crash_message;
}

// A backslash separates components just as a slash does, and blanks around a name do not hide it.
// Components made only of dots and spaces are refused, except a plain "."; dots within a longer
// name, as in "a.." or "..b", are ordinary.
TEST(Path, ContainmentRefusesEveryWayUp) {
    auto r = on_thread([] {
        struct {
            const char* name;
            bool contained;
        } cases[] = {
            {"fonts/a.bin", true},   {"./a", true},         {"a/..b/c", true},     {"a..", true},
            {"..", false},           {"../x", false},       {"a/../../x", false},  {"/etc/passwd", false},
            {"  ../x", false},       {"a\\..\\..\\x", false}, {"\\x", false},       {"a/.. /x", false},
            {"a/.../x", false},      {"a/. ./x", false},
        };
        for(const auto& c : cases) EXPECT_EQ(path_is_contained(c.name), c.contained) << c.name;
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle) << r.crash_message;
}

// Base 0 takes the base from the prefix: "017" is octal and gives 15, while base 10 gives 17. A
// bare "0x" counts as no number at all, not as a zero followed by an x.
TEST(Strint, ParsesWithBasesSignsAndLimits) {
    struct {
        const char* text;
        uint8_t base;
        StrintParseError error;
        uint32_t value;
        // Counted from the start of the text, leading blanks included: "  42abc" stops at 4. Like
        // value, it is compared only when parsing succeeds.
        size_t end_offset;
    } cases[] = {
        {"  42abc", 10, StrintParseNoError, 42, 4},
        {"-1", 10, StrintParseSignError, 0, 0},
        {"+-1", 10, StrintParseSignError, 0, 0},
        {"+7", 10, StrintParseNoError, 7, 2},
        {"4294967295", 10, StrintParseNoError, 4294967295u, 10},
        {"4294967296", 10, StrintParseOverflowError, 0, 0},
        {"0x1F", 0, StrintParseNoError, 31, 4},
        {"0X1f", 16, StrintParseNoError, 31, 4},
        {"0b101", 0, StrintParseNoError, 5, 5},
        {"017", 0, StrintParseNoError, 15, 3},
        {"017", 10, StrintParseNoError, 17, 3},
        {"0", 0, StrintParseNoError, 0, 1},
        {"0:", 10, StrintParseNoError, 0, 1},
        {"0x", 0, StrintParseAbsentError, 0, 0},
        {"", 10, StrintParseAbsentError, 0, 0},
        {"\t\n abc", 10, StrintParseAbsentError, 0, 0},
        {"zz", 36, StrintParseNoError, 35 * 36 + 35, 2},
        {"0xFFFFFFFFF", 0, StrintParseOverflowError, 0, 0},
    };
    for(const auto& c : cases) {
        // A value no case expects, so that the check in the error branch shows a failed parse
        // leaves the output untouched.
        uint32_t value = 12345;
        char* end = nullptr;
        EXPECT_EQ(strint_to_uint32(c.text, &end, &value, c.base), c.error) << c.text;
        if(c.error == StrintParseNoError) {
            EXPECT_EQ(value, c.value) << c.text;
            EXPECT_EQ(end, c.text + c.end_offset) << c.text;
        } else {
            EXPECT_EQ(value, 12345u) << c.text;
        }
    }
}

TEST(Hex, PairsToBytes) {
    uint8_t nibble;
    EXPECT_TRUE(hex_char_to_hex_nibble('f', &nibble));
    EXPECT_EQ(nibble, 15);
    EXPECT_FALSE(hex_char_to_hex_nibble('g', &nibble));

    uint8_t bytes[4] = {};
    EXPECT_TRUE(hex_chars_to_uint8("0aFf1", bytes));  // the odd trailing character is ignored
    EXPECT_EQ(bytes[0], 0x0A);
    EXPECT_EQ(bytes[1], 0xFF);
    EXPECT_EQ(bytes[2], 0x00);

    uint8_t partial[3] = {};
    // Pairs are converted from left to right, so "12" is already stored when "zz" fails. Callers
    // must not take the buffer as unchanged after a failure.
    EXPECT_FALSE(hex_chars_to_uint8("12zz34", partial));
    EXPECT_EQ(partial[0], 0x12);
    EXPECT_EQ(partial[1], 0x00);
    EXPECT_FALSE(hex_chars_to_uint8("", partial));
}

// The fields run hour, minute, second, day, month, year, weekday. Most cases leave the weekday at
// 0 whatever the real day was, so the timestamp must not depend on it. The first of March 2000
// comes out right only if that year has a 29 February.
TEST(DateTime, TimestampsAndCalendar) {
    struct {
        DateTime date;
        uint32_t timestamp;
    } cases[] = {
        {{0, 0, 0, 1, 1, 1970, 0}, 0},
        {{0, 0, 0, 1, 3, 2000, 0}, 951868800},
        {{23, 59, 59, 31, 12, 1999, 0}, 946684799},
        {{12, 34, 56, 29, 2, 2024, 4}, 1709210096},
    };
    for(const auto& c : cases) EXPECT_EQ(datetime_datetime_to_timestamp(&c.date), c.timestamp) << c.date.year;
    // Years divisible by 100 are leap years only if 400 divides them too, which separates 2000
    // from 1900.
    EXPECT_TRUE(datetime_is_leap_year(2000));
    EXPECT_FALSE(datetime_is_leap_year(1900));
    EXPECT_TRUE(datetime_is_leap_year(2024));
    EXPECT_EQ(datetime_get_days_per_month(true, 2), 29);
    EXPECT_EQ(datetime_get_days_per_month(false, 2), 28);
    EXPECT_EQ(datetime_get_days_per_month(false, 11), 30);
}

// The arguments are input, previous output and alpha: 0.75 * 0 + 0.25 * 10 = 2.5. When input and
// previous output are equal, the result stays there whatever alpha is.
TEST(Dsp, LowPassWeighsThePreviousOutputByAlpha) {
    EXPECT_FLOAT_EQ(dsp_low_pass(10.0f, 0.0f, 0.75f), 2.5f);
    EXPECT_FLOAT_EQ(dsp_low_pass(10.0f, 10.0f, 0.3f), 10.0f);
}

}  // namespace
