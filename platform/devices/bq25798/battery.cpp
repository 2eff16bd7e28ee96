#include "platform/devices/bq25798/battery.h"

#include <algorithm>

namespace bq25798 {

namespace {

// Open-circuit voltage at 0, 10, ... 100 % of charge, a typical cell's curve; below the first
// point the cell is deeply discharged and falls steeply.
constexpr double kCurve[] = {3000, 3450, 3600, 3680, 3740, 3790, 3850, 3920, 4000, 4090, 4200};
constexpr int kPoints = sizeof(kCurve) / sizeof(kCurve[0]);
constexpr double kEmptyMv = 2000;  // at a state of charge of -10 %

}  // namespace

double Battery::open_circuit_mv() const {
    double position = state_of_charge * (kPoints - 1);
    if(position <= 0) return kCurve[0] + (kCurve[0] - kEmptyMv) * std::max(position, -1.0);
    if(position >= kPoints - 1) return kCurve[kPoints - 1];
    int index = int(position);
    return kCurve[index] + (kCurve[index + 1] - kCurve[index]) * (position - index);
}

void Battery::set_open_circuit_mv(double millivolts) {
    if(millivolts <= kCurve[0]) {
        state_of_charge = std::max(-1.0, (millivolts - kCurve[0]) / (kCurve[0] - kEmptyMv)) / (kPoints - 1);
        return;
    }
    for(int i = 0; i + 1 < kPoints; i++) {
        if(millivolts <= kCurve[i + 1]) {
            state_of_charge = (i + (millivolts - kCurve[i]) / (kCurve[i + 1] - kCurve[i])) / (kPoints - 1);
            return;
        }
    }
    state_of_charge = 1;
}

void Battery::flow(double current_ma, double hours) {
    state_of_charge = std::clamp(state_of_charge + current_ma * hours / capacity_mah, -1.0 / (kPoints - 1), 1.0);
}

}  // namespace bq25798
