#include "lib/mavo/korvane.h"

// The firmware's services in start order. None is part of the image yet; rows join as each
// service is built.
__attribute__((weak)) extern const KorvaneInternalApplication KORVANE_SERVICES[] = {};
__attribute__((weak)) extern const size_t KORVANE_SERVICES_COUNT = 0;
