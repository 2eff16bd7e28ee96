#pragma once

// The toolkit's file-system driver over the storage service: "C:/ext/x" opens "/ext/x".

#ifdef __cplusplus
extern "C" {
#endif

// Opens the "storage" record and registers the driver; once.
void lv_storage_driver_init(void);

#ifdef __cplusplus
}
#endif
