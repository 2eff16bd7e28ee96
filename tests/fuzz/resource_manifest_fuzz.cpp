// Reads arbitrary bytes as a resource manifest forwards and backwards and runs the clean-up it
// describes on a storage in memory that aborts on any removal outside /ext. Reading backwards
// must end: more calls than the file has bytes is a hang.

#include <cstdlib>

#include "lib/toolbox/update_lib/resource_cleanup.h"
#include "lib/toolbox/update_lib/resource_manifest.h"
#include "tests/unit/update_lib/memory_storage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto& storage = memory_storage::reset();
    storage.files[RESOURCE_MANIFEST_PATH].assign(data, data + size);
    storage.files["/ext/a"] = {};
    storage.folders.insert("/ext/d");

    ResourceManifestReader* reader = resource_manifest_reader_alloc(reinterpret_cast<Storage*>(1));
    if(resource_manifest_reader_open(reader, RESOURCE_MANIFEST_PATH)) {
        while(resource_manifest_reader_next(reader)) {
        }
        resource_manifest_reader_seek_to_end(reader);
        size_t calls = 0;
        while(resource_manifest_reader_previous(reader)) {
            if(++calls > size + 1) abort();
        }
    }
    resource_manifest_reader_free(reader);

    ResourceCleanupObserver observer = {[](ResourceCleanupPhase, void*) {},
                                        [](uint8_t progress, void*) {
                                            if(progress >= 100) abort();
                                        },
                                        nullptr};
    resource_cleanup_run(reinterpret_cast<Storage*>(1), RESOURCE_MANIFEST_PATH, "/ext", &observer);
    return 0;
}
