#pragma once

// A single lithium cell: open-circuit voltage from its state of charge, a series resistance, and
// charge counted in and out. Only what the charger and the power service can see is modelled.

#include <cstdint>

namespace bq25798 {

class Battery {
public:
    // Open-circuit voltage in mV at the current state of charge.
    double open_circuit_mv() const;
    // Terminal voltage while `current_ma` flows in (positive) or out (negative).
    double terminal_mv(double current_ma) const { return open_circuit_mv() + current_ma * resistance_ohm; }
    // Sets the state of charge that gives this open-circuit voltage (clamped to the curve).
    void set_open_circuit_mv(double millivolts);
    // Charge moved in (positive) or out over `hours`.
    void flow(double current_ma, double hours);

    bool present = true;
    double capacity_mah = 2000;
    double resistance_ohm = 0.1;
    double state_of_charge = 0.5;  // 0 to 1
};

}  // namespace bq25798
