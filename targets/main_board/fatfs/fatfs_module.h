#pragma once

// The FAT/exFAT module and its disk layer interface, included from this one place.

#include "platform/fat/fat_disk.h"
#include "platform/fat/fat.h"
