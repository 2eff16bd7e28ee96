#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// First-order low-pass: alpha weighs the previous output, 1 - alpha the new input.
float dsp_low_pass(float input, float prev_output, float alpha);

#ifdef __cplusplus
}
#endif
