// TOP block: passes, frame-counter reset and the multi-camera register-bank selection.
#include "top/top20/isp_top20.h"

#include <cstring>

#include "board_name.h"
#include "cbc/cbc20/isp_cbc20.h"
#include "ifbc/ifbc20/isp_ifbc20.h"
#include "isp_common.h"
#include "isp_fe_skeleton.h"
#include "isp_hw_if.h"
#include "isp_submod_create.h"
#include "vin/vin20/isp_vin.h"

// Builds up, runs and shuts down the ISP's top-level registers by editing words of a register
// image and appending the commands that carry them to the hardware. Create fills the slot table in
// the shared g_topCtrl; control then passes from Query's command count through Preinitial, Initial
// and the per-frame Prexecute and Execute to Prepare_Stream_Off. The edits are read-modify-write,
// so bits left in the image by one pass are the starting point of the next. Execute appends to
// execPool for frame frameNum + frameDelay, the other passes to riNowPool. Bank selection stands
// apart from this sequence and runs under the mutex in g_topCtrl.
isp_top_ctl_t g_topCtrl;

namespace {

constexpr u32 k_logBit = LOG_ISP_GROUP_TOP;
// Query adds three commands per valid context to this base, matching the select word and two
// counter words that ISP_TOP20_Reset_Framecnt writes for a context.
constexpr u32 k_initBase = 124u;
constexpr u32 k_frameCnt = 109u;
constexpr u32 k_irqMaskDelay = 100u;  // command delay after the first interrupt mask
constexpr u32 k_rgbirValue = 0x80008000u;
constexpr size_t k_boardPrefix = 10u;

const isp_fe_desc_t k_desc = {ISP_MOD_TOP, k_logBit, k_initBase, k_frameCnt, 1, {{TOP_REG_BASE, TOP_REG_NUM}}};

// The written value of the RGB-IR register lies outside the register image.
u32 g_rgbirWord = k_rgbirValue;

// The pointer is dereferenced unchecked, so the image must exist and hold addr; the passes call
// Ready first. The result refers into the image, so an assignment through it is still there in
// later passes.
u32 &W(isp_reg_image_t *img, u32 addr) { return *Isp_Reg_Word(img, addr); }

// Uses bit 0 of value and keeps the other 31 bits of w, so a value of 2 clears the target bit. The
// bit number must stay below 32.
void Set_Bit(u32 &w, u32 bit, u32 value) { w = (w & ~(1u << bit)) | ((value & 1u) << bit); }

u32 Bit(u32 word, u32 bit) { return (word >> bit) & 1u; }

// Takes its data from the image word of addr, so the caller must edit that word before appending.
s32 Write(isp_ctx_t *ctx, cmd_pool_t *pool, u32 frame, isp_reg_image_t *img, u32 addr, u32 delay = 0)
{
    return Ret_Normalise(ISP_Append_Cmd(pool, frame, ISP_Hw_Delay(ctx), ISP_CMD_WRITE, addr, Isp_Reg_Word(img, addr), delay));
}

// The counterpart of Write: the image word of addr is the destination, and count consecutive words
// are fetched from there. Pending edits to those image words can be replaced by what the hardware
// returns.
s32 Read(isp_ctx_t *ctx, cmd_pool_t *pool, u32 frame, isp_reg_image_t *img, u32 addr, u32 count = 1)
{
    return Ret_Normalise(
        ISP_Append_Batch_Cmd(pool, frame, ISP_Hw_Delay(ctx), count, ISP_CMD_READ, addr, Isp_Reg_Word(img, addr), 0));
}

bool Vin_Compression(const isp_info_t *info) { return info->vinIfbcLosslessEnable != 0 || info->vinIfbcLossyEnable != 0; }
bool Nr_Compression(const isp_info_t *info) { return info->nrIfbcLosslessEnable != 0 || info->nrIfbcLossyEnable != 0; }

bool Reference_Board(void)
{
    // Compares ten bytes, so a longer board name that begins with either string matches as well.
    // The space ending the second string is its tenth character and has to match; BoardName needs
    // at least ten readable bytes.
    return memcmp(BoardName, "QOR Tarsel", k_boardPrefix) == 0 || memcmp(BoardName, "QOR Vokin ", k_boardPrefix) == 0;
}

// One capability bit copied into a target bit.
struct cap_copy {
    u32 reg;     // TOP_REG_EN0 or TOP_REG_EN1
    u32 target;  // bit of the register
    u8 word;     // 0: A (0x83C000E8), 1: B (0x83C000EC)
    u32 source;
};

// The copies are OR-ed in, so a target must lie outside the keep masks below; otherwise a
// capability of 0 could not clear it. Bit 23 of word A feeds two targets, bits 8 and 9 of
// TOP_REG_EN1.
constexpr cap_copy k_capCopies[] = {
    {TOP_REG_EN0, 10, 0, 7},  {TOP_REG_EN0, 12, 0, 11}, {TOP_REG_EN0, 14, 0, 12}, {TOP_REG_EN0, 15, 0, 13},
    {TOP_REG_EN0, 16, 0, 14}, {TOP_REG_EN0, 17, 0, 15}, {TOP_REG_EN1, 0, 0, 16},  {TOP_REG_EN1, 1, 0, 17},
    {TOP_REG_EN1, 2, 0, 18},  {TOP_REG_EN1, 3, 0, 20},  {TOP_REG_EN1, 4, 0, 21},  {TOP_REG_EN1, 7, 0, 24},
    {TOP_REG_EN1, 8, 0, 23},  {TOP_REG_EN1, 9, 0, 23},  {TOP_REG_EN1, 18, 0, 28}, {TOP_REG_EN1, 19, 1, 0},
    {TOP_REG_EN1, 20, 1, 4},  {TOP_REG_EN1, 21, 1, 8},  {TOP_REG_EN1, 22, 0, 29}, {TOP_REG_EN1, 23, 1, 1},
    {TOP_REG_EN1, 24, 1, 5},  {TOP_REG_EN1, 25, 1, 9},  {TOP_REG_EN1, 26, 0, 19},
};

// Bits of 0x83C00000 and 0x83C00004 the rewrite keeps from the hardware.
constexpr u32 k_keepEn0 = (1u << 7) | (1u << 9) | (1u << 11) | 0xFFF80000u;
// Together with k_setEn1 and the table, this accounts for all 32 bits of TOP_REG_EN1: bits 6, 10
// to 17 and 27 to 31 are kept, bit 5 is forced on, and the rest come from the table.
constexpr u32 k_keepEn1 = (1u << 6) | (0xFFu << 10) | (3u << 16) | 0xF8000000u;
// Bits 1 to 6 of TOP_REG_EN0 are neither kept, forced on nor in the table, so they leave
// Capability_Enables as 0. The mode functions and the test-pattern step of Initial set them
// afterwards.
constexpr u32 k_setEn0 = 1u | (1u << 8) | (1u << 13) | (1u << 18);
constexpr u32 k_setEn1 = 1u << 5;

// Steps 1 and 2 of Initial: enables and the statistics engine bits from the capability words.
void Capability_Enables(isp_reg_image_t *img, u32 a, u32 b)
{
    u32 &en0 = W(img, TOP_REG_EN0);
    u32 &en1 = W(img, TOP_REG_EN1);
    // 0x83C00000 is the low and 0x83C00004 the high half of one 64-bit enable word.
    u64 word = (static_cast<u64>(en1) << 32) | en0;
    // Clears the bits that are about to be rebuilt, since the steps after this can only turn bits
    // on.
    word &= (static_cast<u64>(k_keepEn1) << 32) | k_keepEn0;
    word |= (static_cast<u64>(k_setEn1) << 32) | k_setEn0;
    for (const cap_copy &c : k_capCopies) {
        const u32 src = c.word == 0 ? a : b;
        // Targets in TOP_REG_EN1 move up by 32 to reach the high half: the entry {TOP_REG_EN1, 19,
        // 1, 0} puts bit 0 of word B at bit 51.
        const u32 shift = c.target + (c.reg == TOP_REG_EN1 ? 32u : 0u);
        word |= static_cast<u64>(Bit(src, c.source)) << shift;
    }
    en0 = static_cast<u32>(word);
    en1 = static_cast<u32>(word >> 32);
    u32 &en2 = W(img, TOP_REG_EN2);
    // Bits 11 to 17 of word B land in bits 0 to 6, so bit 12 of B becomes bit 1 here. The mode
    // functions then switch some of these off again.
    en2 = (en2 & ~0x7Fu) | ((b >> 11) & 0x7Fu);
    Set_Bit(en2, 13, Bit(b, 18));
    // Bit 8 is the RGB-IR enable. It starts at 0 on each Initial, and Bayer_Order raises it again
    // for pattern 4.
    Set_Bit(en2, 8, 0);
}

// Narrows what Capability_Enables turned on to what one camera needs in the given HDR mode. It
// must run after that function, which overwrites bits 0 to 6 of TOP_REG_EN2 and zeroes bit 6 of
// TOP_REG_EN0.
void Single_Camera_Modes(const isp_ctx_t *ctx, isp_reg_image_t *img, u32 a)
{
    const isp_info_t *info = ctx->info;
    u32 &en0 = W(img, TOP_REG_EN0);
    u32 &en1 = W(img, TOP_REG_EN1);
    u32 &en2 = W(img, TOP_REG_EN2);
    u32 &dbg = W(img, TOP_REG_DBG);
    // Clears the output index in bits 16 to 19 and its enable in bit 22, the fields that
    // Multi_Camera_Modes and the output-index event set.
    dbg &= ~((0xFu << 16) | (1u << 22));
    // These three bits follow the board: on a matching one bit 11 is forced on and the other two
    // still depend on word A; elsewhere they are all off.
    if (Reference_Board()) {
        Set_Bit(en0, 11, 1);
        Set_Bit(en1, 6, Bit(a, 22));
        Set_Bit(en2, 9, Bit(a, 8));
    } else {
        Set_Bit(en0, 11, 0);
        Set_Bit(en1, 6, 0);
        Set_Bit(en2, 9, 0);
    }
    switch (info->hdrMode) {
    case 1:
    case 3:
        Set_Bit(en0, 6, Bit(a, 2));
        en2 &= ~(3u << 2);
        break;
    case 2:
    case 4:
        Set_Bit(en0, 6, Bit(a, 2));
        en2 &= ~(1u << 3);
        break;
    case 5:
        Set_Bit(en0, 6, Bit(a, 2));
        // Bit 9 may have been set from word A just above, so this clearing has to come after the
        // board branch.
        en2 &= ~(1u << 9);
        break;
    // Covers mode 0 as well. Bit 6 of TOP_REG_EN0 is not touched because Capability_Enables has
    // already left it at 0.
    default: en2 &= ~(7u << 1); break;
    }
}

// The multi-camera counterpart of Single_Camera_Modes, with the same need to run after
// Capability_Enables. The three board-dependent bits are off here whatever the board, and the HDR
// mode plays no part.
void Multi_Camera_Modes(const isp_ctx_t *ctx, isp_reg_image_t *img, u32 a, u32 b)
{
    const isp_info_t *info = ctx->info;
    // Without a capability record pdmod counts as 0, although Initial has already refused a
    // context that lacks one.
    const u32 pdmod = ctx->caps != nullptr ? ctx->caps->pdmod : 0u;
    u32 &en0 = W(img, TOP_REG_EN0);
    u32 &en1 = W(img, TOP_REG_EN1);
    u32 &en2 = W(img, TOP_REG_EN2);
    u32 &dbg = W(img, TOP_REG_DBG);
    // Sets the output index field to 1 and switches it on: bit 16 is set, bits 17 to 19 are
    // cleared and bit 22 is the enable.
    dbg = (dbg | (1u << 16) | (1u << 22)) & ~(7u << 17);
    Set_Bit(en0, 11, 0);
    Set_Bit(en1, 6, 0);
    Set_Bit(en2, 9, 0);
    switch (info->multiCamMode) {
    case 1:
    case 5:
    case 7: en2 &= ~(7u << 1); break;
    case 2:
        Set_Bit(en0, 6, Bit(a, 2));
        // Bit 12 of word B is the source Capability_Enables used for this bit, so with pdmod 0 the
        // capability stands, and any other pdmod turns the bit off.
        Set_Bit(en2, 1, pdmod == 0 ? Bit(b, 12) : 0u);
        en2 &= ~(3u << 2);
        break;
    case 3:
        Set_Bit(en0, 6, Bit(a, 2));
        // With pdmod set, bits 1 and 2 go off here and bit 3 on the next line. With pdmod 0 bits 1
        // and 2 keep their capability values.
        if (pdmod != 0) en2 &= ~(3u << 1);
        en2 &= ~(1u << 3);
        break;
    case 4:
    case 6:
        Set_Bit(en0, 6, Bit(a, 2));
        en2 &= ~(3u << 2);
        break;
    default: break;
    }
}

// Step 5: sensor pattern 1 -> 3, 3 -> 1, 2 -> 2, others 0; RGB-IR (4) only sets its enable.
void Bayer_Order(const isp_info_t *info, isp_reg_image_t *img)
{
    u32 &bayer = W(img, TOP_REG_BAYER);
    // Pattern 4 leaves the two order bits as they were in the image and depends on
    // Capability_Enables having cleared bit 8 beforehand.
    if (info->bayerPattern == 4) {
        W(img, TOP_REG_EN2) |= 1u << 8;
    } else {
        u32 order = 0;
        switch (info->bayerPattern) {
        case 1: order = 3; break;
        case 3: order = 1; break;
        case 2: order = 2; break;
        default: break;
        }
        bayer = (bayer & ~3u) | order;
    }
    // Runs last because in offline mode the order stored with the DDR data replaces the sensor's,
    // for pattern 4 too. Two bits are used, so a value of 5 would act as 1.
    if (info->ddrOfflineMode == 1) bayer = (bayer & ~3u) | (info->ddrOfflineBayerPattern & 3u);
}

// Step 7: input compression channel masks.
void Input_Compression(const isp_info_t *info, isp_reg_image_t *img, u32 dolAllOffline)
{
    u32 &comp = W(img, TOP_REG_COMP);
    // Writes the same four-bit mask to bits 0 to 3 and 20 to 23 and keeps the rest: a mask of 3
    // gives 0x00300003.
    auto mask = [&comp](u32 m) { comp = (comp & ~((0xFu) | (0xFu << 20))) | m | (m << 20); };
    if (info->multiCamMode == 0) {
        switch (info->hdrMode) {
        case 0: mask(1); break;
        case 1: mask(dolAllOffline != 0 ? 3u : 1u); break;
        // Mode 2 enables three channels if ISP_IFBC20_Dol_All_Offline returned non-zero, otherwise
        // two.
        case 2: mask(dolAllOffline != 0 ? 7u : 3u); break;
        // An unsupported mode is logged and leaves the channel bits as the image had them; Initial
        // carries on.
        default: ISP_FE_LOG(k_logBit, LOG_LEVEL_ERR, "not supported mode yet, mode = %u", info->hdrMode); break;
        }
        return;
    }
    switch (info->multiCamMode) {
    case 1: mask(3); break;
    case 2:
    case 5: mask(7); break;
    case 3:
    case 4:
    case 6:
    // Has the same effect as mask(15), since all four bits of both fields are set.
    case 7: comp |= 0x00F0000Fu; break;
    default:
        ISP_FE_LOG(k_logBit, LOG_LEVEL_ERR, "not supported multi-cam mode yet, mode = %u", info->multiCamMode);
        break;
    }
}

// Gives one bit per exposure, which Initial shifts up by one: mode 2 yields 7, so bits 1 to 3 of
// TOP_REG_EN0 are set. An unlisted mode counts as a single exposure.
u32 Exposure_Mask(u32 hdrMode)
{
    switch (hdrMode) {
    case 1:
    case 3: return 3;
    case 2:
    case 4: return 7;
    case 5: return 15;
    default: return 1;
    }
}

// ISP_TOP20_Image accepts a null context and returns null, so callers can fetch the image first
// and check everything here in one go.
bool Ready(const isp_ctx_t *ctx, isp_reg_image_t *img) { return ctx != nullptr && ctx->info != nullptr && img != nullptr; }

}  // namespace

// The image array belongs to the context, while the index comes from the shared g_topCtrl, so
// Create must have run for the instance to be meaningful.
isp_reg_image_t *ISP_TOP20_Image(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || pCtx->regImages == nullptr) return nullptr;
    const u32 inst = g_topCtrl.head.instance;
    // An instance outside the array falls back to image 0 rather than reading past its end.
    return &pCtx->regImages[inst < ISP_CAM_NUM ? inst : 0u];
}

// ---- Create and the slots ----

s32 ISP_TOP20_Create(isp_ctx_t *pCtx, hw_pipe_entry_t *pEntry)
{
    if (pCtx == nullptr || pEntry == nullptr) {
        LOG_ERR(LOG_ISP, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    // Value-initialised, so slots not assigned below stay null. The table is assembled locally and
    // handed over whole, because g_topCtrl.head may already be in use by another camera.
    isp_submod_t m{};
    m.modType = pEntry->modType;
    m.instance = pEntry->instance;
    m.Query = ISP_TOP20_Query;
    m.Preinitial = ISP_TOP20_Preinitial;
    m.Initial = ISP_TOP20_Initial;
    m.Stream_On = nullptr;
    m.Prepare_Post_Stream_On = ISP_TOP20_Prepare_Post_Stream_On;
    m.Prexecute = ISP_TOP20_Prexecute;
    m.Execute = ISP_TOP20_Execute;
    m.Handle_Evt = ISP_TOP20_Handle_Evt;
    m.Prepare_Stream_Off = ISP_TOP20_Prepare_Stream_Off;
    m.Destroy = ISP_TOP20_Destroy;
    m.Dumping = ISP_TOP20_Dumping;
    m.Handle_Isr = nullptr;
    // Created once and kept until the last ISP user's Destroy: other cameras may be selecting.
    if (g_topCtrl.pMutex == nullptr) Mutex_OS_Init(&g_topCtrl.pMutex);
    ISP_Submod_Share(g_topCtrl.head, m);
    pCtx->modules[ISP_MOD_TOP] = &g_topCtrl.head;
    return RET_OK;
}

// Adds to the running totals instead of setting them, as other blocks count into the same two
// fields. With two valid contexts, riNowCmdNum grows by 124 + 6 = 130.
s32 ISP_TOP20_Query(isp_ctx_t *pCtx)
{
    if (pCtx == nullptr || pCtx->info == nullptr) return RET_BAD_VALUE;
    pCtx->riNowCmdNum += k_initBase + 3u * pCtx->info->validContextNum;
    pCtx->execCmdNum += k_frameCnt;
    return RET_OK;
}

// Opens interrupt group 0, keeps group 1 closed and requests the whole range for the image. Group
// 1 is opened later by Execute.
s32 ISP_TOP20_Preinitial(isp_ctx_t *pCtx)
{
    ISP_FE_Enter(&k_desc);
    isp_reg_image_t *img = ISP_TOP20_Image(pCtx);
    if (!Ready(pCtx, img)) return RET_BAD_VALUE;
    const bool fullPage = pCtx->caps != nullptr && pCtx->caps->FullPageMode != 0;
    W(img, TOP_REG_IRQ0_EN) = 0xFFFFFFFFu;
    u32 &mask = W(img, TOP_REG_IRQ0_MASK);
    // Full-page mode differs in bits 25 and 27, which are 0 there and 1 otherwise.
    mask = fullPage ? 0x64FFEFFFu : 0x6EFFEFFFu;
    if (ISP_VIN_Config_Raw_Video_Mode(pCtx, nullptr, nullptr) != 0) mask &= ~0xFu;
    // Also clears bits 13, 14, 16, 18 and 20. The ordinary mask thus ends as 0x6EEA8FFF, or as
    // 0x6EEA8FF0 if the raw video call returned non-zero.
    mask &= 0xFFEA9FFFu;
    W(img, TOP_REG_IRQ0_CLR) = 0xFFFFFFFFu;
    // Puts the line at four fifths of the input height: 1080 gives 864. Multiplying before
    // dividing keeps precision, and the remainder is dropped.
    W(img, TOP_REG_SOL_LINE) = static_cast<u32>(pCtx->info->inHeight) * 4u / 5u;
    W(img, TOP_REG_IRQ1_EN) = 0;
    W(img, TOP_REG_IRQ1_MASK) = 0xFFFFFFFFu;
    W(img, TOP_REG_IRQ1_CLR) = 0xFFFFFFFFu;
    // Bit 2 defaults to 1 when there is no capability record. The bank selection later rewrites
    // bits 0 and 1 of this word and carries bit 2 along from the image.
    Set_Bit(W(img, TOP_REG_BANK_SEL), 2, pCtx->caps != nullptr ? pCtx->caps->sof_sel : 1u);

    cmd_pool_t *pool = pCtx->riNowPool;
    // Results are OR-ed throughout, so an early failure is not hidden by a later success and the
    // remaining commands are still appended.
    s32 ret = Write(pCtx, pool, 0, img, TOP_REG_BANK_SEL);
    ret |= Write(pCtx, pool, 0, img, TOP_REG_IRQ0_EN);
    ret |= Write(pCtx, pool, 0, img, TOP_REG_IRQ0_MASK, k_irqMaskDelay);
    ret |= Write(pCtx, pool, 0, img, TOP_REG_IRQ0_CLR);
    ret |= Write(pCtx, pool, 0, img, TOP_REG_SOL_LINE);
    ret |= Write(pCtx, pool, 0, img, TOP_REG_IRQ1_EN);
    ret |= Write(pCtx, pool, 0, img, TOP_REG_IRQ1_MASK);
    ret |= Write(pCtx, pool, 0, img, TOP_REG_IRQ1_CLR);
    // Appended after the writes, with the image itself as destination. The enable bits that
    // Capability_Enables keeps are taken from these words.
    ret |= Read(pCtx, pool, 0, img, TOP_REG_BASE, TOP_REG_NUM);
    ISP_FE_Exit(&k_desc);
    return ret;
}

// Counters are reached through a selector, so each round appends the selector first and the words
// it applies to after it. Initial and Prepare_Stream_Off both call this and fold its result into
// their own.
s32 ISP_TOP20_Reset_Framecnt(isp_ctx_t *pCtx)
{
    isp_reg_image_t *img = ISP_TOP20_Image(pCtx);
    if (!Ready(pCtx, img)) return RET_BAD_VALUE;
    cmd_pool_t *pool = pCtx->riNowPool;
    s32 ret = RET_OK;
    for (u32 i = 0; i < pCtx->info->validContextNum; ++i) {
        u32 &sel = W(img, TOP_REG_FCNT_SEL);
        // Puts the context number in both top nibbles: context 2 gives 0x22 in the highest byte.
        sel = (sel & 0x00FFFFFFu) | ((i & 0xFu) << 24) | ((i & 0xFu) << 28);
        W(img, TOP_REG_FCNT0) = 0;
        W(img, TOP_REG_FCNT1) = 0;
        ret |= Write(pCtx, pool, 0, img, TOP_REG_FCNT_SEL);
        ret |= Write(pCtx, pool, 0, img, TOP_REG_FCNT0);
        ret |= Write(pCtx, pool, 0, img, TOP_REG_FCNT1);
    }
    // The four VIN channels are handled whatever the number of contexts. The channel number goes
    // in bits 7 and 8, so channel 2 sets 0x100, and the image is left selecting channel 3.
    for (u32 c = 0; c < 4; ++c) {
        u32 &chn = W(img, TOP_VIN_REG_CHN_SEL);
        chn = (chn & ~(3u << 7)) | (c << 7);
        W(img, TOP_VIN_REG_B78) |= 1u << 1;
        ret |= Write(pCtx, pool, 0, img, TOP_VIN_REG_CHN_SEL);
        ret |= Write(pCtx, pool, 0, img, TOP_VIN_REG_B78);
    }
    return ret;
}

// Computes the complete start-up state in the image before the first append. Capability enables
// come first because they wipe bits that the mode, Bayer and test-pattern steps set after them.
s32 ISP_TOP20_Initial(isp_ctx_t *pCtx)
{
    ISP_FE_Enter(&k_desc);
    isp_reg_image_t *img = ISP_TOP20_Image(pCtx);
    // The capability record is mandatory here, unlike in Preinitial, because the enables are
    // derived from its two words.
    if (!Ready(pCtx, img) || pCtx->caps == nullptr) return RET_BAD_VALUE;
    const isp_info_t *info = pCtx->info;
    const u32 a = pCtx->caps->hwCapWord1;
    const u32 b = pCtx->caps->hwCapWord2;
    Capability_Enables(img, a, b);
    if (info->multiCamMode == 0)
        Single_Camera_Modes(pCtx, img, a);
    else
        Multi_Camera_Modes(pCtx, img, a, b);
    Bayer_Order(info, img);
    // Turns on bits 4 to 6 and 24 to 26, which do not overlap the fields Input_Compression
    // rewrites, so the two steps do not disturb each other.
    if (Nr_Compression(info)) W(img, TOP_REG_COMP) |= 0x07000070u;
    if (Vin_Compression(info)) Input_Compression(info, img, ISP_IFBC20_Dol_All_Offline());
    if (info->tpgTestMode != 0) {
        u32 &en0 = W(img, TOP_REG_EN0);
        // Replaces bits 1 to 4 with the exposure mask: HDR mode 1 gives 3, hence 0x6 in the
        // register. The TPG block's Execute sends its pattern while one of these bits is set.
        en0 = (en0 & ~(0xFu << 1)) | (Exposure_Mask(info->hdrMode) << 1);
        Set_Bit(en0, 7, Bit(a, 5));
    }
    W(img, TOP_RTNR_REG_EF0) |= 1u << 3;

    // The counter resets go into the pool ahead of the enables appended below.
    s32 ret = ISP_TOP20_Reset_Framecnt(pCtx);
    cmd_pool_t *pool = pCtx->riNowPool;
    // The compression masks lead the list, so they are appended before the three enable words.
    // TOP_REG_10 and TOP_REG_14 are not edited here and go out with their image values.
    for (u32 addr : {TOP_REG_COMP, TOP_REG_EN0, TOP_REG_EN1, TOP_REG_EN2, TOP_REG_10, TOP_REG_14, TOP_REG_DBG,
                     TOP_REG_BAYER, TOP_REG_FCNT0, TOP_REG_FCNT1, TOP_RTNR_REG_EF0})
        ret |= Write(pCtx, pool, 0, img, addr);
    // Pattern 5 also gets this word, though Bayer_Order sets the RGB-IR enable for pattern 4
    // alone.
    if (info->bayerPattern == 4 || info->bayerPattern == 5) {
        g_rgbirWord = k_rgbirValue;
        ret |= Ret_Normalise(ISP_Append_Cmd(pool, 0, ISP_Hw_Delay(pCtx), ISP_CMD_WRITE, TOP_RGBIR_REG, &g_rgbirWord, 0));
    }
    // Releasing VIN's input hold is not part of TOP's result.
    ISP_VIN_Configure(pCtx, VIN_OP_HOLD_OFF, pool, 0);
    ISP_FE_Exit(&k_desc);
    return ret;
}

// Fetches TOP_REG_EN2 back into the image, the word Execute and Prepare_Stream_Off later modify.
s32 ISP_TOP20_Prepare_Post_Stream_On(isp_ctx_t *pCtx)
{
    ISP_FE_Enter(&k_desc);
    isp_reg_image_t *img = ISP_TOP20_Image(pCtx);
    if (!Ready(pCtx, img)) return RET_BAD_VALUE;
    const s32 ret = Read(pCtx, pCtx->riNowPool, 0, img, TOP_REG_EN2);
    ISP_FE_Exit(&k_desc);
    return ret;
}

// Refreshes the image for the frame: the three enable words that Execute may modify and the six
// MD5 words that it prints. These reads are tagged with frameNum itself, without the frame delay.
s32 ISP_TOP20_Prexecute(isp_ctx_t *pCtx)
{
    ISP_FE_Enter(&k_desc);
    isp_reg_image_t *img = ISP_TOP20_Image(pCtx);
    if (!Ready(pCtx, img)) return RET_BAD_VALUE;
    const u32 frame = pCtx->frameNum;
    s32 ret = Read(pCtx, pCtx->riNowPool, frame, img, TOP_REG_EN0, 3);
    ret |= Read(pCtx, pCtx->riNowPool, frame, img, TOP_REG_MD5_FIRST, 6);
    ISP_FE_Exit(&k_desc);
    return ret;
}

// Corrects the enables to suit VIN's work mode, reopens interrupt group 1 when it is found closed
// and, in test mode, logs the checksums. Writes are tagged with the frame at which they are to
// apply.
s32 ISP_TOP20_Execute(isp_ctx_t *pCtx)
{
    ISP_FE_Enter(&k_desc);
    isp_reg_image_t *img = ISP_TOP20_Image(pCtx);
    if (!Ready(pCtx, img)) return RET_BAD_VALUE;
    const isp_info_t *info = pCtx->info;
    cmd_pool_t *pool = pCtx->execPool;
    const u32 apply = pCtx->frameNum + pCtx->frameDelay;
    s32 ret = RET_OK;
    u32 workMode = 0;
    {
        // VIN's word is copied under its lock, and the scope ends before anything is appended, so
        // the lock is held for the read alone.
        isp_vin_image_lock vinLock;
        const u32 *vinWork = Isp_Reg_Word(&pCtx->regImages[0], VIN_REG_WORK);
        if (vinWork != nullptr) workMode = *vinWork & 0xFu;
    }
    if (workMode == 1 || workMode == 2) {
        Set_Bit(W(img, TOP_REG_EN0), 11, 0);
        Set_Bit(W(img, TOP_REG_EN1), 6, 0);
        // Clears bits 0 to 4, 9 and 13. In other work modes the three enable words are neither
        // changed nor written.
        W(img, TOP_REG_EN2) &= ~(0x1Fu | (1u << 9) | (1u << 13));
        ret |= Write(pCtx, pool, apply, img, TOP_REG_EN0);
        ret |= Write(pCtx, pool, apply, img, TOP_REG_EN1);
        ret |= Write(pCtx, pool, apply, img, TOP_REG_EN2);
    }
    // Read from the hardware, not the image. Preinitial leaves this register at 0, so streaming
    // frames find the group closed until the write appended below has taken effect.
    const u32 irq1 = ISP_Read_Register(TOP_REG_IRQ1_EN);
    if (irq1 != 0) {
        W(img, TOP_REG_IRQ1_EN) = irq1;
    } else {
        // The second interrupt group was closed: open it again.
        W(img, TOP_REG_IRQ1_EN) = 0xFFFFFFFFu;
        // Bit 5 stays masked when neither VIN nor NR compression is on; otherwise the mask is 0.
        W(img, TOP_REG_IRQ1_MASK) = (!Vin_Compression(info) && !Nr_Compression(info)) ? 0x20u : 0u;
        ret |= Write(pCtx, pool, apply, img, TOP_REG_IRQ1_EN);
        ret |= Write(pCtx, pool, apply, img, TOP_REG_IRQ1_MASK);
    }
    // Logs on frame 0 and every thirtieth frame after it. The words are those last fetched into
    // the image, and each pair is printed high word first.
    if (info->tpgTestMode != 0 && pCtx->frameNum % 30u == 0) {
        const u32 *md5 = Isp_Reg_Word(img, TOP_REG_MD5_FIRST);
        ISP_FE_LOG(LOG_ISP_GROUP_TPG, LOG_LEVEL_CFG,
                   "CID:%d, frameNum: %d, TPG MD5 Test Result:\n MD5 R:0x%8x - 0x%8x\n MD5 G:0x%8x - 0x%8x\n MD5 "
                   "B:0x%8x - 0x%8x",
                   pCtx->camId, pCtx->frameNum, md5[1], md5[0], md5[3], md5[2], md5[5], md5[4]);
    }
    ISP_FE_Exit(&k_desc);
    return ret;
}

// Switches blocks off, resets the counters, waits for CBC and closes the interrupts last. That
// order keeps the interrupt enables unchanged during the wait.
s32 ISP_TOP20_Prepare_Stream_Off(isp_ctx_t *pCtx)
{
    ISP_FE_Enter(&k_desc);
    isp_reg_image_t *img = ISP_TOP20_Image(pCtx);
    if (!Ready(pCtx, img)) return RET_BAD_VALUE;
    cmd_pool_t *pool = pCtx->riNowPool;
    Set_Bit(W(img, TOP_REG_EN0), 11, 0);
    W(img, TOP_REG_EN1) &= ~(3u << 6);
    // Clears bits 0 to 5, 9 and 13, one bit more than Execute clears for its two work modes.
    W(img, TOP_REG_EN2) &= ~(0x3Fu | (1u << 9) | (1u << 13));
    s32 ret = Write(pCtx, pool, 0, img, TOP_REG_EN0);
    ret |= Write(pCtx, pool, 0, img, TOP_REG_EN1);
    ret |= Write(pCtx, pool, 0, img, TOP_REG_EN2);
    ret |= ISP_TOP20_Reset_Framecnt(pCtx);
    // A failed append skips the wait, and a failed wait skips the closing, so in both cases the
    // interrupt words stay as they were and the error is returned.
    if (ret == RET_OK) {
        ret = Ret_Normalise(ISP_CBC20_Wait_Idle(pCtx));
        if (ret == RET_OK) {
            W(img, TOP_REG_IRQ0_EN) = 0;
            W(img, TOP_REG_IRQ0_MASK) = 0xFFFFFFFFu;
            W(img, TOP_REG_IRQ1_EN) = 0;
            W(img, TOP_REG_IRQ1_MASK) = 0xFFFFFFFFu;
            ret = Write(pCtx, pool, 0, img, TOP_REG_IRQ1_EN);
            ret |= Write(pCtx, pool, 0, img, TOP_REG_IRQ1_MASK);
            ret |= Write(pCtx, pool, 0, img, TOP_REG_IRQ0_EN);
            ret |= Write(pCtx, pool, 0, img, TOP_REG_IRQ0_MASK);
        }
    }
    ISP_FE_Exit(&k_desc);
    return ret;
}

// Detaches this context alone; g_topCtrl itself stays, because other cameras may still point to
// its head.
s32 ISP_TOP20_Destroy(isp_ctx_t *pCtx)
{
    ISP_FE_Enter(&k_desc);
    if (pCtx == nullptr) return RET_BAD_VALUE;
    pCtx->modules[ISP_MOD_TOP] = nullptr;
    // The node lowers the user count before its Destroy pass: 0 means no camera selects any more.
    if (g_ispGlobalSharedInfo.userCount == 0 && g_topCtrl.pMutex != nullptr) Mutex_OS_Destroy(&g_topCtrl.pMutex);
    ISP_FE_Exit(&k_desc);
    return RET_OK;
}

s32 ISP_TOP20_Dumping(isp_ctx_t *pCtx, u64 dumpMask)
{
    return ISP_FE_Dumping(pCtx, &g_topCtrl.head, &k_desc, dumpMask);
}

// An id outside TOP's range gets RET_OK and the event is left untouched, so an event meant for
// another block is not reported as an error.
s32 ISP_TOP20_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    const s32 chk = ISP_FE_Evt_Check(pCtx, pEvt);
    if (chk != RET_OK) return chk;
    if (pEvt->evtId < TOP_API_FIRST || pEvt->evtId > TOP_API_LAST) return RET_OK;
    return ISP_TOP20_API_Handle_Evt(pCtx, pEvt);
}

// ---- Register-bank selection ----

s32 ISP_Top_Multicam_Select_Regcfg(isp_ctx_t *pCtx, u32 flag, cmd_pool_t *pPool)
{
    ISP_FE_Enter(&k_desc);
    if (pCtx == nullptr || pCtx->info == nullptr || pCtx->caps == nullptr) return RET_OK;
    // With one camera or in full-page mode there is no bank to choose, and the registers are left
    // alone.
    if (pCtx->info->multiCamMode == 0 || pCtx->caps->FullPageMode != 0) {
        ISP_FE_Exit(&k_desc);
        return RET_OK;
    }
    isp_reg_image_t *img = ISP_TOP20_Image(pCtx);
    if (img == nullptr) return RET_OK;
    // Held across both the image edit and the append or register write, so two cameras cannot
    // interleave their select and access words. Create must have made the mutex by now.
    Mutex_OS_Lock(g_topCtrl.pMutex);
    u32 &access = W(img, TOP_REG_BANK_ACCESS);
    if (flag == 0) {
        u32 &sel = W(img, TOP_REG_BANK_SEL);
        // Flag 0 sets the access field to 1 and picks the bank from the low two bits of frameIdx:
        // index 6 selects bank 2.
        access = (access & ~3u) | 1u;
        sel = (sel & ~3u) | (pCtx->frameIdx & 3u);
        if (pPool != nullptr) {
            const u32 frame = pCtx->frameNum + pCtx->frameDelay;
            // The bank number goes out before the access word, in the queued path and in the
            // direct one, so that access is switched with the right bank already chosen.
            Write(pCtx, pPool, frame, img, TOP_REG_BANK_SEL);
            Write(pCtx, pPool, frame, img, TOP_REG_BANK_ACCESS);
        } else {
            ISP_Write_Register(TOP_REG_BANK_SEL, sel);
            ISP_Write_Register(TOP_REG_BANK_ACCESS, access);
        }
    } else {
        // Any other flag sets the access field to 2 and leaves the bank number as it is.
        access = (access & ~3u) | 2u;
        if (pPool != nullptr)
            Write(pCtx, pPool, pCtx->frameNum + pCtx->frameDelay, img, TOP_REG_BANK_ACCESS);
        else
            ISP_Write_Register(TOP_REG_BANK_ACCESS, access);
    }
    Mutex_OS_Unlock(g_topCtrl.pMutex);
    ISP_FE_Exit(&k_desc);
    return RET_OK;
}

void ISP_TOP20_Test_Reset(void)
{
    // Must precede the assignment below, which zeroes the pointer and would lose the mutex.
    if (g_topCtrl.pMutex != nullptr) Mutex_OS_Destroy(&g_topCtrl.pMutex);
    g_topCtrl = isp_top_ctl_t{};
}
