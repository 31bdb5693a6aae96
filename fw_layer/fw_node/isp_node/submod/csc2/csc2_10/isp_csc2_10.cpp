// The output-port conversion block.
#include "isp_csc2_10.h"

#include "image_format.h"
#include "isp_common.h"
#include "isp_submod_common.h"
#include "isp_submod_create.h"
#include "log.h"

namespace {

// Routes each configured output stream through one of four conversion outputs and to its image
// write channels. Initial puts two fixed fields into the held register words, and the routing work
// happens in Stream_On. That walks the stream configuration, turns the port mask into an output
// index and channel bases, changes the held words of CSC2, TOP and IFBC, then queues and submits
// them stream by stream. The per-frame and stream-off hooks log and do nothing else. Held words
// are shared between streams, so each helper changes just the fields of its own output.
constexpr u32 k_logBit = LOG_ISP_GROUP_CSC2;
const isp_submod_desc_t k_desc = {
    ISP_MOD_CSC2, LOG_ISP_GROUP_CSC2, LOG_ISP_GROUP_DFG, sizeof(isp_submod_t), ISP_CSC2_BASE, ISP_CSC2_REG_NUM, 14, 0, 0, 0,
};
#define CSC2_LOG(level, ...) ISP_SUBMOD_LOG(k_logBit, level, __VA_ARGS__)

// Gate for Stream_On: a stream in another format is skipped whole, so the format choices further
// down need to tell just these six apart.
bool Output_Format(u32 f)
{
    return f == IMAGE_FORMAT_NV12 || f == IMAGE_FORMAT_NV21 || f == IMAGE_FORMAT_P010 || f == IMAGE_FORMAT_YUV422 ||
           f == IMAGE_FORMAT_RGB24 || f == IMAGE_FORMAT_RGB32;
}

// Points at TOP's held word, so a change made here shares that word with whatever else sets fields
// in it. Set_Fields checks the result for null.
u32 *Top(isp_ctx_t *ctx, u32 addr) { return ISP_Submod_Other_Word(ctx, ISP_MOD_TOP, addr); }

// The format register and TOP fields of output idx for the format.
void Set_Fields(isp_ctx_t *ctx, u32 idx, u32 format)
{
    // YUV422 selects 2 and the 4:2:0 formats 1; n is 1 for NV21 alone. P010 therefore gets the
    // same fields as NV12 here and differs only in the write channel.
    const bool rgb = Format_Is_RGB(format);
    const u32 k = format == IMAGE_FORMAT_YUV422 ? 2u : 1u;
    const u32 n = format == IMAGE_FORMAT_NV21 ? 1u : 0u;
    const u32 cam = ctx->camId;
    const u32 multi = ctx->info != nullptr ? ctx->info->multiCamMode : 0u;
    u32 *fmt = ISP_Submod_Other_Word(ctx, ISP_MOD_CSC2, ISP_CSC2_FMT0 + 4u * idx);
    u32 *sel0 = Top(ctx, ISP_TOP_OUT_SEL0);
    u32 *sel1 = Top(ctx, ISP_TOP_OUT_SEL1);
    u32 *ofmt = Top(ctx, ISP_TOP_OUT_FMT);
    // All four words are checked before the first change, so an output is never left half
    // configured.
    if (fmt == nullptr || sel0 == nullptr || sel1 == nullptr || ofmt == nullptr) return;
    // Output 0 has its own layout: its k field sits at bit 6 instead of bit 4, and it can also
    // carry RGB.
    if (idx == 0) {
        if (rgb) {
            ISP_Field_Set(fmt, 4, 4, 0);
            ISP_Field_Set(ofmt, 0, 2, 3);
        } else {
            ISP_Field_Set(fmt, 1, 1, n);
            ISP_Field_Set(fmt, 6, 2, k);
            ISP_Field_Set(ofmt, 2, 4, k == 1 ? 14u : 10u);
        }
        ISP_Field_Set(sel0, 20, 1, 1);
        // Output 0 names the camera only in multi-camera mode and otherwise selects 0, while
        // outputs 1 to 3 always take camId. A camId above 3 leaves the field as it was.
        if (cam <= 3) ISP_Field_Set(sel0, 8, 4, multi != 0 ? cam : 0u);
        return;
    }
    // Outputs 1 to 3 carry YUV only.
    if (rgb) return;
    ISP_Field_Set(fmt, 1, 1, n);
    ISP_Field_Set(fmt, 4, 2, k);
    // Four bits per output after output 0's six: output 1 starts at bit 6, output 2 at 10, output
    // 3 at 14. Output 0 has returned by now, so idx - 1 cannot wrap.
    ISP_Field_Set(ofmt, 6u + 4u * (idx - 1u), 4, k == 1 ? 9u : 5u);
    // Two outputs share a select word: 0 and 1 use SEL0, 2 and 3 use SEL1. The even one has enable
    // bit 20 and camera field 8, the odd one bit 21 and field 12.
    u32 *sel = idx == 1 ? sel0 : sel1;
    const u32 enBit = idx == 2 ? 20u : 21u;
    const u32 ctxShift = idx == 2 ? 8u : 12u;
    ISP_Field_Set(sel, enBit, 1, 1);
    if (cam <= 3) ISP_Field_Set(sel, ctxShift, 4, cam);
}

// Start, stride, control and size of one plane into the channel's image words.
void Set_Channel(isp_ctx_t *ctx, u32 ch, u32 start, u32 stride, u32 size, u32 code, s32 bit6)
{
    // Changes the held words only; Queue_Plane must follow to send them. The channel registers
    // belong to IFBC's block, hence the lookup through that module.
    u32 *w10 = ISP_Submod_Other_Word(ctx, ISP_MOD_IFBC, ch + 0x10u);
    u32 *w18 = ISP_Submod_Other_Word(ctx, ISP_MOD_IFBC, ch + 0x18u);
    u32 *w1c = ISP_Submod_Other_Word(ctx, ISP_MOD_IFBC, ch + 0x1Cu);
    u32 *w20 = ISP_Submod_Other_Word(ctx, ISP_MOD_IFBC, ch + 0x20u);
    if (w10 == nullptr || w18 == nullptr || w1c == nullptr || w20 == nullptr) return;
    *w10 = start;
    *w18 = stride;
    ISP_Field_Set(w1c, 0, 5, code);
    // A negative bit6 means the format has no say in that bit, and its present value stays.
    if (bit6 >= 0) ISP_Field_Set(w1c, 6, 1, static_cast<u32>(bit6));
    *w1c &= ~((1u << 5) | (0x1FFu << 7) | (1u << 17) | (1u << 23));
    *w1c |= 1u << 16;
    *w20 = size;
}

// Queues the four words that Set_Channel changes, so it has to run after it. Results are ORed
// together so that one failure does not stop the remaining writes; a non-zero sum tells that
// something failed, not what.
s32 Queue_Plane(isp_ctx_t *ctx, u32 ch)
{
    s32 ret = RET_OK;
    for (u32 off : {0x10u, 0x18u, 0x1Cu, 0x20u})
        ret |= ISP_Append_Cmd(ctx->riNowPool, 0, ctx->caps != nullptr ? ctx->caps->hwDelay : 1u, ISP_CMD_WRITE, ch + off,
                              ISP_Submod_Other_Word(ctx, ISP_MOD_IFBC, ch + off), 0);
    return ret;
}

}  // namespace

u32 ISP_CSC2_10_Index(u32 portMask)
{
    // Any bit of a group is enough, and the lowest group wins: 0x20 gives output 1, and 0x24 gives
    // output 0.
    if ((portMask & 0x1Cu) != 0) return 0;
    if ((portMask & 0x60u) != 0) return 1;
    if ((portMask & 0x180u) != 0) return 2;
    if ((portMask & 0x600u) != 0) return 3;
    return 4;
}

u32 ISP_CSC2_10_Channels(u32 portMask, u32 *pCh0, u32 *pCh1)
{
    struct grp {
        u32 bits, ch0, ch1, num;
    };
    // The order matters: 0x1C contains 0x18, so it must be tested first or the single RGB channel
    // could never be chosen. 0x1C yields one channel, 0x18 yields two.
    static constexpr grp k_groups[] = {
        {0x1Cu, ISP_WCH_RGB, 0, 1},          {0x18u, 0x83C00620u, 0x83C00650u, 2},
        {0x60u, 0x83C00680u, 0x83C006B0u, 2}, {0x180u, 0x83C006E0u, 0x83C00710u, 2},
        {0x600u, 0x83C00740u, 0x83C00770u, 2},
    };
    for (const grp &g : k_groups) {
        // Every bit of the group is required, unlike in ISP_CSC2_10_Index: port 0x20 has output 1
        // but no channels. With no match the caller's bases stay untouched.
        if ((portMask & g.bits) != g.bits) continue;
        if (pCh0 != nullptr) *pCh0 = g.ch0;
        if (pCh1 != nullptr) *pCh1 = g.ch1;
        return g.num;
    }
    return 0;
}

s32 ISP_CSC2_10_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry)
{
    isp_submod_t *mod = nullptr;
    const s32 ret = ISP_Submod_Create(pCtx, pEntry, &k_desc, &mod);
    if (ret != RET_OK) return ret;
    // No Execute or event handler is filled in, because the routing is sent at stream-on and not
    // per frame.
    mod->Query = ISP_CSC2_10_Query;
    mod->Preinitial = ISP_CSC2_10_Preinitial;
    mod->Initial = ISP_CSC2_10_Initial;
    mod->Stream_On = ISP_CSC2_10_Stream_On;
    mod->Prexecute = ISP_CSC2_10_Prexecute;
    mod->Prepare_Stream_Off = ISP_CSC2_10_Stream_Off;
    mod->Destroy = ISP_CSC2_10_Destroy;
    mod->Dumping = ISP_CSC2_10_Dumping;
    return RET_OK;
}

s32 ISP_CSC2_10_Query(isp_ctx_t *pCtx) { return ISP_Submod_Query(pCtx, &k_desc); }
s32 ISP_CSC2_10_Preinitial(isp_ctx_t *pCtx) { return ISP_Submod_Preinitial(pCtx, &k_desc); }

s32 ISP_CSC2_10_Initial(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || pCtx->modules[ISP_MOD_CSC2] == nullptr) return RET_BAD_VALUE;
    isp_submod_t *mod = pCtx->modules[ISP_MOD_CSC2];
    // Both words lie inside the block's 14 and are set before the batch call below. The values fit
    // their 11-bit fields, whose maximum is 2047.
    u32 *c0 = ISP_Submod_Word(pCtx, mod, 0x83C02158u);
    u32 *c1 = ISP_Submod_Word(pCtx, mod, 0x83C0215Cu);
    if (c0 != nullptr) ISP_Field_Set(c0, 0, 11, 2000);
    if (c1 != nullptr) ISP_Field_Set(c1, 0, 11, 1928);
    return ISP_Submod_Initial_Batch(pCtx, &k_desc);
}

s32 ISP_CSC2_10_Stream_On(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || pCtx->streamCfg == nullptr) return RET_OK;
    CSC2_LOG(LOG_LEVEL_TRACE, "%s", "Enter");
    const isp_stream_cfg_t *cfg = pCtx->streamCfg;
    const u32 delay = pCtx->caps != nullptr ? pCtx->caps->hwDelay : 1u;
    // The low 32 bits of the raw area's address, or 0 without a buffer, serve as the image start.
    const u32 A = pCtx->pPlBuf != nullptr ? static_cast<u32>(pCtx->pPlBuf->rawAreaAddr) : 0u;
    for (u32 i = 0; i < cfg->outputStreamNum && i < ISP_STREAM_NUM; ++i) {
        const frame_stream_desc_t &s = cfg->stream[i];
        if (s.outPort == 0 || !Output_Format(s.format)) continue;
        // Index 4 (no output) skips the field changes, but the held words are still queued.
        const u32 idx = ISP_CSC2_10_Index(s.outPort);
        Log_Print(LOG_ISP, LOG_LEVEL_DBG, __FILE__, __LINE__, "__ISP_Vout_Config",
                  "camId:%d streamId:%d vPort:%d vfmt:%d vWidth:%d vHeight:%d, csc2Index:%d", pCtx->camId, i, s.outPort,
                  s.format, s.width, s.height, idx);
        if (idx < 4) Set_Fields(pCtx, idx, s.format);
        // Queues whole words for all four outputs, so outputs not touched by this stream are sent
        // with their held contents.
        for (u32 k = 0; k < 4; ++k)
            ISP_Append_Cmd(pCtx->riNowPool, 0, delay, ISP_CMD_WRITE, ISP_CSC2_FMT0 + 4u * k,
                           ISP_Submod_Other_Word(pCtx, ISP_MOD_CSC2, ISP_CSC2_FMT0 + 4u * k), 0);
        for (u32 addr : {ISP_TOP_OUT_SEL0, ISP_TOP_OUT_SEL1, ISP_TOP_OUT_FMT})
            ISP_Append_Cmd(pCtx->riNowPool, 0, delay, ISP_CMD_WRITE, addr, Top(pCtx, addr), 0);
        u32 ch0 = 0, ch1 = 0;
        const bool rgb = Format_Is_RGB(s.format);
        // An RGB image is one plane, also on a channel pair.
        const u32 channels = ISP_CSC2_10_Channels(s.outPort, &ch0, &ch1);
        const u32 planes = rgb && channels > 1 ? 1u : channels;
        if (planes != 0) {
            const u32 bytes = s.format == IMAGE_FORMAT_P010 ? 2u : s.format == IMAGE_FORMAT_RGB24 ? 3u
                              : s.format == IMAGE_FORMAT_RGB32                                    ? 4u
                                                                                                  : 1u;
            // For 1920x1080 NV12 the stride is 1920 and luma 2073600 bytes; P010 doubles both, to
            // 3840 and 4147200.
            const u32 stride = Format_Byte_Align(bytes * s.width, 32);
            const u32 luma = stride * s.height;
            const u32 code = rgb ? 7u : s.format == IMAGE_FORMAT_P010 ? 14u : 1u;
            const s32 bit6 = s.format == IMAGE_FORMAT_RGB24 ? 0 : s.format == IMAGE_FORMAT_RGB32 ? 1 : -1;
            Set_Channel(pCtx, ch0, A, stride, luma, code, bit6);
            if (planes == 2) {
                // Interleaved chroma has the luma stride. 4:2:2 keeps every row, so it is as large
                // as luma; 4:2:0 has half the rows, giving 1036800 bytes for 1920x1080 NV12.
                const u32 chroma = s.format == IMAGE_FORMAT_YUV422 ? luma : luma / 2u;
                Set_Channel(pCtx, ch1, Format_Byte_Align(A + luma, 128), stride, chroma, code, bit6);
            }
            Queue_Plane(pCtx, ch0);
            if (planes == 2) Queue_Plane(pCtx, ch1);
        }
        // Each stream's registers are applied before the next stream is handled.
        ISP_Submit_Batch_Cmd(pCtx->riNowPool, CMD_TYPE_INIT, 0);
    }
    CSC2_LOG(LOG_LEVEL_TRACE, "%s", "Exit");
    return RET_OK;
}

s32 ISP_CSC2_10_Prexecute(isp_ctx_t *pCtx)
{
    (void)pCtx;
    CSC2_LOG(LOG_LEVEL_TRACE, "%s", "Enter");
    CSC2_LOG(LOG_LEVEL_TRACE, "%s", "Exit");
    return RET_OK;
}

s32 ISP_CSC2_10_Stream_Off(isp_ctx_t *pCtx)
{
    (void)pCtx;
    CSC2_LOG(LOG_LEVEL_TRACE, "%s", "Enter");
    CSC2_LOG(LOG_LEVEL_TRACE, "%s", "Exit");
    return RET_OK;
}

s32 ISP_CSC2_10_Destroy(isp_ctx_t *pCtx) { return ISP_Submod_Destroy(pCtx, ISP_MOD_CSC2); }
s32 ISP_CSC2_10_Dumping(isp_ctx_t *pCtx, u64 dumpMask) { return ISP_Submod_Dumping(pCtx, &k_desc, dumpMask); }
