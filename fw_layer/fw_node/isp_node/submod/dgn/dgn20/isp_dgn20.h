#pragma once
// The digital gain and white-balance gain block (module type 15): the AE's digital gain, the
// AWB's channel gains times BLC's compensation gains, and the histogram-driven stretch above the
// black level (the up level). It publishes the gains it applied for the frame record.
#include "isp_node_types.h"

constexpr u32 ISP_DGN20_BASE = 0x83C011A0u;   // bits 19-0 digital gain, bit 31 bypass
constexpr u32 ISP_DGN20_RGR = 0x83C011A8u;    // R 11-0, Gr 27-16
constexpr u32 ISP_DGN20_BGB = 0x83C011ACu;    // B 11-0, Gb 27-16
constexpr u32 ISP_DGN20_INIT = 0x83C011B0u;   // bits 7-0: 102 at initialisation
constexpr u32 ISP_DGN20_UPTHR = 0x83C011B4u;  // bits 11-0
constexpr u32 ISP_DGN20_STHGAIN = 0x83C011B8u;  // bits 21-0
constexpr u32 ISP_DGN20_STHEN = 0x83C011C0u;  // bit 0
constexpr u32 ISP_DGN20_REG_NUM = 9u;
constexpr u32 ISP_DGN20_HIST_OFFSET = 0xB000u;  // the luma histogram in the statistics buffer
constexpr u32 ISP_DGN20_HIST_BINS = 1024u;
constexpr u32 ISP_DGN20_EVT_LAST = 0x3100Du;  // ISP_GAIN_X

enum isp_dgn20_ch_t : u32 { DGN_CH_R = 0, DGN_CH_GR, DGN_CH_GB, DGN_CH_B };

typedef struct isp_dgn20 {
    isp_submod_t common;
    u32 dgain;      // 20-bit, 4096 = 1.0
    u8 wbEnable;
    u8 sthEnable;
    u32 chGain[4];  // R, Gr, Gb, B, 256 = 1.0
    u16 speed;      // 0-256
    u16 upThr;      // programmed
    u16 prevThr;    // smoothing memory
    u16 upRatio;    // 0-10000
} isp_dgn20_t;

s32 ISP_DGN20_Query(isp_ctx_t *pCtx);
s32 ISP_DGN20_Preinitial(isp_ctx_t *pCtx);
s32 ISP_DGN20_Initial(isp_ctx_t *pCtx);
// At stream-on: the white-balance gains the node starts from (the 3A's start gains), within the
// tuning's range and with BLC's compensation, into the channel gains before the first frame. No
// gains (a zero channel): nothing.
s32 ISP_DGN20_Stream_On(isp_ctx_t *pCtx);
s32 ISP_DGN20_Execute(isp_ctx_t *pCtx);
s32 ISP_DGN20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_DGN20_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_DGN20_Destroy(isp_ctx_t *pCtx);
s32 ISP_DGN20_Dumping(isp_ctx_t *pCtx, u64 dumpMask);

// The up level of one frame from its 1024-bin luma histogram (left unchanged): the new threshold,
// which also becomes the smoothing memory. Without a histogram the threshold stays.
u16 ISP_DGN20_Calc_Blc_Up_Level(isp_dgn20_t *pDgn, const u32 *pHist);
// The stretch gain of an up threshold: 0x3FFFFC00 / (0xFFFEB - 256 x threshold).
u32 ISP_DGN20_Stretch_Gain(u32 upThr);

// DGN's object in the block table, or none (missing row or a placeholder).
isp_dgn20_t *ISP_DGN20_Object(const isp_ctx_t *pCtx);
// The four channel gains R, Gr, Gb, B: RET_OK from DGN's object; without one 256 each and
// RET_NOTHING_TO_DO.
s32 ISP_DGN20_Get_Channel_Gains(const isp_ctx_t *pCtx, u32 pGain[4]);
