#pragma once

// What the two displays show at the end of an installation, read from the runner's 1:1 pictures
// (front-1x.png: the LED matrix's 72 x 16 RGB, back-1x.png: the panel's 160 x 80 grey) and
// judged against the updater's screens: the bar with its cut corners at a percentage, and the
// stage and progress labels drawn with the back display's font.

#include <string>

namespace install_scenario {

// "" if the matrix shows the progress bar of `percent` in red (failed) or green, with nothing of
// the other colour and nothing lit beside the bar on its rows; else what differs.
std::string front_bar_difference(const std::string& pictures_dir, int percent, bool failed);

// "" if the panel lights exactly the pixels of the two labels, the stage text wrapped at the
// display's width and the progress text below it; else the first differing pixels.
std::string back_text_difference(const std::string& pictures_dir, const std::string& stage_text,
                                 const std::string& progress_text);

}  // namespace install_scenario
