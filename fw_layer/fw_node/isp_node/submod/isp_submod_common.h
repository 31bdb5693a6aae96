#pragma once
// What every processing block shares: creation and destruction of its object, its register
// fields in the image, the per-frame Execute skeleton (bypass field, table evaluation, the full
// batch), the parameter-event conventions and the dump. Blocks describe their run, counts, log
// bits and tables once (isp_submod_desc_t) and state only how they differ.
//
// Blocks take no lock of their own: the node's mutex and the command register's Lock order the
// per-frame passes and the event path.
#include <cstddef>

#include "isp_fe_skeleton.h"
#include "isp_node_types.h"

// One dynamic table a block evaluates per frame: the table words (valid-row count, then rows of a
// region and paramNum parameters) and its parameter count.
typedef struct isp_submod_tab {
    const u32 *table;
    u32 paramNum;
} isp_submod_tab_t;

#define ISP_SUBMOD_TAB_MAX 4
#define ISP_SUBMOD_PARAM_MAX 128  // parameters of one table row

// Fixed facts of a block: its module type, its log bits, its run of registers and counts.
typedef struct isp_submod_desc {
    u32 modType;      // isp_mod_type_t: block-table slot, dump bit, bypass and manual bits
    u32 logBit;       // log_isp_module_t of every line but the allocation failure
    u32 allocLogBit;  // log_isp_module_t of "Err! ret = %d" in Create
    size_t objSize;   // common record plus state
    u32 baseAddr;     // first register of the run
    u32 regCount;     // words of the run (the per-frame batch)
    u32 initCnt;      // commands at initialisation
    u32 execCnt;      // commands per frame
    u32 bypassAddr;   // register of the hardware bypass field, 0 for none
    u32 bypassShift;
} isp_submod_desc_t;

// The per-frame work of a block that Execute drives: its tuning switch, its tables and the store
// of the results into its fields (switch results first, then interpolation results).
typedef struct isp_submod_exec {
    u32 tuneSwitch;  // 0: no dynamic update
    u32 key;         // total gain or lux index
    u32 switchNum;
    isp_submod_tab_t switchTab[ISP_SUBMOD_TAB_MAX];
    u32 interpNum;
    isp_submod_tab_t interpTab[ISP_SUBMOD_TAB_MAX];
    void (*Store)(isp_ctx_t *pCtx, isp_submod_t *pMod, const u32 (*sw)[ISP_SUBMOD_PARAM_MAX],
                  const u32 (*ip)[ISP_SUBMOD_PARAM_MAX]);
    u8 skipIsNothingToDo;  // the block Part returns RET_NOTHING_TO_DO when the update was skipped
} isp_submod_exec_t;

// ---- Life cycle ----

// Allocates the zeroed object of pDesc->objSize, copies module type and instance from the row and
// stores it in the block table; the caller fills the slots. -12 with "Err! ret = %d" (gated by
// the allocation log bit) when the allocation fails, -22 without context or row.
s32 ISP_Submod_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry, const isp_submod_desc_t *pDesc, isp_submod_t **ppMod);
// Frees the object through its block-table entry (which clears it); 0.
s32 ISP_Submod_Destroy(isp_ctx_t *pCtx, u32 modType);

// ---- Register image ----

// The image word of a register in the block's instance, or none.
u32 *ISP_Submod_Word(isp_ctx_t *pCtx, const isp_submod_t *pMod, u32 addr);
// The image word of a register of another block (its instance when it has an object, else the
// camera's hardware context), or none.
u32 *ISP_Submod_Other_Word(isp_ctx_t *pCtx, u32 modType, u32 addr);
// Field insert (cleared, then value masked to width) and extract.
constexpr u32 ISP_Field_Mask(u32 width) { return width >= 32u ? 0xFFFFFFFFu : ((1u << width) - 1u); }
inline void ISP_Field_Set(u32 *pWord, u32 shift, u32 width, u32 value)
{
    const u32 mask = ISP_Field_Mask(width) << shift;
    *pWord = (*pWord & ~mask) | ((value << shift) & mask);
}
constexpr u32 ISP_Field_Get(u32 word, u32 shift, u32 width) { return (word >> shift) & ISP_Field_Mask(width); }

// ---- Operations ----

// Query: the two counts into the context; 0.
s32 ISP_Submod_Query(isp_ctx_t *pCtx, const isp_submod_desc_t *pDesc);
// Preinitial: one read batch of the run on the initial pool at frame 0; the queue status.
s32 ISP_Submod_Preinitial(isp_ctx_t *pCtx, const isp_submod_desc_t *pDesc);
// One write batch of the run on the initial pool; the queue status.
s32 ISP_Submod_Initial_Batch(isp_ctx_t *pCtx, const isp_submod_desc_t *pDesc);
// Execute: bypass bit into its field; the dynamic update when the switch is on and the block is
// not in manual mode; the per-frame batch of execCnt words on "ISPExecCmd" at frame + apply
// offset with the register effect delay, in every case. The queue status, OR-ed with
// RET_NOTHING_TO_DO (only when the status is 0) where the block skips and says so.
s32 ISP_Submod_Execute(isp_ctx_t *pCtx, const isp_submod_desc_t *pDesc, const isp_submod_exec_t *pExec);
// Dumping: every word of the run at VERB when the module-type bit of the 64-bit mask is set; 0.
s32 ISP_Submod_Dumping(isp_ctx_t *pCtx, const isp_submod_desc_t *pDesc, u64 dumpMask);

// ---- Parameter events ----

// Handle_Evt: -22 ("Err! ret = %d") without context or event; an id outside the block's range
// 0x3MM01..0x3MMnn returns 0 untouched; otherwise the handler's result.
s32 ISP_Submod_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt, const isp_submod_desc_t *pDesc,
                          s32 (*pfnApi)(isp_ctx_t *pCtx, node_event_t *pEvt));
// The bypass parameter: a read gives the bit; a write sets it from bit 0 of the low byte; 0.
s32 ISP_Submod_Evt_Bypass(isp_ctx_t *pCtx, const isp_submod_desc_t *pDesc, node_event_t *pEvt);
// A register-field parameter of the run: read into the event, or write (limited to the field's
// range, stored and sent at once with ISP_Write_Register). The front end's field routine.
s32 ISP_Submod_Evt_Field(isp_ctx_t *pCtx, const isp_submod_desc_t *pDesc, const isp_fe_field_t *pField,
                         node_event_t *pEvt);
// An id the block does not serve: data 0xFFFFFFF, RET_NOTHING_TO_DO.
s32 ISP_Submod_Evt_Unserved(node_event_t *pEvt);

// A block log line gated by its ispMask bit.
#define ISP_SUBMOD_LOG(bit, level, ...) ISP_FE_LOG(bit, level, __VA_ARGS__)
