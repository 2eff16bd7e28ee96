#pragma once

// A comparative figure as every benchmark prints it: the figure, its reference from the same
// run, their ratio and the goal, on one line that scripts/bench.sh gathers into its table.

#include <cstdio>

namespace bench {

inline void print_ratio(const char* name, double figure, const char* figure_unit, double reference,
                        const char* reference_what, double ratio, const char* goal) {
    printf("ratio: %s | %.3f %s | %.3f %s | %.2f | %s\n", name, figure, figure_unit, reference, reference_what, ratio,
           goal);
}

}  // namespace bench
