#pragma once

// `runner sweep ...`: the power cut at every write of an installation, each followed by the
// installation again on what the cut left, judged against the uninterrupted run.

namespace CLI {
class App;
}

namespace runner {

// Exit status: 0 every cut recovered, 1 a cut did not, 2 the uninterrupted run failed, 3 bad
// arguments or files.
constexpr int kSweepExitUsage = 3;

void sweep_command(CLI::App& runner, int* exit_code);

}  // namespace runner
