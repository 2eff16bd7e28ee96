/*
 * Lays out a DfuSe file as structs that are filled straight from its bytes: a prefix, then for
 * each target a header and its dwNbElements elements, each a DfuImageElement followed by its data,
 * and last a suffix that takes the final 16 bytes.
 */
#pragma once

// The on-file records of a DfuSe image, little-endian and unpadded.

#include <stdint.h>

#define DFU_CRC_RESIDUE 0xFFFFFFFFUL
#define DFU_BCD_DFU_VERSION 0x011A
#define DFU_SUFFIX_LENGTH 16
#define DFU_PREFIX_VERSION 1
#define DFU_PREFIX_SIGNATURE "DfuSe"

typedef struct __attribute__((packed)) {
    char szSignature[5];
    uint8_t bVersion;
    uint32_t DFUImageSize;
    uint8_t bTargets;
} DfuPrefix;

typedef struct __attribute__((packed)) {
    char szSignature[6];
    uint8_t bAlternateSetting;
    uint8_t bTargetNamed;
    uint8_t reserved[3];
    char szTargetName[255];
    uint32_t dwTargetSize;
    uint32_t dwNbElements;
} DfuTargetPrefix;

typedef struct __attribute__((packed)) {
    uint32_t dwElementAddress;
    uint32_t dwElementSize;
} DfuImageElement;

typedef struct __attribute__((packed)) {
    uint16_t bcdDevice;
    uint16_t idProduct;
    uint16_t idVendor;
    uint16_t bcdDFU;
    uint8_t ucDfuSignature_U;
    uint8_t ucDfuSignature_F;
    uint8_t ucDfuSignature_D;
    uint8_t bLength;
    uint32_t dwCRC;
} DfuSuffix;

// 5 + 1 + 4 + 1 = 11 bytes. With natural alignment the struct would take 16, and the reads that
// follow would start at the wrong offset.
static_assert(sizeof(DfuPrefix) == 11);
static_assert(sizeof(DfuTargetPrefix) == 274);
static_assert(sizeof(DfuImageElement) == 8);
static_assert(sizeof(DfuSuffix) == DFU_SUFFIX_LENGTH);
