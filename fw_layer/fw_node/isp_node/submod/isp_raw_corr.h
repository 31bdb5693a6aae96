#pragma once
// What the raw-correction blocks (LSC, DPC, CAC, RTNR, MVD) share: the values they read from
// other blocks, each through one routine that answers safely when that block has no object of its
// own (a placeholder row is a bare isp_submod_t), and the register-field event of a block whose
// fields carry their own log names.
#include "isp_node_types.h"
#include "isp_submod_common.h"

// The pre-scaled size took a new value for this frame.
u8 ISP_Raw_Size_Changed(const isp_ctx_t *pCtx);
// The current image size (after the pre-scaler), 0 without the shared record.
u32 ISP_Raw_Width(const isp_ctx_t *pCtx);
u32 ISP_Raw_Height(const isp_ctx_t *pCtx);
// BLC's four levels R, Gr, Gb, B (20-bit scale); all 0 while BLC has no block of its own.
void ISP_Raw_Blc_Levels(const isp_ctx_t *pCtx, u32 levels[4]);
// L2Q's quantized black level (12 bits); 0 while L2Q has no block of its own.
u32 ISP_Raw_L2q_Level(const isp_ctx_t *pCtx);
// The camera's calibration set, or an all-zero one for a camera without one (no sensor), so the
// blocks program neutral values rather than fail the pipe.
const calibration_params_t *ISP_Raw_Calib(const isp_ctx_t *pCtx);
// CMB's exposure-ratio field: bits 12-0 of its image word 0x83C00CA4 (4096 = 1.0).
u32 ISP_Raw_Cmb_Ratio(isp_ctx_t *pCtx);
// sqrt(4096 / ratio), or 64 for a ratio of 0.
double ISP_Raw_Sqrt_Ratio_Factor(u32 ratio);
// The 6-bit square-root ratio field of a parameter: the integer part of (value x factor + 0.5),
// masked to 6 bits. A parameter from an event or a tuning file, so scaled, may pass 32 bits.
u32 ISP_Raw_Sqrt_Ratio_Field(u32 value, double factor);
// The HDR square-root ratio event of RTNR and MVD: the parameter is kept in *pParam, the register
// field (6 bits at shift of word addr) takes it times the factor of CMB's ratio.
s32 ISP_RC_Sqrt_Ratio_Evt(isp_ctx_t *pCtx, u32 logBit, u32 *pWord, u32 addr, u32 shift, u32 *pParam, node_event_t *pEvt);

// A parameter that is a field of one register, with the log name the block prints.
typedef struct isp_rc_field {
    const char *name;  // nullptr: no "read val" / "write" lines
    u32 addr;
    u32 shift;
    u32 width;
    s32 min;
    s32 max;
} isp_rc_field_t;

// Read: the field into the event (limited to the range with the warning when readLimit is set).
// Write: the value limited to [min, max] (warning), stored into the field, the whole word written
// at once, the limited value answered. 0, or -22 for a register outside the image.
s32 ISP_RC_Evt_Field(isp_ctx_t *pCtx, const isp_submod_t *pMod, u32 logBit, u32 base, const isp_rc_field_t *pField,
                     node_event_t *pEvt, bool readLimit);
// The same on a given image word (a field in another block's word, such as TOP's).
s32 ISP_RC_Evt_Word(u32 *pWord, u32 logBit, u32 base, const isp_rc_field_t *pField, node_event_t *pEvt, bool readLimit);

// A curve of four knots kept in two words (knots 1 and 2 in the first, 3 and 4 in the next), as the
// noise-reduction and sharpening blocks keep theirs; its events edit it as stage 1, slope 1 (a log2
// code), stage 2 and slope 2.
typedef struct isp_rc_curve {
    u32 addr;      // the first word; the second follows at addr + 4
    u32 hiShift;   // where knots 2 and 4 sit in their words
    u32 width;     // bits per knot
    s32 stageMax;  // the largest stage a write takes
    s32 slopeMax;  // the largest slope code a write takes
    u32 clip;      // knots a write computes above this are stored as this
    s32 readMax[4];  // what a read answers is limited to this (with the warning); -1: as it stands,
                     // except a negative stage 2, which reads as 0 with the warning
} isp_rc_curve_t;

// which: 0 stage 1, 1 slope 1, 2 stage 2, 3 slope 2. Read: the value into the event. Write: the
// value limited (warning), the four knots recomputed, clipped and both words written; the limited
// value answered. 0, or -22 without the words.
s32 ISP_RC_Curve_Evt(u32 *pLo, u32 *pHi, u32 logBit, const isp_rc_curve_t *pCurve, u32 which, node_event_t *pEvt);

// A dynamic table of the parameter sets as the table routines read it.
template <typename T>
inline const u32 *ISP_RC_Tab(const T &table)
{
    return reinterpret_cast<const u32 *>(&table);
}
