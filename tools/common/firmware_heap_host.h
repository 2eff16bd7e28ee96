#pragma once

// Firmware sources built into a host tool see the firmware heap's promise: memory comes zeroed.
// Included before everything else.

#include <stdlib.h>
#include <string.h>

#define malloc(size) calloc(1, (size))
