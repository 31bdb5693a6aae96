// Camera 0's real pipeline on the default simulated board, 1920x1080 at 30 fps: what the
// front-end blocks program at creation, what the held stream-off buffer does when the camera
// streams off, and that no internal buffer outlives the pipeline.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "camera0_pipeline.h"
#include "hw_env.h"
#include "ifbc/ifbc20/isp_ifbc20.h"
#include "isp/sim_engine.h"
#include "isp/sim_isp_test.h"
#include "isp/sim_rings.h"
#include "isp_caps.h"
#include "isp_hw_buf_allocator.h"
#include "isp_hw_if.h"
#include "isp_inter_buf_mgr.h"
#include "isp_mem_m4.h"
#include "isp_node.h"
#include "log.h"
#include "mem/sim_mem_test.h"
#include "metadata.h"
#include "pipeline.h"
#include "sim_test.h"
#include "test_text.h"
#include "top/top20/isp_top20.h"
#include "vin/vin20/isp_vin.h"
#include "vin/vin20/isp_vin20_dump.h"
#include "vin/vin20/isp_vin20_zsl.h"

namespace {

// The last value written to addr by the camera's buffers of a command type.
bool Written(u32 type, u32 addr, u32 *value)
{
    bool found = false;
    for (const sim_isp_apply_rec_t &r : Sim_Isp_Test_Find(0, type, SIM_ISP_ANY, SIM_ISP_ANY))
        for (const sim_isp_cmd_entry_t &e : r.entries)
            if (e.regAddr == addr && e.access != CMD_ACCESS_READ) {
                *value = e.value;
                found = true;
            }
    return found;
}

bool Internal_Buffer_Live()
{
    for (const sim_mem_alloc_info_t &a : Sim_Test_Mem_Allocations())
        for (u32 i = 0; i < ISP_INTER_BUF_NUM; ++i)
            if (a.kind == SIM_MEM_KIND_CMA && a.name == Type2String[i]) return true;
    return false;
}

using FrontEndPipeline = Camera0_Pipeline;

TEST_F(FrontEndPipeline, CameraZeroIsProgrammedAndStopsCleanly)
{
    stream_buf_mgr_t *mgrs[FRAME_STREAM_NUM] = {};
    layer_cbs_t upper = {};
    pipeline_create_params_t params = {0, m_md, &upper, &m_cfg, mgrs};
    m_pipe = Pipeline_Create(&params);
    ASSERT_NE(m_pipe, nullptr);

    u32 v = 0;
    ASSERT_TRUE(Written(CMD_TYPE_INIT, 0x83C00064, &v));
    EXPECT_EQ(v, 0x6EEA8FFFu);
    ASSERT_TRUE(Written(CMD_TYPE_INIT, 0x83C00030, &v));
    EXPECT_EQ(v, 864u);
    ASSERT_TRUE(Written(CMD_TYPE_INIT, 0x83C00060, &v));
    EXPECT_EQ(v, 0xFFFFFFFFu);
    ASSERT_TRUE(Written(CMD_TYPE_INIT, 0x83C00068, &v));
    EXPECT_EQ(v, 0xFFFFFFFFu);
    ASSERT_TRUE(Written(CMD_TYPE_INIT, 0x83C00AEC, &v));
    EXPECT_EQ(v, (7840u << 16) | 2560u);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00B68) & 1u, 1u);

    // The statistics channel and camera 0's PL record: the "AE0_STATS" buffer, slot 0.
    const auto all = Sim_Test_Mem_Allocations();
    const sim_mem_alloc_info_t *stats = nullptr;
    for (const sim_mem_alloc_info_t &a : all)
        if (a.name == "AE0_STATS") stats = &a;
    ASSERT_NE(stats, nullptr);
    EXPECT_EQ(Sim_Isp_Test_Reg(Ifbc_Reg(12, IFBC_W_START)), stats->phys);
    EXPECT_EQ(Sim_Isp_Test_Reg(Ifbc_Reg(12, IFBC_W_OFFSET)), 55456u);
    const u32 ctrl = Sim_Isp_Test_Reg(Ifbc_Reg(12, IFBC_W_CTRL));
    EXPECT_EQ(ctrl & IFBC_CTRL_FMT_MASK, 15u);
    EXPECT_EQ(ctrl & IFBC_CTRL_DUMP_EN, IFBC_CTRL_DUMP_EN);
    const pl_buffer_t *pl = Isp_Get_Buffer_Address(0);
    EXPECT_EQ(pl->ae0StatsAddress, stats->phys);
    EXPECT_EQ(pl->ae0StatsUserAddr, reinterpret_cast<u64>(stats->cpu));

    EXPECT_TRUE(Ret_Is_Ok(m_pipe->Stream_On(m_pipe)));
    EXPECT_TRUE(Ret_Is_Ok(m_pipe->Stream_Off(m_pipe)));
    // The held stream-off buffer ran at the camera's stream-off: IFBC's 14 channels disabled, then
    // reset; TOP's enables cleared; the bus-channel pair answered idle; the interrupts masked.
    const auto off = Sim_Isp_Test_Find(0, CMD_TYPE_STREAM_OFF, SIM_ISP_ANY, SIM_ISP_ANY);
    ASSERT_EQ(off.size(), 1u);
    EXPECT_TRUE(off[0].deferred);
    const auto &e = off[0].entries;
    std::vector<u32> disables, resets, idle;
    for (const sim_isp_cmd_entry_t &x : e) {
        if (x.regAddr >= IFBC_REG_BASE && x.regAddr < IFBC_REG_BASE + 4 * IFBC_REG_NUM) {
            if ((x.value & IFBC_CTRL_RESET) != 0)
                resets.push_back(x.regAddr);
            else if ((x.value & IFBC_CTRL_DUMP_EN) == 0)
                disables.push_back(x.regAddr);
        }
        if (x.access == CMD_ACCESS_WRITE_READ_BACK) idle.push_back(x.value & 1u);
    }
    std::vector<u32> chans;
    for (u32 ch : ifbcmods) chans.push_back(Ifbc_Reg(ch, IFBC_W_CTRL));
    EXPECT_EQ(disables, chans);
    EXPECT_EQ(resets, chans);
    EXPECT_EQ(idle, (std::vector<u32>{1, 1}));
    ASSERT_TRUE(Written(CMD_TYPE_STREAM_OFF, 0x83C00000, &v));
    EXPECT_EQ(v & (1u << 11), 0u);
    ASSERT_TRUE(Written(CMD_TYPE_STREAM_OFF, 0x83C00008, &v));
    EXPECT_EQ(v & 0x3Fu, 0u);
    EXPECT_EQ(e.back().regAddr, 0x83C00064u);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00064), 0xFFFFFFFFu);
    Pipeline_Destroy(&m_pipe);
    // The answer of the stream-off that ran, not the request that was written.
    EXPECT_NE(Log_Text().find("CBC_IDLE: wd 1,  rd: 1"), std::string::npos);
    EXPECT_FALSE(Internal_Buffer_Live());
}

// The bus channels never go idle: the stream-off still runs, and Destroy reports the answer the
// hardware gave (not idle) instead of the request.
TEST_F(FrontEndPipeline, NeverIdleBusChannelsAreReportedAtDestroy)
{
    Sim_Isp_Test_Cbc_Never_Idle(true);
    stream_buf_mgr_t *mgrs[FRAME_STREAM_NUM] = {};
    layer_cbs_t upper = {};
    pipeline_create_params_t params = {0, m_md, &upper, &m_cfg, mgrs};
    m_pipe = Pipeline_Create(&params);
    ASSERT_NE(m_pipe, nullptr);
    EXPECT_TRUE(Ret_Is_Ok(m_pipe->Stream_On(m_pipe)));
    EXPECT_TRUE(Ret_Is_Ok(m_pipe->Stream_Off(m_pipe)));
    std::vector<u32> idle;
    for (const sim_isp_apply_rec_t &r : Sim_Isp_Test_Find(0, CMD_TYPE_STREAM_OFF, SIM_ISP_ANY, SIM_ISP_ANY))
        for (const sim_isp_cmd_entry_t &x : r.entries)
            if (x.access == CMD_ACCESS_WRITE_READ_BACK) idle.push_back(x.value & 1u);
    EXPECT_EQ(idle, (std::vector<u32>{0, 0}));
    Pipeline_Destroy(&m_pipe);
    Sim_Isp_Test_Cbc_Never_Idle(false);
    const std::string log = Log_Text();
    EXPECT_NE(log.find("CBC_IDLE: wd 0,  rd: 0"), std::string::npos);
    EXPECT_EQ(log.find("CBC_IDLE: wd 1"), std::string::npos);
}

std::vector<notify_msg_t> g_notices;
s32 Capture_Notify(layer_cbs_t *, notify_msg_t *msg)
{
    g_notices.push_back(*msg);
    return RET_OK;
}

// SKIP_FRAME back to 0 in single-camera normal mode writes the register and reaches the layer
// above as a recovery of kind 4 (the application then restarts the camera).
TEST_F(FrontEndPipeline, SkipFrameResetAsksTheUpperLayerForARecovery)
{
    stream_buf_mgr_t *mgrs[FRAME_STREAM_NUM] = {};
    layer_cbs_t upper = {};
    upper.Notify = Capture_Notify;
    g_notices.clear();
    pipeline_create_params_t params = {0, m_md, &upper, &m_cfg, mgrs};
    m_pipe = Pipeline_Create(&params);
    ASSERT_NE(m_pipe, nullptr);
    node_event_t evt = {META_EVT_STATUS_PENDING, 0, TOP_API_SKIP_FRAME, META_EVT_DIRT_WRITE, 1, 0, nullptr, 0, 0};
    EXPECT_TRUE(Ret_Is_Ok(Pipeline_Handle_Event(m_pipe, &evt)));
    EXPECT_EQ(evt.status, (u32)META_EVT_STATUS_HANDLED);
    EXPECT_EQ((Sim_Isp_Test_Reg(0x83C02308) >> 1) & 3u, 1u);
    for (const notify_msg_t &m : g_notices) EXPECT_NE(m.type, (u32)NOTIFY_MSG_RECOVERY);
    evt = {META_EVT_STATUS_PENDING, 0, TOP_API_SKIP_FRAME, META_EVT_DIRT_WRITE, 0, 0, nullptr, 0, 0};
    EXPECT_TRUE(Ret_Is_Ok(Pipeline_Handle_Event(m_pipe, &evt)));
    EXPECT_EQ((Sim_Isp_Test_Reg(0x83C02308) >> 1) & 3u, 0u);
    u32 recoveries = 0;
    for (const notify_msg_t &m : g_notices) {
        if (m.type != NOTIFY_MSG_RECOVERY) continue;
        recoveries++;
        EXPECT_EQ(m.camId, 0u);
        EXPECT_EQ(m.msg.rcvy.kind, TOP_RCVY_KIND_3A_SKIP);
    }
    EXPECT_EQ(recoveries, 1u);
}

// A frame count for the DDR offline input reaches the layer above as a restart with the DDR
// offline settings (recovery kind 2: ddrOffline, frames per context, image type).
TEST_F(FrontEndPipeline, DdrFrameCountAsksTheUpperLayerForARestart)
{
    stream_buf_mgr_t *mgrs[FRAME_STREAM_NUM] = {};
    layer_cbs_t upper = {};
    upper.Notify = Capture_Notify;
    g_notices.clear();
    pipeline_create_params_t params = {0, m_md, &upper, &m_cfg, mgrs};
    m_pipe = Pipeline_Create(&params);
    ASSERT_NE(m_pipe, nullptr);
    node_event_t evt = {META_EVT_STATUS_PENDING, 0, 0x33504, META_EVT_DIRT_WRITE, 8, 0, nullptr, 0, 0};
    EXPECT_TRUE(Ret_Is_Ok(Pipeline_Handle_Event(m_pipe, &evt)));
    EXPECT_EQ(evt.status, (u32)META_EVT_STATUS_HANDLED);
    u32 recoveries = 0;
    for (const notify_msg_t &m : g_notices) {
        if (m.type != NOTIFY_MSG_RECOVERY) continue;
        recoveries++;
        EXPECT_EQ(m.camId, 0u);
        EXPECT_EQ(m.msg.rcvy.kind, 2u);
        EXPECT_EQ(m.msg.rcvy.param[0], 1u);
        EXPECT_EQ(m.msg.rcvy.param[1], 8u);
    }
    EXPECT_EQ(recoveries, 1u);
}

}  // namespace

namespace {

s32 Send_Write(pipeline_t *pipe, u32 id, u32 value)
{
    node_event_t e = {META_EVT_STATUS_PENDING, 0, id, META_EVT_DIRT_WRITE, value, 0, nullptr, 0, 0};
    return Pipeline_Handle_Event(pipe, &e);
}

u32 Slot_Of(u32 ctrlAddr) { return (Sim_Isp_Test_Reg(ctrlAddr) >> 24) & 0xFFu; }

// Waits (generously: a sanitizer build on a loaded machine runs frames slowly) until the camera's
// write channel 0 has written more than `count` frames.
bool Wait_Ring_Writes(size_t count)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (Sim_Rings_Test_Writes(0).size() <= count) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace

// A zero-shutter-lag snapshot whose read channel never leaves the slot to replay: the wait ends
// after its bound with -110 and a warning, nothing is replayed or saved, the state is the
// snapshot's, and leaving afterwards puts everything back and frees the ring.
TEST_F(FrontEndPipeline, AZslSnapshotWhoseReadSlotStaysFrozenTimesOut)
{
    stream_buf_mgr_t *mgrs[FRAME_STREAM_NUM] = {};
    layer_cbs_t upper = {};
    pipeline_create_params_t params = {0, m_md, &upper, &m_cfg, mgrs};
    m_pipe = Pipeline_Create(&params);
    ASSERT_NE(m_pipe, nullptr);
    ASSERT_TRUE(Ret_Is_Ok(m_pipe->Stream_On(m_pipe)));
    const u32 ifbcStart0 = Sim_Isp_Test_Reg(Ifbc_Reg(0, IFBC_W_START));
    const u32 ifbdStart0 = Sim_Isp_Test_Reg(0x83C00810u);

    Send_Write(m_pipe, VIN_API_ZSL_STORE, 1);
    ASSERT_EQ(g_vinCtl.zslState, VIN_ZSL_STATE_STORE) << Log_Text();
    const u32 ringStart = Sim_Isp_Test_Reg(0x83C00810u);
    ASSERT_NE(ringStart, 0u);
    ASSERT_TRUE(Wait_Ring_Writes(1));

    // Freeze the read channel, then let frames run until the write channel's slot makes the
    // frozen one the slot to replay; the engine stays paused from that check to the snapshot.
    Sim_Engine_Test_Pause(true);
    const u32 frozen = Slot_Of(0x83C0081Cu);
    Sim_Isp_Test_Freeze_Read_Slot(0, true);
    for (u32 tries = 0; ISP_VIN20_Zsl_Snap_Slot(Slot_Of(0x83C0039Cu)) != frozen; ++tries) {
        ASSERT_LT(tries, 20u);
        const size_t written = Sim_Rings_Test_Writes(0).size();
        Sim_Engine_Test_Pause(false);
        ASSERT_TRUE(Wait_Ring_Writes(written));
        Sim_Engine_Test_Pause(true);
    }
    const size_t replaysBefore = Sim_Rings_Test_Replays(0).size();
    Send_Write(m_pipe, VIN_API_ZSL_LOAD, 1);
    // No frame ran meanwhile; the read channel, left on its slot, replays it once frames run again.
    EXPECT_EQ(Sim_Rings_Test_Replays(0).size(), replaysBefore) << "nothing replayed";
    Sim_Engine_Test_Pause(false);
    EXPECT_NE(Log_Text().find("ZSL snapshot: read channel still on slot " + std::to_string(frozen)), std::string::npos)
        << Log_Text();
    EXPECT_NE(Log_Text().find("Enter ZSL Load Mode (Snap)."), std::string::npos);
    EXPECT_EQ(g_vinCtl.zslState, VIN_ZSL_STATE_LOAD);
    EXPECT_EQ(g_ispGlobalSharedInfo.vout0BufPending, 0u) << "no save started";
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00810u), ringStart) << "the read channel was not moved";

    Sim_Isp_Test_Freeze_Read_Slot(0, false);
    Send_Write(m_pipe, VIN_API_ZSL_STORE, 0);
    EXPECT_EQ(g_vinCtl.zslState, VIN_ZSL_STATE_IDLE);
    EXPECT_NE(Log_Text().find("Enter Normal Mode."), std::string::npos);
    EXPECT_EQ(Sim_Isp_Test_Reg(Ifbc_Reg(0, IFBC_W_START)), ifbcStart0);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00810u), ifbdStart0);
    for (const sim_mem_alloc_info_t &a : Sim_Test_Mem_Allocations()) EXPECT_NE(a.name, "VIN_DUMP0");
    EXPECT_TRUE(Sim_Rings_Test_Disagreements().empty());
    EXPECT_TRUE(Ret_Is_Ok(m_pipe->Stream_Off(m_pipe)));
}

namespace {

// Waits until the board has started camera 0's frame `frame` (or later).
bool Wait_Frame(u32 frame)
{
    return Wait_Until([&] { return Sim_Engine_Test_Frame(0) >= frame; }, std::chrono::seconds(120));
}

// The live CMA buffer named `name`: its address and size (0 and 0 when there is none).
std::pair<u32, u32> Buffer_Of(const std::string &name)
{
    for (const sim_mem_alloc_info_t &a : Sim_Test_Mem_Allocations())
        if (a.name == name) return {a.phys, a.size};
    return {0, 0};
}

// Whether [addr, addr + len) lies inside one live allocation.
bool In_Live_Buffer(u32 addr, u32 len)
{
    for (const sim_mem_alloc_info_t &a : Sim_Test_Mem_Allocations())
        if (addr >= a.phys && static_cast<u64>(addr) + len <= static_cast<u64>(a.phys) + a.size) return true;
    return false;
}

// Fills the 7-slot ring, then takes a snapshot: the camera is in the load state, the ring held.
void Store_And_Snap(pipeline_t *pipe)
{
    ASSERT_EQ(Send_Write(pipe, VIN_API_ZSL_STORE, 1), RET_OK);
    ASSERT_EQ(g_vinCtl.zslState, VIN_ZSL_STATE_STORE);
    ASSERT_TRUE(Wait_Ring_Writes(8));
    ASSERT_EQ(Send_Write(pipe, VIN_API_ZSL_LOAD, 1), RET_OK);
    ASSERT_EQ(g_vinCtl.zslState, VIN_ZSL_STATE_LOAD);
}

}  // namespace

// Store, snapshot, store again with the store event (33502 = 1), leave: the store re-arms the ring
// of the first store, its write channel writing into the same 7-slot buffer again, and leaving puts
// the write and read channels back as they were before the first store, frees the ring, and no
// frame is replayed afterwards (before, the second store took its back-ups from the snapshot's
// channels, and leaving set the read channel replaying the snapshot slot of the ring it freed).
TEST_F(FrontEndPipeline, StoringAgainAfterASnapshotLeavesNothingReadingTheFreedRing)
{
    stream_buf_mgr_t *mgrs[FRAME_STREAM_NUM] = {};
    layer_cbs_t upper = {};
    pipeline_create_params_t params = {0, m_md, &upper, &m_cfg, mgrs};
    m_pipe = Pipeline_Create(&params);
    ASSERT_NE(m_pipe, nullptr);
    ASSERT_TRUE(Ret_Is_Ok(m_pipe->Stream_On(m_pipe)));
    const u32 ifbcStart0 = Sim_Isp_Test_Reg(Ifbc_Reg(0, IFBC_W_START));
    const u32 ifbdStart0 = Sim_Isp_Test_Reg(0x83C00810u);
    const u32 ifbdRead0 = Sim_Isp_Test_Reg(0x83C0081Cu) & (1u << 16);

    Store_And_Snap(m_pipe);
    const auto ring = Buffer_Of("VIN_DUMP0");
    ASSERT_NE(ring.first, 0u);
    ASSERT_EQ(Send_Write(m_pipe, VIN_API_ZSL_STORE, 1), RET_OK);
    EXPECT_EQ(g_vinCtl.zslState, VIN_ZSL_STATE_STORE);
    EXPECT_EQ(Buffer_Of("VIN_DUMP0"), ring) << "the ring of the first store";
    EXPECT_EQ(Sim_Isp_Test_Reg(Ifbc_Reg(0, IFBC_W_START)), ring.first);
    const size_t written = Sim_Rings_Test_Writes(0).size();
    ASSERT_TRUE(Wait_Ring_Writes(written + 2)) << "the ring writes again";

    ASSERT_EQ(Send_Write(m_pipe, VIN_API_ZSL_STORE, 0), RET_OK);
    EXPECT_EQ(g_vinCtl.zslState, VIN_ZSL_STATE_IDLE);
    EXPECT_EQ(Buffer_Of("VIN_DUMP0").first, 0u) << "the ring is freed";
    EXPECT_EQ(Sim_Isp_Test_Reg(Ifbc_Reg(0, IFBC_W_START)), ifbcStart0);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00810u), ifbdStart0) << "the read channel's address after leaving";
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C0081Cu) & (1u << 16), ifbdRead0) << "its read enable";
    // Frames after leaving: none replayed from the freed ring, no channel outside a live buffer.
    const u32 left = Sim_Engine_Test_Frame(0);
    ASSERT_TRUE(Wait_Frame(left + 4));
    for (const sim_ring_replay_rec_t &r : Sim_Rings_Test_Replays(0)) {
        if (r.frame <= left + 1) continue;
        ADD_FAILURE() << "frame " << r.frame << " replayed 0x" << std::hex << r.addr
                      << (In_Live_Buffer(r.addr, r.source.bytes) ? "" : ", inside no live buffer");
    }
    EXPECT_TRUE(Sim_Rings_Test_Disagreements().empty());
    EXPECT_TRUE(Ret_Is_Ok(m_pipe->Stream_Off(m_pipe)));
}

// A 12-frame raw dump asked for after a snapshot, while the 7-frame ring is still held: refused
// with a warning, nothing programmed. The write channel's ring (frame offset x slots) stays inside
// the buffer behind it; before, the dump reused the ring's buffer and programmed twelve frames
// into it (on silicon a DMA overrun past its end). Leaving then puts everything back.
TEST_F(FrontEndPipeline, ARawDumpAfterASnapshotNeverOutgrowsTheRing)
{
    stream_buf_mgr_t *mgrs[FRAME_STREAM_NUM] = {};
    layer_cbs_t upper = {};
    pipeline_create_params_t params = {0, m_md, &upper, &m_cfg, mgrs};
    m_pipe = Pipeline_Create(&params);
    ASSERT_NE(m_pipe, nullptr);
    ASSERT_TRUE(Ret_Is_Ok(m_pipe->Stream_On(m_pipe)));
    const u32 ifbcStart0 = Sim_Isp_Test_Reg(Ifbc_Reg(0, IFBC_W_START));
    const u32 ifbdStart0 = Sim_Isp_Test_Reg(0x83C00810u);

    Store_And_Snap(m_pipe);
    const auto ring = Buffer_Of("VIN_DUMP0");
    ASSERT_NE(ring.first, 0u);
    ASSERT_EQ(Send_Write(m_pipe, VIN_API_DUMP_RAW_MODE, 8), RET_OK);
    // (The pipeline counts a refusal the block answered as handled.)
    EXPECT_EQ(Send_Write(m_pipe, VIN_API_DUMP_RAW, 12), RET_OK);
    EXPECT_NE(Log_Text().find("no raw dump while zero-shutter-lag holds the raw buffers"), std::string::npos);
    EXPECT_EQ(g_vinCtl.dumpBusy, 0u);
    EXPECT_EQ(g_ispGlobalSharedInfo.vinRawPending, 0u);
    EXPECT_EQ(Buffer_Of("VIN_DUMP0"), ring);
    // Whatever the write channel is programmed with fits the buffer its start lies in.
    const u32 start = Sim_Isp_Test_Reg(Ifbc_Reg(0, IFBC_W_START));
    const u32 offset = Sim_Isp_Test_Reg(Ifbc_Reg(0, IFBC_W_OFFSET));
    const u32 slots = ((Sim_Isp_Test_Reg(Ifbc_Reg(0, IFBC_W_CTRL)) >> 8) & 0xFFu) + 1u;
    EXPECT_EQ(start, ring.first);
    EXPECT_EQ(slots, 7u);
    EXPECT_LE(static_cast<u64>(offset) * slots, ring.second);
    EXPECT_TRUE(Sim_Rings_Test_Disagreements().empty());

    ASSERT_EQ(Send_Write(m_pipe, VIN_API_ZSL_STORE, 0), RET_OK);
    EXPECT_EQ(g_vinCtl.zslState, VIN_ZSL_STATE_IDLE);
    EXPECT_EQ(Sim_Isp_Test_Reg(Ifbc_Reg(0, IFBC_W_START)), ifbcStart0);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00810u), ifbdStart0);
    EXPECT_EQ(Buffer_Of("VIN_DUMP0").first, 0u);
    EXPECT_TRUE(Sim_Rings_Test_Disagreements().empty());
    EXPECT_TRUE(Ret_Is_Ok(m_pipe->Stream_Off(m_pipe)));
}
