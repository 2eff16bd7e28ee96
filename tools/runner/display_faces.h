#pragma once

// The runner's display faces: the LED matrix and panel models join the board, and what they show
// becomes PNG files (--pictures DIR, with --pictures-every-change also numbered ones at every
// change) or 24-bit colour text in the terminal as the run goes (--display-terminal).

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

// After the run: the final pictures. False, with the reason on stderr, when they cannot be written.
bool display_faces_finish(const DisplayFaces& faces);
