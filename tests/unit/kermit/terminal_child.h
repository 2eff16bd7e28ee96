// A child process on a terminal: gkermit, the peer the Kermit code is checked and measured against.
#pragma once

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

// Starts `argv` in `folder` with standard input and output on `terminal` and standard error
// silenced; `controlling` makes the terminal the child's controlling one. Answers its process id.
inline pid_t terminal_child_spawn(const std::vector<const char*>& argv, const std::filesystem::path& folder,
                                  int terminal, bool controlling) {
    pid_t pid = fork();
    if(pid != 0) return pid;
    if(controlling) {
        setsid();
        ioctl(terminal, TIOCSCTTY, 0);
    }
    dup2(terminal, 0);
    dup2(terminal, 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    if(chdir(folder.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for(const char* a : argv) args.push_back(const_cast<char*>(a));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}
