// JSON configuration files: defaults written back, garbage replaced, single-value helpers.

#include <gtest/gtest.h>

#include <string>

#include "lib/toolbox/json_config.h"
#include "tests/unit/update_lib/memory_storage.h"
#include "tests/unit/update_lib/test_files.h"

namespace {

constexpr const char* kPath = "/data/config.json";

// Indexing with operator[] inserts an empty entry when the path is absent, so calling this on a
// missing file creates it in the storage and returns an empty string.
std::string stored() {
    const auto& data = memory_storage::state().files[kPath];
    return {data.begin(), data.end()};
}

// A reset leaves "/ext" as the one writable root. The folder "/data" already exists by default,
// but opening a file there for writing would abort until it is a root too.
void fresh_data_folder() {
    memory_storage::reset().roots.push_back("/data");
}

TEST(JsonConfig, TextThatIsNotAnObjectIsReplacedWithTheDefault) {
    // Three ways to have no object: text that does not parse, valid JSON of another type, and an
    // empty file.
    for(const char* content : {"not json {", "42", ""}) {
        fresh_data_folder();
        memory_storage::state().files[kPath] = test_files::bytes(content);
        int value = 0;
        int fallback = 7;
        EXPECT_EQ(json_config_read_single_int(kPath, "brightness", &value, &fallback), JsonConfigStatusMissing) << content;
        EXPECT_EQ(value, 7);
        // The tab after the colon is part of the match, so the check depends on the writer's
        // formatted output.
        EXPECT_NE(stored().find("\"brightness\":\t7"), std::string::npos) << stored();
    }
}

TEST(JsonConfig, ReadsWritesAndCreates) {
    fresh_data_folder();
    int value = -1;
    EXPECT_EQ(json_config_read_single_int(kPath, "brightness", &value, nullptr), JsonConfigStatusMissing);
    // With a null fallback there is nothing to copy, so the caller's value stays at -1.
    EXPECT_EQ(value, -1);
    EXPECT_EQ(memory_storage::state().files.count(kPath), 1u);  // created on open

    EXPECT_EQ(json_config_write_single_int(kPath, "brightness", 55), JsonConfigStatusOk);
    // Writing a second key has to keep the first one, which the read below still finds as 55.
    EXPECT_EQ(json_config_write_single_int(kPath, "other", 3), JsonConfigStatusOk);
    int fallback = 9;
    EXPECT_EQ(json_config_read_single_int(kPath, "brightness", &value, &fallback), JsonConfigStatusOk);
    EXPECT_EQ(value, 55);

    // A key that holds a string counts as missing for an integer read, so the fallback 9 replaces
    // the 55 read before.
    memory_storage::state().files[kPath] = test_files::bytes(R"({"brightness": "high"})");
    EXPECT_EQ(json_config_read_single_int(kPath, "brightness", &value, &fallback), JsonConfigStatusMissing);
    EXPECT_EQ(value, 9);
}

TEST(JsonConfig, OpenFailureIsAnError) {
    fresh_data_folder();
    // The root stays while the folder goes, so the path check passes and the open itself fails for
    // want of a parent folder.
    memory_storage::state().folders.erase("/data");
    int value = 0;
    int fallback = 4;
    EXPECT_EQ(json_config_read_single_int(kPath, "brightness", &value, &fallback), JsonConfigStatusError);
    EXPECT_EQ(value, 4);
    EXPECT_EQ(json_config_write_single_int(kPath, "brightness", 1), JsonConfigStatusError);
}

}  // namespace
