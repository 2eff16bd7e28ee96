// Walking the targets and elements of a DfuSe image page by page.

#include <stdlib.h>

#include "lib/mavo/core/check.h"
#include "lib/mavo/core/log.h"
#include "lib/toolbox/update_lib/dfu_file.h"
#include "lib/toolbox/update_lib/dfu_file_format.h"
#include "targets/main_board/mavo_hal/mavo_hal_flash.h"

#define TAG "DfuFile"
#define DFU_ELEMENT_ALIGNMENT_MASK 0x1FFFUL // elements start on an 8 KiB page
#define DFU_WALK_MAX_PAGE UINT8_MAX // pages travel to the callback in 8 bits

// Asks about the first byte and about the address just past the last one: an element at 0x08010000
// of size 0x3000 is tested at 0x08010000 and 0x08013000. The callback must therefore also accept
// the end address of an element it is meant to allow.
static bool dfu_file_address_allowed(const DfuUpdateTask* task, const DfuImageElement* element) {
    if(!task->address_cb) return true;
    size_t start = element->dwElementAddress;
    return task->address_cb(start) && task->address_cb(start + element->dwElementSize);
}

// A page number beyond 8 bits would reach the callback wrapped and land on the wrong page.
static bool dfu_file_pages_addressable(const DfuImageElement* element) {
    // An empty element has no last byte; the subtraction below would name the byte before its
    // start.
    if(element->dwElementSize == 0) return true;
    int16_t last_page = mavo_hal_flash_get_page_number((size_t)element->dwElementAddress + element->dwElementSize - 1);
    return last_page <= DFU_WALK_MAX_PAGE;
}

// Expects the file to stand at the first data byte of the element. On success exactly
// dwElementSize bytes have been read, which leaves the file at the next header; on failure it
// stops somewhere inside the data, so the walk cannot go on from there.
static DfuUpdateBlockResult dfu_file_write_pages(const DfuUpdateTask* task, File* dfuf, const DfuImageElement* element) {
    size_t page_size = mavo_hal_flash_get_page_size();
    mavo_check(page_size <= UINT16_MAX + 1UL);
    uint8_t* block = (uint8_t*)malloc(page_size);
    MAVO_LOG_D(
        TAG, "Processing update element at 0x%08lX, size %lu", (unsigned long)element->dwElementAddress,
        (unsigned long)element->dwElementSize);

    uint32_t size = element->dwElementSize;
    uint32_t offset = 0;
    while(offset < size) {
        // The last block holds only the rest: with 8192-byte pages, an element of 20000 bytes is
        // read as 8192, 8192 and 3616, so the read never runs into the next header.
        size_t wanted = size - offset < page_size ? size - offset : page_size;
        size_t read = storage_file_read(dfuf, block, wanted);
        // The data ended early. The offset stays below the size, which the return below turns into
        // a failure.
        if(read == 0) break;
        int16_t page = mavo_hal_flash_get_page_number((size_t)element->dwElementAddress + offset);
        // Needed besides the check before the loop, which looks only at the upper limit and lets a
        // negative page number through.
        if(page < 0 || page > DFU_WALK_MAX_PAGE) break;
        if(!task->task_cb((uint8_t)page, block, (uint16_t)read)) break;
        offset += (uint32_t)read;
        // The product is formed in 64 bits because 32 would overflow once the offset passes
        // 42,949,672 bytes.
        task->progress_cb((uint8_t)((uint64_t)offset * 100 / size), task->context);
    }
    free(block);
    // Each break above leaves the offset short of the size, so this one comparison covers them
    // all; an empty element passes with 0 == 0.
    return offset == size ? UpdateBlockResult_OK : UpdateBlockResult_Failed;
}

// Judges the element before any of its data is read. A bad alignment or a page out of range fails
// it and ends the walk, while an address the callback refuses only skips it.
static DfuUpdateBlockResult dfu_file_process_element(const DfuUpdateTask* task, File* dfuf, const DfuImageElement* element) {
    task->progress_cb(0, task->context);
    if(element->dwElementAddress & DFU_ELEMENT_ALIGNMENT_MASK) return UpdateBlockResult_Failed;

    if(!dfu_file_address_allowed(task, element)) {
        // Moves past the data, relative to the current position, because the walk reads the next
        // element header from where the file stands.
        storage_file_seek(dfuf, element->dwElementSize, false);
        task->progress_cb(100, task->context);
        MAVO_LOG_W(
            TAG, "Update task address callback failed for element at 0x%08lX, size %lu, skipping",
            (unsigned long)element->dwElementAddress, (unsigned long)element->dwElementSize);
        return UpdateBlockResult_Skipped;
    }
    if(!dfu_file_pages_addressable(element)) {
        MAVO_LOG_E(
            TAG, "Element at 0x%08lX, size %lu lies beyond flash page %u, refused",
            (unsigned long)element->dwElementAddress, (unsigned long)element->dwElementSize, DFU_WALK_MAX_PAGE);
        return UpdateBlockResult_Failed;
    }
    return dfu_file_write_pages(task, dfuf, element);
}

// Depends on the file position alone to find each header, so an element must either be consumed
// whole or end the walk. Progress starts again from 0 for each element, and a skipped element does
// not make the result false.
bool dfu_file_process_targets(const DfuUpdateTask* task, File* dfuf, uint8_t n_targets) {
    mavo_check(task);
    mavo_check(task->task_cb);
    mavo_check(task->progress_cb);
    mavo_check(dfuf);

    if(!storage_file_seek(dfuf, sizeof(DfuPrefix), true)) return true;
    DfuTargetPrefix target;
    DfuImageElement element;
    for(uint8_t target_index = 0; target_index < n_targets; target_index++) {
        if(storage_file_read(dfuf, &target, sizeof(target)) != sizeof(target)) return true;
        for(uint32_t element_index = 0; element_index < target.dwNbElements; element_index++) {
            if(storage_file_read(dfuf, &element, sizeof(element)) != sizeof(element)) return true;
            if(dfu_file_process_element(task, dfuf, &element) == UpdateBlockResult_Failed) return false;
        }
    }
    return true;
}
