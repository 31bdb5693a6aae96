// The error tables of the ISP interrupts: which register bit each overview and detail error is,
// which details belong to each overview error, and the text of each.
#include "isp_isr_v4l.h"

#include "isp_uapi.h"

namespace {

// The overview errors have this register to themselves: g_ispOverviewErrRegs takes bits 0 to 9
// from it, while the details are spread over the registers below.
constexpr u32 k_regOverview = ISP_IRQ_ERR_OVERVIEW_REG;
// The four detail registers are told apart only by their position in ISP_IRQ_ERR_DETAIL_REG.
// Reordering that array would still compile but would move whole ranges of details in Detail_Reg
// to another register.
constexpr u32 k_regB0 = ISP_IRQ_ERR_DETAIL_REG[0];
constexpr u32 k_regB4 = ISP_IRQ_ERR_DETAIL_REG[1];
constexpr u32 k_regB8 = ISP_IRQ_ERR_DETAIL_REG[2];
constexpr u32 k_regBC = ISP_IRQ_ERR_DETAIL_REG[3];
constexpr u32 k_regAfbc = 0x83C02358u;  // AFBC status: not part of the error event

// An entry with a fixed value and no register: bit and address stay 0. The initialiser is
// positional here and in Bit, so both depend on the field order of isr_err_reg_t.
constexpr isr_err_reg_t Const(u8 value) { return isr_err_reg_t{ISR_ERR_REG_CONST, value, 0, 0, 0}; }
// An entry that names one bit of the register at addr; the fixed value stays 0.
constexpr isr_err_reg_t Bit(u32 addr, u8 bit) { return isr_err_reg_t{ISR_ERR_REG_BIT, 0, bit, 0, addr}; }

// Maps a detail id to its source, one range of ids per run of adjacent register bits. Each range's
// constant is its first id plus its highest bit where the bits fall as the ids rise, so id 14
// gives 39 - 14 = bit 25 and id 23 gives bit 16. The range checks also keep the unsigned
// subtractions from wrapping. Being constexpr, it can fill g_ispDetailErrRegs at compile time.
constexpr isr_err_reg_t Detail_Reg(u32 i)
{
    if (i >= 1 && i <= 13) return Bit(k_regB0, static_cast<u8>(13 - i));   // bits 12..0
    if (i >= 14 && i <= 23) return Bit(k_regB4, static_cast<u8>(39 - i));  // bits 25..16
    // The second run in the same register needs its own constant because bits 15 to 10 are
    // skipped: id 23 is bit 16, but id 24 is 33 - 24 = bit 9.
    if (i >= 24 && i <= 29) return Bit(k_regB4, static_cast<u8>(33 - i));  // bits 9..4
    if (i >= 34 && i <= 49) return Bit(k_regB8, static_cast<u8>(65 - i));  // bits 31..16
    // Same constant as the range before, since ids 50 to 57 would fall on bits 15 to 8 between the
    // two. Those eight ids are left out here and end at Const(0).
    if (i >= 58 && i <= 65) return Bit(k_regB8, static_cast<u8>(65 - i));  // bits 7..0
    // The only range whose bits rise with the id: 66 is bit 11 and 69 is bit 14. The texts match
    // this, as these four count their inputs from 0 up where the other per-channel groups start at
    // channel 3.
    if (i >= 66 && i <= 69) return Bit(k_regBC, static_cast<u8>(i - 55));  // bits 11..14
    if (i >= 70 && i <= 76) return Bit(k_regBC, static_cast<u8>(80 - i));  // bits 10..4
    if (i == 77) return Bit(k_regAfbc, 3);
    if (i == 78) return Bit(k_regAfbc, 2);
    // Reached by id 0, by ids 30 to 33, 50 to 57 and 79 to 85, which have a text but no bit here,
    // and by the ids from 86 up, whose texts are empty.
    return Const(0);
}

}  // namespace

// Indexed by overview error id. Id 0, the "no error" entry, is the constant 1; ids 1 to 10 are bit
// id - 1, so id 6 is bit 5; id 11 and the spare ids 12 to 15 are the constant 0.
const isr_err_reg_t g_ispOverviewErrRegs[ISR_ERR_OVERVIEW_NUM] = {
    Const(1),
    Bit(k_regOverview, 0), Bit(k_regOverview, 1), Bit(k_regOverview, 2), Bit(k_regOverview, 3),
    Bit(k_regOverview, 4), Bit(k_regOverview, 5), Bit(k_regOverview, 6), Bit(k_regOverview, 7),
    Bit(k_regOverview, 8), Bit(k_regOverview, 9),
    Const(0),
    Const(0), Const(0), Const(0), Const(0),
};

// Same index as g_ispOverviewErrRegs, so an entry added or moved in one table must be added or
// moved in the other. The spare ids have empty texts.
const char g_ispOverviewErrText[ISR_ERR_OVERVIEW_NUM][ISR_ERR_TEXT_LEN] = {
    "NOP_OVERVIEW_ERR: no overview interrupt error",
    "RRESP_ERR: read respondence error",
    "BRESP_ERR: write respondece error",
    "IDMA_OFL_ERR: internal direct memory access offline error",
    "IDMA_RD_ERR: internal direct memory access read error",
    "IFBD_DEC_ERR: ifbd decode error",
    "VIN_SYS_ERR: vin system error",
    "MCFB_ERR: mcfb error",
    "MV_DELAY_ERR: motion vector error",
    "AFBC_ERR: Arm frame buffer compression error",
    "AAA_DONE_ERR: 3a done error",
    "BUS_ERR: bus error",
    "", "", "", "",
};

// Row: overview error id; cells: the detail ids that belong to it. Cells not listed are zero, and
// 0 is the "no detail" id, so it can't stand for a real detail. Row 6 is the longest with 35 ids,
// which ISR_ERR_MAP_COLS must hold; it lists 70 to 76 before 66 to 69. An empty row means the
// overview error has no details.
const u8 g_ispErrMap[ISR_ERR_OVERVIEW_NUM][ISR_ERR_MAP_COLS] = {
    {},
    {},
    {},
    {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13},
    {24, 25, 26, 27, 28, 29},
    {14, 15, 16, 17, 18, 19, 20, 21, 22, 23},
    {34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49,
     58, 59, 60, 61, 62, 63, 64, 65,
     70, 71, 72, 73, 74, 75, 76,
     66, 67, 68, 69},
    {},
    {},
    {77, 78},
    {},
    {79, 80, 81, 82, 83, 84, 85},
    {}, {}, {}, {},
};

// Calls Detail_Reg for eight ids in a row. The argument is pasted without parentheses, so pass a
// plain number or a sum: 32 + 8 ends in Detail_Reg(32 + 8 + 7), id 47.
#define DETAIL_REGS_8(n)                                                                          \
    Detail_Reg(n), Detail_Reg(n + 1), Detail_Reg(n + 2), Detail_Reg(n + 3), Detail_Reg(n + 4),  \
        Detail_Reg(n + 5), Detail_Reg(n + 6), Detail_Reg(n + 7)
#define DETAIL_REGS_32(n) DETAIL_REGS_8(n), DETAIL_REGS_8(n + 8), DETAIL_REGS_8(n + 16), DETAIL_REGS_8(n + 24)

// The position in this array is the detail id, so the blocks must follow each other without gaps,
// starting at 0, 32, 64 and 96.
const isr_err_reg_t g_ispDetailErrRegs[ISR_ERR_DETAIL_NUM] = {
    DETAIL_REGS_32(0), DETAIL_REGS_32(32), DETAIL_REGS_32(64), DETAIL_REGS_32(96),
};
// Four blocks of 32 fill exactly 128 entries. A larger count would otherwise compile and leave the
// tail zeroed instead of built by Detail_Reg.
static_assert(ISR_ERR_DETAIL_NUM == 128);

#undef DETAIL_REGS_32
#undef DETAIL_REGS_8

// Indexed by detail id like g_ispDetailErrRegs and the ids in g_ispErrMap. A string left out or
// inserted shifts every later text against its bit without a compile error. For example, entry 37
// is the channel 0 write overflow, which Detail_Reg puts at 65 - 37 = bit 28. The strings end at
// id 85; the remaining rows are zero-filled and read as empty texts.
const char g_ispDetailErrText[ISR_ERR_DETAIL_NUM][ISR_ERR_TEXT_LEN] = {
    "NOP_DETAIL_ERR: no detail interrupt error",
    "INT_PCE_HIST_OFL_ERR: pce histogram idma write overflow error interrupt",
    "INT_LTM_HIST_OFL_ERR: ltm histogram idma write overflow error interrupt",
    "INT_3A_OFL_ERR: 3a idma write overflow error interrupt",
    "INT_YTNR_REG_OFL_ERR: ytnr register idma write overflow error interrupt",
    "INT_YTNR_C_OFL_ERR: ytnr chroma idma write overflow error interrupt",
    "INT_YTNR_Y_OFL_ERR: ytnr luma idma write overflow error interrupt",
    "INT_RNR_OFL_ERR: rnr idma write overflow error interrupt",
    "INT_MVD_MV_OFL_ERR: mvd motion vector idma write overflow error interrupt",
    "INT_MVD_SAD_OFL_ERR: mvd sad idma write overflow error interrupt",
    "INT_DAW3_OFL_ERR: vin channel 3 daw idma write overflow error interrupt",
    "INT_DAW2_OFL_ERR: vin channel 2 daw idma write overflow error interrupt",
    "INT_DAW1_OFL_ERR: vin channel 1 daw idma write overflow error interrupt",
    "INT_DAW0_OFL_ERR: vin channel 0 daw idma write overflow error interrupt",
    "INT_YTNR_C_DEC_ERR: ytnr chroma decode error interrupt",
    "INT_YTNR_Y_DEC_ERR: ytnr luma decode error interrupt",
    "INT_RNR_REG_MV_DEC_ERR: rnr register motion vector decode error interrupt",
    "INT_RNR_DEC_ERR: rnr decode error interrupt",
    "INT_MVD_MV_DEC_ERR: mvd motion vector decode error interrupt",
    "INT_MVD_SAD_DEC_ERR: mvd sad decode error interrupt",
    "INT_DAR3_DEC_ERR: vin channel 3 dar decode error interrupt",
    "INT_DAR2_DEC_ERR: vin channel 2 dar decode error interrupt",
    "INT_DAR1_DEC_ERR: vin channel 1 dar decode error interrupt",
    "INT_DAR0_DEC_ERR: vin channel 0 dar decode error interrupt",
    "INT_YTNR_C_RD_ERR: ytnr chroma idma read error interrupt",
    "INT_YTNR_Y_RD_ERR: ytnr luma idma read error interrupt",
    "INT_RNR_REG_MV_RD_ERR: rnr register motion vector idma read error interrupt",
    "INT_RNR_RD_ERR: rnr idma read error interrupt",
    "INT_MVD_MV_RD_ERR: mvd motion vector idma read error interrupt",
    "INT_MVD_SAD_RD_ERR: mvd sad idma read error interrupt",
    "INT_DAR3_RD_ERR: vin channel 3 dar idma read error interrupt",
    "INT_DAR2_RD_ERR: vin channel 2 dar idma read error interrupt",
    "INT_DAR1_RD_ERR: vin channel 1 dar idma read error interrupt",
    "INT_DAR0_RD_ERR: vin channel 0 dar idma read error interrupt",
    "INT_VIN_DAR3_WR_OVFL: vin channel 3 the wr signal sent from DAW/IDMA to DAR FIFO when FIFO is full",
    "INT_VIN_DAR2_WR_OVFL: vin channel 2 the wr signal sent from DAW/IDMA to DAR FIFO when FIFO is full",
    "INT_VIN_DAR1_WR_OVFL: vin channel 1 the wr signal sent from DAW/IDMA to DAR FIFO when FIFO is full",
    "INT_VIN_DAR0_WR_OVFL: vin channel 0 the wr signal sent from DAW/IDMA to DAR FIFO when FIFO is full",
    "INT_VIN_DAR3_RD_UDFL: vin channel 3 the rd signal sent from RTM to DAR FIFO when FIFO is empty",
    "INT_VIN_DAR2_RD_UDFL: vin channel 2 the rd signal sent from RTM to DAR FIFO when FIFO is empty",
    "INT_VIN_DAR1_RD_UDFL: vin channel 1 the rd signal sent from RTM to DAR FIFO when FIFO is empty",
    "INT_VIN_DAR0_RD_UDFL: vin channel 0 the rd signal sent from RTM to DAR FIFO when FIFO is empty",
    "INT_VIN_RTM3_IDMA_RDATA_TIMEOUT: vin channel 3 rtm idma read data timeout",
    "INT_VIN_RTM2_IDMA_RDATA_TIMEOUT: vin channel 2 rtm idma read data timeout",
    "INT_VIN_RTM1_IDMA_RDATA_TIMEOUT: vin channel 1 rtm idma read data timeout",
    "INT_VIN_RTM0_IDMA_RDATA_TIMEOUT: vin channel 0 rtm idma read data timeout",
    "INT_VIN_DAR3_FIFO_ABNCLR: vin channel 3 dar FIFO cleared abnormally",
    "INT_VIN_DAR2_FIFO_ABNCLR: vin channel 2 dar FIFO cleared abnormally",
    "INT_VIN_DAR1_FIFO_ABNCLR: vin channel 1 dar FIFO cleared abnormally",
    "INT_VIN_DAR0_FIFO_ABNCLR: vin channel 0 dar FIFO cleared abnormally",
    "INT_VIN_DAW3_INVALID_LINE: vin channel 3 daw received an invalid line",
    "INT_VIN_DAW2_INVALID_LINE: vin channel 2 daw received an invalid line",
    "INT_VIN_DAW1_INVALID_LINE: vin channel 1 daw received an invalid line",
    "INT_VIN_DAW0_INVALID_LINE: vin channel 0 daw received an invalid line",
    "INT_VIN_DAW3_BACK_PRESS: vin channel 3 daw back pressure",
    "INT_VIN_DAW2_BACK_PRESS: vin channel 2 daw back pressure",
    "INT_VIN_DAW1_BACK_PRESS: vin channel 1 daw back pressure",
    "INT_VIN_DAW0_BACK_PRESS: vin channel 0 daw back pressure",
    "INT_VIN_DAW3_LESS_LINE: vin channel 3 daw received fewer lines than configured",
    "INT_VIN_DAW2_LESS_LINE: vin channel 2 daw received fewer lines than configured",
    "INT_VIN_DAW1_LESS_LINE: vin channel 1 daw received fewer lines than configured",
    "INT_VIN_DAW0_LESS_LINE: vin channel 0 daw received fewer lines than configured",
    "INT_VIN_DAW3_LESS_PIXEL: vin channel 3 daw received fewer pixels than configured",
    "INT_VIN_DAW2_LESS_PIXEL: vin channel 2 daw received fewer pixels than configured",
    "INT_VIN_DAW1_LESS_PIXEL: vin channel 1 daw received fewer pixels than configured",
    "INT_VIN_DAW0_LESS_PIXEL: vin channel 0 daw received fewer pixels than configured",
    "INT_VIN_CIS0_INPUT_TIMEOUT: Sensor input to DAW0 vsync interval timeout",
    "INT_VIN_CIS1_INPUT_TIMEOUT: Sensor input to DAW1 vsync interval timeout",
    "INT_VIN_CIS2_INPUT_TIMEOUT: Sensor input to DAW2 vsync interval timeout",
    "INT_VIN_CIS3_INPUT_TIMEOUT: Sensor input to DAW3 vsync interval timeout",
    "INT_VIN_DAW_VSWVBP_SMALL: vin daw vsync width plus back porch too small",
    "INT_VIN_RTM_VFP_ERR: vin rtm vertical front porch error",
    "INT_VIN_DAW_HTOTAL_MISMATCH: vin daw line total does not match the configuration",
    "INT_VIN_DAW3_FRM_LOSS: vin channel 3 frame lost initiative by DAW",
    "INT_VIN_DAW2_FRM_LOSS: vin channel 2 frame lost initiative by DAW",
    "INT_VIN_DAW1_FRM_LOSS: vin channel 1 frame lost initiative by DAW",
    "INT_VIN_DAW0_FRM_LOSS: vin channel 0 frame lost initiative by DAW",
    "AFBC_OCT_IRQ_STU_TILING_ERROR",
    "AFBC_OCT_IRQ_STU_ENCODE_ERROR",
    "BUS_CONV_WR_RD_ERR_INT",
    "BUS_CONV_CMD_FULL_INT",
    "BUS_CONV_CMD_OFLW_INT",
    "BUS_CONV_BUF_W_OFLW_INT",
    "BUS_CONV_BUF_W_ABL_INT",
    "BUS_CONV_BUF_R_OFLW_INT",
    "BUS_CONV_BUF_R_ABL_INT",
};
