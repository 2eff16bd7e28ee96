#pragma once

// Cards for the display tests: a standard two-volume card, with optional per-application
// configuration files put on the main volume by mtools.

#include <string>

#include "tests/unit/storage/storage_card.h"

namespace display_card {

constexpr int kMain = 2;

// A fresh card; with `brightness` >= 0 each named application gets a config.json holding it.
void make(const std::string& image, int front_brightness = -1, int back_brightness = -1);

// The text of an application's config.json on the card, empty when there is none.
std::string config(const std::string& image, const std::string& appid);

}  // namespace display_card
