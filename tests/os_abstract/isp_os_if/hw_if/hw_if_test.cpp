// The ISP hardware interface against the simulated board: media discovery, VIDIOC_APPLY_CMD by
// device, held stream-on and stream-off buffers, single-register and I2C access, the apply order
// and the buffer size rule.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <atomic>
#include <thread>
#include <vector>

#include "hw_if_test_support.h"
#include "isp/sim_isp_test.h"
#include "isp_core_v4l.h"
#include "mem/sim_mem_test.h"
#include "sensor/sim_sensor_test.h"
#include "sim_video.h"
#include "sys_dev.h"

namespace {

constexpr char k_twoImx415[] = R"({"ports":[{"port":0,"sensor":"imx415","motor":"dw9714"},
                                           {"port":1,"sensor":"imx415"}],
                                  "isp":{"controlOnly":true}})";

}  // namespace

TEST(HwIfRules, BufferSizeFollowsTheBusRule)
{
    struct Case {
        u32 bus, n, size;
    } cases[] = {
        {0, 0, 144},  {0, 1, 144},   {0, 3, 224},  {1, 2, 184},    {4, 0, 128},  {4, 1536, 36968},
        {5, 4, 184},  {2, 9, 104},   {3, 0, 104},  {10, 5, 104},   {6, 0, 216},  {6, 4, 216},
        {6, 5, 248},  {7, 4095, 32952}, {8, 0, 216}, {8, 8, 216},  {9, 9, 248},  {9, 8190, 32952},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "bus " << c.bus << " n " << c.n);
        EXPECT_EQ(ISP_HW_Calculate_Cmdbuf_Size(c.bus, c.n), c.size);
    }
    // A capacity whose size does not fit 32 bits gives 0, not a wrapped small size.
    EXPECT_EQ(ISP_HW_Calculate_Cmdbuf_Size(CMD_BUS_I2C, 0xFFFFFFF0u), 0u);
    EXPECT_EQ(ISP_HW_Calculate_Cmdbuf_Size(CMD_BUS_REG_DMA, 0xFFFFFFFFu), 0u);
}

TEST(HwIfRules, HeldBuffersApplyInTheOrderTable)
{
    const u32 cols[] = {CMD_DEV_SENSOR, CMD_DEV_MOTOR, CMD_DEV_ISP, CMD_DEV_CSI, 4};
    struct Row {
        u32 type;
        u32 order[5];
    } rows[] = {
        {CMD_TYPE_STREAM_ON, {2, 2, 3, 1, 15}},  {CMD_TYPE_POST_STREAM_ON, {4, 4, 6, 5, 15}},
        {CMD_TYPE_STREAM_OFF, {2, 2, 1, 3, 15}}, {CMD_TYPE_PER_FRAME, {15, 15, 15, 15, 15}},
        {CMD_TYPE_PROBE_READ, {15, 15, 15, 15, 15}},
    };
    for (const Row &r : rows)
        for (u32 i = 0; i < 5; ++i) EXPECT_EQ(ISP_Hw_Get_Order(r.type, cols[i]), r.order[i]) << r.type << " " << i;
    EXPECT_EQ(Isp_Hw_Get_Fd(4), 0);
    EXPECT_EQ(Isp_Hw_Get_Fd(5), -1);
}

TEST_F(HwIfTest, SizeRuleLogsItsLine)
{
    ISP_HW_Calculate_Cmdbuf_Size(CMD_BUS_AHB, 3);
    EXPECT_TRUE(Logged("totalSize 176, cmd_buf_t 184, cmd_setting_t 80, cmd_ahb_setting_t 24, maxCmdCnt 3, bus 4"));
}

TEST_F(HwIfTest, SetUpFindsTheNodesOfEachMediaDevice)
{
    Board(k_twoImx415);
    ASSERT_GT(Sim_Media_Test_Add_Entity(0, "v4l-subdev7", 0x20001), 0);
    ASSERT_GT(Sim_Media_Test_Add_Entity(1, "v4l-subdev-with-a-long-name", ISP_ENTITY_TYPE_SENSOR), 0);
    isp_hw_if_t *hw = nullptr;
    ASSERT_EQ(ISP_Hw_If_Acquire(&hw, 2, 0), 0);
    ASSERT_EQ(hw, &g_ispHwIfV4l);
    EXPECT_EQ(g_pHwIf.load(), hw);
    EXPECT_EQ(hw->camNum, 2u);
    EXPECT_STREQ(subdev_isp, "/dev/v4l-subdev0");
    EXPECT_STREQ(subdev_sensor[0], "/dev/v4l-subdev1");
    EXPECT_STREQ(subdev_motor[0], "/dev/v4l-subdev2");
    EXPECT_STREQ(subdev_sensor[1], "/dev/v4l-subdev3");
    EXPECT_STREQ(subdev_motor[1], "");
    EXPECT_STREQ(subdev_sensor[2], "");

    std::string log = Log_Text();
    for (int i = 0; i < 4; ++i) {
        char bus[64];
        snprintf(bus, sizeof bus, "bus_info:   platform:selvo_isp_v4l2-%03d!", i);
        EXPECT_NE(log.find(bus), std::string::npos) << bus;
    }
    EXPECT_NE(log.find("First open file /dev/v4l-subdev1   for sensor 0\n"), std::string::npos);
    EXPECT_NE(log.find("First open file /dev/v4l-subdev2   for motor 0\n"), std::string::npos);
    EXPECT_NE(log.find("First open file /dev/v4l-subdev0  "), std::string::npos);
    EXPECT_EQ(Count_Of(log, "Have open file /dev/v4l-subdev0  "), 3u);  // the ISP again in media 1 to 3
    EXPECT_NE(log.find("no match type for 0X20001\n"), std::string::npos);
    EXPECT_NE(log.find("v4l-subdev-with-a-long-name is longer than 19 characters"), std::string::npos);
    EXPECT_EQ(log.find("open file /dev/v4l-subdev-with"), std::string::npos);

    // A second set-up keeps the names and says so.
    ASSERT_EQ(ISP_Hw_If_Release(&hw), 0);
    EXPECT_EQ(hw, nullptr);
    EXPECT_EQ(g_pHwIf.load(), nullptr);
    ASSERT_EQ(ISP_Hw_If_Acquire(&hw, 0, 1), 0);
    EXPECT_EQ(hw->camNum, 2u);  // 0 keeps the stored count
    EXPECT_NE(Log_Text().find("Have open file /dev/v4l-subdev1  for sensor 0\n"), std::string::npos);
    EXPECT_STREQ(subdev_sensor[0], "/dev/v4l-subdev1");
    ASSERT_EQ(ISP_Hw_If_Release(&hw), 0);
    EXPECT_EQ(ISP_Hw_If_Release(&hw), -22);
}

TEST_F(HwIfTest, RegistersRoundTripAndNeedAnInterface)
{
    EXPECT_EQ(ISP_Read_Register(0x83C00100), 0u);  // no interface: nothing happens
    ISP_Write_Register(0x83C00100, 5);
    isp_hw_if_t *hw = nullptr;
    ASSERT_EQ(ISP_Hw_If_Acquire(&hw, 1, 0), 0);
    EXPECT_FALSE(Sim_Isp_Test_Reg_Written(0x83C00100));
    ISP_Write_Register(0x83C00100, 0xCAFE);
    EXPECT_EQ(ISP_Read_Register(0x83C00100), 0xCAFEu);
    EXPECT_EQ(ISP_Read_Register(0x83C000DC) & 0xFF, 2u);
    EXPECT_EQ(Sim_Isp_Test_Journal().back().node, "/dev/v4l-subdev0");
    ASSERT_EQ(hw->tpg_ctrl(hw), 0);
    for (const isp_hw_reg_pair_t &p : IspHW_TPGTable) EXPECT_EQ(Sim_Isp_Test_Reg(p.addr), p.value) << p.addr;
    ASSERT_EQ(ISP_Hw_If_Release(&hw), 0);
    // After the last release nothing is held: no CMA buffer, no descriptor of the interface.
    EXPECT_TRUE(Sim_Test_Mem_Allocations().empty());
}

TEST_F(HwIfTest, RegisterAccessLastsUntilTheLastHolderReleases)
{
    isp_hw_if_t *a = nullptr, *b = nullptr;
    ASSERT_EQ(ISP_Hw_If_Acquire(&a, 2, 0), 0);
    ASSERT_EQ(ISP_Hw_If_Acquire(&b, 2, 1), 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->refCount, 2u);
    ASSERT_EQ(ISP_Hw_If_Release(&a), 0);
    // The other camera still holds the interface: its register access keeps working.
    ISP_Write_Register(0x83C00130, 0x42);
    EXPECT_EQ(ISP_Read_Register(0x83C00130), 0x42u);
    ASSERT_EQ(ISP_Hw_If_Release(&b), 0);
    EXPECT_EQ(ISP_Read_Register(0x83C00130), 0u);
}

TEST_F(HwIfTest, ConcurrentRegisterAccessNeverReadsAnotherThreadsValue)
{
    isp_hw_if_t *hw = nullptr;
    ASSERT_EQ(ISP_Hw_If_Acquire(&hw, 1, 0), 0);
    std::atomic<u32> mismatches{0};
    std::vector<std::thread> threads;
    for (u32 t = 0; t < 8; ++t) {
        threads.emplace_back([t, &mismatches] {
            const u32 addr = 0x83C01000 + 4 * t;
            for (u32 i = 0; i < 200; ++i) {
                const u32 v = (t << 24) | i;
                ISP_Write_Register(addr, v);
                if (ISP_Read_Register(addr) != v) mismatches++;
            }
        });
    }
    for (auto &th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0u);
    ASSERT_EQ(ISP_Hw_If_Release(&hw), 0);
}

TEST_F(HwIfTest, I2cAccessReachesTheCurrentCamerasSensor)
{
    isp_hw_if_t *hw = nullptr;
    ASSERT_EQ(ISP_Hw_If_Acquire(&hw, 1, 0), 0);
    Power_Up(hw, 0);
    EXPECT_EQ(I2C_Read_Register(0, 0x1A, 2, 1, 0x311A), 0xE0u);
    EXPECT_EQ(I2C_Write_Register(0, 0x1A, 2, 1, 0x3024, 0x5A), 0);
    EXPECT_EQ(I2C_Read_Register(0, 0x1A, 2, 1, 0x3024), 0x5Au);
    auto writes = Sim_Sensor_Test_Writes(0, 0x1A);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back().regAddr, 0x3024u);
    // A register access after I2C goes to the ISP again.
    ISP_Write_Register(0x83C00110, 3);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00110), 3u);
    ASSERT_EQ(ISP_Hw_If_Release(&hw), 0);
}

TEST_F(HwIfTest, ApplyPicksTheNodeByDeviceAndTheBuffersOwnCamera)
{
    Board(k_twoImx415);
    isp_hw_if_t *hw = nullptr;
    ASSERT_EQ(ISP_Hw_If_Acquire(&hw, 2, 0), 0);
    Power_Up(hw, 1);
    // Camera 1's sensor answers through its own node, whatever camera acquired last.
    test_cmd_buf c;
    ASSERT_EQ(c.Make(1, CMD_DEV_SENSOR, CMD_BUS_I2C, CMD_TYPE_INIT, 1), 0);
    *Cmd_Buf_Entries<cmd_i2c_setting_t>(c.buf) = {0, 0x1A, CMD_ACCESS_READ, 2, 1, 0x311A, nullptr, 0, 0};
    c.buf->cmdCnt = 1;
    ASSERT_EQ(hw->Apply(hw, c.buf), 0);
    EXPECT_EQ(Cmd_Buf_Entries<cmd_i2c_setting_t>(c.buf)->value, 0xE0u);
    EXPECT_EQ(Sim_Isp_Test_Journal().back().node, "/dev/v4l-subdev3");
    EXPECT_TRUE(Logged("sensor  file /dev/v4l-subdev3 is open  1! "));

    struct Case {
        const char *what;
        u32 camera, dev, bus;
        s32 want;
        const char *line;
    } cases[] = {
        {"motor of a port without one", 1, CMD_DEV_MOTOR, CMD_BUS_I2C, -38, "motor fd is not open ! "},
        {"sensor of camera 4", 4, CMD_DEV_SENSOR, CMD_BUS_I2C, -38, "sensor fd is not open ! "},
        {"sensor of camera 15", 15, CMD_DEV_SENSOR, CMD_BUS_I2C, -38, "sensor fd is not open ! "},
        {"an unknown device", 0, 9, CMD_BUS_AHB, -1, "not support device type 9!"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        test_cmd_buf b;
        ASSERT_EQ(b.Make(k.camera, k.dev, k.bus, CMD_TYPE_INIT, 1), 0);
        b.buf->cmdCnt = 1;
        EXPECT_EQ(hw->Apply(hw, b.buf), k.want);
        EXPECT_TRUE(Logged(k.line));
    }
    // A node that went away after set-up cannot be opened.
    ASSERT_EQ(Sim_Media_Test_Remove_Device(1, SIM_SUBDEV_SENSOR), 0);
    EXPECT_EQ(hw->Apply(hw, c.buf), -38);
    EXPECT_TRUE(Logged("open sensor failed."));
    ASSERT_EQ(ISP_Hw_If_Release(&hw), 0);
}

TEST_F(HwIfTest, FailedChipIdReadsStayQuietOtherFailuresWarn)
{
    isp_hw_if_t *hw = nullptr;
    ASSERT_EQ(ISP_Hw_If_Acquire(&hw, 1, 0), 0);
    test_cmd_buf c;
    ASSERT_EQ(c.Make(0, CMD_DEV_SENSOR, CMD_BUS_I2C, CMD_TYPE_PROBE_READ, 1), 0);
    *Cmd_Buf_Entries<cmd_i2c_setting_t>(c.buf) = {0, 0x36, CMD_ACCESS_READ, 2, 1, 0x300C, nullptr, 0, 50000};
    c.buf->cmdCnt = 1;
    EXPECT_EQ(hw->Apply(hw, c.buf), -EIO);
    EXPECT_FALSE(Logged("ioctl VIDIOC_APPLY_CMD failed"));
    c.buf->cmdType = CMD_TYPE_INIT;
    EXPECT_EQ(hw->Apply(hw, c.buf), -EIO);
    EXPECT_TRUE(Logged("ioctl VIDIOC_APPLY_CMD failed -5 !"));
    ASSERT_EQ(ISP_Hw_If_Release(&hw), 0);
}

TEST_F(HwIfTest, DmaBuffersOverTheLengthLimitsAreRefused)
{
    isp_hw_if_t *hw = nullptr;
    ASSERT_EQ(ISP_Hw_If_Acquire(&hw, 1, 0), 0);
    struct Case {
        u32 bus, length;
        s32 want;
    } cases[] = {{CMD_BUS_REG_DMA, 4096, -22}, {CMD_BUS_REG_DMA_LAST, 4095, 0}, {CMD_BUS_SRAM_DMA_LAST, 8000, 0},
                 {CMD_BUS_SRAM_DMA, 8191, -22}};
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "bus " << k.bus << " length " << k.length);
        test_cmd_buf b;
        ASSERT_EQ(b.Make(0, CMD_DEV_ISP, k.bus, CMD_TYPE_PER_FRAME, k.length), 0);
        cmd_setting_t *set = Cmd_Buf_Dma_Setting(b.buf);
        set->setting[0] = {0, 0x83C02338, nullptr, static_cast<u32>(b.alloc.hwBuf.ispAddr), 0};
        set->setting[1] = {0, 0x83C02318, nullptr, k.length, 0};
        set->setting[2] = {0, 0x83C0231C, nullptr, Cmd_Bus_Is_Sram_Dma(k.bus) ? Cmd_Sram_Ctrl(0x800) : 0, 0};
        b.buf->cmdCnt = k.length;
        auto *w = Cmd_Buf_Dma_Words<cmd_dma_reg_word_t>(b.buf);
        if (Cmd_Bus_Is_Reg_Dma(k.bus))
            for (u32 i = 0; i < k.length; ++i) w[i] = {i, 0x1000 + 4 * i};
        u64 before = Sim_Isp_Test_Apply_Count();
        EXPECT_EQ(hw->Apply(hw, b.buf), k.want);
        EXPECT_EQ(Sim_Isp_Test_Apply_Count() - before, k.want == 0 ? 1u : 0u);
    }
    EXPECT_TRUE(Logged("DMA length 4096 on bus 6 is above 4095 words, not applied"));
    EXPECT_EQ(Sim_Isp_Test_Sram(0x800).size(), 8000u);
    ASSERT_EQ(ISP_Hw_If_Release(&hw), 0);
}

namespace {

// One buffer the stream-on test holds back: what it is and how the simulation will show it.
struct held_case {
    const char *what;
    u32 camera, dev, type;
    u32 reg;  // ISP and CSI: the register written; sensor and motor: the I2C register
};

}  // namespace

// The sensor's next frame: its state as it stands now (the frame engine may already have ticked
// the streaming sensors, so a fixed frame number would be a record of the past).
u32 Next_Frame(u32 port) { return static_cast<u32>(Sim_Sensor_Current_Frame(port)) + 1u; }

TEST_F(HwIfTest, StreamOnAppliesHeldBuffersInOrderOnceEveryCameraAsked)
{
    // Video nodes that stream by VIDIOC_STREAMON and VIDIOC_STREAMOFF.
    Board(R"({"ports":[{"port":0,"sensor":"imx415","motor":"dw9714"},{"port":1,"sensor":"imx415"}]})");
    isp_hw_if_t *hw = nullptr;
    ASSERT_EQ(ISP_Hw_If_Acquire(&hw, 2, 0), 0);
    Power_Up(hw, 0);
    Power_Up(hw, 1);
    // Stream 0 of both cameras, acquired as the pipeline would, with a reserved buffer that
    // describes the stream (nothing is queued: the nodes only need to stream).
    stream_info_t info = {};
    info.width = 64;
    info.height = 32;
    info.maxBufNum = 2;
    info.outPort = 0x18;
    info.planeNum = 1;
    info.planeSize[0] = 64 * 32 * 3 / 2;
    stream_buf_t reserved = {};
    reserved.pStreamInfo = &info;
    v4l_core_t *nodes[2] = {ISP_Core_V4L_Acquire(0, 0, 0), ISP_Core_V4L_Acquire(1, 0, 0)};
    for (v4l_core_t *n : nodes) {
        ASSERT_NE(n, nullptr);
        n->pReservedBuffer = &reserved;
    }

    // Submission order, which the stable order sort must rearrange.
    const held_case held[] = {
        {"ISP off", 0, CMD_DEV_ISP, CMD_TYPE_STREAM_OFF, 0x83C00600},
        {"sensor 0 off", 0, CMD_DEV_SENSOR, CMD_TYPE_STREAM_OFF, 0x3000},
        {"sensor 1 off", 1, CMD_DEV_SENSOR, CMD_TYPE_STREAM_OFF, 0x3000},
        {"CSI off", 0, CMD_DEV_CSI, CMD_TYPE_STREAM_OFF, 0x14280004},
        {"ISP post", 0, CMD_DEV_ISP, CMD_TYPE_POST_STREAM_ON, 0x83C00604},
        {"CSI post", 0, CMD_DEV_CSI, CMD_TYPE_POST_STREAM_ON, 0x14280008},
        {"sensor 0 post", 0, CMD_DEV_SENSOR, CMD_TYPE_POST_STREAM_ON, 0x3002},  // master start
        {"sensor 1 post", 1, CMD_DEV_SENSOR, CMD_TYPE_POST_STREAM_ON, 0x3002},
        {"ISP on", 0, CMD_DEV_ISP, CMD_TYPE_STREAM_ON, 0x83C00608},
        {"sensor 0 on", 0, CMD_DEV_SENSOR, CMD_TYPE_STREAM_ON, 0x3000},  // standby off
        {"motor 0 on", 0, CMD_DEV_MOTOR, CMD_TYPE_STREAM_ON, 0x80},
        {"sensor 1 on", 1, CMD_DEV_SENSOR, CMD_TYPE_STREAM_ON, 0x3000},
        {"CSI on", 1, CMD_DEV_CSI, CMD_TYPE_STREAM_ON, 0x1428000C},
        {"empty CSI on", 0, CMD_DEV_CSI, CMD_TYPE_STREAM_ON, 0},
    };
    for (const held_case &h : held) {
        SCOPED_TRACE(h.what);
        test_cmd_buf b;
        const bool i2c = h.dev == CMD_DEV_SENSOR || h.dev == CMD_DEV_MOTOR;
        ASSERT_EQ(b.Make(h.camera, h.dev, i2c ? CMD_BUS_I2C : CMD_BUS_AHB, h.type, 1), 0);
        if (h.reg != 0) {
            b.buf->cmdCnt = 1;
            if (i2c) {
                const u32 addr = h.dev == CMD_DEV_SENSOR ? 0x1A : 0x0C;
                const u32 aw = h.dev == CMD_DEV_SENSOR ? 2 : 1;
                const u32 value = h.type == CMD_TYPE_STREAM_OFF ? 1 : 0;
                *Cmd_Buf_Entries<cmd_i2c_setting_t>(b.buf) = {0, addr, CMD_ACCESS_WRITE, aw, 1, h.reg, nullptr, value, 0};
            } else {
                *Cmd_Buf_Entries<cmd_ahb_setting_t>(b.buf) = {CMD_ACCESS_WRITE, h.reg, nullptr, 1, 0};
            }
        }
        ASSERT_EQ(hw->Apply(hw, b.buf), 0);
        // The caller's buffer is free again at once: the copy is what goes out later.
        b.Free();
    }
    Sim_Isp_Test_Journal_Clear();
    Sim_Test_Video_Calls_Clear();

    ASSERT_EQ(hw->Stream_On(hw), 0);  // the first camera's request
    EXPECT_TRUE(Sim_Isp_Test_Journal().empty());
    EXPECT_TRUE(Sim_Test_Video_Calls().empty());

    ASSERT_EQ(hw->Stream_On(hw), 0);  // the second applies everything
    std::vector<std::pair<u32, u32>> got;  // (camera, device) in apply order
    for (const auto &r : Sim_Isp_Test_Journal()) got.emplace_back(r.camera, r.device);
    const std::vector<std::pair<u32, u32>> want = {
        {1, CMD_DEV_CSI},    {0, CMD_DEV_CSI},  // CSI on (order 1), in submission order
        {0, CMD_DEV_SENSOR}, {0, CMD_DEV_MOTOR}, {1, CMD_DEV_SENSOR},  // sensors and motor on (2)
        {0, CMD_DEV_ISP},                                             // ISP on (3)
        {0, CMD_DEV_SENSOR}, {1, CMD_DEV_SENSOR},                     // post: sensors (4)
        {0, CMD_DEV_CSI},                                             // post: CSI (5)
        {0, CMD_DEV_ISP},                                             // post: ISP (6)
    };
    EXPECT_EQ(got, want);
    for (const auto &r : Sim_Isp_Test_Journal()) EXPECT_EQ(r.result, 0);
    // The stream-off buffers went to the driver, which keeps them: ISP, sensor, CSI.
    auto kept0 = Sim_Isp_Test_Kept(0);
    ASSERT_EQ(kept0.size(), 3u);
    EXPECT_EQ(kept0[0].device, CMD_DEV_ISP);
    EXPECT_EQ(kept0[1].device, CMD_DEV_SENSOR);
    EXPECT_EQ(kept0[2].device, CMD_DEV_CSI);
    ASSERT_EQ(Sim_Isp_Test_Kept(1).size(), 1u);
    // Copies released but the four stream-off ones, which wait for the stream-off that runs them;
    // every acquired video node streamed on.
    EXPECT_EQ(hw->pCopyList->Length(hw->pCopyList), 4u);
    std::vector<s32> on;  // cameras whose node streamed on
    for (const auto &c : Sim_Test_Video_Calls())
        if (c.request == VIDIOC_STREAMON && c.result == 0) on.push_back(c.camera);
    EXPECT_EQ(on, (std::vector<s32>{0, 1}));
    EXPECT_EQ(Count_Of(Log_Text(), "ISP_Core_V4l_Stream_On camId"), 2u);
    sim_sensor_frame_t st;
    ASSERT_EQ(Sim_Sensor_Frame_State(0, Next_Frame(0), &st), 0);
    EXPECT_TRUE(st.streaming);

    // Camera 0 streams off (VIDIOC_STREAMOFF) on a descriptor of its own: its kept buffers run,
    // camera 1's wait.
    s32 fd = Sys_Dev_Open(Sim_Test_Video_Path(0).c_str(), O_RDWR);
    u32 type = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
    ASSERT_EQ(Sys_Dev_Ioctl(fd, VIDIOC_STREAMOFF, reinterpret_cast<uintptr_t>(&type)), 0);
    Sys_Dev_Close(fd);
    ASSERT_EQ(Sim_Sensor_Frame_State(0, Next_Frame(0), &st), 0);
    EXPECT_FALSE(st.streaming);  // the imx415 went to standby
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00600), 1u);
    EXPECT_TRUE(Sim_Isp_Test_Kept(0).empty());
    ASSERT_EQ(Sim_Sensor_Frame_State(1, Next_Frame(1), &st), 0);
    EXPECT_TRUE(st.streaming);

    // The interface's stream-off stops every node once; camera 1's buffers run then.
    ASSERT_EQ(hw->Stream_Off(hw), 0);
    EXPECT_TRUE(Sim_Isp_Test_Kept(1).empty());
    ASSERT_EQ(Sim_Sensor_Frame_State(1, Next_Frame(1), &st), 0);
    EXPECT_FALSE(st.streaming);
    EXPECT_EQ(hw->pCopyList->Length(hw->pCopyList), 0u);
    size_t calls = Sim_Test_Video_Calls().size();
    ASSERT_EQ(hw->Stream_Off(hw), 0);
    EXPECT_EQ(Sim_Test_Video_Calls().size(), calls);

    for (v4l_core_t *&n : nodes) {
        n->pReservedBuffer = nullptr;
        ISP_Core_V4L_Release(&n);
    }
    ASSERT_EQ(ISP_Hw_If_Release(&hw), 0);
    EXPECT_TRUE(Sim_Test_Mem_Allocations().empty());
}

// The first stream-off stops every camera's nodes; each camera's part of it is its own: a node
// the driver refuses to stop answers for its camera only.
TEST_F(HwIfTest, EachCameraGetsItsOwnPartOfTheSharedStreamOff)
{
    Board(R"({"ports":[{"port":0,"sensor":"imx415","motor":"dw9714"},{"port":1,"sensor":"imx415"}]})");
    isp_hw_if_t *hw = nullptr;
    ASSERT_EQ(ISP_Hw_If_Acquire(&hw, 2, 0), 0);
    Power_Up(hw, 0);
    Power_Up(hw, 1);
    stream_info_t info = {};
    info.width = 64;
    info.height = 32;
    info.maxBufNum = 2;
    info.outPort = 0x18;
    info.planeNum = 1;
    info.planeSize[0] = 64 * 32 * 3 / 2;
    stream_buf_t reserved = {};
    reserved.pStreamInfo = &info;
    v4l_core_t *nodes[2] = {ISP_Core_V4L_Acquire(0, 0, 0), ISP_Core_V4L_Acquire(1, 0, 0)};
    for (v4l_core_t *n : nodes) {
        ASSERT_NE(n, nullptr);
        n->pReservedBuffer = &reserved;
    }
    ASSERT_EQ(hw->Stream_On(hw), 0);
    ASSERT_EQ(hw->Stream_On(hw), 0);
    EXPECT_EQ(ISP_Hw_Camera_Stream_Off_Result(hw, 1), 0);  // before any stream-off

    // Camera 0's node stops first, camera 1's second: the second is refused.
    ASSERT_EQ(Sim_Test_Fail_Ioctl(VIDIOC_STREAMOFF, 2, EIO), 0);
    ASSERT_EQ(hw->Stream_Off(hw), 0);
    EXPECT_EQ(ISP_Hw_Camera_Stream_Off_Result(hw, 0), 0);
    EXPECT_EQ(ISP_Hw_Camera_Stream_Off_Result(hw, 1), -EIO);
    EXPECT_NE(Log_Text().find("ISP_Core_V4l_Stream_Off failed -5 !"), std::string::npos);
    // The later callers' stream-off does nothing and keeps the answers.
    ASSERT_EQ(hw->Stream_Off(hw), 0);
    EXPECT_EQ(ISP_Hw_Camera_Stream_Off_Result(hw, 1), -EIO);
    for (v4l_core_t *n : nodes) EXPECT_EQ(n->isStreaming.load(), 0);

    for (v4l_core_t *&n : nodes) {
        n->pReservedBuffer = nullptr;
        ISP_Core_V4L_Release(&n);
    }
    ASSERT_EQ(ISP_Hw_If_Release(&hw), 0);
    EXPECT_TRUE(Sim_Test_Mem_Allocations().empty());
}

TEST_F(HwIfTest, HeldDmaCopiesReadTheirOwnWords)
{
    isp_hw_if_t *hw = nullptr;
    ASSERT_EQ(ISP_Hw_If_Acquire(&hw, 1, 0), 0);
    test_cmd_buf b;
    ASSERT_EQ(b.Make(0, CMD_DEV_ISP, CMD_BUS_REG_DMA, CMD_TYPE_POST_STREAM_ON, 2), 0);
    cmd_setting_t *set = Cmd_Buf_Dma_Setting(b.buf);
    set->setting[0] = {0, 0x83C02338, nullptr, static_cast<u32>(b.alloc.hwBuf.ispAddr), 0};
    set->setting[1] = {0, 0x83C02318, nullptr, 2, 0};
    set->setting[2] = {0, 0x83C0231C, nullptr, 0, 0};
    auto *w = Cmd_Buf_Dma_Words<cmd_dma_reg_word_t>(b.buf);
    w[0] = {0x11, 0x700};
    w[1] = {0x22, 0x704};
    b.buf->cmdCnt = 2;
    ASSERT_EQ(hw->Apply(hw, b.buf), 0);
    // The pool refills the original before stream-on.
    w[0] = {0xEE, 0x700};
    w[1] = {0xFF, 0x704};
    ASSERT_EQ(hw->Stream_On(hw), 0);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00700), 0x11u);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00704), 0x22u);
    b.Free();
    ASSERT_EQ(ISP_Hw_If_Release(&hw), 0);
}

TEST_F(HwIfTest, StreamOnReturnsTheFirstFailure)
{
    Board(k_twoImx415);
    isp_hw_if_t *hw = nullptr;
    ASSERT_EQ(ISP_Hw_If_Acquire(&hw, 1, 0), 0);
    // Camera 0's sensor is not powered: its stream-on item is not acknowledged (EIO); the
    // ISP buffer after it succeeds.
    test_cmd_buf s, i;
    ASSERT_EQ(s.Make(0, CMD_DEV_SENSOR, CMD_BUS_I2C, CMD_TYPE_STREAM_ON, 1), 0);
    *Cmd_Buf_Entries<cmd_i2c_setting_t>(s.buf) = {0, 0x1A, CMD_ACCESS_WRITE, 2, 1, 0x3000, nullptr, 0, 0};
    s.buf->cmdCnt = 1;
    ASSERT_EQ(i.Make(0, CMD_DEV_ISP, CMD_BUS_AHB, CMD_TYPE_STREAM_ON, 1), 0);
    *Cmd_Buf_Entries<cmd_ahb_setting_t>(i.buf) = {CMD_ACCESS_WRITE, 0x83C00500, nullptr, 1, 0};
    i.buf->cmdCnt = 1;
    ASSERT_EQ(hw->Apply(hw, s.buf), 0);
    ASSERT_EQ(hw->Apply(hw, i.buf), 0);
    EXPECT_EQ(hw->Stream_On(hw), -EIO);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00500), 1u);
    ASSERT_EQ(ISP_Hw_If_Release(&hw), 0);
}

TEST_F(HwIfTest, CopiesStillHeldAtTheLastReleaseAreReleased)
{
    isp_hw_if_t *hw = nullptr;
    ASSERT_EQ(ISP_Hw_If_Acquire(&hw, 2, 0), 0);
    for (u32 type : {CMD_TYPE_STREAM_ON, CMD_TYPE_POST_STREAM_ON, CMD_TYPE_STREAM_OFF}) {
        test_cmd_buf b;
        ASSERT_EQ(b.Make(0, CMD_DEV_ISP, CMD_BUS_AHB, type, 1), 0);
        ASSERT_EQ(hw->Apply(hw, b.buf), 0);
    }
    EXPECT_EQ(Sim_Test_Mem_Allocations().size(), 4u);  // the register buffer and three copies
    ASSERT_EQ(hw->Stream_On(hw), 0);                    // one of two cameras: nothing applied
    ASSERT_EQ(ISP_Hw_If_Release(&hw), 0);
    EXPECT_TRUE(Sim_Test_Mem_Allocations().empty());
    EXPECT_TRUE(Sim_Isp_Test_Journal().empty());
}

TEST_F(HwIfTest, WithoutRegisterBufferAccessDoesNothingAndStreamOnFails)
{
    // The first CMA allocation of the set-up is refused.
    ASSERT_EQ(Sim_Test_Fail_Ioctl(ISP_MEM_IOC_CMA_ALLOC, 1, ENOMEM), 0);
    isp_hw_if_t *hw = nullptr;
    ASSERT_EQ(ISP_Hw_If_Acquire(&hw, 1, 0), 0);
    EXPECT_EQ(hw->pRegCmdBuf, nullptr);
    EXPECT_TRUE(Logged("alloc cma failed, res = "));
    ISP_Write_Register(0x83C00100, 1);
    EXPECT_EQ(ISP_Read_Register(0x83C00100), 0u);
    EXPECT_EQ(Sim_Isp_Test_Apply_Count(), 0u);
    EXPECT_EQ(hw->Stream_On(hw), -22);
    ASSERT_EQ(ISP_Hw_If_Release(&hw), 0);
}

TEST_F(HwIfTest, BadArgumentsAreRefused)
{
    EXPECT_EQ(ISP_Hw_If_Acquire(nullptr, 1, 0), -22);
    isp_hw_if_t *none = nullptr;
    EXPECT_EQ(ISP_Hw_If_Release(&none), -22);
    EXPECT_EQ(ISP_Hw_If_Release(nullptr), -22);
    EXPECT_EQ(Isp_Hw_Apply(nullptr, nullptr), -22);
    EXPECT_EQ(Isp_Hw_Stream_On(nullptr), -22);
    EXPECT_EQ(Isp_Hw_Stream_Off(nullptr), -22);
}
