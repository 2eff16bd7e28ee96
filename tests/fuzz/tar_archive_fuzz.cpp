// Unpacks arbitrary bytes as a resource archive, plain or as a compressed stream (the first byte
// chooses), onto a storage in memory that aborts on any write outside /ext.

#include "lib/toolbox/tar/tar_archive.h"
#include "tests/unit/update_lib/memory_storage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size == 0) return 0;
    bool compressed = data[0] & 1;
    memory_storage::reset().files["/ext/res.tar"].assign(data + 1, data + size);
    TarArchive* archive = tar_archive_alloc(reinterpret_cast<Storage*>(1));
    if(tar_archive_open(archive, "/ext/res.tar", compressed ? TarOpenModeReadHeatshrink : TarOpenModeRead)) {
        tar_archive_unpack_to(archive, "/ext", nullptr);
    }
    tar_archive_free(archive);
    return 0;
}
