/*
 * Feeds an open file through crc32_calc_buffer one buffer at a time, each result seeding the next
 * call, so memory use does not grow with the file.
 */
#include <stdlib.h>

#include "lib/mavo/core/check.h"
#include "lib/toolbox/crc32_calc.h"

#define CRC32_FILE_PIECE_SIZE 512

uint32_t crc32_calc_file(File* file, FileCrcProgressCb progress_cb, void* context) {
    mavo_check(storage_file_is_open(file));
    mavo_check(storage_file_seek(file, 0, true));

    uint64_t file_size = storage_file_size(file);
    uint8_t* piece = (uint8_t*)malloc(CRC32_FILE_PIECE_SIZE);
    uint32_t crc = 0;
    uint64_t processed = 0;
    while(processed < file_size) {
        size_t read = storage_file_read(file, piece, CRC32_FILE_PIECE_SIZE);
        // processed would stop growing after an empty read and the loop would never end.
        if(read == 0) break;
        processed += read;
        // For 1300 bytes the callback gets 39 and 78; the short last piece of 276 bytes brings no
        // call.
        if(progress_cb && processed % CRC32_FILE_PIECE_SIZE == 0) {
            progress_cb((uint8_t)(processed * 100 / file_size), context);
        }
        crc = crc32_calc_buffer(crc, piece, read);
    }
    free(piece);
    return crc;
}
