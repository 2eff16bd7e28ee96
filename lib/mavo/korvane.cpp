/*
 * Logs the firmware version and boot mode, then turns each entry of the service table into a
 * service thread and starts it, in table order. The threads are never joined or freed, and
 * completion is logged once all have been started, not once they are ready.
 */
#include "lib/mavo/korvane.h"

#include "lib/mavo/core/log.h"
#include "targets/main_board/mavo_hal/mavo_hal_nvm.h"
#include "targets/main_board/mavo_hal/mavo_hal_version.h"

#define TAG "Korvane"
#define SERVICES_TAG "SvcStartup"

void korvane_print_version(const char* target, const Version* version) {
    if(!version) {
        MAVO_LOG_I(TAG, "No build info for %s", target);
        return;
    }
    MAVO_LOG_I(TAG,
               "\r\n\t%s version:\t%s\r\n\tBuild date:\t\t%s\r\n\tGit Commit:\t\t%s (%s)%s\r\n\tGit "
               "Branch:\t\t%s",
               target, version_get_version(version), version_get_builddate(version),
               version_get_githash(version), version_get_gitbranchnum(version),
               version_get_dirty_flag(version) ? " (dirty)" : "", version_get_gitbranch(version));
}

void korvane_init_services(void) {
    MAVO_LOG_I(SERVICES_TAG, "Starting %d services", (int)KORVANE_SERVICES_COUNT);
    for(size_t i = 0; i < KORVANE_SERVICES_COUNT; i++) {
        const KorvaneInternalApplication* service = &KORVANE_SERVICES[i];
        MAVO_LOG_D(SERVICES_TAG, "Starting service %s", service->name);
        MavoThread* thread =
            mavo_thread_alloc_service(service->name, (uint32_t)service->stack_size, service->app, NULL);
        // Replaces the id inherited from the creating thread, and must precede the start because
        // the setter accepts only stopped threads.
        mavo_thread_set_appid(thread, service->appid);
        mavo_thread_start(thread);
    }
}

void korvane_init(void) {
    // The version may be NULL here; the banner then becomes a one-line notice and start-up goes
    // on.
    korvane_print_version("Firmware", mavo_hal_version_get_firmware_version());
    MAVO_LOG_I(TAG, "Boot mode %d", (int)mavo_hal_nvm_get_boot_mode());
    korvane_init_services();
    MAVO_LOG_I(TAG, "Startup complete");
}
