// Strings: inline storage and growth figures, formatting, searches, edits and misuse.

#include <gtest/gtest.h>

#include <string>

#include "tests/unit/core/runtime_device.h"

using runtime_device::on_thread;

namespace {

// The tests check strings by their visible text, their size and their capacity, where capacity
// counts the terminator. Short text lives in a 7 byte inline buffer, and longer text moves to the
// heap and can move back. Tables of captureless lambdas hold the cases for searches, edits and
// misuse. Ordinary cases share one device, while each misuse case needs its own because the failed
// check halts it.
TEST(String, SixCharactersStayInlineAndTheSeventhMovesToATwelveByteBuffer) {
    auto r = on_thread([] {
        MavoString* s = mavo_string_alloc_set_str("abcdef");
        EXPECT_EQ(mavo_string_capacity(s), 7u);
        mavo_string_push_back(s, 'g');
        // Seven characters and the terminator need 8 bytes, and growth adds half of the need: 8 +
        // 4 = 12.
        EXPECT_EQ(mavo_string_capacity(s), 12u);
        EXPECT_STREQ(mavo_string_get_cstr(s), "abcdefg");
        mavo_string_reset(s);
        EXPECT_EQ(mavo_string_size(s), 0u);
        // Reset gives up the heap buffer as well as the text, so the capacity is the inline one
        // again.
        EXPECT_EQ(mavo_string_capacity(s), 7u);
        mavo_string_free(s);
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle);
}

TEST(String, PrintfFormatsTwiceWhenTheResultDoesNotFit) {
    auto r = on_thread([] {
        MavoString* s = mavo_string_alloc();
        std::string hundred(100, 'x');
        EXPECT_EQ(mavo_string_printf(s, "%s", hundred.c_str()), 100);
        // The text needs 101 bytes with its terminator, and half of that, rounded down, is added:
        // 101 + 50 = 151.
        EXPECT_EQ(mavo_string_capacity(s), 151u);
        EXPECT_EQ(mavo_string_get_cstr(s), hundred);
        // Exactly full: six characters in the inline buffer.
        EXPECT_EQ(mavo_string_printf(s, "%d", 123456), 6);
        EXPECT_STREQ(mavo_string_get_cstr(s), "123456");
        // The result counts only the appended characters, 5 for "-tail", and not the new total of
        // 11.
        EXPECT_EQ(mavo_string_cat_printf(s, "-%s", "tail"), 5);
        EXPECT_STREQ(mavo_string_get_cstr(s), "123456-tail");
        mavo_string_free(s);

        // A fresh string has only the inline buffer, so this shows that six digits and the
        // terminator fit there without growing. The reused string above already had a heap buffer.
        MavoString* small = mavo_string_alloc_printf("%d", 123456);
        EXPECT_EQ(mavo_string_capacity(small), 7u);
        EXPECT_STREQ(mavo_string_get_cstr(small), "123456");
        mavo_string_free(small);
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle);
}

// Offsets count from the beginning of the text, not from the start argument: searching '/' from 2
// gives 3. For the reverse search the start is a lower bound, so from 0 it finds the last '/' at 3
// and from 4 it finds nothing. A start equal to the size is legal; only an empty search text
// matches there.
TEST(String, SearchesReturnOffsetsOrFailure) {
    struct Case {
        const char* what;
        size_t (*search)(const MavoString*);
        size_t expected;
    };
    // The text is "a/b/c.tar" (9 bytes).
    static const Case cases[] = {
        {"char", [](const MavoString* s) { return mavo_string_search_char(s, '/', 0); }, 1},
        {"char from 2", [](const MavoString* s) { return mavo_string_search_char(s, '/', 2); }, 3},
        {"char at size", [](const MavoString* s) { return mavo_string_search_char(s, 'r', 9); }, MAVO_STRING_FAILURE},
        {"missing char", [](const MavoString* s) { return mavo_string_search_char(s, 'z', 0); }, MAVO_STRING_FAILURE},
        {"rchar", [](const MavoString* s) { return mavo_string_search_rchar(s, '/', 0); }, 3},
        {"rchar after it", [](const MavoString* s) { return mavo_string_search_rchar(s, '/', 4); }, MAVO_STRING_FAILURE},
        {"str", [](const MavoString* s) { return mavo_string_search_str(s, ".tar", 0); }, 5},
        {"str after it", [](const MavoString* s) { return mavo_string_search_str(s, "/b", 2); }, MAVO_STRING_FAILURE},
        {"empty str at size", [](const MavoString* s) { return mavo_string_search_str(s, "", 9); }, 9},
    };
    auto r = on_thread([] {
        MavoString* s = mavo_string_alloc_set_str("a/b/c.tar");
        for(const Case& c : cases) EXPECT_EQ(c.search(s), c.expected) << c.what;
        mavo_string_free(s);
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle);
}

TEST(String, PrefixesSuffixesAndComparisons) {
    auto r = on_thread([] {
        MavoString* empty = mavo_string_alloc();
        MavoString* word = mavo_string_alloc_set_str("update");
        EXPECT_TRUE(mavo_string_end_with_str(empty, ""));
        // A suffix longer than the text is an ordinary false, not misuse.
        EXPECT_FALSE(mavo_string_end_with_str(empty, "e"));
        EXPECT_TRUE(mavo_string_end_with_str(word, "date"));
        EXPECT_TRUE(mavo_string_start_with_str(word, ""));
        EXPECT_TRUE(mavo_string_start_with_str(word, "up"));
        EXPECT_FALSE(mavo_string_start_with_str(word, "updates"));
        EXPECT_LT(mavo_string_cmp(empty, word), 0);
        // The comparison is case sensitive and 'u' has a higher code than 'U', so the result is
        // positive.
        EXPECT_GT(mavo_string_cmp_str(word, "Update"), 0);
        EXPECT_EQ(mavo_string_cmp_str(word, "update"), 0);
        mavo_string_free(empty);
        mavo_string_free(word);
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle);
}

// mavo_string_left keeps the first characters, whereas mavo_string_right drops them: right by 6
// turns "hello world" into "world", and a count beyond the size leaves nothing. In the "cat
// itself" case the 12 character result outgrows the inline buffer, so the source text must survive
// the move of its own string.
TEST(String, EditsKeepTheTerminatorAndSize) {
    struct Case {
        const char* what;
        const char* input;
        void (*edit)(MavoString*);
        const char* expected;
    };
    static const Case cases[] = {
        {"left beyond size", "hello", [](MavoString* s) { mavo_string_left(s, 10); }, "hello"},
        {"left", "hello", [](MavoString* s) { mavo_string_left(s, 2); }, "he"},
        {"right beyond size", "hello", [](MavoString* s) { mavo_string_right(s, 10); }, ""},
        {"right", "hello world", [](MavoString* s) { mavo_string_right(s, 6); }, "world"},
        {"trim", "\r\n  word \n", [](MavoString* s) { mavo_string_trim(s, " \r\n\t"); }, "word"},
        {"trim all", " \t ", [](MavoString* s) { mavo_string_trim(s, " \t"); }, ""},
        {"replace longer", "a-b", [](MavoString* s) { mavo_string_replace_at(s, 1, 1, " and a long "); },
         "a and a long b"},
        {"replace shorter", "a long b", [](MavoString* s) { mavo_string_replace_at(s, 1, 6, "+"); }, "a+b"},
        {"replace at end", "ab", [](MavoString* s) { mavo_string_replace_at(s, 2, 0, "cd"); }, "abcd"},
        {"cat itself", "abcdef", [](MavoString* s) { mavo_string_cat(s, s); }, "abcdefabcdef"},
        {"reserve back inline", "abc",
         [](MavoString* s) {
             // Moves the text to the heap; the second call then asks for less than the text needs,
             // which must not truncate it.
             mavo_string_reserve(s, 64);
             mavo_string_reserve(s, 0);
         },
         "abc"},
    };
    auto r = on_thread([] {
        for(const Case& c : cases) {
            MavoString* s = mavo_string_alloc_set_str(c.input);
            c.edit(s);
            EXPECT_STREQ(mavo_string_get_cstr(s), c.expected) << c.what;
            // The stored size is checked apart from the text, since the comparison above only
            // looks as far as the terminator.
            EXPECT_EQ(mavo_string_size(s), strlen(c.expected)) << c.what;
            mavo_string_free(s);
        }
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle);
}

TEST(String, ReserveMovesBetweenInlineAndHeap) {
    auto r = on_thread([] {
        MavoString* s = mavo_string_alloc_set_str("abc");
        mavo_string_reserve(s, 64);
        // An explicit reserve is taken exactly, without the extra half that appending adds.
        EXPECT_EQ(mavo_string_capacity(s), 64u);
        // Two bytes cannot hold "abc" and its terminator, but the 7 byte inline buffer can, so the
        // text moves back there.
        mavo_string_reserve(s, 2);
        EXPECT_EQ(mavo_string_capacity(s), 7u);
        mavo_string_free(s);
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle);
}

// The expected messages are the text of the failed conditions, so rewording a check in the string
// code breaks this test. The string is "hello", size 5: a search may start at 5 but not 6, and
// index 5 is already past the last character. Replacing 2 characters at 4 fails because only 5 - 4
// = 1 remains.
TEST(String, MisuseCrashesWithTheFailedCondition) {
    struct Case {
        void (*body)(MavoString*);
        const char* message;
    };
    static const Case cases[] = {
        {[](MavoString* s) { mavo_string_search_char(s, 'a', 6); }, "start <= size"},
        {[](MavoString* s) { mavo_string_get_char(s, 5); }, "index < string_size(string)"},
        {[](MavoString* s) { mavo_string_replace_at(s, 4, 2, ""); }, "pos <= size && len <= size - pos"},
        {[](MavoString* s) { mavo_string_set_str(s, nullptr); }, "cstr"},
    };
    for(const Case& c : cases) {
        auto r = on_thread([&c] {
            MavoString* s = mavo_string_alloc_set_str("hello");
            c.body(s);
        });
        EXPECT_TRUE(r.halted()) << c.message;
        EXPECT_EQ(r.crash_message, c.message);
    }
}

}  // namespace
