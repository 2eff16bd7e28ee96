#pragma once

// The subscriber slots that every object an event loop can wait on embeds, and the contract
// through which a loop reads an object's link and level.

#include <stdbool.h>
#include <stdint.h>

typedef uint32_t MavoEventLoopEvent;

#define MavoEventLoopEventIn ((MavoEventLoopEvent)1)
#define MavoEventLoopEventOut ((MavoEventLoopEvent)2)
#define MavoEventLoopEventMask ((MavoEventLoopEvent)3)
#define MavoEventLoopEventFlagEdge ((MavoEventLoopEvent)4)
#define MavoEventLoopEventFlagOnce ((MavoEventLoopEvent)8)
#define MavoEventLoopEventFlagMask ((MavoEventLoopEvent)0xFFFFFFFC)
#define MavoEventLoopEventReserved ((MavoEventLoopEvent)0xFFFFFFFF)

typedef struct MavoEventLoopItem MavoEventLoopItem;
typedef void MavoEventLoopObject;

typedef struct {
    MavoEventLoopItem* item_in;
    MavoEventLoopItem* item_out;
} MavoEventLoopLink;

typedef MavoEventLoopLink* (*MavoEventLoopContractGetLink)(MavoEventLoopObject* object);
typedef bool (*MavoEventLoopContractGetLevel)(MavoEventLoopObject* object, MavoEventLoopEvent event);

typedef struct {
    MavoEventLoopContractGetLink get_link;
    MavoEventLoopContractGetLevel get_level;
} MavoEventLoopContract;

#ifdef __cplusplus
extern "C" {
#endif

// Notifies the subscriber of one direction (In first); callable from threads and interrupts.
void mavo_event_loop_link_notify(MavoEventLoopLink* link, MavoEventLoopEvent event);

#ifdef __cplusplus
}
#endif
