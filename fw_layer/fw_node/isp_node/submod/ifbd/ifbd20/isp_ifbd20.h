#pragma once
// IFBD (module type 26): the ISP's input read DMA. Fourteen read channels of twelve words each;
// twelve are used: DAR0 to DAR3 read raw input back from memory (HDR exposures, compressed
// input, the DDR offline images, other cameras' frames), the others feed the temporal loops
// (motion, noise-reduction references, histograms) from the write DMA's internal buffers.
// Initial programs every channel once, stream-off disables and resets them, and the direct
// channel routines serve VIN's offline processing, raw dumps and zero-shutter-lag store.
//
// One object per camera (heap). It owns the DDR offline images the loader read for the camera:
// they stay while the read channels may fetch them and go at the next load or at Destroy.
#include "isp_node_types.h"

constexpr u32 IFBD_REG_BASE = 0x83C00800u;
constexpr u32 IFBD_REG_NUM = 168u;
constexpr u32 IFBD_CH_NUM = 14u;
constexpr u32 IFBD_CH_WORDS = 12u;
constexpr u32 IFBD_MODS_NUM = 12u;
constexpr u32 IFBD_DAR_NUM = 4u;
constexpr u32 IFBD_IMAGE_NUM = 3u;  // "DDR0.IMG" to "DDR2.IMG"
constexpr u32 IFBD_DDR_STREAM_ID = 48u;

// Words of a channel.
enum ifbd_word_t : u32 {
    IFBD_W_LOSSY = 0,
    IFBD_W_SLICE = 1,
    IFBD_W_START = 4,
    IFBD_W_HEADER = 5,
    IFBD_W_STRIDE = 6,
    IFBD_W_CTRL = 7,
    IFBD_W_OFFSET = 8,
    IFBD_W_HEADER_OFFSET = 9,
};

// Control word fields.
constexpr u32 IFBD_CTRL_FMT_MASK = 0x1Fu;
constexpr u32 IFBD_CTRL_WRAP_SHIFT = 8u;
constexpr u32 IFBD_CTRL_WRAP_MASK = 0xFFu << IFBD_CTRL_WRAP_SHIFT;
constexpr u32 IFBD_CTRL_READ_EN = 1u << 16;
constexpr u32 IFBD_CTRL_RESET = 1u << 23;

// The register address of word w of channel ch.
constexpr u32 Ifbd_Reg(u32 ch, u32 w) { return IFBD_REG_BASE + 48u * ch + 4u * w; }

// VIN's channel-0 crop words the offline geometry is read from (first coordinate in bits 12..0,
// last, inclusive, in bits 28..16).
constexpr u32 IFBD_VIN_CROP_X = 0x83C00ACCu;
constexpr u32 IFBD_VIN_CROP_Y = 0x83C00AC8u;
// The write DMA's input channel blocks (same layout) DAR0 to DAR2 copy from.
constexpr u32 IFBD_DAW_REG_BASE = 0x83C00380u;

// Channels of the Initial and stream-off walks, in order.
extern const u32 ifbdmods[IFBD_MODS_NUM];

// What a channel is configured with, in this order.
typedef struct ifbd_ch_cfg {
    u32 startAddr;
    u32 lineStride;
    u32 frameOffset;
    u32 reserved;
    u32 dataFormat;  // low 5 bits used
    u8 wrapNum;
} ifbd_ch_cfg_t;

typedef struct isp_ifbd_ctl {
    isp_submod_t head;
    // The loader's images: one buffer manager per image, its buffer taken.
    stream_buf_mgr_t *pImgMgr[IFBD_IMAGE_NUM];
    stream_buf_t *pImgBuf[IFBD_IMAGE_NUM];
} isp_ifbd_ctl_t;

// Start address and wrap number ISP_IFBD20_Set_Frame_Index saved, per channel, for every camera.
extern u32 uStartAddr0Old[IFBD_CH_NUM];
extern u32 uWrapNumOld[IFBD_CH_NUM];

s32 ISP_IFBD20_Query(isp_ctx_t *pCtx);
s32 ISP_IFBD20_Preinitial(isp_ctx_t *pCtx);
s32 ISP_IFBD20_Initial(isp_ctx_t *pCtx);
s32 ISP_IFBD20_Execute(isp_ctx_t *pCtx);
s32 ISP_IFBD20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt);
s32 ISP_IFBD20_Prepare_Stream_Off(isp_ctx_t *pCtx);
s32 ISP_IFBD20_Destroy(isp_ctx_t *pCtx);
s32 ISP_IFBD20_Dumping(isp_ctx_t *pCtx, u64 dumpMask);

// Direct channel routines: the image words edited and written to the hardware at once; 0, or -22
// without the block or for a channel beyond 13.
s32 ISP_IFBD20_Configure(isp_ctx_t *pCtx, u32 channel, const ifbd_ch_cfg_t *pCfg);
s32 ISP_IFBD20_Reset(isp_ctx_t *pCtx, u32 channel);
s32 ISP_IFBD20_Enable(isp_ctx_t *pCtx, u32 channel, u32 on);
// Disable, one register shadow update of the camera (without the event locks), reset, configure,
// enable. The image type is not used.
s32 ISP_IFBD20_Config_Offline(isp_ctx_t *pCtx, u32 channel, const ifbd_ch_cfg_t *pCfg, u32 imageType);
// restore 0: start and wrap saved, start moved to slot index, wrap 0; otherwise the saved ones back.
s32 ISP_IFBD20_Set_Frame_Index(isp_ctx_t *pCtx, u32 channel, u32 index, u32 restore);
s32 ISP_IFBD20_Update_DAR_Start_Addr(isp_ctx_t *pCtx, u32 channel, u32 start, u32 headerStart, u32 wrapCount);

// Loads imageCount images ("DDR0.IMG" ... in the working directory) of stride x height x
// ddrOfflineProcNum bytes each into DMA memory the camera's IFBD keeps, their physical addresses
// into record[0..2]. The first image is repeated for every hardware context. 0 (imageCount 0
// too), RET_NOTHING_TO_DO when a file is missing (nothing read, record untouched), -12 when no
// memory, -22 without the block or for sizes that do not fit.
s32 ISP_IFBD20_Ddr_Offline_Load_Image(isp_ctx_t *pCtx, u32 *record, u32 height, u32 stride, u32 imageCount);
// Releases the images the loader keeps for the camera (also done by the next load and Destroy).
void ISP_IFBD20_Release_Images(isp_ctx_t *pCtx);

// The register image IFBD edits (its instance's), or none.
isp_reg_image_t *ISP_IFBD20_Image(isp_ctx_t *pCtx);

// Bits per pixel and IFBD data format of a DDR offline image type in the read DMA's table.
u32 ISP_IFBD20_Ddr_Bits(u32 imgType);
u32 ISP_IFBD20_Ddr_Format(u32 imgType);
