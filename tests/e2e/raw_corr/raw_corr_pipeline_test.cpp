// Camera 0's real pipeline on the default simulated board, in process, streaming with two-row
// lens-shading, defect, raw-noise and motion tables: frame by frame, what LSC logs and what the
// applied batches carry against an independent computation, RTNR leaving bypass at frame 11, and
// MVD's TOP switch against an independent delay sum over the TOP words in effect.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <cjson/cJSON.h>

#include "calibration_params.h"
#include "camera0_pipeline.h"
#include "isp/sim_isp_test.h"
#include "isp_node_types.h"
#include "raw_corr_overlay.h"
#include "raw_corr_reference.h"
#include "test_build.h"
#include "tune_loader.h"
#include "test_paths.h"

namespace {

constexpr u32 k_lscCtl = 0x83C01020u, k_lscCt = 0x83C01028u, k_rtnrCtl = 0x83C00EF0u, k_top08 = 0x83C00008u;
using raw_corr_overlay::k_luxRow0;
using raw_corr_overlay::k_luxRow1;
using raw_corr_overlay::k_lscRows;

s32 Take_Result(layer_cbs_t *, request_t *) { return RET_OK; }
s32 Take_Notice(layer_cbs_t *, notify_msg_t *) { return RET_OK; }

// The committed imx415 normal tuning with two-row LSC (by lux), DPC, RTNR and MVD (by gain)
// tables, distinct values per parameter, written to the working folder where the loader takes it.
void Write_Overlay()
{
    cJSON *t = cJSON_Parse(Read_File(std::string(LUMACAM_SOURCE_DIR) + "/custom/tuning/imx415/imx415_nor.tun").c_str());
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(raw_corr_overlay::Apply(t));
    char *text = cJSON_Print(t);
    std::ofstream("imx415_nor.tun") << text;
    cJSON_free(text);
    cJSON_Delete(t);
}

// One LSC INFO line.
struct lsc_line {
    u32 frame, lux, gain[3], idx, alpha, strength;
};

std::vector<lsc_line> Lsc_Lines(const std::string &log)
{
    std::vector<lsc_line> out;
    for (size_t at = log.find("isp_lsc20.cpp"); at != std::string::npos; at = log.find("isp_lsc20.cpp", at + 1)) {
        const size_t cid = log.find("CID:", at), eol = log.find('\n', at);
        if (cid == std::string::npos || cid > eol) continue;
        lsc_line l{};
        u32 cam = 0;
        if (sscanf(log.c_str() + cid, "CID:%u,FrameN:%u, luxIdx:%u, awb gain:(%u, %u, %u) tabIdx:%u, alpha:%u, lscStrength:%u",
                   &cam, &l.frame, &l.lux, &l.gain[0], &l.gain[1], &l.gain[2], &l.idx, &l.alpha, &l.strength) == 9)
            out.push_back(l);
    }
    return out;
}

// MVD's CONFIG lines: enabled or not, path lines, motion lines, path pixels, motion pixels.
struct mvd_line {
    bool enable;
    u32 pathL, mvL, pathP, mvP;
};

std::vector<mvd_line> Mvd_Lines(const std::string &log)
{
    std::vector<mvd_line> out;
    for (size_t at = log.find("able mvd, path/mv Ln"); at != std::string::npos;
         at = log.find("able mvd, path/mv Ln", at + 1)) {
        mvd_line m{};
        m.enable = log.compare(at - 2, 2, "en") == 0;
        const size_t ln = at + strlen("able mvd, path/mv Ln");
        const size_t pix = log.find("Pix", ln);
        const char *a = log.c_str() + ln, *b = log.c_str() + pix + 3;
        if (*a == '!') ++a;
        if (*b == '!') ++b;
        if (sscanf(a, " %u/%u", &m.pathL, &m.mvL) == 2 && sscanf(b, " %u/%u", &m.pathP, &m.mvP) == 2) out.push_back(m);
    }
    return out;
}

class RawCorrPipeline : public Camera0_Pipeline {
protected:
    void SetUp() override
    {
        Camera0_Pipeline::SetUp();
        Tune_Loader_Test_Reset();
        Write_Overlay();
    }
    void TearDown() override
    {
        Camera0_Pipeline::TearDown();
        for (metadata_t *&md : m_reqMd)
            if (md != nullptr) Metadata_Destroy(&md);
        std::filesystem::remove("imx415_nor.tun");
        Tune_Loader_Test_Reset();
    }
    // Creates camera 0's pipeline and streams it on.
    void Start()
    {
        m_upper.Process_Result = Take_Result;
        m_upper.Notify = Take_Notice;
        Create_And_Stream_On(&m_upper);
        if (HasFatalFailure()) return;
        for (u32 r = 0; r < k_requests; ++r) m_reqMd[r] = Metadata_Create();
    }
    // Runs requests until `frames` of them completed, as the camera's request thread runs them;
    // what went wrong, or empty.
    std::string Run_Requests(u32 frames)
    {
        for (u32 r = 0; r < frames && r < k_requests; ++r) {
            request_t req{};
            req.camId = 0;
            req.frameNum = r;
            req.pMetadata = m_reqMd[r];
            s32 ret = RET_NOTHING_TO_DO;
            const bool done = Wait_Until(
                [&] {
                    ret = m_pipe->Execute(m_pipe, &req);
                    m_aeModes.insert(m_pipe->pInitData->aeMode);
                    return ret != RET_NOTHING_TO_DO;
                },
                std::chrono::seconds(120));
            if (!done) return "request " + std::to_string(r) + " never completed";
            if (!Ret_Is_Ok(ret)) return "request " + std::to_string(r) + " failed: " + std::to_string(ret);
        }
        return "";
    }
    void Stop()
    {
        m_delay = Isp_Node_Of(m_pipe->pInitData)->ctx.frameDelay;
        m_calLsc = Isp_Node_Of(m_pipe->pInitData)->info.pCalib->lsc;
        ASSERT_TRUE(Ret_Is_Ok(m_pipe->Stream_Off(m_pipe)));
    }
    void Stream(u32 frames)
    {
        Start();
        if (HasFatalFailure()) return;
        EXPECT_EQ(Run_Requests(frames), "");
        Stop();
    }
    static constexpr u32 k_requests = 40;
    layer_cbs_t m_upper{};
    metadata_t *m_reqMd[k_requests] = {};
    std::set<u32> m_aeModes;
    u32 m_delay = 0;
    cal_lsc_params_t m_calLsc{};
};

// The last value each address got from the camera's applied buffers, in the journal's order.
using words_t = std::map<u32, u32>;
void Apply(words_t &w, const sim_isp_apply_rec_t &r)
{
    for (const sim_isp_cmd_entry_t &e : r.entries)
        if (r.bus == CMD_BUS_AHB && e.access != CMD_ACCESS_READ) w[e.regAddr] = e.value;
}

TEST_F(RawCorrPipeline, EveryFrameProgramsWhatAnIndependentComputationPredicts)
{
    Stream(22);
    if (HasFatalFailure()) return;
    const std::string log = Log_Text();
    EXPECT_EQ(log.find("init failed !"), std::string::npos);
    EXPECT_EQ(log.find("execute failed !"), std::string::npos);

    // The camera's per-frame batches by the frame they apply to, and MVD's immediate writes of
    // TOP's 0x83C00008 by the frame whose pass made them (before that frame's batches arrive).
    std::map<u32, words_t> batches;  // apply frame -> the words its batches wrote
    std::map<u32, words_t> inEffect; // apply frame -> every word as the hardware then holds it
    std::map<u32, u32> topWrites;    // apply frame -> immediate writes of 0x83C00008 before it
    words_t regs;
    u32 pendingWrites = 0;
    bool streaming = false;
    u32 startT08 = 0;
    for (const sim_isp_apply_rec_t &r : Sim_Isp_Test_Journal()) {
        if (r.device != 2 || r.camera != 0) continue;
        if (r.type == CMD_TYPE_PER_FRAME) {
            if (!streaming) startT08 = regs[k_top08];
            streaming = true;
            Apply(batches[r.applyFrameNum], r);
            Apply(regs, r);
            inEffect[r.applyFrameNum] = regs;
            if (pendingWrites != 0) topWrites[r.applyFrameNum] += pendingWrites;
            pendingWrites = 0;
            continue;
        }
        const bool immediate = r.bus == CMD_BUS_AHB && r.entries.size() == 1 && r.entries[0].access == CMD_ACCESS_WRITE;
        if (streaming && immediate && r.entries[0].regAddr == k_top08) pendingWrites++;
        if (r.type == CMD_TYPE_STREAM_OFF) continue;
        Apply(regs, r);
    }
    ASSERT_FALSE(batches.empty());

    // LSC: every frame logged once, in order, as the independent computation predicts from the
    // line's lux index and gains (carrying the previous alpha), and as its batch carries.
    // The frames whose batches were applied before the stream went off (the last pass's may not).
    std::vector<lsc_line> lines = Lsc_Lines(log);
    const u32 lastApplied = batches.rbegin()->first;
    while (!lines.empty() && lines.back().frame + m_delay > lastApplied) lines.pop_back();
    ASSERT_GE(lines.size(), 12u);
    ASSERT_EQ(m_aeModes.size(), 1u) << "the AE flag changed during the run";
    const u32 ae = *m_aeModes.begin();
    u32 sortedRg[3], sortedBg[3];
    std::copy(m_calLsc.calLscMeshRGPos, m_calLsc.calLscMeshRGPos + 3, sortedRg);
    std::copy(m_calLsc.calLscMeshBGPos, m_calLsc.calLscMeshBGPos + 3, sortedBg);
    std::sort(sortedRg, sortedRg + 3);
    std::sort(sortedBg, sortedBg + 3);
    const rcref::Table lux(3, {{k_luxRow0, k_lscRows[0][0], k_lscRows[0][1], k_lscRows[0][2]},
                               {k_luxRow1, k_lscRows[1][0], k_lscRows[1][1], k_lscRows[1][2]}});
    u32 prevAlpha = 0, matched = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const lsc_line &l = lines[i];
        SCOPED_TRACE(l.frame);
        if (i > 0) {
            EXPECT_GT(l.frame, lines[i - 1].frame);  // once per frame (late frames may be given up)
        }
        const u32 rg = l.gain[0] != 0 ? 0x100000u / l.gain[0] : 0x100000u;
        const u32 bg = l.gain[2] != 0 ? 0x100000u / l.gain[2] : 0x100000u;
        u32 lo = 0, hi = 0;
        const u32 w = rcref::Wb_Dist(rg, static_cast<s32>(bg), &lo, &hi, sortedRg, sortedBg, m_calLsc.calLscMeshRGPos,
                                     m_calLsc.calLscMeshBGPos, 3);
        u32 alpha = w < 255 ? 255 - w : 0;
        if (ae != 0) alpha = (30 * alpha + 70 * prevAlpha + 50) / 100;
        prevAlpha = alpha;
        const std::vector<u32> s = rcref::Lookup(lux, l.lux, true);
        const s32 strength = lo == 0   ? rcref::Interpolate(alpha, 255, 0, static_cast<s32>(s[0]), static_cast<s32>(s[1]))
                             : lo == 1 ? rcref::Interpolate(alpha, 255, 0, static_cast<s32>(s[1]), static_cast<s32>(s[2]))
                                       : static_cast<s32>(s[2]);
        EXPECT_EQ(l.idx, lo < 2 ? lo : 2u);
        EXPECT_EQ(l.alpha, alpha);
        EXPECT_EQ(l.strength, static_cast<u32>(strength) & 0x7FFu);
        // A frame the pipeline gave up as late (a loaded machine) has no batch of the blocks.
        const auto b = batches.find(l.frame + m_delay);
        if (b == batches.end() || b->second.count(k_lscCt) == 0 || b->second.count(k_lscCtl) == 0) continue;
        ++matched;
        EXPECT_EQ((b->second.at(k_lscCt) >> 5) & 3u, l.idx);
        EXPECT_EQ((b->second.at(k_lscCt) >> 7) & 0xFFu, l.alpha);
        EXPECT_EQ(b->second.at(k_lscCtl) & 0x7FFu, l.strength);
    }
    EXPECT_GE(matched, 6u);
    // The table was in use: between its rows at the run's lux index.
    EXPECT_GT(lines.front().lux, k_luxRow0);
    EXPECT_LT(lines.front().lux, k_luxRow1);

    // RTNR: bypassed from set-up on and in the batches of frames up to 10; the switch (0) from
    // frame 11 on.
    u32 setupEf0 = 0;
    bool setUp = false;
    for (const sim_isp_apply_rec_t &r : Sim_Isp_Test_Find(0, CMD_TYPE_INIT, SIM_ISP_ANY, SIM_ISP_ANY))
        for (const sim_isp_cmd_entry_t &e : r.entries)
            if (e.regAddr == k_rtnrCtl) {
                setupEf0 = e.value;
                setUp = true;
            }
    ASSERT_TRUE(setUp) << "RTNR's set-up words never arrived";
    EXPECT_EQ((setupEf0 >> 3) & 1u, 1u);
    u32 after10 = 0;
    for (const lsc_line &l : lines) {
        const auto b = batches.find(l.frame + m_delay);
        if (b == batches.end() || b->second.count(k_rtnrCtl) == 0) continue;
        EXPECT_EQ((b->second.at(k_rtnrCtl) >> 3) & 1u, l.frame <= 10 ? 1u : 0u) << l.frame;
        after10 += l.frame > 10;
    }
    EXPECT_GE(after10, 3u) << "the run must hold applied frames after frame 10";

    // MVD: per frame, the path over the TOP words its pass saw (those the frame's batches carry,
    // the rest as the hardware holds them) against the motion path; 0x83C00008 written at once, only when that
    // decision changes, with one CONFIG line each.
    const std::vector<mvd_line> mvdLines = Mvd_Lines(log);
    bool on = ((startT08 >> 9) & 1u) != 0;
    size_t next = 0;
    u32 changes = 0;
    for (const lsc_line &l : lines) {
        SCOPED_TRACE(l.frame);
        const auto e = inEffect.find(l.frame + m_delay);
        if (e == inEffect.end()) continue;
        words_t w = e->second;
        const u32 mode = w[0x83C000D8u] & 0x1Fu;
        const rcref::Mvd_Row path = rcref::Mvd_Path(mode, w[0x83C00000u], w[0x83C00004u], w[0x83C000E8u]);
        const rcref::Mvd_Row mv = rcref::Mvd_Delay_Row(mode > 2 ? 0 : mode, 17);
        const bool want = rcref::Mvd_On(path, mv);
        const u32 writes = topWrites.count(l.frame + m_delay) != 0 ? topWrites.at(l.frame + m_delay) : 0u;
        EXPECT_EQ(writes, want != on ? 1u : 0u);
        if (want != on) {
            ++changes;
            ASSERT_LT(next, mvdLines.size());
            EXPECT_EQ(mvdLines[next].enable, want);
            EXPECT_EQ(mvdLines[next].pathL, path.l);
            EXPECT_EQ(mvdLines[next].pathP, path.p);
            EXPECT_EQ(mvdLines[next].mvL, mv.l);
            EXPECT_EQ(mvdLines[next].mvP, mv.p);
            ++next;
        }
        // The hardware holds the decision once the frame's batches are in.
        EXPECT_EQ((w[k_top08] >> 9) & 1u, want ? 1u : 0u);
        on = want;
    }
    EXPECT_EQ(mvdLines.size(), changes);
}

// Events for the five blocks from another thread while the camera's requests run: each is
// answered as its block answers it when idle, and every frame still completes (the node's lock
// serialises them with the frame passes; the threaded build checks the rest).
TEST_F(RawCorrPipeline, EventsAreAnsweredWhileFramesStream)
{
    Start();
    if (HasFatalFailure()) return;
    std::string worker;
    std::atomic<bool> running{true};
    std::thread requests([&] {
        worker = Run_Requests(24);
        running.store(false);
    });
    struct evt_case {
        u32 id, dirt, data, answer;
    };
    const evt_case cases[] = {
        {0x31E06u, META_EVT_DIRT_WRITE, 3000, 2047},  // LSC strength, limited
        {0x32D24u, META_EVT_DIRT_WRITE, 150, 100},    // RTNR weight row, limited
        {0x32302u, META_EVT_DIRT_WRITE, 5, 1},        // MVD debug, limited
        {0x32315u, META_EVT_DIRT_WRITE, 20, 13},      // MVD slope code, limited
        {0x30601u, META_EVT_DIRT_WRITE, 0x101, 0x101},  // CAC switches
        {0x31E06u, META_EVT_DIRT_READ, 0, 0xFFFFFFFFu},  // read back: any value, answered
    };
    u32 rounds = 0;
    while (running.load() || rounds == 0) {
        for (const evt_case &c : cases) {
            node_event_t e = {META_EVT_STATUS_PENDING, 0, c.id, c.dirt, c.data, 0, nullptr, 0, 0};
            const s32 ret = Pipeline_Handle_Event(m_pipe, &e);
            EXPECT_TRUE(Ret_Is_Ok(ret)) << std::hex << c.id;
            EXPECT_EQ(e.status, (u32)META_EVT_STATUS_HANDLED) << std::hex << c.id;
            if (c.answer != 0xFFFFFFFFu) {
                EXPECT_EQ(e.data, c.answer) << std::hex << c.id;
            }
        }
        ++rounds;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    requests.join();
    EXPECT_EQ(worker, "");
    Stop();
    const std::string log = Log_Text();
    EXPECT_EQ(log.find("execute failed !"), std::string::npos);
    EXPECT_GE(Count_Of(log, "isp_lsc20.cpp ISP_LSC20_Execute"), 20u);
}

}  // namespace
