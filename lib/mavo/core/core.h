#pragma once

// The core runtime in one include.

#include "lib/mavo/core/base.h"
#include "lib/mavo/core/check.h"
#include "lib/mavo/core/kernel.h"
#include "lib/mavo/core/log.h"
#include "lib/mavo/core/mavo.h"
#include "lib/mavo/core/mavo_string.h"
#include "lib/mavo/core/memmgr.h"
#include "lib/mavo/core/thread.h"
