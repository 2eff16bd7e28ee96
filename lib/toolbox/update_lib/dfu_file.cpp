/*
 * Checks a DFU file in two independent steps: a checksum over the file, and a comparison of its
 * first and last records with fixed values and the expected device.
 */
#include "lib/toolbox/update_lib/dfu_file.h"

#include <string.h>

#include "lib/mavo/core/check.h"
#include "lib/toolbox/crc32_calc.h"
#include "lib/toolbox/update_lib/dfu_file_format.h"

bool dfu_file_validate_crc(File* dfuf, DfuPageTaskProgressCb progress_cb, void* context) {
    mavo_check(dfuf);
    // A CRC run over data followed by its own checksum ends in a constant, so the stored value
    // need not be extracted.
    return crc32_calc_file(dfuf, progress_cb, context) == DFU_CRC_RESIDUE;
}

static bool dfu_file_read_at(File* dfuf, uint64_t offset, void* record, size_t size) {
    return offset <= UINT32_MAX && storage_file_seek(dfuf, (uint32_t)offset, true) &&
           storage_file_read(dfuf, record, size) == size;
}

// Returns the target count from the prefix; 0 stands for any failed check.
uint8_t dfu_file_validate_headers(File* dfuf, const DfuValidationParams* reference_params) {
    mavo_check(dfuf);
    mavo_check(reference_params);
    mavo_check(storage_file_is_open(dfuf));

    uint64_t file_size = storage_file_size(dfuf);
    // Also keeps the subtractions below from wrapping.
    if(file_size < sizeof(DfuPrefix) + sizeof(DfuSuffix)) return 0;

    DfuPrefix prefix;
    if(!dfu_file_read_at(dfuf, 0, &prefix, sizeof(prefix))) return 0;
    // The stated size must equal the file without its suffix, which exposes a file cut short or
    // extended.
    if(memcmp(prefix.szSignature, DFU_PREFIX_SIGNATURE, sizeof(prefix.szSignature)) != 0 ||
       prefix.bVersion != DFU_PREFIX_VERSION || prefix.DFUImageSize != file_size - sizeof(DfuSuffix)) {
        return 0;
    }

    DfuSuffix suffix;
    if(!dfu_file_read_at(dfuf, file_size - sizeof(DfuSuffix), &suffix, sizeof(suffix))) return 0;
    if(suffix.bLength != DFU_SUFFIX_LENGTH || suffix.bcdDFU != DFU_BCD_DFU_VERSION ||
       suffix.idVendor != reference_params->vendor || suffix.idProduct != reference_params->product ||
       suffix.bcdDevice != reference_params->device) {
        return 0;
    }
    return prefix.bTargets;
}
