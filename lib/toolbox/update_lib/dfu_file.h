#pragma once

// DfuSe images: the CRC and header checks, and a walk that hands every element to a callback one
// flash page at a time.

#include <stddef.h>
#include <stdint.h>

#include "applications/services/storage/storage.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint16_t vendor;
    uint16_t product;
    uint16_t device;
} DfuValidationParams;

// Acts on one block that starts at the beginning of flash page `page`; false stops the element.
typedef bool (*DfuPageTaskCb)(uint8_t page, const uint8_t* block, uint16_t block_len);
typedef void (*DfuPageTaskProgressCb)(uint8_t percent, void* context);
// True if the address may be written.
typedef bool (*DfuAddressValidationCb)(size_t address);

typedef struct {
    DfuPageTaskCb task_cb;
    DfuPageTaskProgressCb progress_cb;
    DfuAddressValidationCb address_cb; // may be null
    void* context; // passed to progress_cb only
} DfuUpdateTask;

typedef enum {
    UpdateBlockResult_Unknown = 0,
    UpdateBlockResult_OK = 1,
    UpdateBlockResult_Skipped = 2,
    UpdateBlockResult_Failed = 3,
} DfuUpdateBlockResult;

// True when the CRC-32 over the whole file, its stored CRC included, is the residue 0xFFFFFFFF.
bool dfu_file_validate_crc(File* dfuf, DfuPageTaskProgressCb progress_cb, void* context);
// The number of targets, or 0 if the prefix or suffix is not valid for `reference_params`.
uint8_t dfu_file_validate_headers(File* dfuf, const DfuValidationParams* reference_params);
// Reads every element header of the first `n_targets` targets, as the walk will, and checks that
// each element can be written whole: on a page start, inside the file, within the addresses
// `address_cb` (may be null) allows for its first byte and the byte after its last, and on pages
// a walk can address. False at the first that cannot, or when the file cannot be read; *pages
// counts the page blocks the walk will hand over.
bool dfu_file_check_elements(File* dfuf, uint8_t n_targets, DfuAddressValidationCb address_cb, uint32_t* pages);
// Walks every element of the first `n_targets` targets; false if an element failed.
bool dfu_file_process_targets(const DfuUpdateTask* task, File* dfuf, uint8_t n_targets);

#ifdef __cplusplus
}
#endif
