// Replaced by the processor core and harness.
