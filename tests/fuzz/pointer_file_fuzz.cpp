// Reads arbitrary bytes as the pointer file through its file path, and loads what it names as
// the manifest; any content must give a defined result.

#include "lib/mavo/core/mavo_string.h"
#include "lib/toolbox/update_lib/update_config.h"
#include "tests/unit/update_lib/memory_storage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    memory_storage::reset().files[UPDATE_POINTER_FILE_PATH].assign(data, data + size);
    Storage* storage = reinterpret_cast<Storage*>(1);
    MavoString* path = mavo_string_alloc();
    if(update_config_read_pointer_file(storage, path)) {
        UpdateConfig* config = update_config_alloc();
        config->storage = storage;
        update_config_load(config, mavo_string_get_cstr(path));
        update_config_free(config);
    }
    mavo_string_free(path);
    return 0;
}
