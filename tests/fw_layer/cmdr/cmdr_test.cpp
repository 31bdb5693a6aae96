// Command registers on the simulated board: real pools, the hardware interface and the loop thread,
// with the interrupt adapter feeding the counters from the events the simulation posts. Every wait
// is for an event: a posted interrupt delivered, the loop idle again, a buffer back in its pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "cmd_pool.h"
#include "cmdr.h"
#include "cmdr_isr_adapter.h"
#include "hw_if_test_support.h"
#include "isp/sim_isp_test.h"
#include "isp_hw_buf_allocator.h"
#include "mem/sim_mem_test.h"
#include "sensor/sim_sensor_test.h"
#include "test_build.h"
#include "test_text.h"
#include "thread_idle.h"

namespace {

// What the register handed back to a pool: every completion, in order.
struct completion {
    cmd_pool_t *pool;
    u32 applyFrameNum;
    u32 status;
};
std::mutex g_completionLock;
std::vector<completion> g_completions;

s32 Recording_Callback(cmd_pool_t *pool, cmd_buf_t *buf)
{
    {
        std::lock_guard<std::mutex> g(g_completionLock);
        g_completions.push_back({pool, buf->applyFrameNum, buf->status});
    }
    return Cmd_Pool_Callback(pool, buf);
}

std::vector<completion> Completions_Of(const cmd_pool_t *pool)
{
    std::lock_guard<std::mutex> g(g_completionLock);
    std::vector<completion> out;
    for (const completion &c : g_completions)
        if (c.pool == pool) out.push_back(c);
    return out;
}

std::vector<u32> Statuses_Of(const cmd_pool_t *pool)
{
    std::vector<u32> out;
    for (const completion &c : Completions_Of(pool)) out.push_back(c.status);
    return out;
}

u32 Busy(cmd_pool_t *p) { return p->pBusyList->Length(p->pBusyList); }

// The buffers the simulation executed that wrote (or read) the register.
std::vector<sim_isp_apply_rec_t> Applied_To(u32 regAddr)
{
    std::vector<sim_isp_apply_rec_t> out;
    for (const sim_isp_apply_rec_t &rec : Sim_Isp_Test_Journal())
        for (const sim_isp_cmd_entry_t &e : rec.entries)
            if (e.regAddr == regAddr) {
                out.push_back(rec);
                break;
            }
    return out;
}

constexpr u32 k_dmaAddrReg = 0x83C02338, k_dmaLenReg = 0x83C02318, k_dmaCtrlReg = 0x83C0231C;

class CmdRegister : public HwIfTest {
protected:
    void SetUp() override
    {
        HwIfTest::SetUp();
        {
            std::lock_guard<std::mutex> g(g_completionLock);
            g_completions.clear();
        }
        ASSERT_EQ(ISP_Hw_If_Acquire(&m_hw, 1, 0), 0);
    }
    void TearDown() override
    {
        // Everything filed goes back before the registers and pools go.
        for (cmdr_t *r : m_regs)
            if (r != nullptr && r->pThread != nullptr) r->Flush(r);
        for (cmd_pool_t *p : m_pools)
            if (p != nullptr) {
                EXPECT_TRUE(Wait_Until([&] { return Busy(p) == 0; })) << p->config.name;
            }
        for (cmd_pool_t *&p : m_pools) EXPECT_EQ(Cmd_Pool_Destroy(&p), 0);
        for (u32 cam = 0; cam < m_regs.size(); ++cam) Drop_Register(cam);
        if (m_hw != nullptr) {
            EXPECT_EQ(ISP_Hw_If_Release(&m_hw), 0);
        }
        HwIfTest::TearDown();
    }

    cmdr_t *Register(u32 cam, bool withThread = true)
    {
        cmdr_create_params_t p = {cam, m_hw, static_cast<u8>(withThread ? 1 : 0), 0};
        cmdr_t *r = Cmdr_Create(&p);
        EXPECT_NE(r, nullptr);
        if (m_regs.size() <= cam) m_regs.resize(cam + 1, nullptr);
        m_regs[cam] = r;
        if (withThread) {
            EXPECT_EQ(Cmdr_Isr_Adapter_Attach(cam, r), 0);
        }
        return r;
    }
    void Drop_Register(u32 cam)
    {
        if (cam >= m_regs.size() || m_regs[cam] == nullptr) return;
        if (m_regs[cam]->pThread != nullptr) Cmdr_Isr_Adapter_Detach(cam);
        Cmdr_Destroy(&m_regs[cam]);
        EXPECT_EQ(m_regs[cam], nullptr);
    }
    cmd_pool_t *Pool(cmdr_t *owner, u32 dev, u32 bus, u32 mode, u32 capacity, u32 buffers, const char *name)
    {
        const cmd_pool_config_t cfg = Cmd_Pool_Config(owner->camId, dev, bus, mode, capacity, buffers, name);
        cmd_pool_t *p = Cmd_Pool_Create(owner, &cfg);
        EXPECT_NE(p, nullptr);
        p->Callback = Recording_Callback;
        m_pools.push_back(p);
        return p;
    }
    // A word the buffer points to until its completion.
    u32 *Word(u32 value)
    {
        m_words.push_back(value);
        return &m_words.back();
    }
    // One register write (bus 4) for the frame, submitted as per-frame settings.
    s32 Write(cmd_pool_t *p, u32 frame, u32 effect, u32 reg, u32 value, u32 access = CMD_ACCESS_WRITE)
    {
        cmd_pool_batch_t b = {};
        b.applyFrameNum = frame;
        b.effectFrameNum = effect;
        b.cmdCnt = 1;
        b.ahb = {access, reg, Word(value), 0};
        s32 rc = p->Append_Batch_Cmd(p, &b);
        if (rc != 0) return rc;
        return p->Submit(p, CMD_TYPE_PER_FRAME, frame);
    }
    // Register-DMA words (bus 6) for ISP offsets, or an SRAM table (bus 8) at an SRAM offset.
    s32 Dma(cmd_pool_t *p, u32 frame, u32 effect, u32 offset, std::vector<u32> words)
    {
        cmd_pool_batch_t b = {};
        b.applyFrameNum = frame;
        b.effectFrameNum = effect;
        b.cmdCnt = static_cast<u32>(words.size());
        u32 *first = nullptr;
        for (u32 w : words) {
            u32 *slot = Word(w);
            if (first == nullptr) first = slot;
        }
        const bool sram = Cmd_Bus_Is_Sram_Dma(p->config.bus);
        b.dma = {k_dmaAddrReg, k_dmaLenReg, b.cmdCnt, k_dmaCtrlReg, sram ? Cmd_Sram_Ctrl(offset) : 0u, offset, first};
        s32 rc = p->Append_Batch_Cmd(p, &b);
        if (rc != 0) return rc;
        return p->Submit(p, CMD_TYPE_PER_FRAME, frame);
    }

    // Every trigger the register got so far has been served and its pass has ended.
    static void Wait_Idle(cmdr_t *r) { Wait_Thread_Idle(r->pThread); }
    // Posts one interrupt for the camera and waits until its register has taken it and its loop
    // has finished with it.
    void Post(u32 (*post)(u32, u32), u32 cam, u32 frame)
    {
        const u64 before = Cmdr_Isr_Adapter_Delivered(cam);
        ASSERT_EQ(post(cam, frame), 1u);
        ASSERT_TRUE(Wait_Until([&] { return Cmdr_Isr_Adapter_Delivered(cam) > before; }));
        Wait_Idle(m_regs.at(cam));
    }
    void Frame(u32 cam, u32 frame)
    {
        Post(Sim_Isp_Post_Sof, cam, frame);
        Post(Sim_Isp_Post_Sol, cam, frame);
    }

    isp_hw_if_t *m_hw = nullptr;
    std::vector<cmdr_t *> m_regs;
    std::vector<cmd_pool_t *> m_pools;
    std::deque<u32> m_words;
};

constexpr u32 k_regA = 0x83C00100, k_regB = 0x83C00104;

}  // namespace

TEST_F(CmdRegister, AppliesAFramedBufferAtTheStartOfItsFrameOrLineAndNotBefore)
{
    cmdr_t *r = Register(0);
    struct {
        u32 mode;
        u32 frame;
        u32 reg;
    } const cases[] = {{CMD_APPLY_AT_SOF, 3, 0x83C00200}, {CMD_APPLY_AT_SOL, 6, 0x83C00204}};
    u32 posted = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        cmd_pool_t *p = Pool(r, CMD_DEV_ISP, CMD_BUS_AHB, c.mode, 2, 2, c.mode == 1 ? "AtSof" : "AtSol");
        ASSERT_EQ(Write(p, c.frame, c.frame + 1, c.reg, 0x1000 + c.frame), 0);
        for (++posted; posted < c.frame; ++posted) Frame(0, posted);
        Post(Sim_Isp_Post_Sof, 0, c.frame);
        if (c.mode == CMD_APPLY_AT_SOL) {
            EXPECT_FALSE(Sim_Isp_Test_Reg_Written(c.reg)) << "applied at SOF";
            EXPECT_TRUE(Completions_Of(p).empty());
            Post(Sim_Isp_Post_Sol, 0, c.frame);
        }
        auto recs = Applied_To(c.reg);
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0].applyFrameNum, c.frame);
        EXPECT_EQ(recs[0].sof, c.frame);
        if (c.mode == CMD_APPLY_AT_SOL) {
            EXPECT_EQ(recs[0].sol, c.frame);
        }
        EXPECT_EQ(Sim_Isp_Test_Reg(c.reg), 0x1000 + c.frame);
        EXPECT_EQ(Statuses_Of(p), std::vector<u32>{CMD_BUF_APPLIED});
        if (c.mode == CMD_APPLY_AT_SOF) Post(Sim_Isp_Post_Sol, 0, c.frame);
    }
}

TEST_F(CmdRegister, TwoPoolsFilingOneFrameShareAnEntryWithTheLargerEffectFrame)
{
    cmdr_t *r = Register(0);
    cmd_pool_t *sof = Pool(r, CMD_DEV_ISP, CMD_BUS_AHB, CMD_APPLY_AT_SOF, 2, 2, "Sof");
    cmd_pool_t *sol = Pool(r, CMD_DEV_ISP, CMD_BUS_AHB, CMD_APPLY_AT_SOL, 2, 2, "Sol");
    ASSERT_EQ(Write(sof, 4, 6, k_regA, 1), 0);
    ASSERT_EQ(Write(sol, 4, 5, k_regB, 2), 0);
    {
        Mutex_OS_Lock(r->pThread->pLoopLock);
        ASSERT_EQ(r->pPendingList->count, 1u);
        const auto *pend = static_cast<const pending_cmd_t *>(r->pPendingList->pHead->pItem);
        EXPECT_EQ(pend->applyFrameNum, 4u);
        EXPECT_EQ(pend->effectFrameNum, 6);
        EXPECT_EQ(pend->pCmdList->count, 2u);
        EXPECT_EQ(pend->isSofSubmitted, 1);
        EXPECT_EQ(pend->isSolSubmitted, 1);
        Mutex_OS_Unlock(r->pThread->pLoopLock);
    }
    Frame(0, 4);
    EXPECT_EQ(Statuses_Of(sof), std::vector<u32>{CMD_BUF_APPLIED});
    EXPECT_EQ(Statuses_Of(sol), std::vector<u32>{CMD_BUF_APPLIED});
    EXPECT_EQ(r->lastAppliedFrmNum, 4);

    // Both stay lent until SOF and SOL have reached the larger effect frame, then come back effective.
    Frame(0, 5);
    Post(Sim_Isp_Post_Sof, 0, 6);
    EXPECT_EQ(Busy(sof) + Busy(sol), 2u);
    Post(Sim_Isp_Post_Sol, 0, 6);
    EXPECT_EQ(Statuses_Of(sof), (std::vector<u32>{CMD_BUF_APPLIED, CMD_BUF_EFFECTIVE}));
    EXPECT_EQ(Statuses_Of(sol), (std::vector<u32>{CMD_BUF_APPLIED, CMD_BUF_EFFECTIVE}));
    EXPECT_EQ(Busy(sof) + Busy(sol), 0u);
    EXPECT_EQ(Count_Of(Log_Text(), "HW setting effect !"), 2u);
}

TEST_F(CmdRegister, ABufferFiledForAFrameTheHardwareHasTakenComesBackOverdue)
{
    cmdr_t *r = Register(0);
    Frame(0, 5);
    Post(Sim_Isp_Post_Dgr, 0, 5);
    ASSERT_EQ(r->dgrCnt.load(), 5);

    struct {
        u32 frame;
        bool overdue;
    } const cases[] = {{5, true}, {4, true}, {6, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.frame);
        cmd_pool_t *p = Pool(r, CMD_DEV_ISP, CMD_BUS_AHB, CMD_APPLY_AT_SOF, 1, 1, "Late");
        ASSERT_EQ(Write(p, c.frame, c.frame + 2, 0x83C00300 + 4 * c.frame, 7), 0);
        Wait_Idle(r);
        EXPECT_EQ(Statuses_Of(p), c.overdue ? std::vector<u32>{CMD_BUF_OVERDUE} : std::vector<u32>{});
        EXPECT_EQ(Busy(p), c.overdue ? 0u : 1u);
        EXPECT_TRUE(Applied_To(0x83C00300 + 4 * c.frame).empty());
        EXPECT_EQ(std::atomic_ref<s32>(p->lastAppliedFrmNum).load(), -1) << "an overdue buffer counted as applied";
        EXPECT_EQ(Cmd_Pool_Is_Frame_Set_Aside(p, c.frame), c.overdue);
    }
    EXPECT_TRUE(Logged("cam 0, sof 5, sol 5, applyFrameNum 5 HW setting overdue! Sof submit 1 Applied 0, SOL submit 0 "
                       "Applied 0"));
    EXPECT_TRUE(Logged("HW setting overdue ! pCmdBuf="));
}

TEST_F(CmdRegister, AFrameWhoseStartOfLinePartIsMissingBecomesOverdueOnceStartOfLinePassesIt)
{
    Register(0);
    cmdr_t *r = m_regs[0];
    cmd_pool_t *sof = Pool(r, CMD_DEV_ISP, CMD_BUS_AHB, CMD_APPLY_AT_SOF, 1, 1, "SofPart");
    cmd_pool_t *sol = Pool(r, CMD_DEV_ISP, CMD_BUS_AHB, CMD_APPLY_AT_SOL, 1, 1, "SolPart");
    ASSERT_EQ(Write(sof, 3, 4, k_regA, 1), 0);
    ASSERT_EQ(Write(sol, 3, 4, k_regB, 2), 0);
    Frame(0, 2);
    Post(Sim_Isp_Post_Sof, 0, 3);
    EXPECT_EQ(Statuses_Of(sof), std::vector<u32>{CMD_BUF_APPLIED});
    // The start of line of frame 3 never comes; frame 4 starts.
    Post(Sim_Isp_Post_Sof, 0, 4);
    EXPECT_TRUE(Statuses_Of(sol).empty());
    Post(Sim_Isp_Post_Sol, 0, 4);
    EXPECT_EQ(Statuses_Of(sof), (std::vector<u32>{CMD_BUF_APPLIED, CMD_BUF_OVERDUE}));
    EXPECT_EQ(Statuses_Of(sol), std::vector<u32>{CMD_BUF_OVERDUE});
    EXPECT_TRUE(Applied_To(k_regB).empty());
    // The start-of-frame part reached the hardware, the start-of-line part never did.
    EXPECT_EQ(std::atomic_ref<s32>(sof->lastAppliedFrmNum).load(), 3);
    EXPECT_FALSE(Cmd_Pool_Is_Frame_Set_Aside(sof, 3));
    EXPECT_EQ(std::atomic_ref<s32>(sol->lastAppliedFrmNum).load(), -1) << "an overdue buffer counted as applied";
    EXPECT_TRUE(Cmd_Pool_Is_Frame_Set_Aside(sol, 3));
    EXPECT_TRUE(Logged("applyFrameNum 3 HW setting overdue! Sof submit 1 Applied 1, SOL submit 1 Applied 0"));
}

TEST_F(CmdRegister, DgrPastTheLastAppliedFrameAppliesItsSettingsAgainAtDgr)
{
    cmdr_t *r = Register(0);
    cmd_pool_t *sof = Pool(r, CMD_DEV_ISP, CMD_BUS_AHB, CMD_APPLY_AT_SOF, 1, 1, "SofPart");
    cmd_pool_t *sol = Pool(r, CMD_DEV_ISP, CMD_BUS_AHB, CMD_APPLY_AT_SOL, 1, 1, "SolPart");
    ASSERT_EQ(Write(sof, 3, 6, k_regA, 1), 0);
    ASSERT_EQ(Write(sol, 3, 5, k_regB, 2), 0);
    Frame(0, 3);
    ASSERT_EQ(r->lastAppliedFrmNum, 3);
    Frame(0, 4);
    EXPECT_EQ(Applied_To(k_regA).size(), 1u);

    // The hardware took frame 4 without new settings: frame 3's go again as frame 4's.
    Post(Sim_Isp_Post_Dgr, 0, 4);
    EXPECT_TRUE(Logged("Danger: cam 0, dgr 4, apply frame 3, lastAppliedFrmNum 3"));
    for (u32 reg : {k_regA, k_regB}) {
        auto recs = Applied_To(reg);
        ASSERT_EQ(recs.size(), 2u);
        EXPECT_EQ(recs[1].applyFrameNum, 4u);
        EXPECT_EQ(recs[1].effectFrameNum, reg == k_regA ? 7u : 6u);
        EXPECT_EQ(recs[1].sof, 4u);
    }
    EXPECT_EQ(r->lastAppliedFrmNum, 4);
    EXPECT_EQ(Statuses_Of(sof), (std::vector<u32>{CMD_BUF_APPLIED, CMD_BUF_APPLIED}));

    // The effect frame moved with it: back at 7, not at 6.
    Frame(0, 5);
    Frame(0, 6);
    EXPECT_EQ(Busy(sof) + Busy(sol), 2u);
    Frame(0, 7);
    EXPECT_EQ(Statuses_Of(sof).back(), CMD_BUF_EFFECTIVE);
    EXPECT_EQ(Statuses_Of(sol).back(), CMD_BUF_EFFECTIVE);
    EXPECT_EQ(Busy(sof) + Busy(sol), 0u);
}

// Under load a frame can apply only its start-of-line part (its sensor settings came late or
// not at all); such a frame never becomes the last applied one. Once DGR has passed the last
// applied frame, its buffers must still come back when they are in force, or the pools run dry.
TEST_F(CmdRegister, AFrameAppliedOnlyInPartComesBackEffectiveEvenWithDgrPastTheLastAppliedFrame)
{
    cmdr_t *r = Register(0);
    cmd_pool_t *sof = Pool(r, CMD_DEV_ISP, CMD_BUS_AHB, CMD_APPLY_AT_SOF, 1, 2, "SofPart");
    cmd_pool_t *sol = Pool(r, CMD_DEV_ISP, CMD_BUS_AHB, CMD_APPLY_AT_SOL, 1, 2, "SolPart");
    ASSERT_EQ(Write(sof, 2, 3, k_regA, 1), 0);
    ASSERT_EQ(Write(sol, 2, 3, k_regB, 2), 0);
    Frame(0, 2);
    ASSERT_EQ(r->lastAppliedFrmNum, 2);

    // Frame 3 has a start-of-line part only; frame 2's settings are in force and go back.
    ASSERT_EQ(Write(sol, 3, 4, k_regB, 3), 0);
    Frame(0, 3);
    EXPECT_EQ(Statuses_Of(sol), (std::vector<u32>{CMD_BUF_APPLIED, CMD_BUF_APPLIED, CMD_BUF_EFFECTIVE}));
    EXPECT_EQ(r->lastAppliedFrmNum, 2);
    Post(Sim_Isp_Post_Dgr, 0, 3);
    EXPECT_FALSE(Logged("Danger:")) << "frame 2's entry had gone back: nothing is applied again";

    // Frame 3's buffer is in force from frame 4 on.
    Frame(0, 4);
    EXPECT_EQ(Statuses_Of(sol).back(), CMD_BUF_EFFECTIVE);
    EXPECT_EQ(Busy(sol), 0u);
    EXPECT_EQ(Applied_To(k_regB).size(), 2u);

    // A frame applied at its start of frame only comes back the same way.
    ASSERT_EQ(Write(sof, 5, 6, k_regA, 4), 0);
    Frame(0, 5);
    Post(Sim_Isp_Post_Dgr, 0, 5);
    Frame(0, 6);
    EXPECT_EQ(Statuses_Of(sof).back(), CMD_BUF_EFFECTIVE);
    EXPECT_EQ(Busy(sof) + Busy(sol), 0u);
    EXPECT_EQ(r->lastAppliedFrmNum, 2);
}

TEST_F(CmdRegister, ALateBufferForAnAppliedFrameWhoseStartHasPassedSendsTheFrameBackOverdue)
{
    // No DGR comes (as before the first frame is done), so only the starts of frame and line can
    // tell that the late buffer's moment has gone.
    cmdr_t *r = Register(0);
    cmd_pool_t *sof = Pool(r, CMD_DEV_ISP, CMD_BUS_AHB, CMD_APPLY_AT_SOF, 1, 2, "SofPart");
    cmd_pool_t *sol = Pool(r, CMD_DEV_ISP, CMD_BUS_AHB, CMD_APPLY_AT_SOL, 1, 2, "SolPart");
    ASSERT_EQ(Write(sof, 2, 5, k_regA, 1), 0);
    ASSERT_EQ(Write(sol, 2, 5, k_regB, 2), 0);
    Frame(0, 2);
    Frame(0, 3);
    ASSERT_EQ(Statuses_Of(sol), (std::vector<u32>{CMD_BUF_APPLIED}));

    // Frame 2's entry waits in the applied list for frame 5; a start-of-line buffer for frame 2 comes
    // after frame 3's start of line.
    ASSERT_EQ(Write(sol, 2, 5, k_regB, 9), 0);
    for (u32 f = 4; f <= 6; ++f) Frame(0, f);
    EXPECT_EQ(Busy(sof) + Busy(sol), 0u) << "the frame's buffers stayed lent";
    EXPECT_EQ(Statuses_Of(sol).back(), CMD_BUF_OVERDUE);
    EXPECT_TRUE(Logged("applyFrameNum 2 HW setting overdue!"));
    ASSERT_EQ(Applied_To(k_regB).size(), 1u) << "the late value never reached the ISP";
    EXPECT_EQ(Sim_Isp_Test_Reg(k_regB), 2u);
}

TEST_F(CmdRegister, SramTablesGoAgainWithEveryPerFrameRegisterDma)
{
    cmdr_t *r = Register(0);
    cmd_pool_t *sram = Pool(r, CMD_DEV_ISP, CMD_BUS_SRAM_DMA, CMD_APPLY_SRAM_LOOP, 8, 1, "Sram");
    cmd_pool_t *dma = Pool(r, CMD_DEV_ISP, CMD_BUS_REG_DMA, CMD_APPLY_AT_SOL, 8, 2, "RegDma");
    ASSERT_EQ(Dma(sram, 0, 0, 0x40, {7, 8, 9}), 0);
    Wait_Idle(r);
    EXPECT_EQ(r->pSramLoopList->count, 1u);
    EXPECT_EQ(Sim_Isp_Test_Apply_Count(), 0u) << "an SRAM table waits for the register DMA";
    ASSERT_EQ(Dma(dma, 2, 3, 0x600, {0x22}), 0);
    ASSERT_EQ(Dma(dma, 3, 4, 0x600, {0x33}), 0);
    for (u32 f = 1; f <= 3; ++f) Frame(0, f);

    std::vector<std::pair<u32, u32>> order;  // (bus, apply frame) as the simulation executed them
    for (const sim_isp_apply_rec_t &rec : Sim_Isp_Test_Journal()) order.emplace_back(rec.bus, rec.applyFrameNum);
    EXPECT_EQ(order, (std::vector<std::pair<u32, u32>>{{6, 2}, {8, 2}, {6, 3}, {8, 3}}));
    EXPECT_EQ(Sim_Isp_Test_Sram(0x40), (std::vector<u32>{7, 8, 9}));
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00600), 0x33u);
    EXPECT_TRUE(Completions_Of(sram).empty()) << "SRAM tables stay in the loop list";
    // Every DMA's register-done report reached the register. (Whether one came within the 4 ms wait
    // is up to the host's scheduler on a loaded machine, so the wait's time-out line is not judged.)
    EXPECT_TRUE(Wait_Until([&] { return r->rcdCnt.load() == 3; })) << r->rcdCnt.load();
}

TEST_F(CmdRegister, FlushReturnsEverythingFiledAndEverySramTableAsFlushed)
{
    cmdr_t *r = Register(0);
    cmd_pool_t *later = Pool(r, CMD_DEV_ISP, CMD_BUS_AHB, CMD_APPLY_AT_SOF, 1, 2, "Later");
    cmd_pool_t *applied = Pool(r, CMD_DEV_ISP, CMD_BUS_AHB, CMD_APPLY_AT_SOF, 1, 1, "Applied");
    cmd_pool_t *sram = Pool(r, CMD_DEV_ISP, CMD_BUS_SRAM_DMA, CMD_APPLY_SRAM_LOOP, 4, 1, "Sram");
    ASSERT_EQ(Write(applied, 2, 9, k_regA, 1), 0);
    ASSERT_EQ(Write(later, 10, 11, k_regB, 2), 0);
    ASSERT_EQ(Dma(sram, 0, 0, 0x80, {1, 2}), 0);
    Frame(0, 2);
    ASSERT_EQ(Statuses_Of(applied), std::vector<u32>{CMD_BUF_APPLIED});

    ASSERT_EQ(r->Flush(r), 0);
    Wait_Idle(r);
    EXPECT_EQ(Statuses_Of(applied), (std::vector<u32>{CMD_BUF_APPLIED, CMD_BUF_FLUSHED}));
    EXPECT_EQ(Statuses_Of(later), std::vector<u32>{CMD_BUF_FLUSHED});
    EXPECT_EQ(Statuses_Of(sram), std::vector<u32>{CMD_BUF_FLUSHED});
    EXPECT_EQ(Busy(applied) + Busy(later) + Busy(sram), 0u);
    EXPECT_EQ(sram->Get_Cur_Cmdbuf(sram), nullptr);
    EXPECT_TRUE(Logged("cam 0, Flush cmd len 2"));
    EXPECT_TRUE(Logged("cam 0, pSramLoopList cmd len 1"));

    // Whatever is filed after the flush comes back flushed on the next pass.
    ASSERT_EQ(Write(later, 12, 13, k_regB, 3), 0);
    Wait_Idle(r);
    EXPECT_EQ(Statuses_Of(later), (std::vector<u32>{CMD_BUF_FLUSHED, CMD_BUF_FLUSHED}));
    EXPECT_TRUE(Applied_To(k_regB).empty());
}

TEST_F(CmdRegister, ADmaApplyWaitsForRegisterDoneAndTimesOutWhenItNeverComes)
{
    cmdr_t *r = Register(0);
    cmd_pool_t *p = Pool(r, CMD_DEV_ISP, CMD_BUS_REG_DMA, CMD_APPLY_NOW, 4, 1, "NowDma");
    // The report ends the wait; it arrives before any start of frame and is not taken for one.
    // The wait is a few milliseconds of the firmware's own: a sanitizer build on a busy host may
    // deliver the report after it, so there only the apply itself is judged.
    ASSERT_EQ(Dma(p, 0, 0, 0x700, {0x11}), 0);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00700), 0x11u);
    EXPECT_EQ(r->sofCnt.load(), -1);
    EXPECT_EQ(g_cmdrSharedInfo.rcdOwner.load(), 0u);
    if (k_realTimeBuild) {
        EXPECT_FALSE(Logged("Timeout: cam"));
        EXPECT_EQ(r->rcdCnt.load(), 0);
        EXPECT_EQ(r->rcdTs.load(), 0u) << "the word is cleared after the wait";
    }
    // There, that report must have come before the next apply waits, which it would end.
    ASSERT_TRUE(Wait_Until([&] { return r->rcdCnt.load() == 0; })) << r->rcdCnt.load();

    Sim_Isp_Test_Hold_Rcd(true);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Dma(p, 0, 0, 0x700, {0x12}), 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::microseconds(CMDR_RCD_WAIT_CHECKS * CMDR_RCD_WAIT_US));
    EXPECT_EQ(Sim_Isp_Test_Rcd_Held(), 1u);
    EXPECT_TRUE(Logged("Timeout: cam 0, sof 4294967295, sol 4294967295, rcd 0("));
    EXPECT_TRUE(Logged("dev 2, bus 6, cmdType 5, frmId 0, pCurCmdBuf"));
    EXPECT_TRUE(Logged("(NowDma), "));
    // Applied all the same, and given back.
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00700), 0x12u);
    EXPECT_EQ(Statuses_Of(p), (std::vector<u32>{CMD_BUF_APPLIED, CMD_BUF_APPLIED}));
    EXPECT_EQ(Busy(p), 0u);
}

TEST_F(CmdRegister, UpdateIsrTakesOneCounterPerCallAndCreditsRegisterDoneToTheOwner)
{
    cmdr_t *a = Register(0, false);
    cmdr_t *b = Register(1, false);
    struct step {
        const char *what;
        cmdr_isr_cnt_t in;
        s32 sof, sol, rcd, dgr;     // register 0 afterwards
        s32 ownerRcd;               // register 1's RCD count afterwards
    };
    const step steps[] = {
        {"SOL before any SOF is no SOF 0", {0, 0, 0, 100, 0, 0, 0, 0}, -1, 0, -1, -1, -1},
        {"SOF", {7, 200, 0, 0, 0, 0, 0, 0}, 7, 0, -1, -1, -1},
        {"SOF and SOL both above: SOF only", {8, 300, 8, 300, 0, 0, 0, 0}, 8, 0, -1, -1, -1},
        {"SOF not above: SOL", {8, 400, 8, 400, 0, 0, 0, 0}, 8, 8, -1, -1, -1},
        {"RCD goes to the owner", {0, 0, 0, 0, 8, 500, 0, 0}, 8, 8, -1, -1, 8},
        {"DGR", {0, 0, 0, 0, 0, 0, 8, 600}, 8, 8, -1, 8, 8},
        {"older SOF ignored, DGR not above", {6, 700, 0, 0, 0, 0, 8, 700}, 8, 8, -1, 8, 8},
    };
    g_cmdrSharedInfo.rcdOwner.store(1);
    for (const step &s : steps) {
        SCOPED_TRACE(s.what);
        ASSERT_EQ(a->Update_Isr(a, &s.in), 0);
        EXPECT_EQ(a->sofCnt.load(), s.sof);
        EXPECT_EQ(a->solCnt.load(), s.sol);
        EXPECT_EQ(a->rcdCnt.load(), s.rcd);
        EXPECT_EQ(a->dgrCnt.load(), s.dgr);
        EXPECT_EQ(b->rcdCnt.load(), s.ownerRcd);
    }
    EXPECT_EQ(b->rcdTs.load(), 500u);
    EXPECT_EQ(a->sofTs.load(), 300u);
    EXPECT_TRUE(Logged("Ajust RCD camId 0 -> 1, rcd 8"));

    // Without an owner a report reaches nothing.
    g_cmdrSharedInfo.rcdOwner.store(CMDR_RCD_OWNER_NONE);
    const cmdr_isr_cnt_t rcd = {0, 0, 0, 0, 9, 800, 0, 0};
    ASSERT_EQ(a->Update_Isr(a, &rcd), 0);
    EXPECT_EQ(a->rcdCnt.load(), -1);
    EXPECT_EQ(b->rcdCnt.load(), 8);
    EXPECT_EQ(a->Update_Isr(a, nullptr), -22);
}

TEST_F(CmdRegister, AThreadlessRegisterAppliesImmediateBuffersAndFilesNothing)
{
    cmdr_t *r = Register(0, false);
    EXPECT_EQ(r->pThread, nullptr);
    EXPECT_EQ(r->pPendingList, nullptr);
    ISP_Write_Register(0x83C00400, 0x5A5A);
    cmd_pool_t *now = Pool(r, CMD_DEV_ISP, CMD_BUS_AHB, CMD_APPLY_NOW, 1, 1, "ReadNow");
    cmd_pool_batch_t b = {};
    b.cmdCnt = 1;
    u32 *value = Word(0);
    b.ahb = {CMD_ACCESS_READ, 0x83C00400, value, 0};
    ASSERT_EQ(now->Append_Batch_Cmd(now, &b), 0);
    ASSERT_EQ(now->Submit(now, CMD_TYPE_PER_FRAME, 0), 0);
    EXPECT_EQ(*value, 0x5A5Au);
    EXPECT_EQ(Statuses_Of(now), std::vector<u32>{CMD_BUF_APPLIED});
    EXPECT_EQ(Busy(now), 0u);

    // The probe's chip-id read (type 1) of a slave that is not there fails quietly and reads 0; the
    // same read as any other type is reported by the interface and the register, refused to its
    // caller and its word left as it was.
    cmd_pool_t *probe = Pool(r, CMD_DEV_SENSOR, CMD_BUS_I2C, CMD_APPLY_NOW, 1, 1, "SensorProbeReadIdCmd");
    struct {
        u32 type;
        bool reported;
        s32 ret;
        u32 id;
        u32 status;
    } const reads[] = {{CMD_TYPE_PROBE_READ, false, 0, 0u, CMD_BUF_APPLIED}, {CMD_TYPE_INIT, true, -EIO, 0x77u, CMD_BUF_REFUSED}};
    for (const auto &c : reads) {
        SCOPED_TRACE(c.type);
        u32 *id = Word(0x77);
        cmd_pool_batch_t rd = {};
        rd.cmdCnt = 1;
        rd.i2c = {0, 0x36, CMD_ACCESS_READ, 2, 1, 0x300A, id, 0};
        ASSERT_EQ(probe->Append_Batch_Cmd(probe, &rd), 0);
        EXPECT_EQ(probe->Submit(probe, c.type, 0), c.ret);
        EXPECT_EQ(Sim_Isp_Test_Journal().back().result, -EIO);
        EXPECT_EQ(*id, c.id);
        EXPECT_EQ(Statuses_Of(probe).back(), c.status);
        EXPECT_EQ(Busy(probe), 0u);
        EXPECT_EQ(Logged("ioctl VIDIOC_APPLY_CMD failed -5 !"), c.reported);
        EXPECT_EQ(Logged("Error! res = -5"), c.reported);
    }

    cmd_pool_t *framed = Pool(r, CMD_DEV_ISP, CMD_BUS_AHB, CMD_APPLY_AT_SOF, 1, 1, "Framed");
    EXPECT_EQ(Write(framed, 2, 3, k_regA, 1), -22);
    EXPECT_TRUE(Logged("Error! res = -22"));
    EXPECT_EQ(r->Flush(r), 0);
    // Nothing holds the refused buffer but its pool: give it back by hand.
    cmd_buf_t *left = static_cast<cmd_buf_t *>(framed->pBusyList->pHead->pItem);
    left->status = CMD_BUF_FLUSHED;
    EXPECT_EQ(framed->Callback(framed, left), 0);
}

TEST_F(CmdRegister, DestroyJoinsALoopThatIsInsideApplyBeforeTheSharedMutexGoes)
{
    cmdr_t *r = Register(0);
    cmd_pool_t *p = Pool(r, CMD_DEV_ISP, CMD_BUS_REG_DMA, CMD_APPLY_AT_SOL, 4, 1, "SlowDma");
    ASSERT_EQ(Dma(p, 1, 2, 0x800, {0x44}), 0);
    Sim_Isp_Test_Hold_Rcd(true);
    ASSERT_EQ(Sim_Isp_Post_Sof(0, 1), 1u);
    ASSERT_EQ(Sim_Isp_Post_Sol(0, 1), 1u);
    // The buffer has reached the driver: the loop now waits for the register-done report while
    // holding the shared mutex.
    ASSERT_TRUE(Wait_Until([] { return Sim_Isp_Test_Apply_Count() == 1; }));
    Drop_Register(0);
    EXPECT_EQ(g_cmdrSharedInfo.pLock.load(), nullptr);
    EXPECT_EQ(g_cmdrSharedInfo.refCount, 0u);
    EXPECT_EQ(g_cmdrSharedInfo.pCmdr[0].load(), nullptr);
    EXPECT_EQ(g_cmdrSharedInfo.rcdOwner.load(), CMDR_RCD_OWNER_NONE);
    // The apply ended (after its timeout) before the register went; the filed buffer is not
    // returned by the destroyed register, so it is given back here.
    EXPECT_EQ(Statuses_Of(p), std::vector<u32>{CMD_BUF_APPLIED});
    ASSERT_EQ(Busy(p), 1u);
    p->pOwner = nullptr;  // gone with its register
    cmd_buf_t *left = static_cast<cmd_buf_t *>(p->pBusyList->pHead->pItem);
    left->status = CMD_BUF_FLUSHED;
    EXPECT_EQ(p->Callback(p, left), 0);
}

TEST_F(CmdRegister, ARegisterDoneReportForADestroyedRegisterReachesNothing)
{
    cmdr_t *a = Register(0);
    cmdr_t *b = Register(1);
    cmd_pool_t *p = Pool(b, CMD_DEV_ISP, CMD_BUS_REG_DMA, CMD_APPLY_NOW, 1, 1, "Cam1Dma");
    Sim_Isp_Test_Hold_Rcd(true);
    ASSERT_EQ(Dma(p, 0, 0, 0x900, {1}), 0);
    Sim_Isp_Test_Hold_Rcd(false);
    ASSERT_EQ(g_cmdrSharedInfo.rcdOwner.load(), 1u);

    // A report that reaches camera 0's handling is credited to camera 1, whose DMA is the last.
    Frame(0, 3);
    auto post_rcd = [](u32 cam, u32) { return Sim_Isp_Post_Rcd(cam); };
    Post(post_rcd, 0, 0);
    EXPECT_EQ(b->rcdCnt.load(), 3);
    EXPECT_EQ(a->rcdCnt.load(), -1);

    Drop_Register(1);
    p->pOwner = nullptr;  // gone with its register
    EXPECT_EQ(g_cmdrSharedInfo.rcdOwner.load(), CMDR_RCD_OWNER_NONE);
    EXPECT_EQ(g_cmdrSharedInfo.refCount, 1u);
    EXPECT_NE(g_cmdrSharedInfo.pLock.load(), nullptr);
    Post(post_rcd, 0, 0);
    EXPECT_EQ(a->rcdCnt.load(), -1);
    EXPECT_TRUE(Logged("cam 0, rcd 3: no register applies a DMA buffer, dropped"));
}

// Two cameras streaming: events for both arrive all the time while each camera's registers are
// created, fed, flushed and destroyed, three times over. Run under ThreadSanitizer as well.
TEST_F(CmdRegister, RegistersComeAndGoWhileTheirLoopsRunAndEventsArrive)
{
    Log_Set_Level(0x4444444444444ul, ~0ul, 7);  // INFO: the point here is the threads, not the lines
    std::atomic<bool> stop{false};
    std::atomic<u32> frames{0};
    std::thread feeder([&] {
        for (u32 f = 1; !stop.load(); ++f) {
            for (u32 cam = 0; cam < 2; ++cam) {
                Sim_Isp_Post_Sof(cam, f);
                Sim_Isp_Post_Sol(cam, f);
                Sim_Isp_Post_Dgr(cam, f);
            }
            frames.store(f);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));  // pacing of the simulated frames
        }
    });

    for (u32 round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const size_t poolBase = m_pools.size();
        std::vector<std::thread> users;
        for (u32 cam = 0; cam < 2; ++cam) {
            cmdr_t *r = Register(cam);
            cmd_pool_t *sof = Pool(r, CMD_DEV_ISP, CMD_BUS_AHB, CMD_APPLY_AT_SOF, 2, 4, "StressSof");
            cmd_pool_t *sol = Pool(r, CMD_DEV_ISP, CMD_BUS_REG_DMA, CMD_APPLY_AT_SOL, 4, 4, "StressSol");
            cmd_pool_t *sram = Pool(r, CMD_DEV_ISP, CMD_BUS_SRAM_DMA, CMD_APPLY_SRAM_LOOP, 4, 1, "StressSram");
            cmd_pool_t *now = Pool(r, CMD_DEV_ISP, CMD_BUS_REG_DMA, CMD_APPLY_NOW, 2, 1, "StressNow");
            ASSERT_EQ(Dma(sram, 0, 0, 0x100 + cam, {cam, cam + 1}), 0);
            // Words for this user, allocated before its thread starts.
            u32 *words = Word(0);
            for (u32 i = 1; i < 4; ++i) Word(i);
            users.emplace_back([&frames, r, sof, sol, now, words, cam] {
                const u32 until = frames.load() + 20;
                while (frames.load() < until) {
                    const u32 frame = static_cast<u32>(std::max(r->sofCnt.load(), 0)) + 2;
                    cmd_pool_batch_t b = {};
                    b.applyFrameNum = frame;
                    b.effectFrameNum = frame + 2;
                    b.cmdCnt = 1;
                    b.ahb = {CMD_ACCESS_WRITE, 0x83C01000 + 4 * cam, &words[0], 0};
                    if (sof->Append_Batch_Cmd(sof, &b) == 0) sof->Submit(sof, CMD_TYPE_PER_FRAME, frame);
                    b.dma = {k_dmaAddrReg, k_dmaLenReg, 1, k_dmaCtrlReg, 0, 0x1100 + 4 * cam, &words[1]};
                    if (sol->Append_Batch_Cmd(sol, &b) == 0) sol->Submit(sol, CMD_TYPE_PER_FRAME, frame);
                    b.applyFrameNum = 0;
                    b.dma = {k_dmaAddrReg, k_dmaLenReg, 1, k_dmaCtrlReg, 0, 0x1200 + 4 * cam, &words[2]};
                    if (now->Append_Batch_Cmd(now, &b) == 0) now->Submit(now, CMD_TYPE_PER_FRAME, 0);
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            });
        }
        for (std::thread &t : users) t.join();
        for (u32 cam : {1u, 0u}) {
            cmdr_t *r = m_regs[cam];
            r->Flush(r);
            for (size_t i = poolBase; i < m_pools.size(); ++i) {
                cmd_pool_t *&p = m_pools[i];
                if (p == nullptr || p->config.camId != cam) continue;
                EXPECT_TRUE(Wait_Until([&] { return Busy(p) == 0; })) << p->config.name;
                EXPECT_EQ(Cmd_Pool_Destroy(&p), 0);
            }
            Drop_Register(cam);  // while the other camera's events and loop go on
        }
    }
    stop.store(true);
    feeder.join();
    EXPECT_GT(Sim_Isp_Test_Apply_Count(), 0u);

    // With pools, managers and the interface released, nothing is left on the board.
    m_pools.clear();
    ASSERT_EQ(ISP_Hw_If_Release(&m_hw), 0);
    EXPECT_TRUE(Sim_Test_Mem_Allocations().empty());
    ISP_Hw_If_Test_Reset();
    Isp_Hw_Buf_Test_Reset();
    EXPECT_TRUE(Sim_Test_Open_Descriptors().empty());
}

// ---- End to end on the simulated board ----

TEST_F(CmdRegister, EndToEndAnExposureBufferReachesTheSensorAtItsFrameAndActsTwoFramesLater)
{
    cmdr_t *r = Register(0);
    // Power and stream the imx415 on port 0 through immediate pools of the same register.
    cmd_pool_t *power = Pool(r, CMD_DEV_SENSOR, CMD_BUS_POWER, CMD_APPLY_NOW, 1, 1, "PowerUp");
    for (const cmd_power_setting_t &s : k_testImx415PowerUp) {
        cmd_pool_batch_t b = {};
        b.cmdCnt = 1;
        b.power = {s.kind, s.value, s.enable, {}, s.delay, 0};
        ASSERT_EQ(power->Append_Batch_Cmd(power, &b), 0);
        ASSERT_EQ(power->Submit(power, CMD_TYPE_POWER_UP, 0), 0);
    }
    cmd_pool_t *init = Pool(r, CMD_DEV_SENSOR, CMD_BUS_I2C, CMD_APPLY_NOW, 2, 1, "SensorInit");
    for (u32 reg : {0x3000u, 0x3002u}) {
        cmd_pool_batch_t b = {};
        b.cmdCnt = 1;
        b.i2c = {0, 0x1A, CMD_ACCESS_WRITE, 2, 1, reg, Word(0), 0};
        ASSERT_EQ(init->Append_Batch_Cmd(init, &b), 0);
        ASSERT_EQ(init->Submit(init, CMD_TYPE_INIT, 0), 0);
    }
    // Frame 5's analog gain: code 40 is 1024 + 48 x 20 in Q10.
    constexpr u32 N = 5, k_gainCode = 40, k_gainQ10 = 1024 + 48 * (k_gainCode - 20);
    cmd_pool_t *exp = Pool(r, CMD_DEV_SENSOR, CMD_BUS_I2C, CMD_APPLY_AT_SOF, 4, 2, "SensorCtrlExecCmd");
    cmd_pool_batch_t b = {};
    b.applyFrameNum = N;
    b.effectFrameNum = N + 2;
    b.cmdCnt = 1;
    b.i2c = {0, 0x1A, CMD_ACCESS_WRITE, 2, 1, 0x3090, Word(k_gainCode), 0};
    ASSERT_EQ(exp->Append_Batch_Cmd(exp, &b), 0);
    ASSERT_EQ(exp->Submit(exp, CMD_TYPE_PER_FRAME, N), 0);

    auto gain_writes = [] {
        std::vector<sim_i2c_write_rec_t> out;
        for (const sim_i2c_write_rec_t &w : Sim_Sensor_Test_Writes(0, 0x1A))
            if (w.regAddr == 0x3090) out.push_back(w);
        return out;
    };
    for (u32 f = 1; f < N; ++f) Frame(0, f);
    EXPECT_TRUE(gain_writes().empty());
    Post(Sim_Isp_Post_Sof, 0, N);
    auto writes = gain_writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].frame, N);
    EXPECT_EQ(writes[0].value, k_gainCode);
    auto recs = Applied_To(0x3090);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].sof, N);
    EXPECT_EQ(recs[0].device, static_cast<u32>(CMD_DEV_SENSOR));

    Post(Sim_Isp_Post_Sol, 0, N);
    Frame(0, N + 1);
    Frame(0, N + 2);
    sim_sensor_frame_t st = {};
    ASSERT_EQ(Sim_Sensor_Frame_State(0, N + 1, &st), 0);
    EXPECT_NE(st.gains[SIM_SENSOR_EXP_LONG], k_gainQ10);
    ASSERT_EQ(Sim_Sensor_Frame_State(0, N + 2, &st), 0);
    EXPECT_TRUE(st.streaming);
    EXPECT_EQ(st.gains[SIM_SENSOR_EXP_LONG], k_gainQ10);
}

// A sensor that stops acknowledging: its exposure buffers are refused by the driver. They must
// not count as applied: the pool's last-applied frame stays at the last frame the sensor took,
// the register reports each refusal and the buffers come back refused, never applied.
TEST_F(CmdRegister, AppliesTheDriverRefusesNeverCountAsApplied)
{
    cmdr_t *r = Register(0);
    cmd_pool_t *power = Pool(r, CMD_DEV_SENSOR, CMD_BUS_POWER, CMD_APPLY_NOW, 1, 1, "PowerUp");
    for (const cmd_power_setting_t &s : k_testImx415PowerUp) {
        cmd_pool_batch_t b = {};
        b.cmdCnt = 1;
        b.power = {s.kind, s.value, s.enable, {}, s.delay, 0};
        ASSERT_EQ(power->Append_Batch_Cmd(power, &b), 0);
        ASSERT_EQ(power->Submit(power, CMD_TYPE_POWER_UP, 0), 0);
    }
    cmd_pool_t *exp = Pool(r, CMD_DEV_SENSOR, CMD_BUS_I2C, CMD_APPLY_AT_SOF, 4, 4, "SensorCtrlExecCmd");
    auto submit_gain = [&](u32 frame, u32 code) {
        cmd_pool_batch_t b = {};
        b.applyFrameNum = frame;
        b.effectFrameNum = frame + 2;
        b.cmdCnt = 1;
        b.i2c = {0, 0x1A, CMD_ACCESS_WRITE, 2, 1, 0x3090, Word(code), 0};
        ASSERT_EQ(exp->Append_Batch_Cmd(exp, &b), 0);
        ASSERT_EQ(exp->Submit(exp, CMD_TYPE_PER_FRAME, frame), 0);
    };
    // Frame 2 reaches the sensor; from frame 3 on it no longer acknowledges.
    submit_gain(2, 30);
    Frame(0, 1);
    Frame(0, 2);
    ASSERT_EQ(std::atomic_ref<s32>(exp->lastAppliedFrmNum).load(), 2);
    ASSERT_EQ(Sim_Sensor_Test_Set_Nack(0, 0x1A, true), 0);
    for (u32 f = 3; f <= 5; ++f) {
        submit_gain(f, 30 + f);
        Frame(0, f);
    }
    for (u32 f = 6; f <= 9; ++f) Frame(0, f);
    EXPECT_EQ(std::atomic_ref<s32>(exp->lastAppliedFrmNum).load(), 2) << "a refused frame counted as applied";
    EXPECT_LT(r->lastAppliedFrmNum, 3);
    std::vector<u32> refused;
    for (const completion &c : Completions_Of(exp)) {
        if (c.applyFrameNum >= 3) {
            EXPECT_EQ(c.status, static_cast<u32>(CMD_BUF_REFUSED)) << "frame " << c.applyFrameNum;
            refused.push_back(c.applyFrameNum);
        }
    }
    EXPECT_EQ(refused, (std::vector<u32>{3, 4, 5}));
    const std::string log = Log_Text();
    EXPECT_EQ(Count_Of(log, "Cmdr_Apply failed"), 3u);
    EXPECT_EQ(Count_Of(log, "HW setting refused !"), 3u);
    EXPECT_TRUE(Wait_Until([&] { return Busy(exp) == 0; })) << "refused buffers stay lent";

    // An immediate buffer the driver refuses: the caller hears of it and the pool has it back.
    cmd_pool_t *now = Pool(r, CMD_DEV_SENSOR, CMD_BUS_I2C, CMD_APPLY_NOW, 1, 1, "SensorNow");
    cmd_pool_batch_t b = {};
    b.cmdCnt = 1;
    b.i2c = {0, 0x1A, CMD_ACCESS_WRITE, 2, 1, 0x3000, Word(0), 0};
    ASSERT_EQ(now->Append_Batch_Cmd(now, &b), 0);
    EXPECT_LT(now->Submit(now, CMD_TYPE_INIT, 0), 0);
    EXPECT_EQ(Statuses_Of(now), std::vector<u32>{CMD_BUF_REFUSED});
    EXPECT_EQ(Busy(now), 0u);
    EXPECT_EQ(std::atomic_ref<s32>(now->lastAppliedFrmNum).load(), -1);
    ASSERT_EQ(Sim_Sensor_Test_Set_Nack(0, 0x1A, false), 0);
}

// A stream-off register DMA on a full-page board: the hardware interface holds it until stream-on,
// so the register returns at once, without waiting for a register-done that cannot come and
// without a false time-out, and the driver keeps it for the camera's stream-off.
TEST_F(CmdRegister, AHeldDmaBufferIsNotAwaitedAndNeverTimesOut)
{
    ASSERT_EQ(ISP_Hw_If_Release(&m_hw), 0);
    ISP_Hw_If_Test_Reset();
    Isp_Hw_Buf_Test_Reset();
    Board(R"({"ports":[{"port":0,"sensor":"imx415","motor":"dw9714"}], "isp":{"fullPage":true}})");
    ASSERT_EQ(ISP_Hw_If_Acquire(&m_hw, 1, 0), 0);
    Sim_Isp_Test_Journal_Clear();
    cmdr_t *r = Register(0);
    cmd_pool_t *p = Pool(r, CMD_DEV_ISP, CMD_BUS_REG_DMA, CMD_APPLY_NOW, 16, 2, "IspStreamOffCmd");
    cmd_pool_batch_t b = {};
    b.cmdCnt = 1;
    u32 *word = Word(0x5AFE);
    b.dma = {k_dmaAddrReg, k_dmaLenReg, 1, k_dmaCtrlReg, 0u, 0x600, word};
    ASSERT_EQ(p->Append_Batch_Cmd(p, &b), 0);
    ASSERT_EQ(p->Submit(p, CMD_TYPE_STREAM_OFF, 0), 0);
    EXPECT_FALSE(Logged("Timeout: cam 0")) << "a false time-out for a held buffer";
    EXPECT_FALSE(Logged("Apply FP ISP setting done"));
    EXPECT_EQ(Statuses_Of(p), std::vector<u32>{CMD_BUF_APPLIED});
    EXPECT_TRUE(Sim_Isp_Test_Journal().empty()) << "a held buffer reached the driver before stream-on";
    EXPECT_FALSE(Sim_Isp_Test_Reg_Written(0x83C00600));
    EXPECT_EQ(r->rcdTs.load(), 0u);
}

// The same held buffer reaches the driver at stream-on under the registers' shared mutex, like
// every other ISP apply: while another thread holds the mutex (an ISP node's event handling, a
// DMA of another camera) the stream-on cannot hand it over; after the mutex is free it is kept
// for the camera's stream-off, with no time-out anywhere.
TEST_F(CmdRegister, AHeldDmaBufferReachesTheDriverUnderTheSharedMutex)
{
    ASSERT_EQ(ISP_Hw_If_Release(&m_hw), 0);
    ISP_Hw_If_Test_Reset();
    Isp_Hw_Buf_Test_Reset();
    Board(R"({"ports":[{"port":0,"sensor":"imx415","motor":"dw9714"}], "isp":{"fullPage":true}})");
    ASSERT_EQ(ISP_Hw_If_Acquire(&m_hw, 1, 0), 0);
    Sim_Isp_Test_Journal_Clear();
    cmdr_t *r = Register(0);
    cmd_pool_t *p = Pool(r, CMD_DEV_ISP, CMD_BUS_REG_DMA, CMD_APPLY_NOW, 16, 2, "IspStreamOffCmd");
    cmd_pool_batch_t b = {};
    b.cmdCnt = 1;
    b.dma = {k_dmaAddrReg, k_dmaLenReg, 1, k_dmaCtrlReg, 0u, 0x600, Word(0x5AFE)};
    ASSERT_EQ(p->Append_Batch_Cmd(p, &b), 0);
    ASSERT_EQ(p->Submit(p, CMD_TYPE_STREAM_OFF, 0), 0);
    ASSERT_TRUE(Sim_Isp_Test_Kept(0).empty());

    ASSERT_EQ(r->Lock(r, 1), 0);
    std::atomic<bool> streamed{false};
    std::thread streamOn([this, &streamed] {
        m_hw->Stream_On(m_hw);
        streamed.store(true);
    });
    // A bounded look for something that must not happen while the mutex is held.
    EXPECT_FALSE(Wait_Until([] { return !Sim_Isp_Test_Kept(0).empty(); }, std::chrono::milliseconds(200)))
        << "a held ISP buffer reached the driver while another thread held the shared mutex";
    EXPECT_FALSE(streamed.load());
    ASSERT_EQ(r->Lock(r, 0), 0);
    streamOn.join();
    const std::vector<sim_isp_kept_rec_t> kept = Sim_Isp_Test_Kept(0);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].device, static_cast<u32>(CMD_DEV_ISP));
    EXPECT_EQ(kept[0].bus, static_cast<u32>(CMD_BUS_REG_DMA));
    EXPECT_FALSE(Logged("Timeout: cam 0"));
    EXPECT_FALSE(Sim_Isp_Test_Reg_Written(0x83C00600)) << "a stream-off buffer ran before the stream-off";
}

TEST_F(CmdRegister, EndToEndInFullPageModeARegisterDmaLandsAtItsStartOfLine)
{
    // A fresh board with the option; the interface set up on the default board goes first.
    ASSERT_EQ(ISP_Hw_If_Release(&m_hw), 0);
    ISP_Hw_If_Test_Reset();
    Isp_Hw_Buf_Test_Reset();
    Board(R"({"ports":[{"port":0,"sensor":"imx415","motor":"dw9714"}], "isp":{"fullPage":true}})");
    ASSERT_EQ(ISP_Hw_If_Acquire(&m_hw, 1, 0), 0);
    EXPECT_NE(ISP_Read_Register(0x83C000D8) & 0x100u, 0u) << "full-page mode";
    Sim_Isp_Test_Journal_Clear();

    cmdr_t *r = Register(0);
    cmd_pool_t *p = Pool(r, CMD_DEV_ISP, CMD_BUS_REG_DMA, CMD_APPLY_AT_SOL, 16, 2, "IspExecCmd");
    ASSERT_EQ(Dma(p, 3, 4, 0x500, {0xCAFE, 0xBEEF}), 0);
    Frame(0, 1);
    Frame(0, 2);
    Post(Sim_Isp_Post_Sof, 0, 3);
    EXPECT_FALSE(Sim_Isp_Test_Reg_Written(0x83C00500));
    Post(Sim_Isp_Post_Sol, 0, 3);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00500), 0xCAFEu);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00504), 0xBEEFu);
    auto j = Sim_Isp_Test_Journal();
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0].bus, static_cast<u32>(CMD_BUS_REG_DMA));
    EXPECT_EQ(j[0].sol, 3u);
    EXPECT_EQ(j[0].applyFrameNum, 3u);
    // The report the simulation posted reached the register (its arrival within the 4 ms wait is
    // the host scheduler's matter on a loaded machine).
    EXPECT_TRUE(Logged("cam 0: pCmdBuf"));
    EXPECT_TRUE(Wait_Until([&] { return r->rcdCnt.load() == 3; })) << r->rcdCnt.load();
    Frame(0, 4);
    EXPECT_EQ(Statuses_Of(p), (std::vector<u32>{CMD_BUF_APPLIED, CMD_BUF_EFFECTIVE}));
}
