// Fuzz target: ISP parameter events ("evt:" lines and the PC tool's private commands) through the
// ISP node's dispatch into its blocks, on a node of camera 0 built without hardware: the real
// blocks of the camera's pipe created from its rows, its information as the node fills it for a
// 1920x1080 camera at 30 fps with the imx415 tuning and calibration (or, when the input says so,
// with none, as for a camera without a tuned sensor), and no command pools (a block's appends
// fail). Each input starts from a new node.
// Input: byte 0 chooses the set-up (bit 0: no tuning, bit 1: the geometry block present); then
// events of 10 bytes each, at most 16: byte 0 chooses the id (below 60 a module type with the
// parameter number byte 1 names, up to one past the block's last; up to 0xEF a module type with any
// parameter number; 0xF0 a version query, 0xF1 a manual switch, 0xF2 an IFBC id; above, the id
// bytes 1 and 7-9 give), byte 2 bit 0 the direction, bytes 3-6 the data.
// Left out: the id 0x105, whose read writes the PC tool's menu file into the working folder (its
// unit tests cover it).
// A stand-in for the hardware answers the blocks' single-register reads with what the camera's
// register image holds (the hardware holds what the firmware wrote) and notes their writes.
// Checks: every event comes back handled, with a status of 0, "nothing to do" or a negative
// error; and a read changes nothing: no word of any register image, of the shared record, of the
// node's records or of any block's object (the manual-mode switches aside, whose reads clear the
// all-modules bit when not every module is manual); every register it writes is left with the
// value it had (VIN stops and restarts its input around every event), and it writes no sensor
// register.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FUZZ_ASAN 1
#endif
#endif
#ifdef FUZZ_ASAN
// Declared here, not included: GCC ships the sanitizer runtime without its interface headers.
extern "C" int __sanitizer_get_ownership(const volatile void *p);
extern "C" size_t __sanitizer_get_allocated_size(const volatile void *p);
#endif

#include "fuzz_quiet.h"
#include "isp_api.h"
#include "isp_caps.h"
#include "isp_hw_if.h"
#include "isp_node.h"
#include "isp_pipe.h"
#include "scale/isp_scale.h"
#include "scale/sca/sca20/isp_sca20.h"
#include "ifbc/ifbc20/isp_ifbc20.h"
#include "psc/psc10/isp_psc10.h"
#include "top/top20/isp_top20.h"
#include "tpg/tpg20/isp_tpg20.h"
#include "gdc/gdc20/isp_gdc20.h"
#include "vin/vin20/isp_vin.h"
#include "tune_loader.h"

#ifdef FUZZ_NO_HOST_EFFECTS
// The fuzz executable is linked with --wrap for two calls. The blocks' waits for hardware (a
// shadow register, an engine's done bit) sleep between polls; with no hardware each one would sit
// out its whole time-out, so the sleeps return at once. And no file is written: a dump or save
// finds no writable card (on this seam /mnt is the host's own).
extern "C" void __wrap__Z14Time_OS_Usleepj(u32 us) { (void)us; }
extern "C" void __wrap__Z14Time_OS_Msleepj(u32 ms) { (void)ms; }
extern "C" FILE *__real__Z10FS_OS_OpenPKcS0_(const char *path, const char *mode);
extern "C" FILE *__wrap__Z10FS_OS_OpenPKcS0_(const char *path, const char *mode)
{
    if (mode != nullptr && strpbrk(mode, "wa+") != nullptr) {
        errno = EROFS;
        return nullptr;
    }
    return __real__Z10FS_OS_OpenPKcS0_(path, mode);
}
#endif

namespace {

constexpr size_t k_evtSize = 10;
constexpr size_t k_evtMax = 16;

void Reset_Blocks(void)
{
    ISP_Node_Test_Reset();
    ISP_Caps_Test_Reset();
    ISP_TOP20_Test_Reset();
    ISP_VIN_Test_Reset();
    ISP_GDC20_Test_Reset();
    ISP_TPG20_Test_Reset();
    ISP_SCA20_Test_Reset();
    Scale_Dwp_Test_Reset();
    ISP_IFBC20_Test_Reset();
    ISP_PSC_Test_Reset();
}

// The hardware behind the single-register access holds what the camera's register image holds:
// the node's pools, which would carry the image to it frame by frame, are not there, so the image
// stands for what the hardware took. A read answers from the image; while a read event runs, each
// register written is noted with what it held when the event began and the last value written.
isp_hw_if_t g_fakeHw;
alignas(16) u8 g_regBuf[4096];
std::map<u32, std::pair<u32, u32>> g_readWrites;  // register: (value before the event, last written)
const isp_reg_image_t *g_imageBefore = nullptr;   // the image as the read event found it
u32 g_hwImage = 0;
u32 g_i2cWrites = 0;

u32 Image_Word(const isp_reg_image_t *image, u32 addr)
{
    const u32 *w = Isp_Reg_Word(const_cast<isp_reg_image_t *>(image), addr);
    return w != nullptr ? *w : 0u;
}

s32 Fake_Apply(isp_hw_if_t *thiz, cmd_buf_t *buf)
{
    (void)thiz;
    if (buf->config.bus == CMD_BUS_I2C) {
        cmd_i2c_setting_t *e = Cmd_Buf_Entries<cmd_i2c_setting_t>(buf);
        if (e->access == CMD_ACCESS_WRITE)
            g_i2cWrites++;
        else
            e->value = 0;
        return RET_OK;
    }
    cmd_ahb_setting_t *e = Cmd_Buf_Entries<cmd_ahb_setting_t>(buf);
    if (e->access != CMD_ACCESS_WRITE) {
        e->value = Image_Word(&g_ispGlobalSharedInfo.regImage[g_hwImage], e->regAddr);
    } else if (g_imageBefore != nullptr) {
        auto it = g_readWrites.find(e->regAddr);
        if (it == g_readWrites.end())
            g_readWrites[e->regAddr] = {Image_Word(g_imageBefore, e->regAddr), e->value};
        else
            it->second.second = e->value;
    }
    return RET_OK;
}

// Camera 0's node as Acquire builds it, without what reaches a device.
isp_node_t *Node_Up(frame_init_data_t *init, bool tuned, bool gdc)
{
    static tune_params_t *tune = Load_Imx415_Normal_Tuning(nullptr);
    static calibration_params_t *cal = Load_Imx415_Calibration(nullptr);
    auto *node = static_cast<isp_node_t *>(Mem_OS_Malloc(sizeof(isp_node_t)));
    if (node == nullptr) abort();
    init->pIspNode = node;
    node->pInitData = init;
    Mutex_OS_Init(&node->pNodeLock);
    isp_ctx_t *ctx = &node->ctx;
    ctx->camId = node->camId = 0;
    ctx->pNode = node;
    ctx->caps = &node->caps;
    ctx->info = &node->info;
    ctx->statsState = ctx->share = &node->info.stats;
    ctx->regImages = g_ispGlobalSharedInfo.regImage;
    ctx->streamCfg = &node->streamCfg;
    ctx->ppNotify = &init->Notify;
    node->caps.hwDelay = 1;
    node->caps.sof_sel = 1;
    if (ISP_Get_HW_Pipe(&node->hwPipe, 0, 1, 0, 0) != RET_OK) abort();
    ctx->frameIdx = node->hwPipe.hwIdx;
    node->frameIdx = static_cast<u8>(node->hwPipe.hwIdx);

    isp_info_t *info = &node->info;
    info->validContextNum = 1;
    info->fps100 = 3000;
    info->framePeriodMs = 33;
    info->frameInterval = 1;
    info->cropInfo = {0, 0, 1920, 1080};
    info->cropWidth = info->maxImgWidth = 1920;
    info->cropHeight = info->maxImgHeight = 1080;
    info->gdcMode = gdc ? 1 : 0;
    info->aeMode = info->awbMode = 1;
    if (tuned) {
        info->pTuneSw3a = &tune->sw3aParams;
        info->pTuneIsp = &tune->ispParams;
        info->pCalib = cal;
    }
    isp_share_t *st = &info->stats;
    st->imgWidth = st->displayWidth = 1920;
    st->imgHeight = st->displayHeight = 1080;
    st->outStreamNum = 1;
    st->outStream[0] = {0, 0, 1920, 1080, 0};
    info->outStreamNum = 1;
    info->outStreams[0] = {0, 0, 1920, 1080, 0};
    isp_stream_cfg_t *sc = &node->streamCfg;
    sc->opPreWidth = sc->pscWidth = 1920;
    sc->opPreHeight = sc->pscHeight = 1080;
    sc->outputStreamNum = 1;
    sc->stream[0] = {0, 0, 1920, 1080, 1};
    for (u32 i = 0; i < 4; i++) {
        sc->scaWidth[i] = 1920;
        sc->scaHeight[i] = 1080;
    }
    for (u32 i = 0; i < node->hwPipe.num; i++) {
        hw_pipe_entry_t *row = &node->hwPipe.pEntry[i];
        if (row->modType == ISP_MOD_GDC) row->enable = gdc ? 1 : 0;
        if (row->enable == 1 && row->create != nullptr && row->modType < ISP_MOD_NUM) row->create(ctx, row);
    }
    // The input runs, as once the camera streams (VIN stops and restarts it around its events).
    if (isp_reg_image_t *vin = ISP_VIN_Image(ctx)) *Isp_Reg_Word(vin, VIN_REG_CTRL) |= 1u;
    return node;
}

// The id an event's bytes name; 0 for none.
u32 Event_Id(const uint8_t *e)
{
    const u8 sel = e[0], param = e[1];
    if (sel < ISP_MOD_NUM) {
        const u32 size = ISP_API_Mods_Size(sel);
        return ISP_API_BLOCK_FIRST + (static_cast<u32>(sel) << 8) + 1u + param % (size + 1u);
    }
    switch (sel) {
    case 0xF0: return ISP_API_CALI_VERSION + param % 4u;  // 0x105 left out
    case 0xF1: return ISP_API_MANUAL_ALL + param % (ISP_API_MANUAL_LAST - ISP_API_MANUAL_ALL + 1u);
    case 0xF2: return param & 1 ? ISP_API_IFBC_VOUT_DONE : ISP_API_IFBC_SAVE;
    default: break;
    }
    if (sel < 0xF3) return ISP_API_BLOCK_FIRST + (static_cast<u32>(sel % ISP_MOD_NUM) << 8) + 1u + param;
    const u32 id = param | (static_cast<u32>(e[7]) << 8) | (static_cast<u32>(e[8]) << 16) | (static_cast<u32>(e[9]) << 24);
    return id == ISP_API_SAVE_QUARN_CFG ? 0u : id;
}

// A block's object: its whole allocation where the address sanitizer can tell it (a block that
// keeps its object in static storage, and any build without the sanitizer, gives the common
// record alone).
size_t Object_Size(const isp_submod_t *m)
{
#ifdef FUZZ_ASAN
    if (__sanitizer_get_ownership(m) != 0) return __sanitizer_get_allocated_size(m);
#endif
    return sizeof *m;
}

// What a read must leave as it was: pieces of memory and their bytes when the read began. The
// shared record comes first, so the saved bytes begin with its register images.
struct saved_state {
    std::vector<std::pair<const u8 *, size_t>> pieces;
    std::vector<u8> bytes;  // kept from input to input: a megabyte each time would be most of the run

    void Add(const void *p, size_t n) { pieces.emplace_back(static_cast<const u8 *>(p), n); }
    void Save(const isp_node_t *node, bool manual)
    {
        pieces.clear();
        const u8 *shared = reinterpret_cast<const u8 *>(&g_ispGlobalSharedInfo);
        if (manual) {
            // The manual-mode switches' reads may clear the all-modules bit: those words aside.
            const size_t at = offsetof(isp_shared_info_t, manualMode);
            Add(shared, at);
            Add(shared + at + sizeof g_ispGlobalSharedInfo.manualMode,
                sizeof g_ispGlobalSharedInfo - at - sizeof g_ispGlobalSharedInfo.manualMode);
        } else {
            Add(shared, sizeof g_ispGlobalSharedInfo);
        }
        Add(&node->info, sizeof node->info);
        Add(&node->streamCfg, sizeof node->streamCfg);
        Add(&node->ctx, sizeof node->ctx);
        for (const isp_submod_t *m : node->ctx.modules)
            if (m != nullptr) Add(m, Object_Size(m));
        size_t total = 0;
        for (const auto &p : pieces) total += p.second;
        bytes.resize(total);
        size_t at = 0;
        for (const auto &p : pieces) {
            memcpy(bytes.data() + at, p.first, p.second);
            at += p.second;
        }
    }
    bool Unchanged(void) const
    {
        size_t at = 0;
        for (const auto &p : pieces) {
            if (memcmp(bytes.data() + at, p.first, p.second) != 0) return false;
            at += p.second;
        }
        return true;
    }
    // Where the first change lies, for the report.
    std::string First_Change(void) const
    {
        size_t at = 0;
        for (size_t i = 0; i < pieces.size(); i++) {
            const auto &p = pieces[i];
            for (size_t k = 0; k < p.second; k++)
                if (bytes[at + k] != p.first[k]) {
                    char text[160];
                    snprintf(text, sizeof text, "piece %zu (of %zu bytes), byte %zu: 0x%02x became 0x%02x", i, p.second,
                             k, bytes[at + k], p.first[k]);
                    return text;
                }
            at += p.second;
        }
        return "none";
    }
    const isp_reg_image_t *Image(u32 index) const
    {
        return reinterpret_cast<const isp_reg_image_t *>(bytes.data() + offsetof(isp_shared_info_t, regImage)) + index;
    }
};

[[noreturn]] void Fail(const node_event_t &e, s32 rc, const char *what)
{
    fprintf(stderr, "isp_evt fuzz: id 0x%x, direction %u, data 0x%x, result %d: %s\n", e.evtId, e.dirt, e.data, rc, what);
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    (void)argc;
    (void)argv;
    Fuzz_Quiet_Stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    Reset_Blocks();
    static frame_init_data_t init;
    memset(static_cast<void *>(&init), 0, sizeof init);
    isp_node_t *node = Node_Up(&init, (data[0] & 1) == 0, (data[0] & 2) != 0);
    g_fakeHw.pRegCmdBuf = reinterpret_cast<cmd_buf_t *>(g_regBuf);
    g_fakeHw.Apply = Fake_Apply;
    g_hwImage = node->ctx.frameIdx;
    isp_hw_if_t *previous = g_pHwIf.exchange(&g_fakeHw);
    for (size_t at = 1, n = 0; at + k_evtSize <= size && n < k_evtMax; at += k_evtSize, n++) {
        const uint8_t *e = data + at;
        // Events reach the blocks inside the pipeline's work record (some blocks file a recovery
        // request in the words after the event).
        node_event_work_t work{};
        node_event_t &evt = work.evt;
        evt.status = META_EVT_STATUS_PENDING;
        evt.evtId = Event_Id(e);
        if (evt.evtId == 0) continue;
        evt.dirt = e[2] & 1 ? META_EVT_DIRT_READ : META_EVT_DIRT_WRITE;
        evt.data = e[3] | (static_cast<u32>(e[4]) << 8) | (static_cast<u32>(e[5]) << 16) | (static_cast<u32>(e[6]) << 24);
        const node_event_t sent = evt;
        const bool manual = evt.evtId >= ISP_API_MANUAL_ALL && evt.evtId <= ISP_API_MANUAL_LAST;
        const bool read = evt.dirt == META_EVT_DIRT_READ;
        static saved_state before;
        if (read) {
            before.Save(node, manual);
            g_imageBefore = before.Image(g_hwImage);
            g_readWrites.clear();
        }
        const u32 i2cWrites = g_i2cWrites;
        Mutex_OS_Lock(node->pNodeLock);
        const s32 rc = ISP_API_Handle_Evt(node, &evt);
        Mutex_OS_Unlock(node->pNodeLock);
        // The post-processing event carries buffers to correct: without the geometry block no block
        // took it, and it stays pending with -38 rather than pass for a corrected picture.
        const bool untaken = sent.evtId == EVT_ID_GDC_PPROC && node->ctx.modules[ISP_MOD_GDC] == nullptr;
        if (untaken && (evt.status != META_EVT_STATUS_PENDING || rc != RET_FAILED))
            Fail(sent, rc, "a post-processing event without the geometry block was not refused");
        if (!untaken && evt.status != META_EVT_STATUS_HANDLED) Fail(sent, rc, "the event was not marked handled");
        if (rc != RET_OK && rc != RET_NOTHING_TO_DO && !(rc < 0 && rc > -4096)) Fail(sent, rc, "a result that is no status");
        if (evt.evtId != sent.evtId || evt.dirt != sent.dirt || evt.camId != sent.camId)
            Fail(sent, rc, "the event's id, direction or camera changed");
        if (read && !before.Unchanged())
            Fail(sent, rc, ("a read changed the node's state: " + before.First_Change()).c_str());
        g_imageBefore = nullptr;
        if (read && g_i2cWrites != i2cWrites) Fail(sent, rc, "a read wrote to a sensor");
        for (const auto &[addr, values] : g_readWrites)
            if (values.first != values.second) Fail(sent, rc, "a read left a register changed");
    }
    fflush(stdout);
    ISP_Destroy(&init);
    g_pHwIf.store(previous);
    Reset_Blocks();
    return 0;
}
