// The record registry: opens that wait for the create, repeated creates, closes, names, and
// the dictionary behind it.

#include <gtest/gtest.h>

#include <string>

#include "lib/mavo/core/hash_map.h"
#include "lib/mavo/core/record.h"
#include "tests/unit/core/runtime_device.h"

using runtime_device::on_thread;

namespace {

// The tests drive the registry from one or more threads of a simulated device, then exercise the
// hash map directly. An open of a name that nobody has created blocks its thread, so a lost name
// shows up as a body that never finishes, which on_thread reports. Misuse is expected to halt the
// device, and each such case therefore boots its own.
TEST(Record, OneCreateReleasesEveryWaitingOpener) {
    auto r = on_thread([] {
        static int service;
        static int opened;
        static std::function<void()> opener = [] {
            EXPECT_EQ(mavo_record_open("gui"), &service);
            EXPECT_EQ(mavo_get_tick(), 30u);
            opened++;
        };
        // The openers have a higher priority than this thread, so each runs at once and is already
        // blocked in its open when start_thread returns.
        for(int i = 0; i < 3; i++) runtime_device::start_thread("Opener", &opener, MavoThreadPriorityHigh);
        EXPECT_EQ(opened, 0);
        mavo_delay_tick(30);
        mavo_record_create("gui", &service);
        EXPECT_EQ(opened, 3) << "the openers outrank the creator";
        EXPECT_EQ(mavo_record_open("gui"), &service);
        EXPECT_EQ(mavo_get_tick(), 30u) << "an open after the create does not wait";
        EXPECT_FALSE(mavo_record_destroy("gui")) << "still held";
        // Four holds are outstanding: one from each of the three openers, which never close, and
        // one from the open above.
        for(int i = 0; i < 4; i++) mavo_record_close("gui");
        EXPECT_TRUE(mavo_record_destroy("gui"));
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle);
}

TEST(Record, NamesAreCaseSensitiveAndMayBeTemporaryText) {
    auto r = on_thread([] {
        static int lower, upper;
        std::string name = "storage";
        mavo_record_create(name.c_str(), &lower);
        // Overwrites the text that the create was given. A registry that kept the pointer instead
        // of a copy would no longer find "storage", and the open below would block.
        name = "xxxxxxx";
        mavo_record_create("Storage", &upper);
        EXPECT_EQ(mavo_record_open("storage"), &lower);
        EXPECT_EQ(mavo_record_open("Storage"), &upper);
        EXPECT_TRUE(mavo_record_exists("storage"));
        EXPECT_FALSE(mavo_record_exists("STORAGE"));
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle);
}

TEST(Record, ManyNamesSurviveTheDictionaryGrowing) {
    auto r = on_thread([] {
        static int values[40];
        // Each name is a temporary string that dies at the end of its statement, so the later
        // opens also depend on the registry having its own copy.
        for(int i = 0; i < 40; i++) mavo_record_create(("record" + std::to_string(i)).c_str(), &values[i]);
        for(int i = 0; i < 40; i++) EXPECT_EQ(mavo_record_open(("record" + std::to_string(i)).c_str()), &values[i]);
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle);
}

// The blocked open is enough to make the name known, unlike the "close unknown" case below, which
// halts. The name is closed twice for one open, so closes are not checked against the number of
// opens.
TEST(Record, ClosingAnOpenedButUncreatedNameIsAllowed) {
    auto r = on_thread([] {
        static std::function<void()> opener = [] { mavo_record_open("power"); };
        runtime_device::start_thread("Opener", &opener, MavoThreadPriorityHigh);
        mavo_record_close("power");
        mavo_record_close("power");
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle) << "the opener still waits, blocked for ever";
}

TEST(Record, MisuseFailsACheck) {
    struct Case {
        const char* what;
        void (*body)();
    };
    static const Case cases[] = {
        {"create twice",
         [] {
             static int gui;
             mavo_record_create("gui", &gui);
             mavo_record_create("gui", &gui);
         }},
        {"close unknown", [] { mavo_record_close("never"); }},
        {"none name", [] { mavo_record_open(nullptr); }},
    };
    // All the cases crash with the same message, so the label tells which one failed.
    for(const Case& c : cases) {
        auto r = on_thread([&c] { c.body(); });
        EXPECT_TRUE(r.halted()) << c.what;
        EXPECT_EQ(r.crash_message, "mavo_check failed") << c.what;
    }
}

TEST(HashMap, DoublesPastTwoThirdsAndKeepsEveryEntry) {
    auto r = on_thread([] {
        MavoHashMap* map = mavo_hash_map_alloc([](uintptr_t key) { return uint32_t(key); },
                                               [](uintptr_t a, uintptr_t b) { return a == b; });
        // Ten entries stay within two thirds of 16 buckets, as 10 * 3 = 30 is not above 32. The
        // eleventh gives 33 and doubles the table.
        for(uintptr_t key = 0; key < 10; key++) mavo_hash_map_insert(map, key, key * 10);
        EXPECT_EQ(mavo_hash_map_bucket_count(map), 16u);
        mavo_hash_map_insert(map, 10, 100);
        EXPECT_EQ(mavo_hash_map_bucket_count(map), 32u);
        for(uintptr_t key = 0; key <= 10; key++) {
            uintptr_t* value = mavo_hash_map_get(map, key);
            // Key 0 stores the value 0, so presence is judged by the returned pointer and not by
            // the value. The assertion also leaves the body before a null pointer is read.
            ASSERT_NE(value, nullptr) << key;
            EXPECT_EQ(*value, key * 10);
        }
        EXPECT_TRUE(mavo_hash_map_remove(map, 3));
        EXPECT_FALSE(mavo_hash_map_remove(map, 3));
        EXPECT_EQ(mavo_hash_map_get(map, 3), nullptr);
        EXPECT_EQ(mavo_hash_map_count(map), 10u);
        mavo_hash_map_free(map);
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle);
}

}  // namespace
