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

extern const char* const kDisplayFacesUsage;

// Takes the display option at argv[*i] (and its value, advancing *i); false when it is none of
// them. A missing value or a misuse is reported in *problem.
bool display_faces_take_option(int argc, char** argv, int* i, DisplayFaces* faces, std::string* problem);

// What is wrong with the options taken, or an empty text.
std::string display_faces_problem(const DisplayFaces& faces);

// Inside the device, before start-up.
void display_faces_attach(const DisplayFaces& faces);

// After the run: the final pictures. False, with the reason on stderr, when they cannot be written.
bool display_faces_finish(const DisplayFaces& faces);
