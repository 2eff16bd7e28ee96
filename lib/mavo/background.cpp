/*
 * Turns the calling thread into the thread scrubber, and crashes if that ever returns.
 */
#include "lib/mavo/background.h"

#include "lib/mavo/core/check.h"
#include "lib/mavo/core/thread.h"

void mavo_background(void) {
    mavo_thread_scrub();
    mavo_crash("Scrubber returned");
}
