#pragma once

// Every register block of the controller, as the board layer sees it.

#include <stddef.h>
#include <stdint.h>

#include "platform/chip/register.h"
#include "platform/chip/memory_map.h"
#include "platform/chip/irq.h"
#include "platform/chip/cortex.h"
#include "platform/chip/flash.h"
#include "platform/chip/rcc.h"
#include "platform/chip/pwr.h"
#include "platform/chip/gpio.h"
#include "platform/chip/exti.h"
#include "platform/chip/usart.h"
#include "platform/chip/i2c.h"
#include "platform/chip/spi.h"
#include "platform/chip/gpdma.h"
#include "platform/chip/rtc.h"
#include "platform/chip/tamp.h"
#include "platform/chip/sai.h"
#include "platform/chip/syscfg.h"
#include "platform/chip/icache.h"
#include "platform/chip/tim.h"
#include "platform/chip/sdmmc.h"
#include "platform/chip/octospi.h"
#include "platform/chip/octospim.h"
#include "platform/chip/ucpd.h"
#include "platform/chip/crc.h"


