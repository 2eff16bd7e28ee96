/*
 * Lays out the registers of the STM32 SPI controllers and names their bit fields, with one struct
 * type shared by the three instances. A transfer runs through them in order: CFG1, CFG2 and the
 * frame count in CR2 are set while SPI_CR1_SPE is clear, then SPE is set, and a master sets
 * CSTART. Data then moves through TXDR and RXDR as SR reports room or received packets. At the
 * end, flags are cleared through IFCR and SPE is switched off. Interrupt enables, flags and clear
 * bits for one event share a bit number.
 */
#pragma once

// The SPI controllers.

#include <stddef.h>
#include <stdint.h>

#include "platform/chip/register.h"

// The order and padding follow the hardware, so a driver can take a pointer to this struct and
// serve whichever instance it points to.
typedef struct {
    Register32 CR1;  // 0x0
    Register32 CR2;  // 0x4
    Register32 CFG1;  // 0x8
    Register32 CFG2;  // 0xC
    Register32 IER;  // 0x10
    Register32 SR;  // 0x14
    Register32 IFCR;  // 0x18
    Register32 AUTOCR;  // 0x1C
    // Transmit and receive have separate addresses, and the access width decides how many frames
    // move. With 8-bit frames, a 32-bit write queues four of them; to send one byte, write through
    // a uint8_t pointer to this address.
    Register32 TXDR;  // 0x20
    // TXDR ends at 0x24; three words are 0xC bytes, which puts RXDR at 0x30.
    uint32_t RESERVED0[3];
    Register32 RXDR;  // 0x30
    // The same gap again: RXDR ends at 0x34, and 0xC more gives 0x40 for CRCPOLY.
    uint32_t RESERVED1[3];
    Register32 CRCPOLY;  // 0x40
    Register32 TXCRC;  // 0x44
    Register32 RXCRC;  // 0x48
    Register32 UDRDR;  // 0x4C
} SPI_TypeDef;
// Fails the build if padding or register width changes. Two words instead of three in RESERVED0
// would put RXDR at 0x2C, and reads would then miss the data register.
static_assert(offsetof(SPI_TypeDef, CR1) == 0x0);
static_assert(offsetof(SPI_TypeDef, CR2) == 0x4);
static_assert(offsetof(SPI_TypeDef, CFG1) == 0x8);
static_assert(offsetof(SPI_TypeDef, CFG2) == 0xC);
static_assert(offsetof(SPI_TypeDef, IER) == 0x10);
static_assert(offsetof(SPI_TypeDef, SR) == 0x14);
static_assert(offsetof(SPI_TypeDef, IFCR) == 0x18);
static_assert(offsetof(SPI_TypeDef, AUTOCR) == 0x1C);
static_assert(offsetof(SPI_TypeDef, TXDR) == 0x20);
static_assert(offsetof(SPI_TypeDef, RXDR) == 0x30);
static_assert(offsetof(SPI_TypeDef, CRCPOLY) == 0x40);
static_assert(offsetof(SPI_TypeDef, TXCRC) == 0x44);
static_assert(offsetof(SPI_TypeDef, RXCRC) == 0x48);
static_assert(offsetof(SPI_TypeDef, UDRDR) == 0x4C);

// The bases are not evenly spaced, so an instance cannot be found by multiplying an index; use
// these pointers or a table of them.
#define SPI1 ((SPI_TypeDef*)0x40013000UL)
#define SPI2 ((SPI_TypeDef*)0x40003800UL)
#define SPI3 ((SPI_TypeDef*)0x46002000UL)

// Most of the configuration is locked while this bit is set. Clearing it also drops what is left
// in the FIFOs, so read the received data and wait for the end of the transfer first.
#define SPI_CR1_SPE_Pos (0U)
#define SPI_CR1_SPE_Msk (0x1U << SPI_CR1_SPE_Pos)
#define SPI_CR1_SPE SPI_CR1_SPE_Msk
#define SPI_CR1_MASRX_Pos (8U)
#define SPI_CR1_MASRX_Msk (0x1U << SPI_CR1_MASRX_Pos)
#define SPI_CR1_MASRX SPI_CR1_MASRX_Msk
// Starts a master transfer and takes effect only with SPE already set. Hardware clears it when the
// transfer ends.
#define SPI_CR1_CSTART_Pos (9U)
#define SPI_CR1_CSTART_Msk (0x1U << SPI_CR1_CSTART_Pos)
#define SPI_CR1_CSTART SPI_CR1_CSTART_Msk
#define SPI_CR1_CSUSP_Pos (10U)
#define SPI_CR1_CSUSP_Msk (0x1U << SPI_CR1_CSUSP_Pos)
#define SPI_CR1_CSUSP SPI_CR1_CSUSP_Msk
#define SPI_CR1_HDDIR_Pos (11U)
#define SPI_CR1_HDDIR_Msk (0x1U << SPI_CR1_HDDIR_Pos)
#define SPI_CR1_HDDIR SPI_CR1_HDDIR_Msk
// Stands in for the select pin when SPI_CFG2_SSM is set. With the usual active-low select, a
// master needs this bit at one before MASTER is set; at zero it looks as if another master had
// selected it, and a mode fault follows.
#define SPI_CR1_SSI_Pos (12U)
#define SPI_CR1_SSI_Msk (0x1U << SPI_CR1_SSI_Pos)
#define SPI_CR1_SSI SPI_CR1_SSI_Msk
#define SPI_CR1_CRC33_17_Pos (13U)
#define SPI_CR1_CRC33_17_Msk (0x1U << SPI_CR1_CRC33_17_Pos)
#define SPI_CR1_CRC33_17 SPI_CR1_CRC33_17_Msk
#define SPI_CR1_RCRCINI_Pos (14U)
#define SPI_CR1_RCRCINI_Msk (0x1U << SPI_CR1_RCRCINI_Pos)
#define SPI_CR1_RCRCINI SPI_CR1_RCRCINI_Msk
#define SPI_CR1_TCRCINI_Pos (15U)
#define SPI_CR1_TCRCINI_Msk (0x1U << SPI_CR1_TCRCINI_Pos)
#define SPI_CR1_TCRCINI SPI_CR1_TCRCINI_Msk
#define SPI_CR1_IOLOCK_Pos (16U)
#define SPI_CR1_IOLOCK_Msk (0x1U << SPI_CR1_IOLOCK_Pos)
#define SPI_CR1_IOLOCK SPI_CR1_IOLOCK_Msk

// The number of frames, not bytes, in one transfer. Sixteen bits allow at most 65535, so longer
// transfers have to be split. Zero means there is no fixed length, and the end-of-transfer flag
// then does not come from a count.
#define SPI_CR2_TSIZE_Pos (0U)
#define SPI_CR2_TSIZE_Msk (0xFFFFU << SPI_CR2_TSIZE_Pos)
#define SPI_CR2_TSIZE SPI_CR2_TSIZE_Msk

// Holds the frame width minus one: 7 for 8-bit frames and 31 for 32-bit frames. CRCSIZE follows
// the same rule, so a 16-bit CRC is 15.
#define SPI_CFG1_DSIZE_Pos (0U)
#define SPI_CFG1_DSIZE_Msk (0x1FU << SPI_CFG1_DSIZE_Pos)
#define SPI_CFG1_DSIZE SPI_CFG1_DSIZE_Msk
// Frames per packet minus one. RXP and TXP are raised for whole packets, so with a value of 3 the
// receive flag waits for four frames, and a shorter tail has to be found through RXPLVL and RXWNE.
#define SPI_CFG1_FTHLV_Pos (5U)
#define SPI_CFG1_FTHLV_Msk (0xFU << SPI_CFG1_FTHLV_Pos)
#define SPI_CFG1_FTHLV SPI_CFG1_FTHLV_Msk
#define SPI_CFG1_UDRCFG_Pos (9U)
#define SPI_CFG1_UDRCFG_Msk (0x1U << SPI_CFG1_UDRCFG_Pos)
#define SPI_CFG1_UDRCFG SPI_CFG1_UDRCFG_Msk
#define SPI_CFG1_RXDMAEN_Pos (14U)
#define SPI_CFG1_RXDMAEN_Msk (0x1U << SPI_CFG1_RXDMAEN_Pos)
#define SPI_CFG1_RXDMAEN SPI_CFG1_RXDMAEN_Msk
#define SPI_CFG1_TXDMAEN_Pos (15U)
#define SPI_CFG1_TXDMAEN_Msk (0x1U << SPI_CFG1_TXDMAEN_Pos)
#define SPI_CFG1_TXDMAEN SPI_CFG1_TXDMAEN_Msk
#define SPI_CFG1_CRCSIZE_Pos (16U)
#define SPI_CFG1_CRCSIZE_Msk (0x1FU << SPI_CFG1_CRCSIZE_Pos)
#define SPI_CFG1_CRCSIZE SPI_CFG1_CRCSIZE_Msk
#define SPI_CFG1_CRCEN_Pos (22U)
#define SPI_CFG1_CRCEN_Msk (0x1U << SPI_CFG1_CRCEN_Pos)
#define SPI_CFG1_CRCEN SPI_CFG1_CRCEN_Msk
// The clock is divided by 2 to the power of MBR + 1: 0 divides by 2, 2 by 8 and 7 by 256. A divide
// by 8 is stored as 0x20000000. BPASS above it skips the divider.
#define SPI_CFG1_MBR_Pos (28U)
#define SPI_CFG1_MBR_Msk (0x7U << SPI_CFG1_MBR_Pos)
#define SPI_CFG1_MBR SPI_CFG1_MBR_Msk
#define SPI_CFG1_BPASS_Pos (31U)
// Bit 31 is why the constants carry the U suffix: 0x1U << 31 is 0x80000000, while shifting a
// signed 1 that far would overflow an int.
#define SPI_CFG1_BPASS_Msk (0x1U << SPI_CFG1_BPASS_Pos)
#define SPI_CFG1_BPASS SPI_CFG1_BPASS_Msk

#define SPI_CFG2_MSSI_Pos (0U)
#define SPI_CFG2_MSSI_Msk (0xFU << SPI_CFG2_MSSI_Pos)
#define SPI_CFG2_MSSI SPI_CFG2_MSSI_Msk
#define SPI_CFG2_MIDI_Pos (4U)
#define SPI_CFG2_MIDI_Msk (0xFU << SPI_CFG2_MIDI_Pos)
#define SPI_CFG2_MIDI SPI_CFG2_MIDI_Msk
#define SPI_CFG2_RDIOM_Pos (13U)
#define SPI_CFG2_RDIOM_Msk (0x1U << SPI_CFG2_RDIOM_Pos)
#define SPI_CFG2_RDIOM SPI_CFG2_RDIOM_Msk
#define SPI_CFG2_RDIOP_Pos (14U)
#define SPI_CFG2_RDIOP_Msk (0x1U << SPI_CFG2_RDIOP_Pos)
#define SPI_CFG2_RDIOP SPI_CFG2_RDIOP_Msk
#define SPI_CFG2_IOSWP_Pos (15U)
#define SPI_CFG2_IOSWP_Msk (0x1U << SPI_CFG2_IOSWP_Pos)
#define SPI_CFG2_IOSWP SPI_CFG2_IOSWP_Msk
#define SPI_CFG2_COMM_Pos (17U)
#define SPI_CFG2_COMM_Msk (0x3U << SPI_CFG2_COMM_Pos)
#define SPI_CFG2_COMM SPI_CFG2_COMM_Msk
#define SPI_CFG2_SP_Pos (19U)
#define SPI_CFG2_SP_Msk (0x7U << SPI_CFG2_SP_Pos)
#define SPI_CFG2_SP SPI_CFG2_SP_Msk
#define SPI_CFG2_MASTER_Pos (22U)
#define SPI_CFG2_MASTER_Msk (0x1U << SPI_CFG2_MASTER_Pos)
#define SPI_CFG2_MASTER SPI_CFG2_MASTER_Msk
#define SPI_CFG2_LSBFRST_Pos (23U)
#define SPI_CFG2_LSBFRST_Msk (0x1U << SPI_CFG2_LSBFRST_Pos)
#define SPI_CFG2_LSBFRST SPI_CFG2_LSBFRST_Msk
// CPHA and CPOL are neighbours, so an SPI mode from 0 to 3 can be placed as one number, mode <<
// SPI_CFG2_CPHA_Pos. Mode 3 gives 0x03000000, which sets both bits.
#define SPI_CFG2_CPHA_Pos (24U)
#define SPI_CFG2_CPHA_Msk (0x1U << SPI_CFG2_CPHA_Pos)
#define SPI_CFG2_CPHA SPI_CFG2_CPHA_Msk
#define SPI_CFG2_CPOL_Pos (25U)
#define SPI_CFG2_CPOL_Msk (0x1U << SPI_CFG2_CPOL_Pos)
#define SPI_CFG2_CPOL SPI_CFG2_CPOL_Msk
#define SPI_CFG2_SSM_Pos (26U)
#define SPI_CFG2_SSM_Msk (0x1U << SPI_CFG2_SSM_Pos)
#define SPI_CFG2_SSM SPI_CFG2_SSM_Msk
#define SPI_CFG2_SSIOP_Pos (28U)
#define SPI_CFG2_SSIOP_Msk (0x1U << SPI_CFG2_SSIOP_Pos)
#define SPI_CFG2_SSIOP SPI_CFG2_SSIOP_Msk
#define SPI_CFG2_SSOE_Pos (29U)
#define SPI_CFG2_SSOE_Msk (0x1U << SPI_CFG2_SSOE_Pos)
#define SPI_CFG2_SSOE SPI_CFG2_SSOE_Msk
#define SPI_CFG2_SSOM_Pos (30U)
#define SPI_CFG2_SSOM_Msk (0x1U << SPI_CFG2_SSOM_Pos)
#define SPI_CFG2_SSOM SPI_CFG2_SSOM_Msk
#define SPI_CFG2_AFCNTR_Pos (31U)
#define SPI_CFG2_AFCNTR_Msk (0x1U << SPI_CFG2_AFCNTR_Pos)
#define SPI_CFG2_AFCNTR SPI_CFG2_AFCNTR_Msk

// Bits 0 to 9 match SR, so SR & IER gives the enabled events among them. SUSP at bit 11 has no
// enable of its own here and is lost in that result, so test it in SR directly.
#define SPI_IER_RXPIE_Pos (0U)
#define SPI_IER_RXPIE_Msk (0x1U << SPI_IER_RXPIE_Pos)
#define SPI_IER_RXPIE SPI_IER_RXPIE_Msk
#define SPI_IER_TXPIE_Pos (1U)
#define SPI_IER_TXPIE_Msk (0x1U << SPI_IER_TXPIE_Pos)
#define SPI_IER_TXPIE SPI_IER_TXPIE_Msk
#define SPI_IER_DXPIE_Pos (2U)
#define SPI_IER_DXPIE_Msk (0x1U << SPI_IER_DXPIE_Pos)
#define SPI_IER_DXPIE SPI_IER_DXPIE_Msk
#define SPI_IER_EOTIE_Pos (3U)
#define SPI_IER_EOTIE_Msk (0x1U << SPI_IER_EOTIE_Pos)
#define SPI_IER_EOTIE SPI_IER_EOTIE_Msk
#define SPI_IER_TXTFIE_Pos (4U)
#define SPI_IER_TXTFIE_Msk (0x1U << SPI_IER_TXTFIE_Pos)
#define SPI_IER_TXTFIE SPI_IER_TXTFIE_Msk
#define SPI_IER_UDRIE_Pos (5U)
#define SPI_IER_UDRIE_Msk (0x1U << SPI_IER_UDRIE_Pos)
#define SPI_IER_UDRIE SPI_IER_UDRIE_Msk
#define SPI_IER_OVRIE_Pos (6U)
#define SPI_IER_OVRIE_Msk (0x1U << SPI_IER_OVRIE_Pos)
#define SPI_IER_OVRIE SPI_IER_OVRIE_Msk
#define SPI_IER_CRCEIE_Pos (7U)
#define SPI_IER_CRCEIE_Msk (0x1U << SPI_IER_CRCEIE_Pos)
#define SPI_IER_CRCEIE SPI_IER_CRCEIE_Msk
#define SPI_IER_TIFREIE_Pos (8U)
#define SPI_IER_TIFREIE_Msk (0x1U << SPI_IER_TIFREIE_Pos)
#define SPI_IER_TIFREIE SPI_IER_TIFREIE_Msk
#define SPI_IER_MODFIE_Pos (9U)
#define SPI_IER_MODFIE_Msk (0x1U << SPI_IER_MODFIE_Pos)
#define SPI_IER_MODFIE SPI_IER_MODFIE_Msk

#define SPI_SR_RXP_Pos (0U)
#define SPI_SR_RXP_Msk (0x1U << SPI_SR_RXP_Pos)
#define SPI_SR_RXP SPI_SR_RXP_Msk
#define SPI_SR_TXP_Pos (1U)
#define SPI_SR_TXP_Msk (0x1U << SPI_SR_TXP_Pos)
#define SPI_SR_TXP SPI_SR_TXP_Msk
#define SPI_SR_DXP_Pos (2U)
#define SPI_SR_DXP_Msk (0x1U << SPI_SR_DXP_Pos)
#define SPI_SR_DXP SPI_SR_DXP_Msk
#define SPI_SR_EOT_Pos (3U)
#define SPI_SR_EOT_Msk (0x1U << SPI_SR_EOT_Pos)
#define SPI_SR_EOT SPI_SR_EOT_Msk
#define SPI_SR_TXTF_Pos (4U)
#define SPI_SR_TXTF_Msk (0x1U << SPI_SR_TXTF_Pos)
#define SPI_SR_TXTF SPI_SR_TXTF_Msk
#define SPI_SR_UDR_Pos (5U)
#define SPI_SR_UDR_Msk (0x1U << SPI_SR_UDR_Pos)
#define SPI_SR_UDR SPI_SR_UDR_Msk
#define SPI_SR_OVR_Pos (6U)
#define SPI_SR_OVR_Msk (0x1U << SPI_SR_OVR_Pos)
#define SPI_SR_OVR SPI_SR_OVR_Msk
#define SPI_SR_CRCE_Pos (7U)
#define SPI_SR_CRCE_Msk (0x1U << SPI_SR_CRCE_Pos)
#define SPI_SR_CRCE SPI_SR_CRCE_Msk
#define SPI_SR_TIFRE_Pos (8U)
#define SPI_SR_TIFRE_Msk (0x1U << SPI_SR_TIFRE_Pos)
#define SPI_SR_TIFRE SPI_SR_TIFRE_Msk
#define SPI_SR_MODF_Pos (9U)
#define SPI_SR_MODF_Msk (0x1U << SPI_SR_MODF_Pos)
#define SPI_SR_MODF SPI_SR_MODF_Msk
#define SPI_SR_SUSP_Pos (11U)
#define SPI_SR_SUSP_Msk (0x1U << SPI_SR_SUSP_Pos)
#define SPI_SR_SUSP SPI_SR_SUSP_Msk
#define SPI_SR_TXC_Pos (12U)
#define SPI_SR_TXC_Msk (0x1U << SPI_SR_TXC_Pos)
#define SPI_SR_TXC SPI_SR_TXC_Msk
// Counts the frames left over when they do not fill a 32-bit word. With 7 bytes waiting as 8-bit
// frames, RXWNE reports a full word and RXPLVL reads 3.
#define SPI_SR_RXPLVL_Pos (13U)
#define SPI_SR_RXPLVL_Msk (0x3U << SPI_SR_RXPLVL_Pos)
#define SPI_SR_RXPLVL SPI_SR_RXPLVL_Msk
#define SPI_SR_RXWNE_Pos (15U)
#define SPI_SR_RXWNE_Msk (0x1U << SPI_SR_RXWNE_Pos)
#define SPI_SR_RXWNE SPI_SR_RXWNE_Msk
// The frames still to go in the current transfer. The field fills the top half of the register, so
// shifting SR right by 16 is enough without a mask.
#define SPI_SR_CTSIZE_Pos (16U)
#define SPI_SR_CTSIZE_Msk (0xFFFFU << SPI_SR_CTSIZE_Pos)
#define SPI_SR_CTSIZE SPI_SR_CTSIZE_Msk

// Writing a one clears the matching SR flag; the eight masks together make 0xBF8. Bits 0 to 2 are
// not included, because RXP, TXP and DXP follow the FIFOs and change as data is moved.
#define SPI_IFCR_EOTC_Pos (3U)
#define SPI_IFCR_EOTC_Msk (0x1U << SPI_IFCR_EOTC_Pos)
#define SPI_IFCR_EOTC SPI_IFCR_EOTC_Msk
#define SPI_IFCR_TXTFC_Pos (4U)
#define SPI_IFCR_TXTFC_Msk (0x1U << SPI_IFCR_TXTFC_Pos)
#define SPI_IFCR_TXTFC SPI_IFCR_TXTFC_Msk
#define SPI_IFCR_UDRC_Pos (5U)
#define SPI_IFCR_UDRC_Msk (0x1U << SPI_IFCR_UDRC_Pos)
#define SPI_IFCR_UDRC SPI_IFCR_UDRC_Msk
#define SPI_IFCR_OVRC_Pos (6U)
#define SPI_IFCR_OVRC_Msk (0x1U << SPI_IFCR_OVRC_Pos)
#define SPI_IFCR_OVRC SPI_IFCR_OVRC_Msk
#define SPI_IFCR_CRCEC_Pos (7U)
#define SPI_IFCR_CRCEC_Msk (0x1U << SPI_IFCR_CRCEC_Pos)
#define SPI_IFCR_CRCEC SPI_IFCR_CRCEC_Msk
#define SPI_IFCR_TIFREC_Pos (8U)
#define SPI_IFCR_TIFREC_Msk (0x1U << SPI_IFCR_TIFREC_Pos)
#define SPI_IFCR_TIFREC SPI_IFCR_TIFREC_Msk
#define SPI_IFCR_MODFC_Pos (9U)
#define SPI_IFCR_MODFC_Msk (0x1U << SPI_IFCR_MODFC_Pos)
#define SPI_IFCR_MODFC SPI_IFCR_MODFC_Msk
#define SPI_IFCR_SUSPC_Pos (11U)
#define SPI_IFCR_SUSPC_Msk (0x1U << SPI_IFCR_SUSPC_Pos)
#define SPI_IFCR_SUSPC SPI_IFCR_SUSPC_Msk
// The same number as the largest packet SPI_CFG1_FTHLV can encode, 15 + 1 = 16.
#define SPI_FIFO_DEPTH 16U
