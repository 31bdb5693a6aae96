#pragma once
// The ISP blocks' internal buffers: one process-wide table of CMA buffers allocated by a fixed
// index and named after it.
#include "isp_hw_buf_allocator.h"
#include "os_types.h"

#define ISP_INTER_BUF_NUM 36
#define ISP_INTER_BUF_NAME_SIZE 10

// Names of the internal buffers (CMA buffer names).
extern const char Type2String[ISP_INTER_BUF_NUM][ISP_INTER_BUF_NAME_SIZE];

// The indexes the ISP blocks allocate and look their buffers up by (Type2String's order).
enum inter_buf_id_t : u32 {
    BUF_AE0_STATS = 0,
    BUF_VIN_LONG = 5,
    BUF_VIN_MID = 6,
    BUF_VIN_S = 7,
    BUF_VIN_VS = 8,
    BUF_MV_INFO = 9,
    BUF_SAD_INFO = 10,
    BUF_RTNR = 11,
    BUF_YTNR_Y = 12,  // "YTNR_Y " in the table
    BUF_YTNR_C = 13,  // "YTNR_C "
    BUF_YTNR_MV = 14,
    BUF_LTM_HIST = 15,
    BUF_VOUT0 = 16,  // the RGB output dumps
    BUF_VOUT3 = 19,  // the YUV output dumps (luma and chroma rings)
    BUF_FBC_H_V0 = 24,
    BUF_FBC_H_V2 = 25,
    BUF_FBC_H_V3 = 26,
    BUF_FBC_H_V4 = 27,
    BUF_FBC_H_R = 28,
    BUF_FBC_YR_C = 29,
    BUF_FBC_YR_Y = 30,
    BUF_PCE_HIST = 31,
    BUF_ID_NUM = 32,  // the ids the blocks name at Initial
    BUF_VIN_DUMP0 = 32,  // the raw dumps: long, middle, short exposure (the special dump takes 32)
    BUF_VIN_DUMP1 = 33,
    BUF_VIN_DUMP2 = 34,
};

typedef struct inter_buf_entry {
    u8 active;
    u32 index;
    u32 size;
    hw_buf_t *pHwBuf;
} inter_buf_entry_t;

typedef struct inter_buf_req {
    u32 index;
    u32 size;
} inter_buf_req_t;

typedef struct inter_buf_mgr inter_buf_mgr_t;
struct inter_buf_mgr {
    u64 header;  // 0, never read
    inter_buf_entry_t entry[ISP_INTER_BUF_NUM];
    s32 (*Alloc)(inter_buf_mgr_t *thiz, inter_buf_req_t *pReq);
    s32 (*Get_Ddr_Addr)(inter_buf_mgr_t *thiz, u32 index, u64 *pAddr);
    s32 (*Get_Virt_Addr)(inter_buf_mgr_t *thiz, u32 index, void **ppAddr);
    s32 (*Free)(inter_buf_mgr_t *thiz, u32 index);
};

extern inter_buf_mgr_t *g_interBufMrg;

// The instance, created on first use; none when it cannot be allocated.
inter_buf_mgr_t *Isp_Inter_Buf_Mgr_Create(void);
s32 Isp_Inter_Buf_Alloc(inter_buf_mgr_t *thiz, inter_buf_req_t *pReq);
s32 ISP_Inter_Get_Ddr_Addr(inter_buf_mgr_t *thiz, u32 index, u64 *pAddr);
s32 ISP_Inter_Get_Virt_Addr(inter_buf_mgr_t *thiz, u32 index, void **ppAddr);
s32 Isp_Inter_Buf_Free(inter_buf_mgr_t *thiz, u32 index);
// Frees the manager; active entries are reported, not released.
void Isp_Inter_Buf_Mrg_Destory(void);

// Test only: releases every active buffer and frees the manager.
void Isp_Inter_Buf_Mgr_Test_Reset(void);
