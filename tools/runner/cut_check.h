#pragma once

// What an installation left behind, judged as a user would judge it: the card's main volume
// read back file by file with the card tool and checked with fsck, and folders of files
// (the module's images) compared byte for byte.

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/devices/sdcard/card_image.h"

namespace runner {

// The volume the installer works on: partition 2 of a card, or partition 1 of a card that has
// only one.
struct MainVolume {
    uint64_t first_block = 0;
    uint64_t block_count = 0;
    const char* card_tool_name = "ext";  // the card tool's name for it
    bool exfat = false;
};
bool main_volume_find(const std::string& card_image, MainVolume* volume, std::string* problem);

// Writes blocks [first, first + count) of the card (its image file with `written` over it) into
// `out`, leaving holes where the image file has them.
bool card_copy_write(const std::string& card_image, const std::unordered_map<uint32_t, sdcard::CardBlock>& written,
                     uint64_t first, uint64_t count, const std::string& out, std::string* problem);

// Whether two sets of blocks written over the same card image leave the card's bytes equal.
bool card_same(const std::string& card_image, const std::unordered_map<uint32_t, sdcard::CardBlock>& a,
               const std::unordered_map<uint32_t, sdcard::CardBlock>& b);

// A file's bytes; empty when it cannot be read.
std::string read_whole(const std::string& path);

// Relative path to content; folders as "path/" with no content.
using FileTree = std::map<std::string, std::string>;
bool host_tree_read(const std::string& folder, FileTree* tree, std::string* problem);
// Every file and folder of the main volume, copied out with the card tool into `scratch`.
bool card_tree_read(const std::string& card_tool, const std::string& card_image, const MainVolume& volume,
                    const std::string& scratch, FileTree* tree, std::string* problem);
// "missing PATH", "differs PATH", "extra PATH" lines; empty when the trees are equal.
std::string tree_difference(const FileTree& got, const FileTree& expected);

// fsck -n of the volume's file system on an image of the volume alone; its report in *report.
bool fsck_clean(const std::string& volume_image, bool exfat, std::string* report);

// Runs a program (found on PATH); its exit status (-1 if it could not run or was killed), its
// standard output and error in *output.
int run_program(const std::vector<std::string>& argv, std::string* output);

}  // namespace runner
