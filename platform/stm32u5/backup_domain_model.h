#pragma once

// Host control of the backup domain (the real-time clock, the tamper unit's backup registers
// and the backup SRAM), for tests.

#include <cstdint>

namespace stm32u5 {

// Keeps the backup domain across the following runs of the twin (as if its battery held it up
// through the resets); off by default, so every run starts with the domain unpowered.
// Call it in the test process before the runs.
void backup_domain_keep(bool keep);

// The backup SRAM (2 KiB at its bus address).
uint8_t* backup_sram();
uint32_t backup_register(unsigned index);

// The calendar as the RTC holds it now, in seconds since 2000-01-01 00:00:00.
int64_t rtc_seconds_since_2000();

}  // namespace stm32u5
