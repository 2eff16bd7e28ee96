#pragma once

// The runner's display faces: the LED matrix and panel models join the board, and what they show
// becomes PNG files (--pictures DIR, with --pictures-every-change also numbered ones at every
// change) or 24-bit colour text in the terminal as the run goes (--display-terminal).

#include <cstdint>
#include <string>

struct DisplayFaces {
    std::string pictures_dir;
    bool every_change = false;
    bool terminal = false;
};

namespace CLI {
class App;
}

// Adds --pictures DIR, --pictures-every-change and --display-terminal to a command line.
void display_faces_options(CLI::App* app, DisplayFaces* faces);

// Inside the device, before start-up.
void display_faces_attach(const DisplayFaces& faces);

// What the models show now: 72 x 16 RGB and 160 x 80 grey. False before they are attached.
bool display_faces_now(uint8_t* front, uint8_t* back);

// After the run: the final pictures. False, with the reason on stderr, when they cannot be written.
bool display_faces_finish(const DisplayFaces& faces);
