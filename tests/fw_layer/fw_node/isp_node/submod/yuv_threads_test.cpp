// The YUV noise-reduction, sharpening and special-effect blocks with events arriving on one thread
// through the node's event entry while another runs the blocks' per-frame Execute under the node's
// lock, as the frame pass does: no torn words (the sanitizer builds watch the accesses), every event
// served, and the blocks back on their tuning once the events stop.
#include <atomic>
#include <chrono>
#include <thread>

#include "cnr/cnr10/isp_cnr10.h"
#include "lsh/lsh20/isp_lsh20.h"
#include "raw_corr_test_support.h"
#include "sde/sde20/isp_sde20.h"
#include "ynr/ynr20/isp_ynr20.h"
#include "ytnr/ytnr20/isp_ytnr20.h"

namespace {

class YuvThreads : public RawCorrTest {
protected:
    void Tables()
    {
        Fill(m_tune->ynr.ynrSwitchTab, Two_Rows(4, 1024, 8192, 1, 2, 0x7));
        rcref::Table ynr = Two_Rows(12, 1024, 8192, 20, 120, 0xFF);
        ynr.words[1 + 1 + 11] = ynr.words[1 + 13 + 1 + 11] = 8;  // weight row 8 at both gains
        Fill(m_tune->ynr.ynrInterpTab, ynr);
        m_tune->ynr.ynrTuneEnable = 1;
        Fill(m_tune->cnr.cnrSwitchTab, Two_Rows(10, 1024, 8192, 2, 3, 0x7));
        Fill(m_tune->cnr.cnrInterpTab, Two_Rows(24, 1024, 8192, 20, 120, 0xFF));
        Fill(m_tune->cnr.cnrRadialLutTab, Two_Rows(33, 1024, 8192, 300, 900, 0xFFF));
        m_tune->cnr.cnrTuneEnable = 1;
        Fill(m_tune->tnr.tnrSwitchTab, Two_Rows(7, 1024, 8192, 3, 4, 0x7));
        Fill(m_tune->tnr.tnrInterpTab, Two_Rows(28, 1024, 8192, 20, 120, 0xFF));
        m_tune->tnr.tnrTuneEnable = 1;
        Fill(m_tune->lsh.lshSwitchTab, Two_Rows(18, 1024, 8192, 3, 4, 0x7));
        rcref::Table lsh = Two_Rows(43, 1024, 8192, 300, 700, 0x3FF);
        lsh.words[1 + 1 + 42] = lsh.words[1 + 44 + 1 + 42] = 12;  // weight row 12 at both gains
        Fill(m_tune->lsh.lshInterpTab, lsh);
        m_tune->lsh.lshTuneEnable = 1;
        m_tune->sde.sdeTuneEnable = 1;
        m_tune->sde.sdeSaturation = 1200;
        m_tune->sde.sdeClipYHigh = 900;
        Fill(m_tune->sde.sdeLuxInterpTab, rcref::Table(1, {{100, 1000}, {500, 2000}}));
    }
    // One frame's Execute of the five blocks, under the node's lock as the frame pass holds it.
    void Frame(u32 n)
    {
        isp_node_t *node = Isp_Node_Of(m_init);
        Mutex_OS_Lock(node->pNodeLock);
        m_ctx->info->triggerGain = 1024 + (n * 977u) % 8192u;
        m_ctx->info->luxIndex = 100 + n % 400u;
        ISP_YNR20_Execute(m_ctx);
        ISP_CNR10_Execute(m_ctx);
        ISP_YTNR20_Execute(m_ctx);
        ISP_LSH20_Execute(m_ctx);
        ISP_SDE20_Execute(m_ctx);
        Drop_Batch();
        Mutex_OS_Unlock(node->pNodeLock);
    }
    s32 Event(u32 id, u32 dirt, u32 data, u32 *pAnswer = nullptr) { return Node_Event(id, dirt, data, pAnswer); }
};

struct evt_case {
    u32 id, dirt, data;
};
// Writes and reads on every kind of state the five blocks keep: fields, curves, weight and radial
// rows, the SDE-sharpen flag and strengths, effects and scenes, and the manual switches.
constexpr evt_case k_events[] = {
    {0x214, 0, 1},      {0x33B13, 0, 100},  {0x33B06, 0, 40},   {0x33B06, 1, 0},    {0x214, 0, 0},
    {0x20F, 0, 1},      {0x30B25, 0, 103},  {0x30B15, 0, 2000}, {0x30B15, 1, 0},    {0x20F, 0, 0},
    {0x20E, 0, 1},      {0x33C10, 0, 5},    {0x33C01, 0, 1},    {0x33C01, 0, 0},    {0x20E, 0, 0},
    {0x210, 0, 1},      {0x31F51, 0, 5},    {0x31F2E, 0, 2000}, {0x31F2E, 1, 0},    {0x31F49, 0, 50},
    {0x31F33, 0, 50},   {0x31F4A, 0, 64},   {0x31F4F, 1, 0},    {0x31F51, 0, 0},    {0x210, 0, 0},
    {0x211, 0, 1},      {0x33211, 0, 5},    {0x33204, 0, 1},    {0x33205, 0, 2},    {0x33208, 1, 0},
    {0x211, 0, 0},
};

TEST_F(YuvThreads, EventsAgainstExecuteLeaveTheBlocksWholeAndBackOnTheirTuning)
{
    Camera();
    Tables();
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    std::atomic<bool> stop{false};
    std::atomic<u32> frames{0};
    std::thread pass([&] {
        for (u32 n = 0; !stop.load(); ++n) {
            Frame(n);
            frames.store(n + 1);
            // Frames come at a pace, as from a sensor: a pass taken back to back would leave
            // the events' thread waiting for the node's lock most of the time.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // The events start once frames run, and frames keep running until they end.
    while (frames.load() == 0) std::this_thread::yield();
    for (u32 round = 0; round < 20; ++round)
        for (const evt_case &e : k_events) {
            SCOPED_TRACE(std::to_string(round) + ": " + std::to_string(e.id));
            const s32 ret = Event(e.id, e.dirt, e.data);
            EXPECT_TRUE(ret == 0 || (e.id == 0x33C10 && ret == RET_NOTHING_TO_DO)) << ret;
        }
    stop.store(true);
    pass.join();
    EXPECT_GE(frames.load(), 1u);

    // The manual switches are off again: the next frame brings back every tuned value the events
    // changed. SDE-sharpen is off, so LSH's positive second-stage strength is the tuned one.
    u32 flag = 1;
    EXPECT_EQ(Event(0x31F51, 1, 0, &flag), 0);
    EXPECT_EQ(flag, 0u);
    Frame(0);
    const u32 gain = 1024;
    const auto lsh = rcref::Lookup(Two_Rows(43, 1024, 8192, 300, 700, 0x3FF), gain, true);
    EXPECT_EQ(F(R(0x83C0194Cu), 0, 14), lsh[28]);
    // Weight rows 8 (YNR) and 12 (LSH) as tuned.
    EXPECT_EQ(R(0x83C01ABCu), 0x1D2D3B40u);
    EXPECT_EQ(R(0x83C01AC0u), 0x01030710u);
    EXPECT_EQ(R(0x83C01958u), 0x2D363D3Fu);
    EXPECT_EQ(R(0x83C01960u), 0x01010305u);
    // Every curve of the four blocks closed again: T2 = T3.
    struct curve_at {
        u32 addr, width, hiShift;
    };
    constexpr curve_at curves[] = {
        {0x83C01A9Cu, 10, 16}, {0x83C01AACu, 10, 16},                                      // YNR
        {0x83C01A40u, 11, 16}, {0x83C01A54u, 10, 16}, {0x83C01A5Cu, 11, 16},               // CNR
        {0x83C01A70u, 11, 16}, {0x83C01A78u, 11, 16},                                      //
        {0x83C01874u, 10, 16}, {0x83C01884u, 10, 16}, {0x83C0189Cu, 9, 16},                // YTNR
        {0x83C018F4u, 11, 12}, {0x83C01908u, 11, 12}, {0x83C01914u, 11, 12},               // LSH
        {0x83C01930u, 11, 12}, {0x83C01940u, 11, 12}, {0x83C0198Cu, 11, 16},               //
        {0x83C01978u, 11, 16}, {0x83C01994u, 11, 16},                                      //
    };
    for (const curve_at &c : curves) {
        SCOPED_TRACE(std::to_string(c.addr));
        EXPECT_EQ(F(R(c.addr), c.hiShift, c.width), F(R(c.addr + 4), 0, c.width));
    }
}

}  // namespace
