#pragma once

// The wireless module's installer: drives the module's serial boot loader as a text dialogue on
// USART2 (reset into the boot loader, faster link, image type and slot), sends the image with
// the Kermit sender and waits for the boot loader's verdict, all under an inactivity watchdog.
// Runs on the calling thread, which it lends to its own event loop for the duration of a run.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    Si917BootloaderStateInit = 0,
    Si917BootloaderStateBoot = 1,
    Si917BootloaderStateChangeBaudRate = 2,
    Si917BootloaderStateChangeBaudRateNewLeader = 3,
    Si917BootloaderStateChangeBaudRateSuccess = 4,
    Si917BootloaderStateSetImageType = 5,
    Si917BootloaderStateSetImageSlot = 6,
    Si917BootloaderStateKermitInit = 7,
    Si917BootloaderStateKermitSend = 8,
    Si917BootloaderStateWaitInstall = 9,
    Si917BootloaderStateInstallSuccess = 10,
    Si917BootloaderStateInstallFail = 11,
} Si917BootloaderState;

typedef enum {
    Si917BootloaderModeDefault = 0,
    Si917BootloaderModeProbe = 1,
} Si917BootloaderMode;

typedef enum {
    SL_UPDATER_PROGRESS_PHASE_UPLOADING = 0,
    SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL = 1,
} SlUpdaterProgressPhase;

typedef void (*SlUpdaterProgressCallback)(SlUpdaterProgressPhase phase, uint8_t percentage, void* context);

typedef struct SlUpdater SlUpdater;

// Owner: the calling thread, which must also be the one that runs it.
SlUpdater* sl_updater_alloc(void);
void sl_updater_free(SlUpdater* instance);

void sl_updater_set_progress_callback(SlUpdater* instance, SlUpdaterProgressCallback callback, void* context);

// One attempt at `baud_throttle` (a row of the link-speed table); true only if the boot loader
// reported the image installed. The module is left reset into its own firmware.
bool sl_updater_run(SlUpdater* instance, const char* firmware_path, bool is_stack_image,
                    uint8_t install_timeout_seconds, uint8_t baud_throttle);

#ifdef __cplusplus
}
#endif
