#pragma once

// A comparative figure as every benchmark prints it: the figure, its reference from the same
// run, their ratio and the goal, on one line that scripts/bench.sh gathers into its table; and
// the measuring both sides share.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace bench {

inline void print_ratio(const char* name, double figure, const char* figure_unit, double reference,
                        const char* reference_what, double ratio, const char* goal) {
    printf("ratio: %s | %.3f %s | %.3f %s | %.2f | %s\n", name, figure, figure_unit, reference, reference_what, ratio,
           goal);
}

// Wall seconds one call of `work` takes.
template <typename Work>
double seconds_of(Work work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// CPU seconds (user and system) of this process (RUSAGE_SELF) or of its finished children
// (RUSAGE_CHILDREN).
inline double cpu_seconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The least cost of each side over alternating repetitions (figure, reference, figure, ...): both
// sides meet the machine's moods in turn, and the least is the one least disturbed by others.
struct Best {
    double figure = 1e300;
    double reference = 1e300;
};

template <typename Figure, typename Reference>
Best best_of_alternating(int repetitions, Figure figure, Reference reference) {
    Best best;
    for(int repetition = 0; repetition < repetitions; repetition++) {
        best.figure = std::min(best.figure, double(figure()));
        best.reference = std::min(best.reference, double(reference()));
    }
    return best;
}

}  // namespace bench
