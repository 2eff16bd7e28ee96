// Judging every element of a DfuSe image from its headers alone, before the first page is
// erased: a refusal in the middle of the write would leave half a firmware behind.

#include "lib/mavo/core/check.h"
#include "lib/mavo/core/log.h"
#include "lib/toolbox/update_lib/dfu_file.h"
#include "lib/toolbox/update_lib/dfu_file_format.h"
#include "targets/main_board/mavo_hal/mavo_hal_flash.h"

#define TAG "DfuFile"
#define DFU_ELEMENT_ALIGNMENT_MASK 0x1FFFUL // elements start on an 8 KiB page
#define DFU_WALK_MAX_PAGE UINT8_MAX // pages travel to the write callback in 8 bits
#define DFU_ADDRESS_LIMIT 0x100000000ULL // addresses are 32 bits wide

// The reason an element cannot be written whole, or NULL. `data_end` is where the file's image
// data ends (the suffix follows).
static const char* dfu_file_element_defect(
    const DfuImageElement* element, uint64_t data_start, uint64_t data_end, DfuAddressValidationCb address_cb) {
    uint64_t start = element->dwElementAddress;
    uint64_t end = start + element->dwElementSize; // no wrap in 64 bits
    if(start & DFU_ELEMENT_ALIGNMENT_MASK) return "not on a page start";
    if(data_start + element->dwElementSize > data_end) return "longer than the file";
    if(end >= DFU_ADDRESS_LIMIT) return "past the address space";
    if(address_cb && !(address_cb((size_t)start) && address_cb((size_t)end))) return "outside the flash";
    if(element->dwElementSize > 0) {
        int16_t last_page = mavo_hal_flash_get_page_number((size_t)(end - 1));
        if(last_page < 0 || last_page > DFU_WALK_MAX_PAGE) return "beyond flash page 255";
    }
    return NULL;
}

bool dfu_file_check_elements(File* dfuf, uint8_t n_targets, DfuAddressValidationCb address_cb, uint32_t* pages) {
    mavo_check(dfuf);
    mavo_check(pages);
    *pages = 0;
    const uint64_t page_size = mavo_hal_flash_get_page_size();
    const uint64_t file_size = storage_file_size(dfuf);
    if(file_size < sizeof(DfuPrefix) + sizeof(DfuSuffix)) return false;
    const uint64_t data_end = file_size - sizeof(DfuSuffix);

    // The walk stops where a header cannot be read whole; so does this pass.
    uint64_t position = sizeof(DfuPrefix);
    if(!storage_file_seek(dfuf, (uint32_t)position, true)) return false;
    DfuTargetPrefix target;
    DfuImageElement element;
    for(uint8_t target_index = 0; target_index < n_targets; target_index++) {
        if(storage_file_read(dfuf, &target, sizeof(target)) != sizeof(target)) break;
        position += sizeof(target);
        for(uint32_t element_index = 0; element_index < target.dwNbElements; element_index++) {
            if(storage_file_read(dfuf, &element, sizeof(element)) != sizeof(element)) return storage_file_get_error(dfuf) == FSE_OK;
            position += sizeof(element);
            const char* defect = dfu_file_element_defect(&element, position, data_end, address_cb);
            if(defect) {
                MAVO_LOG_E(
                    TAG, "Element at 0x%08lX, size %lu cannot be written (%s), image refused",
                    (unsigned long)element.dwElementAddress, (unsigned long)element.dwElementSize, defect);
                return false;
            }
            *pages += (uint32_t)((element.dwElementSize + page_size - 1) / page_size);
            position += element.dwElementSize;
            if(!storage_file_seek(dfuf, (uint32_t)position, true)) return false;
        }
    }
    return storage_file_get_error(dfuf) == FSE_OK;
}
