// MIPI CSI controller: power, D-PHY, CSI-2, RCSU and CSI-DMA bring-up as bus-4 register commands.
#include "csi_ctrl.h"

#include <cstring>
#include <mutex>
#include <new>

#include "log.h"
#include "os_utils.h"

// Brings a camera's MIPI CSI receive path up or down by queuing register writes in a command pool
// and submitting them step by step. A controller is created with a copy of its CSI parameters,
// gets its pool from CSI_Ctrl_Query, and needs that pool before Mipi_CSI_Configure can succeed.
// Configure sets the clock and power, checks the lane and stream counts the block reports, then
// programs the blocks in a fixed order through a csi_seq, which carries the first failure to the
// end. Writes are also copied into process-wide snapshot tables, shared by the controllers under
// one lock, which the Vi_Pipeline functions print.
const u32 PhyRegBaseAddr[CSI_INDEX_NUM] = {0x142A0000u, 0x142A0000u, 0x14300000u, 0x14300000u};
const u32 CsiRegBaseAddr[CSI_INDEX_NUM] = {0x14280000u, 0x14290000u, 0x142E0000u, 0x142F0000u};
const u32 CsiRcsuBaseAddr[CSI_INDEX_NUM] = {0x14270000u, 0x14270000u, 0x142D0000u, 0x142D0000u};
const u32 CsiDMARegBaseAddr[CSI_INDEX_NUM] = {0x142B0000u, 0x142C0000u, 0x14310000u, 0x14320000u};

// Bounds are compared with twice the rate in whole MHz. DPHY_Configure tests only the high bound,
// exclusively, so the table must stay ascending and without gaps. The index also selects the row
// of psm_dynamic_param, so both tables must change together.
const csi_dphy_band_t bands[CSI_DPHY_BAND_NUM] = {
    {80, 100},    {100, 120},   {120, 160},   {160, 200},   {200, 240},   {240, 280},   {280, 320},   {320, 360},
    {360, 400},   {400, 480},   {480, 560},   {560, 640},   {640, 720},   {720, 800},   {800, 880},   {880, 1040},
    {1040, 1200}, {1200, 1350}, {1350, 1500}, {1500, 1750}, {1750, 2000}, {2000, 2250}, {2250, 2500},
};

// DPHY_Configure packs columns 0 and 1 into one word at bits 15 and 10 (four bits each), and
// columns 2 and 3 into the lane words at bit 21 and bits 9 to 16. A column 3 value must therefore
// stay below 256.
const u32 psm_dynamic_param[CSI_DPHY_BAND_NUM][4] = {
    {0, 0, 0, 7},   {0, 0, 0, 8},   {0, 0, 0, 9},   {0, 0, 0, 11},  {0, 0, 0, 14},  {0, 0, 0, 16},
    {0, 0, 0, 18},  {0, 0, 0, 20},  {0, 0, 0, 22},  {0, 0, 0, 25},  {0, 0, 0, 29},  {0, 0, 0, 33},
    {0, 0, 0, 37},  {0, 0, 0, 41},  {0, 0, 0, 45},  {0, 0, 0, 51},  {0, 0, 0, 60},  {0, 0, 0, 68},
    {0, 0, 0, 75},  {0, 0, 1, 84},  {0, 0, 1, 97},  {0, 0, 1, 110}, {0, 0, 1, 123},
};

// These tables accumulate: a repeated bring-up appends to the section instead of replacing earlier
// pairs. Access goes through g_snapshotLock.
csi_snapshot_section_t s_vi_dphy_snapshot[CSI_SNAPSHOT_DPHY_NUM];
csi_snapshot_section_t s_vi_mipicsi_snapshot[CSI_SNAPSHOT_SECTION_NUM];
csi_snapshot_section_t s_vi_csidma_snapshot[CSI_SNAPSHOT_SECTION_NUM];
// PHY indices 0 and 1 share a register block, as do 2 and 3, so each pair prints the same section.
const u32 s_vi_dphy_logical_to_physical[CSI_INDEX_NUM] = {0, 0, 1, 1};

namespace {

// Cameras bring their links up on their own threads and the environment prints the tables on
// another: one lock keeps a section's count and pairs consistent.
std::mutex g_snapshotLock;

constexpr u32 k_blockSpan = 0x10000u;  // every block owns a 64 KB window
// Must list the distinct bases of PhyRegBaseAddr, in the order s_vi_dphy_logical_to_physical
// refers to them.
constexpr u32 k_dphySectionBase[CSI_SNAPSHOT_DPHY_NUM] = {0x142A0000u, 0x14300000u};

constexpr u32 k_laneGroupMask = (0xFFu << 9) | (1u << 21);  // bits 9-16 and 21
constexpr u32 k_rcsuKeepMask = 0xFFFFFE00u;
constexpr u32 k_rcsuBase = 0x264u;
constexpr u32 k_rcsuVcFlag = 0x800u;
constexpr u32 k_csiIrqEnable0 = 0xF38F1u;
constexpr u32 k_csiIrqEnable1 = 0x11111111u;
constexpr u32 k_dphySettleUs = 500;
// Offsets come in pairs 0x500 apart and are relative to the groups at P + 0x200 and P + 0x300.
// Dump_Mipi_Reg walks the same list.
constexpr u32 k_eqOffsets[] = {0x14, 0x514, 0x1C, 0x51C, 0x24, 0x524, 0x2C, 0x52C, 0x38, 0x538};
// Indexed directly by dataFormat; the array size is also the range check in CSIDMA_Configure.
constexpr u32 k_dmaFormatWord[] = {0xA800000u, 0xAC00000u, 0xB000000u, 0xB400000u};

// Files the pair in the section whose 64 KB window holds the address: 0x142A0B00 lands in D-PHY
// section 0. An address outside the given windows is ignored, and a full section drops further
// pairs, keeping the earliest ones. The caller must hold g_snapshotLock.
void Record(csi_snapshot_section_t *sections, const u32 *bases, u32 num, u32 addr, u32 value)
{
    for (u32 i = 0; i < num; ++i) {
        if (addr < bases[i] || addr - bases[i] >= k_blockSpan) continue;
        csi_snapshot_section_t &s = sections[i];
        if (s.count < CSI_SNAPSHOT_PAIR_MAX) s.pairs[s.count++] = {addr, value};
        return;
    }
}

// Offers the address to all three tables; their windows do not overlap, so at most one takes it.
// RCSU writes, such as 0x14270300, match none and leave no trace in the snapshot.
void Snapshot_Record(u32 addr, u32 value)
{
    std::lock_guard<std::mutex> guard(g_snapshotLock);
    Record(s_vi_dphy_snapshot, k_dphySectionBase, CSI_SNAPSHOT_DPHY_NUM, addr, value);
    Record(s_vi_mipicsi_snapshot, CsiRegBaseAddr, CSI_SNAPSHOT_SECTION_NUM, addr, value);
    Record(s_vi_csidma_snapshot, CsiDMARegBaseAddr, CSI_SNAPSHOT_SECTION_NUM, addr, value);
}

// The lock is held during the file writes, so a slow file delays threads that are appending
// register writes. The longest line has 23 characters and fits the buffer.
void Write_Section(const csi_snapshot_section_t &s, FILE *file)
{
    std::lock_guard<std::mutex> guard(g_snapshotLock);
    char line[32];
    const u32 n = s.count < CSI_SNAPSHOT_PAIR_MAX ? s.count : CSI_SNAPSHOT_PAIR_MAX;
    for (u32 i = 0; i < n; ++i) {
        int len = snprintf(line, sizeof line, "0x%x, 0x%x\n", s.pairs[i].addr, s.pairs[i].value);
        if (len > 0) FS_OS_Write(file, line, static_cast<size_t>(len));
    }
}

// Keeps the first failure: "nothing to do" counts as success, and a later error must not turn an
// earlier errno into another number.
s32 Accumulate(s32 acc, s32 rc)
{
    rc = Ret_Normalise(rc);
    return acc != RET_OK ? acc : rc;
}

// One bring-up or power-down sequence: the pool, the bases and the running result.
struct csi_seq {
    csi_ctrl_t *ctrl;
    cmd_pool_t *pool;
    s32 res = RET_OK;

    void Write(u32 addr, u32 value)
    {
        u32 v = value;
        res = Accumulate(res, CSI_Append_Cmd(pool, CMD_ACCESS_WRITE, addr, &v, 0));
    }
    // Applies what is appended now (reads come back into their words).
    void Submit()
    {
        s32 rc = pool != nullptr && pool->Submit != nullptr ? pool->Submit(pool, CMD_TYPE_INIT, 0) : RET_BAD_VALUE;
        res = Accumulate(res, rc);
    }
    // Submits whatever is still queued along with the read, so earlier writes go out first and the
    // value is there on return. The result stays 0 if nothing was read back; only res tells that
    // apart from a register holding 0.
    u32 Read(u32 addr)
    {
        u32 v = 0;
        res = Accumulate(res, CSI_Append_Cmd(pool, CMD_ACCESS_READ, addr, &v, 0));
        Submit();
        return v;
    }
    // Costs one submission for the read, while the modified value stays queued until the next
    // Submit or Read. A sequence ending in Rmw therefore needs its own Submit.
    template <typename F>
    void Rmw(u32 addr, F modify)
    {
        Write(addr, modify(Read(addr)));
    }
};

// Masks other than 0x3 and 0xF count as one lane, the same fallback CSI2_Configure uses for its
// lane words.
u32 Lane_Num(u32 laneMask) { return laneMask == 0x3u ? 2u : laneMask == 0xFu ? 4u : 1u; }

// PHY channels 0 and 1 share one power word, 2 and 3 the next (the indices are checked first).
u32 Phy_Power_Word(const csi_params_t &p) { return CSI_PHY_POWER_WORD + (p.phyChannel <= 1 ? 0u : 1u); }

bool Indices_Ok(const csi_params_t &p)
{
    if (p.phyChannel < CSI_INDEX_NUM && p.csiIndex < CSI_INDEX_NUM && p.csiDmaChannel < CSI_INDEX_NUM) return true;
    LOG_ERR(LOG_SENSOR, "Invalid CSI indices: phy %u, csi %u, dma %u (0 to 3)", p.phyChannel, p.csiIndex,
            p.csiDmaChannel);
    return false;
}

// Despite its name this is only the power-down path: it clears the clock, DMA power and PHY power
// words in one submission.
void CSI_POWER(csi_seq &q)
{
    const csi_params_t &p = q.ctrl->csiParams;
    LOG_INFO(LOG_SENSOR, "channel  : %d\n", p.phyChannel);
    q.Write(CSI_CLOCK_WORD + p.csiIndex, 0);
    q.Write(CSI_DMA_POWER_WORD + p.csiDmaChannel, 0);
    q.Write(Phy_Power_Word(p), 0);
    q.Submit();
}

// Band and equaliser settings of the D-PHY for the link rate; -1 noted for a rate no band takes.
void DPHY_Configure(csi_seq &q, u32 rate, u32 lanes)
{
    const csi_params_t &p = q.ctrl->csiParams;
    const u32 P = PhyRegBaseAddr[p.phyChannel];
    LOG_INFO(LOG_SENSOR, "channel = %d, mipiChannel = %d\n", p.phyChannel, p.csiIndex);
    LOG_INFO(LOG_SENSOR, "data_rate = %d, num_lanes = %d\n", static_cast<s32>(rate), lanes);
    q.Submit();

    // Example: 400000000 gives m = 800. Band 13 ends at 800 and is passed over, so band 14 (800 to
    // 880) is taken. Rates that give m below 80, or 2500 and above, find no band.
    const u32 m = (rate / 1000000u) * 2u;
    s32 b = -1;
    if (m > 79) {
        for (u32 i = 0; i < CSI_DPHY_BAND_NUM; ++i) {
            if (m < bands[i].high) {
                b = static_cast<s32>(i);
                break;
            }
        }
    }
    LOG_INFO(LOG_SENSOR, "band id: %d", b);
    if (b < 0) {
        LOG_ERR(LOG_SENSOR, "unsupport data_rate 0x%x\n", rate);
        q.res = Accumulate(q.res, -1);
        return;
    }
    const u32 *row = psm_dynamic_param[b];
    // Multiplying by 33 puts the band number in bits 0 to 4 and again in bits 5 to 9: band 14
    // gives 462, or 0x1CE. Indices up to 22 fit five bits, so the copies do not overlap.
    q.Write(P + 0xB00, static_cast<u32>(b) * 33u);

    // Replaces only bit 21 and bits 9 to 16 and keeps the rest of the register. For band 14,
    // column 3 is 45, which adds 0x5A00.
    auto lane_group = [row](u32 v) { return (v & ~k_laneGroupMask) | ((row[2] & 1u) << 21) | ((row[3] & 0xFFu) << 9); };
    for (u32 g : {P + 0x208, P + 0x308}) {
        q.Rmw(g, lane_group);
        q.Rmw(g + 0x500, lane_group);
    }
    // The value read is discarded, but the read submits the 0xFF write before the next word is
    // queued. That word replaces the whole register and, with columns 0 and 1 all zero in the
    // table, is 0 for every band.
    for (u32 g : {P + 0x100, P + 0x600}) {
        q.Write(g, 0xFF);
        (void)q.Read(g + 0x14);
        const u32 tbit = ((row[0] & 0xFu) << 15) | ((row[1] & 0xFu) << 10);
        LOG_INFO(LOG_SENSOR, "info! CLK0_RX_DIG_TBIT2 = 0x%x", tbit);
        q.Write(g + 0x14, tbit);
    }
    for (u32 g : {P + 0x200, P + 0x300}) {
        q.Write(g, 0x34);
        q.Write(g + 0x500, 0x34);
        for (u32 off : k_eqOffsets) q.Rmw(g + off, [](u32 v) { return v | 0xFFFFu; });
    }
    q.Write(P + 0xB08, 0xAAAAAAAAu);
    q.Write(P + 0xB0C, 0x2AAu);
    Time_OS_Usleep(k_dphySettleUs);
    // Clears bits 1 to 8, then sets bits 0, 2, 4 and 10; other bits keep their value. The Submit
    // that follows is needed because Rmw leaves its write queued, and the wait after it should
    // start once the write is out.
    q.Rmw(P + 0x20, [](u32 v) { return (v & ~0x1FEu) | 0x415u; });
    q.Submit();
    Time_OS_Usleep(k_dphySettleUs);
}

void CSI2_Configure(csi_seq &q)
{
    const csi_params_t &p = q.ctrl->csiParams;
    const u32 C = CsiRegBaseAddr[p.csiIndex];
    // CSI indices 1 and 3 use the first 0x100 register block whatever the DMA channel; 0 and 2
    // select the block by channel. Index 0 with channel 1 gives 0x14280200. Dump_Mipi_Reg repeats
    // this calculation and must stay in step.
    const u32 k = (p.csiIndex == 1 || p.csiIndex == 3) ? 0u : p.csiDmaChannel;
    const u32 R = C + 0x100u * (k + 1u);
    // The words encode the lane count in bits 4 to 7 of the first (1, 2 or 4) and the lane mask in
    // the low bits of the second (0x1, 0x3 or 0xF).
    u32 lane0 = 0x14, lane1 = 0x10101;
    if (p.laneMask == 0x3u) {
        lane0 = 0x24;
        lane1 = 0x10103;
    } else if (p.laneMask == 0xFu) {
        lane0 = 0x44;
        lane1 = 0x1010F;
    }
    q.Submit();
    q.Write(C + 0x4, 1);
    q.Write(C + 0x8, lane0);
    q.Write(C + 0x50, lane1);
    q.Submit();
    q.Write(R + 0xC, 0x100);
    q.Write(R + 0x8, 0x10000);
    q.Write(R, 1);
    q.Submit();
    // Interrupt words go out in a last submission, after the lane and stream setup.
    q.Write(C + 0x4C, k_csiIrqEnable0);
    q.Write(C + 0x5C, k_csiIrqEnable1);
    q.Submit();
}

void CSIRCSU_Configure(csi_seq &q)
{
    const csi_params_t &p = q.ctrl->csiParams;
    const u32 U = CsiRcsuBaseAddr[p.csiDmaChannel];
    LOG_INFO(LOG_SENSOR, " channel: 0x%x", p.csiDmaChannel);
    // DMA channels 0 and 1 share one RCSU register, as do 2 and 3, so the even channel places its
    // CSI index from bit 24 and the odd one from bit 28. Read-modify-write preserves the other
    // channel's bits. From a register of 0, index 1 on channel 1 with vcEnable 1 and no extra bits
    // gives 0x10000A64.
    const u32 indexShift = (p.csiDmaChannel == 0 || p.csiDmaChannel == 2) ? 24u : 28u;
    q.Rmw(U + 0x300, [&p, indexShift](u32 v) {
        u32 w = (v & k_rcsuKeepMask) | k_rcsuBase | p.extraRcsuBits | (static_cast<u32>(p.csiIndex) << indexShift);
        if (p.vcEnable == 1) w |= k_rcsuVcFlag;
        return w;
    });
    q.Submit();
}

void CSIDMA_Configure(csi_seq &q)
{
    const csi_params_t &p = q.ctrl->csiParams;
    const u32 D = CsiDMARegBaseAddr[p.csiDmaChannel];
    q.Submit();
    if (p.dataFormat < sizeof k_dmaFormatWord / sizeof k_dmaFormatWord[0]) {
        // The format is queued ahead of the two enable writes, so the channel does not start
        // before its format is set.
        q.Write(D + 0x104, k_dmaFormatWord[p.dataFormat]);
        q.Write(D + 0x4, 1);
        q.Write(D, 1);
        q.Submit();
    } else {
        // An unknown pixel format must not start a DMA channel with a stale one.
        LOG_ERR(LOG_SENSOR, "Invalid Date format  : %u\n", p.dataFormat);
        q.res = Accumulate(q.res, RET_BAD_VALUE);
    }
    // An empty stream-on buffer: the hardware interface holds it until stream-on.
    if (q.pool != nullptr && q.pool->Submit != nullptr)
        q.res = Accumulate(q.res, q.pool->Submit(q.pool, CMD_TYPE_STREAM_ON, 0));
}

}  // namespace

void Vi_Pipeline_Write_Dphy_Snapshot(u32 index, FILE *file)
{
    if (file == nullptr || index >= CSI_INDEX_NUM) return;
    Write_Section(s_vi_dphy_snapshot[s_vi_dphy_logical_to_physical[index]], file);
}

void Vi_Pipeline_Write_MipiCsi_Snapshot(u32 index, FILE *file)
{
    if (file == nullptr || index >= CSI_SNAPSHOT_SECTION_NUM) return;
    Write_Section(s_vi_mipicsi_snapshot[index], file);
}

void Vi_Pipeline_Write_Csidma_Snapshot(u32 index, FILE *file)
{
    if (file == nullptr || index >= CSI_SNAPSHOT_SECTION_NUM) return;
    Write_Section(s_vi_csidma_snapshot[index], file);
}

// Resetting the counts is enough: readers stop at count, so old pairs are never printed.
void CSI_Snapshot_Test_Reset(void)
{
    std::lock_guard<std::mutex> guard(g_snapshotLock);
    for (auto &s : s_vi_dphy_snapshot) s.count = 0;
    for (auto &s : s_vi_mipicsi_snapshot) s.count = 0;
    for (auto &s : s_vi_csidma_snapshot) s.count = 0;
}

// Only writes enter the snapshot, and they do so before the append, so the tables show what was
// requested even if the pool refuses the command. For a read, pValue is where the result arrives
// at submission, so it must stay valid until then.
s32 CSI_Append_Cmd(cmd_pool_t *pPool, u32 direction, u32 addr, u32 *pValue, u32 delay)
{
    if (pPool == nullptr || pPool->Append_Batch_Cmd == nullptr || pValue == nullptr) {
        LOG_RES_ERR(LOG_SENSOR, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    if (direction == CMD_ACCESS_WRITE) Snapshot_Record(addr, *pValue);
    cmd_pool_batch_t batch;
    memset(&batch, 0, sizeof batch);
    batch.cmdCnt = 1;
    if (pPool->config.bus == CMD_BUS_AHB) batch.ahb = {direction, addr, pValue, delay};
    return pPool->Append_Batch_Cmd(pPool, &batch);
}

// The CSI parameters are copied, but pCmdr is kept as a pointer and must remain valid for as long
// as the controller uses it. *ppCtrl is written only on success.
s32 CSI_Ctrl_Create(csi_ctrl_t **ppCtrl, const csi_ctrl_create_t *pParams)
{
    if (ppCtrl == nullptr || pParams == nullptr || pParams->pCsiParams == nullptr || pParams->pCmdr == nullptr) {
        LOG_RES_ERR(LOG_SENSOR, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    void *mem = Mem_OS_Malloc(sizeof(csi_ctrl_t));
    if (mem == nullptr) {
        LOG_RES_ERR(LOG_SENSOR, RET_NO_MEMORY);
        return RET_NO_MEMORY;
    }
    auto *ctrl = new (mem) csi_ctrl_t{};
    ctrl->camId = pParams->camId;
    ctrl->csiParams = *pParams->pCsiParams;
    ctrl->pCmdr = pParams->pCmdr;
    *ppCtrl = ctrl;
    return RET_OK;
}

// Repeated calls keep the existing pool. If creation fails, pCmdPool stays null and later register
// appends report RET_BAD_VALUE.
s32 CSI_Ctrl_Query(csi_ctrl_t *pCtrl)
{
    if (pCtrl == nullptr) {
        LOG_RES_ERR(LOG_SENSOR, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    if (pCtrl->pCmdPool != nullptr) return RET_OK;
    const cmd_pool_config_t cfg = Cmd_Pool_Config(pCtrl->camId, CMD_DEV_CSI, CMD_BUS_AHB, CMD_APPLY_NOW,
                                                  CSI_CTRL_POOL_CMD_NUM, 1, CSI_CTRL_POOL_NAME);
    pCtrl->pCmdPool = Cmd_Pool_Create(pCtrl->pCmdr, &cfg);
    if (pCtrl->pCmdPool == nullptr) LOG_ERR(LOG_SENSOR, "Create cmd pool failed %d!", RET_NO_MEMORY);
    return RET_OK;
}

s32 CSI_Ctrl_Destory(csi_ctrl_t **ppCtrl)
{
    if (ppCtrl == nullptr || *ppCtrl == nullptr) {
        LOG_RES_ERR(LOG_SENSOR, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    csi_ctrl_t *ctrl = *ppCtrl;
    // A failing pool teardown is logged but does not stop the release of the controller.
    s32 rc = Cmd_Pool_Destroy(&ctrl->pCmdPool);
    if (rc != RET_OK) LOG_RES_ERR(LOG_SENSOR, rc);
    // The object was built with placement new in Mem_OS_Malloc memory, so its destructor has to be
    // called by hand before the memory is freed.
    ctrl->~csi_ctrl_t();
    Mem_OS_Free(ppCtrl);
    return RET_OK;
}

// pConfig may be null when on is 0, since power-down needs no link rate. Block setup errors do not
// stop the later steps; the first one is returned at the end.
s32 Mipi_CSI_Configure(csi_ctrl_t *pCtrl, u32 on, const csi_ctrl_config_t *pConfig)
{
    if (pCtrl == nullptr || (on != 0 && pConfig == nullptr)) {
        LOG_RES_ERR(LOG_SENSOR, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    const csi_params_t &p = pCtrl->csiParams;
    if (!Indices_Ok(p)) return RET_BAD_VALUE;
    csi_seq q{pCtrl, pCtrl->pCmdPool};
    if (on == 0) {
        CSI_POWER(q);
        return q.res;
    }

    const u32 rate = pConfig->dataRate;
    const u32 lanes = Lane_Num(p.laneMask);
    LOG_INFO(LOG_SENSOR, "data_rate: %d", static_cast<s32>(rate));
    LOG_INFO(LOG_SENSOR, "channel  : %d\n", p.phyChannel);
    // Computes rate * lanes * 5 / 32. Shifting first keeps the product within 32 bits for any rate
    // and up to four lanes, at the cost of the low five bits. 400000000 on four lanes gives
    // 12500000 * 20 = 250000000.
    const u32 clock = (rate >> 5) * lanes * 5u;
    LOG_INFO(LOG_SENSOR, "csi 0x%x : %d\n", CSI_CLOCK_WORD + p.csiIndex, static_cast<s32>(clock));
    q.Write(CSI_CLOCK_WORD + p.csiIndex, clock);
    // Submitted separately so that the clock is set before the DMA and PHY power words, and all of
    // them before the block's registers are read.
    q.Submit();
    q.Write(CSI_DMA_POWER_WORD + p.csiDmaChannel, 1);
    q.Write(Phy_Power_Word(p), 1);
    q.Submit();

    const u32 info = q.Read(CsiRegBaseAddr[p.phyChannel]);
    // The lane count sits in bits 0 to 2 and the stream count in bits 4 to 6: 0x44 passes, 0x45 is
    // rejected for five lanes. Clock and power are already on here; a call with on set to 0 clears
    // them.
    const u32 hwLanes = info & 0x7u;
    const u32 hwStreams = (info >> 4) & 0x7u;
    if (hwLanes > 4) {
        LOG_ERR(LOG_SENSOR, "Invalid number of lanes: %u\n", hwLanes);
        return -1;
    }
    if (hwStreams > 4) {
        LOG_ERR(LOG_SENSOR, "Invalid number of streams: %u\n", hwStreams);
        return -1;
    }

    DPHY_Configure(q, rate, lanes);
    CSI2_Configure(q);
    CSIRCSU_Configure(q);
    CSIDMA_Configure(q);
    return q.res;
}

s32 CSI_Disable_Irq(csi_ctrl_t *pCtrl)
{
    if (pCtrl == nullptr) {
        LOG_RES_ERR(LOG_SENSOR, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    if (!Indices_Ok(pCtrl->csiParams)) return RET_BAD_VALUE;
    csi_seq q{pCtrl, pCtrl->pCmdPool};
    const u32 C = CsiRegBaseAddr[pCtrl->csiParams.phyChannel];
    q.Write(C + 0x4C, 0);
    q.Write(C + 0x5C, 0);
    q.Submit();
    return q.res;
}

s32 Dump_Mipi_Reg(csi_ctrl_t *pCtrl)
{
    if (pCtrl == nullptr) {
        LOG_RES_ERR(LOG_SENSOR, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    const csi_params_t &p = pCtrl->csiParams;
    if (!Indices_Ok(p)) return RET_BAD_VALUE;
    csi_seq q{pCtrl, pCtrl->pCmdPool};
    const u32 P = PhyRegBaseAddr[p.phyChannel];
    const u32 C = CsiRegBaseAddr[p.csiIndex];
    const u32 k = (p.csiIndex == 1 || p.csiIndex == 3) ? 0u : p.csiDmaChannel;
    const u32 R = C + 0x100u * (k + 1u);
    const u32 D = CsiDMARegBaseAddr[p.csiDmaChannel];

    LOG_DBG(LOG_SENSOR, "MIPI DPHY Reg ==============");
    u32 phyRegs[] = {P + 0xB00, P + 0x208, P + 0x708, P + 0x308, P + 0x808, P + 0x114, P + 0x614, P + 0x20};
    // Each register is read in its own submission. These reads do not enter the snapshot tables,
    // and a failed one is logged as 0 while its error is kept in q.res.
    for (u32 a : phyRegs) LOG_DBG(LOG_SENSOR, "MIPI PHY Reg is 0x%x  : 0x%x", a, q.Read(a));
    for (u32 g : {P + 0x200, P + 0x300})
        for (u32 off : k_eqOffsets) LOG_DBG(LOG_SENSOR, "MIPI PHY Reg is 0x%x  : 0x%x", g + off, q.Read(g + off));
    LOG_DBG(LOG_SENSOR, "MIPI CSI Reg ==============");
    u32 csiRegs[] = {C, C + 0x4, C + 0x8, C + 0x50, C + 0x4C, C + 0x5C, R, R + 0x8, R + 0xC};
    for (u32 a : csiRegs) LOG_DBG(LOG_SENSOR, "MIPI CSI Reg is  0x%x  : 0x%x", a, q.Read(a));
    LOG_DBG(LOG_SENSOR, "MIPI CSIDMA Reg ==============");
    u32 dmaRegs[] = {D, D + 0x4, D + 0x104};
    for (u32 a : dmaRegs) LOG_DBG(LOG_SENSOR, "MIPI CSIDMA Reg is  0x%x  : 0x%x", a, q.Read(a));
    return q.res;
}
