/*
 * Holds the vocabulary shared by the serial driver and the serial control: port ids, the handle a
 * client passes around, line settings, and the events and signatures of the callbacks.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The ids index the control's handle table, so they must stay contiguous from 0.
   MavoHalSerialIdMax is both the table size and the id for no port. */
typedef enum {
    MavoHalSerialIdUsart1 = 0,
    MavoHalSerialIdUsart2 = 1,
    MavoHalSerialIdUsart3 = 2,
    MavoHalSerialIdUart4 = 3,
    MavoHalSerialIdUart5 = 4,
    MavoHalSerialIdUsart6 = 5,
    MavoHalSerialIdMax = 6,
} MavoHalSerialId;

typedef struct {
    MavoHalSerialId id;
    /* Set while a client owns the port. The control's worker thread writes it; clients should
       leave it alone. */
    bool in_use;
} MavoHalSerialHandle;

typedef enum {
    MavoHalSerialConfigDataBits7 = 0,
    MavoHalSerialConfigDataBits8 = 1,
    MavoHalSerialConfigDataBits9 = 2,
} MavoHalSerialConfigDataBits;

typedef enum {
    MavoHalSerialConfigParityNone = 0,
    MavoHalSerialConfigParityEven = 1,
    MavoHalSerialConfigParityOdd = 2,
} MavoHalSerialConfigParity;

/* The values are codes, not bit counts: two stop bits are 3, one is 1. */
typedef enum {
    MavoHalSerialConfigStopBits_0_5 = 0,
    MavoHalSerialConfigStopBits_1 = 1,
    MavoHalSerialConfigStopBits_1_5 = 2,
    MavoHalSerialConfigStopBits_2 = 3,
} MavoHalSerialConfigStopBits;

/* Tx and Rx are separate bits, and TxRx is their union: 1 | 2 = 3. */
typedef enum {
    MavoHalSerialDirectionNone = 0,
    MavoHalSerialDirectionTx = 1,
    MavoHalSerialDirectionRx = 2,
    MavoHalSerialDirectionTxRx = 3,
} MavoHalSerialDirection;

typedef enum {
    MavoHalSerialHwFlowControlNone = 0,
    MavoHalSerialHwFlowControlRts = 1,
    MavoHalSerialHwFlowControlCts = 2,
    MavoHalSerialHwFlowControlRtsCts = 3,
} MavoHalSerialHwFlowControl;

typedef enum {
    MavoHalSerialAutoBaudModeStartBit = 0,
    MavoHalSerialAutoBaudModeFallingEdge = 1,
    MavoHalSerialAutoBaudMode0x7FFrame = 2,
    MavoHalSerialAutoBaudMode0x55Frame = 3,
} MavoHalSerialAutoBaudMode;

/* Each event has its own bit, so one value has room for several: data with a noise error would be
   1 | 8 = 9. Test single bits rather than comparing the whole value. */
typedef enum {
    MavoHalSerialRxEventData = 1,
    MavoHalSerialRxEventIdle = 2,
    MavoHalSerialRxEventFrameError = 4,
    MavoHalSerialRxEventNoiseError = 8,
    MavoHalSerialRxEventParityError = 16,
    MavoHalSerialRxEventOverrunError = 32,
} MavoHalSerialRxEvent;

typedef enum {
    MavoHalSerialTxEventComplete = 1,
} MavoHalSerialTxEvent;

typedef void (*MavoHalSerialRxCallback)(MavoHalSerialHandle* handle, MavoHalSerialRxEvent event, void* context);
typedef void (*MavoHalSerialTxCallback)(MavoHalSerialHandle* handle, MavoHalSerialTxEvent event, void* context);

#ifdef __cplusplus
}
#endif
