#include "applications/services/back_display/back_display.h"
#include "applications/services/front_display/front_display.h"
#include "applications/services/gui/gui.h"
#include "applications/services/power/power_service/power.h"
#include "applications/services/storage/storage_i.h"
#include "applications/system/updater/updater.h"
#include "lib/mavo/korvane.h"

// The firmware's services in start order: each runs until it first blocks, so a service that
// opens the record of one further down (the updater opens "gui") waits there while start-up
// goes on. Tests may link a table of their own in place of this one.
__attribute__((weak)) extern const KorvaneInternalApplication KORVANE_SERVICES[] = {
    {storage_srv, "StorageSrv", "storage", 8192, KorvaneInternalApplicationFlagDefault},
    {front_display_srv, "FrontDisplaySrv", "front_display", 4096, KorvaneInternalApplicationFlagDefault},
    {power_srv_app, "PowerSrv", "power_srv", 2048, KorvaneInternalApplicationFlagDefault},
    {back_display_srv, "BackDisplaySrv", "back_display", 4096, KorvaneInternalApplicationFlagDefault},
    {updater_srv, "UpdaterSvc", "updater", 2048, KorvaneInternalApplicationFlagDefault},
    {gui_srv, "Gui", "gui", 8192, KorvaneInternalApplicationFlagDefault},
};
__attribute__((weak)) extern const size_t KORVANE_SERVICES_COUNT =
    sizeof(KORVANE_SERVICES) / sizeof(KORVANE_SERVICES[0]);
