#pragma once

// The firmware heap hands out zero-filled memory and the runtime relies on it; firmware sources
// built for host tests see the same through this header, included before everything else.

#include <stdlib.h>
#include <string.h>

#define malloc(size) calloc(1, (size))
