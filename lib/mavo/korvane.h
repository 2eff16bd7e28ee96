#pragma once

// The system's start-up after the scheduler runs: the version banner, the boot mode and the
// service table.

#include <stddef.h>
#include <stdint.h>

#include "lib/mavo/core/thread.h"
#include "lib/version/version.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KorvaneInternalApplicationFlagDefault = 0,
    KorvaneInternalApplicationFlagInsomniaSafe = 1,
} KorvaneInternalApplicationFlag;

typedef struct {
    MavoThreadCallback app;
    const char* name;
    const char* appid;
    size_t stack_size;
    KorvaneInternalApplicationFlag flags;
} KorvaneInternalApplication;

// The services in start order. The firmware's table is weak so that a test image can link its
// own table in its place.
extern const KorvaneInternalApplication KORVANE_SERVICES[];
extern const size_t KORVANE_SERVICES_COUNT;

// Prints the banner and the boot mode, starts the services, logs completion.
void korvane_init(void);
// `target` is the label printed before "version"; `version` may be NULL.
void korvane_print_version(const char* target, const Version* version);
void korvane_init_services(void);

#ifdef __cplusplus
}
#endif
