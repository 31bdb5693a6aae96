// VIN's DDR offline events on a camera brought up on the simulated board: the frame-rate timing
// and its register sequence, the frame count of the running read channels and the restart
// requests, the data-mode set-up with its image loads.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "ddr_image.h"
#include "front_end_test_support.h"
#include "ifbd/ifbd20/isp_ifbd20.h"
#include "isp_isr.h"
#include "vin/vin20/isp_vin20_ddr.h"

namespace {

// In k_work bit 20 is the hold. In k_ctrl bit 0 switches VIN on and bit 1 is the DDR run bit.
// k_total packs two 16-bit totals that together set the frame time.
constexpr u32 k_work = 0x83C00AA0, k_total = 0x83C00AEC, k_ctrl = 0x83C00B68;

class VinDdr : public FrontEnd {
protected:
    void SetUp() override
    {
        FrontEnd::SetUp();
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a string literal.
        char tmpl[] = "/tmp/vin_ddr_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        ASSERT_NE(getcwd(m_cwd, sizeof m_cwd), nullptr);
        // The tests name the image files without a path, as in DDR0.IMG. Working in a directory of
        // its own keeps one test's images from being found by another.
        ASSERT_EQ(chdir(m_dir.c_str()), 0);
    }
    void TearDown() override
    {
        // The camera is taken down first, while the image directory still exists. The directory is
        // removed only once the process has returned to the old one.
        FrontEnd::TearDown();
        if (chdir(m_cwd) == 0) {
            const std::string cmd = "rm -rf " + m_dir;
            (void)system(cmd.c_str());
        }
    }
    // Camera 0 brought up in DDR offline input (or online), 1920 x 1080, 25 fps.
    isp_node_t *Offline_Cam(bool offline = true)
    {
        frame_init_data_t *init = Cam(0);
        init->ddrOffline = offline ? 1 : 0;
        init->ddrOfflineProcNum = 1;
        init->ddrOfflineImgType = 7;
        // The hook puts the rate into the node's info: fps100 is in hundredths, so 2500 is 25 fps,
        // which goes with the 40 ms period. RgbModeLoadsThreeImagesIntoTheirChannels later expects
        // that 25 as VIN's offline rate.
        isp_node_t *node = Up(init, [](isp_node_t *n) {
            n->info.fps100 = 2500;
            n->info.framePeriodMs = 40;
        });
        // Bring-up writes many of the same registers. Clearing the journal here leaves only the
        // writes of the events under test for Writes and Applied to find.
        Sim_Isp_Test_Journal_Clear();
        return node;
    }
    s32 Event(isp_node_t *node, u32 id, u32 dirt, u32 value)
    {
        // A fresh work item for each event, so a restart request seen afterwards was made by this
        // event and not left over from an earlier one.
        m_work = node_event_work_t{};
        m_work.evt = {META_EVT_STATUS_PENDING, 0, id, dirt, value, 0, nullptr, 0, 0};
        // Stands in for the start-of-line interrupt the register shadow waits for, while the
        // event runs (the camera does not stream here).
        std::atomic<bool> stop{false};
        std::thread sol([&] {
            while (!stop.load()) {
                // The counter is an ordinary global word that other code may read at the same
                // time, so it is advanced through atomic_ref.
                std::atomic_ref<u32>(g_isr.solFrame[0]).fetch_add(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const s32 ret = ISP_VIN_Handle_Evt(&node->ctx, &m_work.evt);
        stop = true;
        // The thread refers to the local stop flag and must be joined before this function
        // returns. The event's result stays in m_work for the test to read.
        sol.join();
        return ret;
    }
    // The direct writes of one register, in order.
    static std::vector<u32> Writes(u32 addr)
    {
        std::vector<u32> out;
        // Reads and masked accesses to the same address are left out, so an empty result means no
        // plain write took place, even of an unchanged value.
        for (const sim_isp_cmd_entry_t &e : Applied(0, SIM_ISP_ANY))
            if (e.regAddr == addr && e.access == CMD_ACCESS_WRITE) out.push_back(e.value);
        return out;
    }

    std::string m_dir;
    char m_cwd[512] = {};
    node_event_work_t m_work{};
};

// ---- Frame rate ----

TEST_F(VinDdr, TimingTable)
{
    struct timing_case {
        // The product of both halves and the rate is constant: 1140 * 2492 * 30 and 6840 * 3115 *
        // 4 both give 85226400. Down to 5 fps the upper half grows. Below that it stays at 6840
        // and the lower half grows instead, as in 2492 * 5 / 4 = 3115. Rate 0 gives the word 0.
        u32 fps, total;
    } cases[] = {{30, (1140u << 16) | 2492u}, {25, (1368u << 16) | 2492u}, {5, (6840u << 16) | 2492u},
                 {4, (6840u << 16) | 3115u}, {1, (6840u << 16) | 12460u}, {0, 0}};
    for (const timing_case &c : cases) EXPECT_EQ(ISP_VIN20_DDR_Timing(c.fps), c.total) << c.fps;
}

TEST_F(VinDdr, FrameRateEventHoldsCyclesAndReprogramsTheTiming)
{
    Board();
    isp_node_t *node = Offline_Cam();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(Event(node, VIN_API_DDR_PROCESS_FPS, META_EVT_DIRT_WRITE, 45), 0);
    EXPECT_TRUE(Logged("The para (45) is limited to [0, 30]."));
    // The limited value is written back into the event, so the sender learns the rate really used.
    EXPECT_EQ(m_work.evt.data, 30u);
    EXPECT_EQ(Sim_Isp_Test_Reg(k_total), (1140u << 16) | 2492u);
    EXPECT_TRUE(Logged("ISP_API_VIN_DDR_PROCESS_FPS : 30"));
    // Hold, VIN off, timing, run off, run on, VIN on, hold released (inside VIN's stop and start).
    std::vector<std::pair<u32, u32>> seq;
    // Only these three registers matter for the order; writes to others in between are dropped.
    for (const sim_isp_cmd_entry_t &e : Applied(0, SIM_ISP_ANY))
        if (e.access == CMD_ACCESS_WRITE && (e.regAddr == k_work || e.regAddr == k_ctrl || e.regAddr == k_total))
            seq.emplace_back(e.regAddr, e.value);
    // Finds the first write that sets the hold bit. The six entries after it are then checked by
    // position.
    size_t i = 0;
    while (i < seq.size() && !(seq[i].first == k_work && (seq[i].second & (1u << 20)) != 0)) ++i;
    // The sequence takes entries i to i + 6. The check also fails when no hold was found, because
    // i is then the size of the list.
    ASSERT_LE(i + 7, seq.size());
    EXPECT_EQ(seq[i + 1].first, k_ctrl);
    // VIN must already be off when the new total is written in the next entry.
    EXPECT_EQ(seq[i + 1].second & 1u, 0u);
    EXPECT_EQ(seq[i + 2], std::make_pair(k_total, (1140u << 16) | 2492u));
    EXPECT_EQ(seq[i + 3].first, k_ctrl);
    // Masking with 3 looks at the VIN and run bits together. They go 0, 2, 3: both off, then DDR
    // running, then VIN on as well.
    EXPECT_EQ(seq[i + 3].second & 3u, 0u);
    EXPECT_EQ(seq[i + 4].second & 3u, 2u);
    EXPECT_EQ(seq[i + 5].second & 3u, 3u);
    EXPECT_EQ(seq[i + 6].first, k_work);
    EXPECT_EQ(seq[i + 6].second & (1u << 20), 0u);
    EXPECT_EQ(Event(node, VIN_API_DDR_PROCESS_FPS, META_EVT_DIRT_READ, 0), 0);
    EXPECT_EQ(m_work.evt.data, 30u);

    EXPECT_EQ(Event(node, VIN_API_DDR_PROCESS_FPS, META_EVT_DIRT_WRITE, 4), 0);
    // 4 fps is below the point where the upper half stops growing, so this covers the other branch
    // of the timing on the register too.
    EXPECT_EQ(Sim_Isp_Test_Reg(k_total), (6840u << 16) | 3115u);
    EXPECT_EQ(ISP_Submod_Get_Manual_Mode(&node->ctx, ISP_MOD_TOP), 0u);
    // Rate 0 stops the timing and puts TOP in manual mode; a rate takes it out again.
    EXPECT_EQ(Event(node, VIN_API_DDR_PROCESS_FPS, META_EVT_DIRT_WRITE, 0), 0);
    EXPECT_EQ(Sim_Isp_Test_Reg(k_total), 0u);
    EXPECT_EQ(ISP_Submod_Get_Manual_Mode(&node->ctx, ISP_MOD_TOP), 1u);
    EXPECT_EQ(Event(node, VIN_API_DDR_PROCESS_FPS, META_EVT_DIRT_WRITE, 10), 0);
    EXPECT_EQ(ISP_Submod_Get_Manual_Mode(&node->ctx, ISP_MOD_TOP), 0u);
}

TEST_F(VinDdr, FrameRateEventOnAnOnlineCameraChangesNothing)
{
    Board();
    isp_node_t *node = Offline_Cam(false);
    ASSERT_NE(node, nullptr);
    // Both checks at the end are needed: the register could keep its value although it was written
    // again, which only the journal shows.
    const u32 before = Sim_Isp_Test_Reg(k_total);
    // The refusal still returns 0, so the log line is the only sign of it.
    EXPECT_EQ(Event(node, VIN_API_DDR_PROCESS_FPS, META_EVT_DIRT_WRITE, 10), 0);
    EXPECT_TRUE(Logged("ERROR! this api only supports ddr offline mode"));
    EXPECT_TRUE(Writes(k_total).empty());
    EXPECT_EQ(Sim_Isp_Test_Reg(k_total), before);
}

// ---- Frame count ----

TEST_F(VinDdr, FrameCountOfOneOfflineContextChangesTheRunningChannels)
{
    Board();
    isp_node_t *node = Offline_Cam();
    ASSERT_NE(node, nullptr);
    // Initial enabled DAR0 and DAR1 for the offline input.
    ASSERT_NE(Sim_Isp_Test_Reg(Ifbd_Reg(0, IFBD_W_CTRL)) & IFBD_CTRL_READ_EN, 0u);
    // The hardware field holds the count minus one, in bits 8 to 15 of the control word: 20 frames
    // become 19.
    EXPECT_EQ(Event(node, VIN_API_DDR_PROCESS_NUM, META_EVT_DIRT_WRITE, 20), 0);
    EXPECT_TRUE(Logged("ISP_API_VIN_DDR_PROCESS_ENABLE 20, dirt 0, ddrOfflineImgType(7)"));
    EXPECT_TRUE(Logged("ddr process number 19"));
    for (u32 ch = 0; ch < 4; ++ch) {
        const u32 ctrl = Sim_Isp_Test_Reg(Ifbd_Reg(ch, IFBD_W_CTRL));
        if (ch <= 1) {
            EXPECT_EQ((ctrl >> 8) & 0xFFu, 19u) << ch;
            EXPECT_NE(ctrl & IFBD_CTRL_READ_EN, 0u) << ch;
        } else {
            EXPECT_EQ(ctrl & IFBD_CTRL_READ_EN, 0u) << ch;  // not enabled: left alone
        }
    }
    // Each enabled channel: off, reset, count, on.
    const auto w0 = Writes(Ifbd_Reg(0, IFBD_W_CTRL));
    // The count may only change while the channel is stopped, so all four steps must appear, and
    // in this order.
    ASSERT_EQ(w0.size(), 4u);
    EXPECT_EQ(w0[0] & IFBD_CTRL_READ_EN, 0u);
    EXPECT_NE(w0[1] & IFBD_CTRL_RESET, 0u);
    EXPECT_EQ((w0[2] >> 8) & 0xFFu, 19u);
    EXPECT_NE(w0[3] & IFBD_CTRL_READ_EN, 0u);
    // With a single context the channels are changed in place, so no restart is requested.
    EXPECT_EQ(m_work.evt.rcvyReq & 0xFFu, 0u);
    EXPECT_EQ(Event(node, VIN_API_DDR_PROCESS_NUM, META_EVT_DIRT_READ, 0), 0);
    EXPECT_EQ(m_work.evt.data, 20u);

    // 300 frames would land in the count byte as 44: limited.
    EXPECT_EQ(Event(node, VIN_API_DDR_PROCESS_NUM, META_EVT_DIRT_WRITE, 300), 0);
    EXPECT_TRUE(Logged("The para (300) is limited to [0, 256]."));
    EXPECT_EQ(m_work.evt.data, 256u);
    // 256 is the largest count that still fits, because 256 - 1 = 255 fills the byte.
    EXPECT_EQ((Sim_Isp_Test_Reg(Ifbd_Reg(0, IFBD_W_CTRL)) >> 8) & 0xFFu, 255u);

    // 0 leaves the offline input: a restart without it.
    EXPECT_EQ(Event(node, VIN_API_DDR_PROCESS_NUM, META_EVT_DIRT_WRITE, 0), 0);
    EXPECT_EQ(m_work.evt.rcvyReq & 0xFFu, 1u);
    EXPECT_EQ(m_work.rcvyKind, VIN_RCVY_KIND_DDR_OFFLINE);
    // The restart parameters are the offline mode, the count per context and the image type. The
    // type is kept at 7 even though the mode is switched off.
    EXPECT_EQ(m_work.rcvyParam[0], 0u);
    EXPECT_EQ(m_work.rcvyParam[1], 0u);
    EXPECT_EQ(m_work.rcvyParam[2], 7u);
}

TEST_F(VinDdr, FrameCountOfSeveralContextsAsksForARestart)
{
    Board();
    isp_node_t *node = Offline_Cam();
    ASSERT_NE(node, nullptr);
    // value is the total for all contexts and is divided with the remainder dropped: 8 over 2
    // contexts is 4 each, and 7 over 3 is 2. A total of 1 over 2 contexts gives 0, which switches
    // the offline mode off.
    struct count_case {
        u32 contexts, type, value;
        bool restart;
        u32 mode, count;
    } cases[] = {
        {2, 7, 8, true, 1, 4},
        {2, 7, 1, true, 0, 0},
        {3, 7, 7, true, 1, 2},
        {2, 12, 8, false, 1, 4},  // switching on with a colour type: no restart
        {2, 12, 1, true, 0, 0},
    };
    for (const count_case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.contexts << " " << c.type << " " << c.value);
        // Only one camera is brought up, so the number of contexts is set directly in VIN's
        // control block. The mode and type are set again for each case because the previous event
        // may have changed them.
        g_vinCtl.validContextNum = c.contexts;
        g_vinCtl.ddrOfflineMode = 1;
        g_vinCtl.ddrOfflineImgType = c.type;
        Sim_Isp_Test_Journal_Clear();
        EXPECT_EQ(Event(node, VIN_API_DDR_PROCESS_NUM, META_EVT_DIRT_WRITE, c.value), 0);
        EXPECT_EQ(m_work.evt.rcvyReq & 0xFFu, c.restart ? 1u : 0u);
        EXPECT_EQ(g_vinCtl.ddrOfflineMode, c.mode);
        EXPECT_EQ(g_vinCtl.ddrProcNum, c.count);
        if (c.restart) {
            EXPECT_EQ(m_work.rcvyKind, VIN_RCVY_KIND_DDR_OFFLINE);
            EXPECT_EQ(m_work.rcvyParam[0], c.mode);
            EXPECT_EQ(m_work.rcvyParam[1], c.count);
            EXPECT_EQ(m_work.rcvyParam[2], c.type);
        }
        // Nothing changes while streaming.
        EXPECT_TRUE(Writes(Ifbd_Reg(0, IFBD_W_CTRL)).empty());
        EXPECT_EQ(Event(node, VIN_API_DDR_PROCESS_NUM, META_EVT_DIRT_READ, 0), 0);
        // A read multiplies back, so the dropped remainder shows: after writing 7 for 3 contexts
        // it returns 6.
        EXPECT_EQ(m_work.evt.data, c.contexts * c.count);
    }
}

TEST_F(VinDdr, ReplacedAndUnsupportedEventsChangeNothing)
{
    Board();
    isp_node_t *node = Offline_Cam();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(Event(node, VIN_API_DDR_PROCESS_ENABLE, META_EVT_DIRT_WRITE, 3), 0);
    EXPECT_TRUE(Logged("api is replaced by ISP_API_VIN_DDR_PROCESS_ENABLE"));
    EXPECT_EQ(Event(node, VIN_API_DDR_LOAD_FRAME, META_EVT_DIRT_READ, 9), 0);
    // The unsupported read replaces the 9 passed in with 0.
    EXPECT_EQ(m_work.evt.data, 0u);
    EXPECT_TRUE(Logged("ISP_API_VIN_DDR_LOAD_FRAME read is not supported"));
    EXPECT_EQ(Event(node, VIN_API_DDR_LOAD_FRAME, META_EVT_DIRT_WRITE, 9), 0);
    EXPECT_TRUE(Logged("ISP_API_VIN_DDR_LOAD_FRAME write is to be supported"));
    EXPECT_TRUE(Writes(k_total).empty());
    EXPECT_TRUE(Writes(Ifbd_Reg(0, IFBD_W_CTRL)).empty());
}

// ---- Data mode ----

TEST_F(VinDdr, RgbModeLoadsThreeImagesIntoTheirChannels)
{
    Board();
    const size_t plane = 1920u * 1080u;  // 8 bits per pixel
    // Each file is filled with its own number plus one, so the memory behind a channel tells which
    // file was loaded there.
    for (u32 i = 0; i < 3; ++i) ASSERT_TRUE(Ddr_Write_Bytes("DDR" + std::to_string(i) + ".IMG", plane, static_cast<u8>(i + 1)));
    isp_node_t *node = Offline_Cam();
    ASSERT_NE(node, nullptr);
    // Checked before the event, to show that the RGB mode itself lowers the rate from 25 to 10.
    EXPECT_EQ(g_vinCtl.ddrOfflineFps, 25u);
    EXPECT_EQ(Event(node, VIN_API_LOAD_DATA_MODE, META_EVT_DIRT_WRITE, 12), 0);
    EXPECT_TRUE(Logged("Set vinldataMode (12)"));
    EXPECT_TRUE(Logged("Enter Single-Cam Offline RGB DDR Setting"));
    EXPECT_EQ(g_vinCtl.ddrOfflineFps, 10u);
    // The total follows the new rate: 3420 * 2492 * 10 is the same product as in TimingTable.
    EXPECT_EQ(Sim_Isp_Test_Reg(k_total), (3420u << 16) | 2492u);
    EXPECT_EQ((Sim_Isp_Test_Reg(k_work) >> 17) & 3u, 1u);
    // The low four bits of k_work select the kind of input: 2 here for RGB, 1 for YUV further down
    // and 0 in the RAW test.
    EXPECT_EQ(Sim_Isp_Test_Reg(k_work) & 0xFu, 2u);
    u32 starts[3];
    for (u32 ch = 0; ch < 3; ++ch) {
        starts[ch] = Sim_Isp_Test_Reg(Ifbd_Reg(ch, IFBD_W_START));
        ASSERT_NE(starts[ch], 0u) << ch;
        EXPECT_EQ(Sim_Isp_Test_Reg(Ifbd_Reg(ch, IFBD_W_STRIDE)), 1920u);
        EXPECT_EQ(Sim_Isp_Test_Reg(Ifbd_Reg(ch, IFBD_W_CTRL)) & 0x1Fu, 0u);
        EXPECT_NE(Sim_Isp_Test_Reg(Ifbd_Reg(ch, IFBD_W_CTRL)) & IFBD_CTRL_READ_EN, 0u);
        // The start register holds an address in the ISP's space, which has to be resolved before
        // the test can read the memory. Asking for a whole plane also checks that the buffer is
        // large enough.
        const u8 *cpu = static_cast<const u8 *>(Sim_Mem_Resolve(SIM_MEM_SPACE_ISP, starts[ch], plane));
        ASSERT_NE(cpu, nullptr);
        // The last byte is compared, so a load that stopped early would be noticed.
        EXPECT_EQ(cpu[plane - 1], ch + 1);
    }
    EXPECT_NE(starts[0], starts[1]);
    EXPECT_NE(starts[1], starts[2]);
    // The DDR run bit is set again.
    EXPECT_EQ(Sim_Isp_Test_Reg(k_ctrl) & 2u, 2u);

    // YUV: two planes, the chroma of mode 16 half as far apart.
    EXPECT_EQ(Event(node, VIN_API_LOAD_DATA_MODE, META_EVT_DIRT_WRITE, 18), 0);
    EXPECT_TRUE(Logged("Enter Single-Cam Offline YUV DDR Setting"));
    EXPECT_EQ((Sim_Isp_Test_Reg(k_work) >> 19) & 1u, 1u);
    EXPECT_EQ(Sim_Isp_Test_Reg(k_work) & 0xFu, 1u);
    // 2400 is 1920 * 5 / 4, so this mode takes 1.25 bytes per pixel where mode 12 took one.
    EXPECT_EQ(Sim_Isp_Test_Reg(Ifbd_Reg(1, IFBD_W_STRIDE)), 2400u);
    EXPECT_EQ(Event(node, VIN_API_LOAD_DATA_MODE, META_EVT_DIRT_READ, 0), 0);
    EXPECT_EQ(m_work.evt.data, 18u);
}

TEST_F(VinDdr, RawModeLoadsOneImage)
{
    Board();
    // 3840 bytes per line is two bytes for each of the 1920 pixels. The file has exactly the size
    // of the image, 4147200 bytes, which the log line at the end reports as both wanted and read.
    ASSERT_TRUE(Ddr_Write_Bytes("DDR0.IMG", 3840u * 1080u, 0x42));
    isp_node_t *node = Offline_Cam();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(Event(node, VIN_API_LOAD_DATA_MODE, META_EVT_DIRT_WRITE, 8), 0);
    EXPECT_TRUE(Logged("Enter Single-Cam Offline RAW DDR Setting"));
    EXPECT_EQ(g_vinCtl.ddrOfflineFps, 25u);
    EXPECT_EQ(Sim_Isp_Test_Reg(k_work) & 0xFu, 0u);
    EXPECT_EQ((Sim_Isp_Test_Reg(k_work) >> 23) & 7u, 4u);  // depth code of mode 8
    EXPECT_EQ(Sim_Isp_Test_Reg(Ifbd_Reg(0, IFBD_W_STRIDE)), 3840u);
    EXPECT_EQ(Sim_Isp_Test_Reg(Ifbd_Reg(0, IFBD_W_OFFSET)), 3840u * 1080u);
    EXPECT_EQ(Sim_Isp_Test_Reg(Ifbd_Reg(0, IFBD_W_CTRL)) & 0x1Fu, 4u);
    EXPECT_TRUE(Logged("read_size=4147200, imgsize=4147200"));
}

TEST_F(VinDdr, DataModeOfAnUnsupportedCameraModeOrWithoutOfflineInput)
{
    Board();
    isp_node_t *node = Offline_Cam();
    ASSERT_NE(node, nullptr);
    g_vinCtl.multiCamMode = 2;
    EXPECT_EQ(Event(node, VIN_API_LOAD_DATA_MODE, META_EVT_DIRT_WRITE, 7), RET_FAILED);
    EXPECT_TRUE(Logged("Err, Invalid dataMode(7) ddrOfflineMode(1) DataMode(7) multiCamMode(0)"));
    const auto ctrl = Writes(k_ctrl);
    // Some write to k_ctrl must have happened, or the run bit found set below could simply never
    // have been touched. Together the two checks show that it is set again on the failing path
    // too.
    ASSERT_FALSE(ctrl.empty());
    EXPECT_EQ(Sim_Isp_Test_Reg(k_ctrl) & 2u, 2u);

    g_vinCtl.multiCamMode = 0;
    g_vinCtl.ddrOfflineMode = 0;
    Sim_Isp_Test_Journal_Clear();
    // Without offline input the event succeeds but does nothing: no timing is written and the
    // image type stays 7 and does not become 12.
    EXPECT_EQ(Event(node, VIN_API_LOAD_DATA_MODE, META_EVT_DIRT_WRITE, 12), 0);
    EXPECT_TRUE(Writes(k_total).empty());
    EXPECT_EQ(g_vinCtl.ddrOfflineImgType, 7u);
}

TEST_F(VinDdr, ReloadsAndRestartsKeepOneImageSet)
{
    Board();
    for (u32 i = 0; i < 3; ++i) ASSERT_TRUE(Ddr_Write_Bytes("DDR" + std::to_string(i) + ".IMG", 1920u * 1080u, 1));
    isp_node_t *node = Offline_Cam();
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(Event(node, VIN_API_LOAD_DATA_MODE, META_EVT_DIRT_WRITE, 12), 0);
    // The baseline is taken after the first load and so includes one set of three images. A reload
    // that kept the old set would raise the count.
    const size_t loaded = Live_Allocations();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(Event(node, VIN_API_LOAD_DATA_MODE, META_EVT_DIRT_WRITE, 12), 0);
        EXPECT_EQ(Live_Allocations(), loaded);
    }
}

TEST_F(VinDdr, RestartsKeepNoImageBehind)
{
    Board();
    ASSERT_TRUE(Ddr_Write_Bytes("DDR0.IMG", 3840u * 1080u, 1));
    // Taken before any camera exists, so each round has to give back everything the bring-up
    // allocated, not just the image.
    const size_t before = Live_Allocations();
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        frame_init_data_t *init = Cam(0);
        init->ddrOffline = 1;
        init->ddrOfflineProcNum = 1;
        init->ddrOfflineImgType = 7;
        isp_node_t *node = Up(init);
        ASSERT_NE(node, nullptr);
        // A start address shows that the bring-up really attached an image. Without this check the
        // allocation count could match with nothing ever loaded.
        EXPECT_NE(Sim_Isp_Test_Reg(Ifbd_Reg(0, IFBD_W_START)), 0u);
        EXPECT_EQ(ISP_Destroy(init), 0);
        EXPECT_EQ(Live_Allocations(), before);
    }
}

}  // namespace
