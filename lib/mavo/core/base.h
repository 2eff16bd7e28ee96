/*
 * Defines the codes by which runtime calls report results and take wait options.
 */
#pragma once

// Status, wait and flag codes shared by the whole runtime.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    MavoWaitForever = 0xFFFFFFFFU,
} MavoWait;

typedef enum {
    MavoFlagWaitAny = 0x00000000U,
    MavoFlagWaitAll = 0x00000001U,
    MavoFlagNoClear = 0x00000002U,

    // Every flag error has this top bit set, so testing it tells an error from returned flags;
    // usable flags must leave it clear.
    MavoFlagError = 0x80000000U,
    MavoFlagErrorUnknown = 0xFFFFFFFFU,
    MavoFlagErrorTimeout = 0xFFFFFFFEU,
    MavoFlagErrorResource = 0xFFFFFFFDU,
    MavoFlagErrorParameter = 0xFFFFFFFCU,
    MavoFlagErrorISR = 0xFFFFFFFAU,
} MavoFlag;

typedef enum {
    MavoStatusOk = 0,
    MavoStatusError = -1,
    MavoStatusErrorTimeout = -2,
    MavoStatusErrorResource = -3,
    MavoStatusErrorParameter = -4,
    MavoStatusErrorNoMemory = -5,
    MavoStatusErrorISR = -6,
    MavoStatusReserved = 0x7FFFFFFF,
} MavoStatus;

typedef enum {
    MavoSignalExit = 0,
} MavoSignal;

// Works only on true arrays; for a pointer it would divide the pointer's own size.
#define MAVO_ARRAY_SIZE(array) (sizeof(array) / sizeof((array)[0]))

#ifdef __cplusplus
}
#endif
