/*
 * Makes card images for the display tests by running mtools on the host, and reads a service's
 * settings back from the same path that put_config writes.
 */
#include "tests/unit/displays/display_card.h"

#include <fstream>

namespace display_card {

namespace {

std::string main_volume(const std::string& image) {
    return storage_card::quote(image + "@@" + std::to_string(storage_card::partition_offset(image, kMain)));
}

void put_config(const std::string& image, const std::string& appid, int brightness) {
    std::string host = image + "." + appid + ".json";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // mtools copies it.
    std::ofstream(host) << "{\"brightness\": " << brightness << "}\n";
    // The parent folder has to come first; -D s skips a folder that already exists, as when both
    // displays get a setting.
    storage_card::sh("mmd -D s -i " + main_volume(image) + " ::/apps_data");
    storage_card::sh("mmd -D s -i " + main_volume(image) + " ::/apps_data/" + appid);
    storage_card::mtools_put(image, kMain, host, "/apps_data/" + appid + "/config.json");
}

}  // namespace

void make(const std::string& image, int front_brightness, int back_brightness) {
    storage_card::make_card(image, {{8, storage_card::Fs::Fat16}, {48, storage_card::Fs::Fat32}});
    // Zero is a real brightness and gets a file.
    if(front_brightness >= 0) put_config(image, "front_display", front_brightness);
    if(back_brightness >= 0) put_config(image, "back_display", back_brightness);
}

std::string config(const std::string& image, const std::string& appid) {
    int status = 0;
    std::string text = storage_card::mtools_type(image, kMain, "/apps_data/" + appid + "/config.json", &status);
    return status == 0 ? text : std::string();
}

}  // namespace display_card
