#include "applications/services/storage/storage_i.h"
#include "lib/mavo/korvane.h"

// The firmware's services in start order; rows join as each service is built. Tests may link a
// table of their own in place of this one.
__attribute__((weak)) extern const KorvaneInternalApplication KORVANE_SERVICES[] = {
    {storage_srv, "StorageSrv", "storage", 8192, KorvaneInternalApplicationFlagDefault},
};
__attribute__((weak)) extern const size_t KORVANE_SERVICES_COUNT =
    sizeof(KORVANE_SERVICES) / sizeof(KORVANE_SERVICES[0]);
