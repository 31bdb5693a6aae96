#pragma once
// IFBC (module type 25): the write DMA of the ISP's internal buffers (HDR raw exposures, motion
// and noise-reduction references, histograms, 3A statistics). One static object for the
// process; Initial allocates the 20 internal buffers once (the statistics buffer "AE0_STATS"
// first) and programs the channels; every camera publishes its statistics slot into its PL
// record. The buffers live until the last ISP user's Destroy.
#include "isp_node_types.h"

constexpr u32 IFBC_REG_BASE = 0x83C00380u;
constexpr u32 IFBC_REG_NUM = 288u;
constexpr u32 IFBC_CH_NUM = 24u;
constexpr u32 IFBC_CH_WORDS = 12u;
constexpr u32 IFBC_STATS_BUF_SIZE = 887296u;  // 16 slots of 55,456 bytes
constexpr u32 IFBC_STATS_SLOT_SIZE = 55456u;
constexpr u32 IFBC_MODS_NUM = 14u;

// Words of a channel.
enum ifbc_word_t : u32 {
    IFBC_W_LOSSY = 0,
    IFBC_W_SLICE = 1,
    IFBC_W_START = 4,
    IFBC_W_HEADER = 5,
    IFBC_W_STRIDE = 6,
    IFBC_W_CTRL = 7,
    IFBC_W_OFFSET = 8,
    IFBC_W_HEADER_SIZE = 9,
};

// Control word fields.
constexpr u32 IFBC_CTRL_FMT_MASK = 0x1Fu;
constexpr u32 IFBC_CTRL_BIT5 = 1u << 5;
constexpr u32 IFBC_CTRL_BIT6 = 1u << 6;
constexpr u32 IFBC_CTRL_BIT7 = 1u << 7;
constexpr u32 IFBC_CTRL_WRAP_SHIFT = 8u;
constexpr u32 IFBC_CTRL_DUMP_EN = 1u << 16;
constexpr u32 IFBC_CTRL_BIT17 = 1u << 17;
constexpr u32 IFBC_CTRL_RESET = 1u << 23;

// The register address of word w of channel ch.
constexpr u32 Ifbc_Reg(u32 ch, u32 w) { return IFBC_REG_BASE + 48u * ch + 4u * w; }

// Channels of the stream-off and initial appends, in order.
extern const u32 ifbcmods[IFBC_MODS_NUM];

typedef struct ifbc_ch_cfg {
    u32 startAddr;
    u32 lineStride;
    u32 frameOffset;
    u32 headerSize;
    u32 cfgBit6;
    u32 dataFormat;
    u32 cfgBit5;
    u32 cfgBit17;
    u32 wrapNum;
    u32 cfgBit7;
} ifbc_ch_cfg_t;

typedef struct isp_ifbc_ctl {
    isp_submod_t head;
    u32 dolAllOffline;
    u32 voutDumpType[ISP_CAM_NUM];
    u32 nrInfoType[ISP_CAM_NUM];
    u8 afbcDump[ISP_CAM_NUM];
    u8 separateDump[ISP_CAM_NUM];
    u8 initDone;
    u32 statsDdrAddr[ISP_CAM_NUM];
    void *statsVirtAddr[ISP_CAM_NUM];
} isp_ifbc_ctl_t;

extern isp_ifbc_ctl_t g_ifbcCtl;

s32 ISP_IFBC20_Query(isp_ctx_t *pCtx);
s32 ISP_IFBC20_Preinitial(isp_ctx_t *pCtx);
s32 ISP_IFBC20_Initial(isp_ctx_t *pCtx);
s32 ISP_IFBC20_Prexecute(isp_ctx_t *pCtx);
s32 ISP_IFBC20_Execute(isp_ctx_t *pCtx);
s32 ISP_IFBC20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_IFBC20_Prepare_Stream_Off(isp_ctx_t *pCtx);
s32 ISP_IFBC20_Destroy(isp_ctx_t *pCtx);
s32 ISP_IFBC20_Dumping(isp_ctx_t *pCtx, u64 dumpMask);
s32 ISP_IFBC20_Handle_Isr(isp_ctx_t *pCtx);

// Direct channel routines (image edited, registers written at once); 0, -22 without the block.
s32 ISP_IFBC20_Reset(isp_ctx_t *pCtx, u32 channel);
s32 ISP_IFBC20_Dump_Enable(isp_ctx_t *pCtx, u32 channel, u32 on);
s32 ISP_IFBC20_Configure(isp_ctx_t *pCtx, u32 channel, const ifbc_ch_cfg_t *pCfg);
s32 ISP_IFBC20_Configure_Header_Info(isp_ctx_t *pCtx, u32 channel, u32 headerAddr, u32 headerSize);

// The DOL_ALL_OFFLINE word VIN and TOP read and VIN's Initial writes.
u32 ISP_IFBC20_Dol_All_Offline(void);
void ISP_IFBC20_Set_Dol_All_Offline(u32 value);

// The register image IFBC edits (its instance's), or none.
isp_reg_image_t *ISP_IFBC20_Image(isp_ctx_t *pCtx);

// Test only: the static object back to zero (buffers are the internal buffer manager's).
void ISP_IFBC20_Test_Reset(void);
