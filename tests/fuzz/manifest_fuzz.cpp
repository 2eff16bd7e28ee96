// Parses arbitrary bytes as an update manifest and resolves its paths; any input must give a
// defined result.

#include <cstddef>
#include <cstdint>

#include "lib/toolbox/update_lib/update_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size == 0) return 0;
    UpdateManifest* manifest = updater_manifest_alloc();
    if(updater_manifest_init_from_memory(manifest, reinterpret_cast<const char*>(data), size)) {
        updater_manifest_prefix_paths(manifest, "/ext/update/pkg");
    }
    updater_manifest_free(manifest);
    return 0;
}
