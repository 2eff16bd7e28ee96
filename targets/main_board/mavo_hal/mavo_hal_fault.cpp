// The processor's fault handlers: a short diagnosis from the fault status registers, in red on
// the raw log output, then the crash report.

#include <stdint.h>

#include "lib/mavo/core/base.h"
#include "lib/mavo/core/check.h"
#include "lib/mavo/core/log.h"
#include "targets/main_board/mavo_hal/mavo_hal_chip.h"

#define FAULT_RED "\x1b[0;31m"
#define FAULT_RESET "\x1b[0m"
// Covers the first mebibyte, not just zero, because reaching a member through a null structure
// pointer touches a small nonzero address.
#define FAULT_NULL_REGION_END 0xFFFFFu

// Pairs one status bit with the line printed for it.
typedef struct {
    uint32_t bit;
    const char* text;
} FaultCause;

// Memory, bus and usage causes occupy separate bits of the one 32-bit CFSR, so each table can be
// tested against the whole register value.
static const FaultCause fault_mem_causes[] = {
    {SCB_CFSR_MLSPERR_Msk, " - lazy stacking for exception entry\r\n"},
    {SCB_CFSR_MSTKERR_Msk, " - stacking for exception entry\r\n"},
    {SCB_CFSR_MUNSTKERR_Msk, " - unstacking for exception return\r\n"},
    {SCB_CFSR_DACCVIOL_Msk, " - data access violation\r\n"},
    {SCB_CFSR_IACCVIOL_Msk, " - instruction access violation\r\n"},
};

// An imprecise error is reported some time after the access that caused it, so the interrupted
// instruction may not be the guilty one.
static const FaultCause fault_bus_causes[] = {
    {SCB_CFSR_LSPERR_Msk, " - lazy stacking for exception entry\r\n"},
    {SCB_CFSR_STKERR_Msk, " - stacking for exception entry\r\n"},
    {SCB_CFSR_UNSTKERR_Msk, " - unstacking for exception return\r\n"},
    {SCB_CFSR_IMPRECISERR_Msk, " - imprecise data access\r\n"},
    {SCB_CFSR_PRECISERR_Msk, " - precise data access\r\n"},
    {SCB_CFSR_IBUSERR_Msk, " - instruction\r\n"},
};

// The processor raises division by zero and unaligned access only when their traps are enabled;
// otherwise these two bits stay clear.
static const FaultCause fault_usage_causes[] = {
    {SCB_CFSR_DIVBYZERO_Msk, " - division by zero\r\n"},
    {SCB_CFSR_UNALIGNED_Msk, " - unaligned access\r\n"},
    {SCB_CFSR_STKOF_Msk, " - stack overflow\r\n"},
    {SCB_CFSR_NOCP_Msk, " - no coprocessor\r\n"},
    {SCB_CFSR_INVPC_Msk, " - invalid PC\r\n"},
    {SCB_CFSR_INVSTATE_Msk, " - invalid state\r\n"},
    {SCB_CFSR_UNDEFINSTR_Msk, " - undefined instruction\r\n"},
};

// Prints a line for each bit that is set, so one fault can list several causes or none.
static void fault_print_causes(uint32_t status, const FaultCause* causes, size_t count) {
    for(size_t i = 0; i < count; i++) {
        if(status & causes[i].bit) mavo_log_puts(causes[i].text);
    }
}

// Eight hex digits, leading zeros kept.
static void fault_print_address(uint32_t address) {
    static const char digits[] = "0123456789abcdef";
    char text[9];
    // Takes the highest digit first, with shifts running from 28 down to 0. For 0x2000abcd, i = 4
    // shifts by 12 and yields 'a'.
    for(int i = 0; i < 8; i++) text[i] = digits[(address >> (28 - 4 * i)) & 0xFu];
    text[8] = '\0';
    mavo_log_puts(" -- at 0x");
    mavo_log_puts(text);
    mavo_log_puts("\r\n");
}

extern "C" {

void MemManage_Handler(void) {
    uint32_t status = SCB->CFSR;
    mavo_log_puts("\r\n" FAULT_RED "Mem fault:\r\n");
    fault_print_causes(status, fault_mem_causes, MAVO_ARRAY_SIZE(fault_mem_causes));
    // MMFAR holds the faulting address only while this bit is set; without it no address is
    // printed.
    if(status & SCB_CFSR_MMARVALID_Msk) {
        uint32_t address = SCB->MMFAR;
        fault_print_address(address);
        // Address 0x14 is reported as a null dereference, 0x20001000 as an MPU fault.
        mavo_log_puts(address <= FAULT_NULL_REGION_END ? " -- NULL pointer dereference"
                                                       : " -- MPU fault, possibly stack overflow");
    }
    // Restores the terminal colour so that the red does not run on into later output.
    mavo_log_puts(FAULT_RESET "\r\n");
    mavo_crash("MemManage");
}

void BusFault_Handler(void) {
    uint32_t status = SCB->CFSR;
    mavo_log_puts("\r\n" FAULT_RED "Bus fault:\r\n");
    fault_print_causes(status, fault_bus_causes, MAVO_ARRAY_SIZE(fault_bus_causes));
    if(status & SCB_CFSR_BFARVALID_Msk) {
        uint32_t address = SCB->BFAR;
        fault_print_address(address);
        // Only address zero itself counts as null here, unlike the range used for memory faults.
        if(address == 0) mavo_log_puts(" -- NULL pointer dereference");
    }
    mavo_log_puts(FAULT_RESET "\r\n");
    mavo_crash("BusFault");
}

void UsageFault_Handler(void) {
    uint32_t status = SCB->CFSR;
    mavo_log_puts("\r\n" FAULT_RED "Usage fault\r\n");
    // Usage faults have no address register, so the causes are all there is to print.
    fault_print_causes(status, fault_usage_causes, MAVO_ARRAY_SIZE(fault_usage_causes));
    mavo_log_puts(FAULT_RESET);
    mavo_crash("UsageFault");
}

}  // extern "C"
