// The firmware group: check the DfuSe image, write every page it covers into the internal
// flash, then read the flash back against the image.

#include <string.h>

#include "applications/system/updater/worker/update_task_i.h"
#include "lib/mavo/core/log.h"
#include "lib/toolbox/update_lib/dfu_file.h"
#include "targets/main_board/mavo_hal/mavo_hal_flash.h"

#define TAG "UpdateTask"

static const DfuValidationParams device_dfu_params = {
    .vendor = 0x0483,
    .product = 0xDF11,
    .device = 0xFFFF,
};

static size_t update_task_page_address(uint8_t page) {
    return mavo_hal_flash_get_base() + (size_t)page * mavo_hal_flash_get_page_size();
}

// The walk asks with an element's first address and with the address after its last byte.
static bool check_address_boundaries(size_t address) {
    const size_t base = mavo_hal_flash_get_base();
    const size_t end = mavo_hal_flash_get_free_end_address();
    MAVO_LOG_D(TAG, "Checking address 0x%08X against boundaries: 0x%08X - 0x%08X",
               (unsigned)address, (unsigned)base, (unsigned)end);
    return address >= base && address < end;
}

// Every page is erased and written whether or not it already holds these bytes; the flash
// layer crashes on any controller fault, so there is nothing to return but success.
static bool update_task_flash_program_page(uint8_t page, const uint8_t* block, uint16_t length) {
    MAVO_LOG_D(TAG, "Programming flash page %u at address 0x%08X with update block of length %u",
               page, (unsigned)update_task_page_address(page), length);
    mavo_hal_flash_program_page(page, block, length);
    return true;
}

static bool pdate_task_compare_flash(uint8_t page, const uint8_t* block, uint16_t length) {
    const size_t address = update_task_page_address(page);
    MAVO_LOG_D(TAG, "Comparing flash page %u at address 0x%08X with update block of length %u",
               page, (unsigned)address, length);
    return memcmp((const void*)address, block, length) == 0;
}

static void update_task_forward_progress(uint8_t percent, void* context) {
    update_task_set_progress((UpdateTask*)context, UpdateTaskStageProgress, percent);
}

static bool update_task_walk(UpdateTask* update_task, UpdateTaskStage stage, DfuPageTaskCb page_cb,
                             uint8_t n_targets) {
    update_task_set_progress(update_task, stage, 0);
    const DfuUpdateTask walk = {
        .task_cb = page_cb,
        .progress_cb = update_task_forward_progress,
        .address_cb = check_address_boundaries,
        .context = update_task,
    };
    return dfu_file_process_targets(&walk, update_task->file, n_targets);
}

bool update_task_write_dfu(UpdateTask* update_task) {
    update_task_set_progress(update_task, UpdateTaskStageValidateDFUImage, 0);
    UpdateManifest* manifest = update_config_get_manifest(update_task->config);
    if(!update_task_open_file(update_task, updater_manifest_get_path(manifest, UpdateManifestPathDfu))) {
        return false;
    }
    if(!dfu_file_validate_crc(update_task->file, update_task_forward_progress, update_task)) {
        return false;
    }

    uint8_t n_targets = dfu_file_validate_headers(update_task->file, &device_dfu_params);
    MAVO_LOG_I(TAG, "DFU targets: %u", n_targets);
    if(n_targets == 0) return false;

    // Nothing is erased before every element is known to fit, and an image must write something.
    update_task_set_progress(update_task, UpdateTaskStageFlashWrite, 0);
    uint32_t pages = 0;
    if(!dfu_file_check_elements(update_task->file, n_targets, check_address_boundaries, &pages)) return false;
    if(pages == 0) {
        MAVO_LOG_E(TAG, "DFU image writes no flash page");
        return false;
    }
    if(!update_task_walk(update_task, UpdateTaskStageFlashWrite, update_task_flash_program_page,
                         n_targets)) {
        return false;
    }
    return update_task_walk(update_task, UpdateTaskStageFlashValidate, pdate_task_compare_flash,
                            n_targets);
}
