#pragma once
// The shape every front-end block shares, driven by a table of the block's register runs and
// counts, so the blocks state only how they differ: Query counts, the Preinitial read of the
// whole range, the register dump, the Enter and Exit lines, and the parameter-event conventions.
#include "isp_node_types.h"
#include "log.h"

#define ISP_FE_RUN_MAX 4

typedef struct isp_fe_run {
    u32 firstAddr;
    u32 regCount;
} isp_fe_run_t;

typedef struct isp_fe_desc {
    u32 modType;   // isp_mod_type_t: dump-mask bit
    u32 logBit;    // log_isp_module_t: log-mask bit
    u32 initCnt;   // commands per pass on the immediate pool
    u32 execCnt;   // commands per frame on the execute pool
    u32 runNum;
    isp_fe_run_t runs[ISP_FE_RUN_MAX];
} isp_fe_desc_t;

// A block's log line: formatted only when its log-mask bit lets the level through.
#define ISP_FE_LOG(bit, level, ...) \
    do { \
        if (Log_Check_Subgroup_Level(LOG_ISP, (bit), (level))) LOG(LOG_ISP, (level), __VA_ARGS__); \
    } while (0)

// A register-field line of a processing block's event ("%s: read val: 0x%x", "%s: write :0x%x
// 0x%x offset %d"): printed by the ISP group's level alone, without the module-mask test.
#define ISP_FIELD_LOG(level, ...) LOG(LOG_ISP, (level), __VA_ARGS__)

// The frames the hardware takes to put per-frame settings into effect (1 without capabilities).
inline u32 ISP_Hw_Delay(const isp_ctx_t *pCtx) { return pCtx->caps != nullptr ? pCtx->caps->hwDelay : 1u; }
// One frame period in microseconds; a mode without a rate counts as 30 fps, not as a 100-second
// stall.
u32 ISP_FE_Frame_Us(const isp_ctx_t *pCtx);
// Stream-off of a block's DMA channels on the now pool: offMask cleared in every channel's control
// word (the last write waits one frame period), then resetMask set in each. The OR of the appends.
s32 ISP_FE_Channels_Off(isp_ctx_t *pCtx, isp_reg_image_t *pImg, const u32 *pChannels, u32 num,
                        u32 (*Ctrl_Reg)(u32 channel), u32 offMask, u32 resetMask);

// A zeroed block object on the heap with the row's module type and instance. None, with "Err! ret =
// %d" and the status in *pRet (-22 without context or row, -12 without memory), when it cannot be.
isp_submod_t *ISP_FE_New_Module(isp_ctx_t *pCtx, const hw_pipe_entry_t *pEntry, s32 *pRet);

void ISP_FE_Enter(const isp_fe_desc_t *pDesc);
void ISP_FE_Exit(const isp_fe_desc_t *pDesc);

// The register image of the block's instance, or none.
isp_reg_image_t *ISP_FE_Image(isp_ctx_t *pCtx, const isp_submod_t *pMod);

// Adds the block's counts to the context; 0.
s32 ISP_FE_Query(isp_ctx_t *pCtx, const isp_fe_desc_t *pDesc);
// One read batch per run into the image, on the immediate pool at frame 0; the OR of the appends.
s32 ISP_FE_Preinitial(isp_ctx_t *pCtx, const isp_submod_t *pMod, const isp_fe_desc_t *pDesc);
// Every register of the runs, "%-10lx  %-10lx\r\n" at VERB, when the mask has the module-type bit.
s32 ISP_FE_Dumping(isp_ctx_t *pCtx, const isp_submod_t *pMod, const isp_fe_desc_t *pDesc, u64 dumpMask);

// ---- Parameter-event conventions ----

// -22 ("Err! ret = %d") without context or event, else 0.
s32 ISP_FE_Evt_Check(const isp_ctx_t *pCtx, const node_event_t *pEvt);
// An id the block does not own: data 0xFFFFFFF, RET_NOTHING_TO_DO.
s32 ISP_FE_Evt_Unknown(node_event_t *pEvt);
// value limited to [min, max]; a value outside logs "The para (%d) is limited to [%d, %d]." at WARN.
s32 ISP_FE_Evt_Limit(u32 logBit, s32 value, s32 min, s32 max);
// The register offset a field name carries: the hexadecimal number after its last underscore;
// -1 when there is none.
s32 ISP_FE_Reg_Offset(const char *name);

// A parameter that is a register field of the block's first run.
typedef struct isp_fe_field {
    const char *name;  // "rir_rir_reg_1c": offset 0x1c from the run's first address
    u32 shift;
    u32 width;  // bits, 1 to 32
    s32 min;
    s32 max;
    u32 regAddr = 0;  // the register, for names without an offset suffix; 0: from the name
} isp_fe_field_t;

// Read: the field into the event's data ("%s: read val: 0x%x"). Write: the limited value into the
// field of the image word, the word written to the hardware at once ("%s: write :0x%x 0x%x offset
// %d"), the limited value back into the event. 0, or -22 for a name without an offset in the run.
s32 ISP_FE_Evt_Field(isp_ctx_t *pCtx, const isp_submod_t *pMod, const isp_fe_desc_t *pDesc,
                     const isp_fe_field_t *pField, node_event_t *pEvt);
// The same for a processing block: its field lines are printed without the module-mask test.
s32 ISP_FE_Evt_Field_Unmasked(isp_ctx_t *pCtx, const isp_submod_t *pMod, const isp_fe_desc_t *pDesc,
                              const isp_fe_field_t *pField, node_event_t *pEvt);
