/*
 * Checks a table of names in which .. is refused as a whole path component, even in a/.., but
 * accepted as part of a longer one, as in a/..b.
 */
#include "platform/tar/tar_path.h"

#include <gtest/gtest.h>

TEST(TarPath, OnlyNamesThatStayBelowTheFolderAreContained) {
    struct Case {
        const char* name;
        bool contained;
    } cases[] = {
        {"a.txt", true},          {"dir/", true},       {"./dir/file", true},   {"a/..b/c..", true},
        {"...", true},            {"/", false},         {"/etc/passwd", false}, {"..", false},
        {"../x", false},          {"a/../../x", false}, {"a/..", false},        {"a//../b", false},
    };
    for(const auto& c : cases) EXPECT_EQ(tar_path_is_contained(c.name), c.contained) << c.name;
}
