#pragma once

// The device runner's install mode (`runner install ...`): runs the update task on the booted
// device against a card image and a flash image. Returns the process's exit status.
int install_main(int argc, char** argv);
