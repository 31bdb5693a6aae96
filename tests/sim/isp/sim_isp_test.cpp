// The simulated ISP driver at the seam: media devices and sub-devices, VIDIOC_APPLY_CMD by bus,
// the register file, stream-off buffers kept until the camera streams off, the interrupt events
// it posts, the journal and the faults.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/media.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "isp/sim_csi.h"
#include "isp/sim_isp.h"
#include "isp/sim_isp_test.h"
#include "isp_uapi.h"
#include "sensor/sim_sensor_test.h"
#include "sim_test.h"
#include "sim_video.h"
#include "sys_dev.h"

namespace {

// Port 0 carries a sensor and a motor, port 1 a sensor alone. With the ISP as v4l-subdev0 the
// nodes number 1 (port 0 sensor), 2 (port 0 motor) and 3 (port 1 sensor). The tests spell these
// names out, so adding a device or reordering the ports here breaks their expectations.
constexpr char k_twoPortBoard[] = R"({"ports":[{"port":0,"sensor":"imx415","motor":"dw9714"},
                                              {"port":1,"sensor":"imx415"}]})";
// The VIN words that say how many contexts it serves and how sensor ports reach its channels.
constexpr u32 k_vinSync = 0x83C00AE4u, k_vinSeveralContexts = 1u << 10;
// The routing value sits from bit 26 upwards in this word: the lone-camera test writes its row
// shifted left by 26, so row 10 becomes 0x28000000.
constexpr u32 k_vinMatrix = 0x83C00AACu;
constexpr u32 k_imx415Addr = 0x1A;
constexpr u32 k_dw9714Addr = 0x0C;

// The imx415's power-up steps (kind, enable) as its description gives them.
const cmd_power_setting_t k_imx415PowerUp[] = {
    {4, 1, 1, {}, 0, 0}, {5, 0, 0, {}, 0, 0}, {5, 1, 1, {}, 0, 0}, {7, 1, 1, {}, 0, 0}};

// Fixture that owns what a test takes from the simulation: CMA buffers and tracked descriptors,
// released in TearDown. A test normally builds a buffer with New_Buf, fills in the entries through
// the returned pointer, then hands the record's kernelAddr to Apply. The pointer and the kernel
// address name the same memory, so values the driver writes back can be read straight from the
// entries afterwards.
class SimIsp : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The buffers go first because freeing them needs the memory descriptor, which is closed
        // on the next line. The containers are not emptied here, so a test that calls TearDown
        // itself must clear them before the framework calls it again.
        for (cma_memb_t &b : m_bufs) Sys_Dev_Ioctl(m_memFd, ISP_MEM_IOC_CMA_FREE, reinterpret_cast<uintptr_t>(&b));
        if (m_memFd >= 0) Sys_Dev_Close(m_memFd);
        for (s32 fd : m_fds) Sys_Dev_Close(fd);
    }

    static void Board(const char *json) { ASSERT_EQ(Sim_Test_Set_Board_Json(json), 0); }

    // A zeroed CMA buffer of simulated memory.
    cma_memb_t Alloc(u32 size)
    {
        // Opened on the first allocation and then shared by the later ones, so a test without
        // buffers never touches the memory device.
        if (m_memFd < 0) m_memFd = Sys_Dev_Open(ISP_MEM_DEV_PATH, O_RDWR);
        cma_memb_t rec = {};
        // The name comes from the number of buffers held so far (t0, t1, ...), which keeps it
        // distinct within a test.
        snprintf(rec.name, sizeof rec.name, "t%zu", m_bufs.size());
        rec.size = size;
        EXPECT_EQ(Sys_Dev_Ioctl(m_memFd, ISP_MEM_IOC_CMA_ALLOC, reinterpret_cast<uintptr_t>(&rec)), 0);
        // Header fields that New_Buf leaves alone, and entries a test does not fill, therefore
        // read as zero.
        memset(reinterpret_cast<void *>(rec.virtAddr), 0, size);
        m_bufs.push_back(rec);
        return rec;
    }

    // A command buffer header in a new CMA buffer able to hold n entries of the bus.
    cmd_buf_t *New_Buf(u32 camera, u32 dev, u32 bus, u32 type, u32 n, cma_memb_t *mem)
    {
        // A DMA buffer takes its header, 8 bytes per entry and 8 spare bytes: n = 3 gives the
        // header plus 32. Other buses take the plain header plus n entries of the bus's own size,
        // with room for one entry even when n is 0.
        u32 size = Cmd_Bus_Is_Dma(bus) ? CMD_BUF_DMA_HEADER_SIZE + 8 * n + 8
                                        : CMD_BUF_HEADER_SIZE + Cmd_Bus_Entry_Size(bus) * (n ? n : 1);
        *mem = Alloc(size);
        auto *buf = reinterpret_cast<cmd_buf_t *>(mem->virtAddr);
        buf->config.camId = camera;
        buf->config.dev = dev;
        buf->config.bus = bus;
        buf->config.bufSize = size;
        buf->cmdType = type;
        // The count claimed to the driver starts out equal to the room allocated. Tests overwrite
        // it to claim too many entries, or to run only the first ones of a buffer they use again.
        buf->cmdCnt = n;
        return buf;
    }

    // Only a successful open is tracked; a failure is returned as the negative value, which lets
    // tests check that a node does not exist.
    s32 Open(const std::string &path)
    {
        s32 fd = Sys_Dev_Open(path.c_str(), O_RDWR | O_NONBLOCK);
        if (fd >= 0) m_fds.push_back(fd);
        return fd;
    }
    // Closes early and forgets the descriptor. Left in the list it would be closed a second time
    // in TearDown, by when the number could belong to something else.
    void Close(s32 fd)
    {
        Sys_Dev_Close(fd);
        m_fds.erase(std::remove(m_fds.begin(), m_fds.end(), fd), m_fds.end());
    }

    // VIDIOC_APPLY_CMD on a sub-device, opened for this one call as the firmware does.
    s32 Apply(u32 kind, u32 port, u64 kernelAddr)
    {
        // The node is looked up on each call, so it follows the board in force. If the open fails,
        // its negative result is returned and the ioctl is not issued; otherwise the ioctl's own
        // result comes back, after the descriptor is closed. That descriptor never enters m_fds.
        std::string path = Sim_Media_Test_Subdev_Path(kind, port);
        s32 fd = Sys_Dev_Open(path.c_str(), O_RDWR | O_NONBLOCK);
        if (fd < 0) return fd;
        s32 rc = Sys_Dev_Ioctl(fd, VIDIOC_APPLY_CMD, static_cast<uintptr_t>(kernelAddr));
        Sys_Dev_Close(fd);
        return rc;
    }

    // Sends the four power steps as one buffer to the port's sensor node. Tests that talk to the
    // imx415 over I2C call this first. It leaves one journal record of its own, so a test that
    // counts records has to allow for it. The local record may go out of scope because Alloc keeps
    // a copy for TearDown.
    void Power_Up(u32 port)
    {
        cma_memb_t mem;
        cmd_buf_t *buf = New_Buf(port, CMD_DEV_SENSOR, CMD_BUS_POWER, CMD_TYPE_POWER_UP, 4, &mem);
        memcpy(Cmd_Buf_Entries<cmd_power_setting_t>(buf), k_imx415PowerUp, sizeof k_imx415PowerUp);
        ASSERT_EQ(Apply(SIM_SUBDEV_SENSOR, port, mem.kernelAddr), 0);
    }

    // The configuration node, subscribed to the interrupt events.
    s32 Open_Config()
    {
        // Port -1 selects the configuration node instead of a camera's node. Open makes it
        // non-blocking, which Events relies on to stop at an empty queue.
        s32 fd = Open(Sim_Test_Video_Path(-1));
        v4l2_event_subscription sub = {};
        sub.type = ISP_EVENT_TYPE_CTRL;
        sub.id = ISP_EVENT_ID_IRQ;
        EXPECT_EQ(Sys_Dev_Ioctl(fd, VIDIOC_SUBSCRIBE_EVENT, reinterpret_cast<uintptr_t>(&sub)), 0);
        return fd;
    }
    // Takes events off the queue until the dequeue fails. The descriptor must be non-blocking, or
    // the last call would wait for an event instead of ending the loop. Reading consumes: a second
    // call returns only what was posted in between, and some tests call this merely to discard
    // earlier events.
    static std::vector<isp_irq_payload_t> Events(s32 fd)
    {
        std::vector<isp_irq_payload_t> out;
        v4l2_event ev;
        while (Sys_Dev_Ioctl(fd, VIDIOC_DQEVENT, reinterpret_cast<uintptr_t>(&ev)) == 0) {
            isp_irq_payload_t p;
            // The payload travels in the event's raw byte array, so it is copied out instead of
            // being read through a cast pointer.
            memcpy(&p, ev.u.data, sizeof p);
            out.push_back(p);
        }
        return out;
    }

    // -1 means the memory device has not been opened; Alloc and TearDown both test for a negative
    // value.
    s32 m_memFd = -1;
    // Copies of the allocation records, which are what the free call is given. The buffers live
    // until TearDown even after the test's own record is gone.
    std::vector<cma_memb_t> m_bufs;
    std::vector<s32> m_fds;
};

std::string Bus_Info(s32 fd)
{
    media_device_info info = {};
    EXPECT_EQ(Sys_Dev_Ioctl(fd, MEDIA_IOC_DEVICE_INFO, reinterpret_cast<uintptr_t>(&info)), 0);
    // The field has a fixed size, and the bounded length keeps the read inside it even if no
    // terminator is found.
    return std::string(info.bus_info, strnlen(info.bus_info, sizeof info.bus_info));
}

// The entities a firmware-style walk (id | NEXT from 0) finds.
std::vector<sim_media_entity_t> Walk(s32 fd)
{
    // With the NEXT flag the driver answers with the first entity whose id is greater than the one
    // given, so each returned id becomes the next starting point. The failure after the last
    // entity is the normal end of the walk, which also means that a descriptor failing at once
    // yields an empty list.
    std::vector<sim_media_entity_t> out;
    u32 id = 0;
    for (;;) {
        media_entity_desc d = {};
        d.id = id | MEDIA_ENT_ID_FLAG_NEXT;
        if (Sys_Dev_Ioctl(fd, MEDIA_IOC_ENUM_ENTITIES, reinterpret_cast<uintptr_t>(&d)) != 0) break;
        out.push_back(sim_media_entity_t{d.id, d.name, d.type});
        id = d.id;
    }
    return out;
}

}  // namespace

// The ISP appears in all four devices under the same node name, while a sensor or motor appears
// only in the device of its port. Devices 2 and 3 have no port on this board and so list the ISP
// alone. The order of the entities is checked as well as their names and types.
TEST_F(SimIsp, MediaDevicesListTheIspInEachAndEachPortsSensorAndMotor)
{
    Board(k_twoPortBoard);
    struct Expect {
        std::vector<std::pair<std::string, u32>> entities;
    } expect[4] = {
        {{{"v4l-subdev0", ISP_ENTITY_TYPE_ISP}, {"v4l-subdev1", ISP_ENTITY_TYPE_SENSOR},
          {"v4l-subdev2", ISP_ENTITY_TYPE_MOTOR}}},
        {{{"v4l-subdev0", ISP_ENTITY_TYPE_ISP}, {"v4l-subdev3", ISP_ENTITY_TYPE_SENSOR}}},
        {{{"v4l-subdev0", ISP_ENTITY_TYPE_ISP}}},
        {{{"v4l-subdev0", ISP_ENTITY_TYPE_ISP}}},
    };
    for (u32 m = 0; m < 4; ++m) {
        SCOPED_TRACE(m);
        s32 fd = Open("/dev/media" + std::to_string(m));
        ASSERT_GE(fd, 0);
        char want[ISP_BUS_INFO_SIZE];
        snprintf(want, sizeof want, ISP_BUS_INFO_MEDIA_FMT, static_cast<int>(m));
        EXPECT_EQ(Bus_Info(fd), want);
        auto found = Walk(fd);
        // This has to stop the test on a mismatch: the loop below indexes the expected list by the
        // found one's size, and back() needs at least one entity.
        ASSERT_EQ(found.size(), expect[m].entities.size());
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].name, expect[m].entities[i].first);
            EXPECT_EQ(found[i].type, expect[m].entities[i].second);
        }
        // Without the flag an id names that entity exactly; an id past the last fails.
        media_entity_desc d = {};
        d.id = found.back().id;
        EXPECT_EQ(Sys_Dev_Ioctl(fd, MEDIA_IOC_ENUM_ENTITIES, reinterpret_cast<uintptr_t>(&d)), 0);
        EXPECT_EQ(found.back().name, d.name);
        d.id = found.back().id + 100;
        EXPECT_EQ(Sys_Dev_Ioctl(fd, MEDIA_IOC_ENUM_ENTITIES, reinterpret_cast<uintptr_t>(&d)), -EINVAL);
        Close(fd);
    }
    // Every entity is a node.
    for (const char *node : {"/dev/v4l-subdev0", "/dev/v4l-subdev1", "/dev/v4l-subdev2", "/dev/v4l-subdev3"}) {
        s32 fd = Open(node);
        EXPECT_GE(fd, 0) << node;
        Close(fd);
    }
}

// A full-page ISP lists sixteen media devices, each with the ISP and the sensor of its port; an
// ISP without the mode bit lists four, whatever ports the board would name.
TEST_F(SimIsp, AFullPageIspListsAMediaDeviceForEachOfSixteenPorts)
{
    std::string ports;
    // Builds the port objects for 0 to 15, with a comma before each except the first.
    for (u32 p = 0; p < 16; ++p) ports += std::string(p ? "," : "") + R"({"port":)" + std::to_string(p) + R"(,"sensor":"imx415"})";
    // Bit 8 of the mode word is what selects sixteen devices. 0x100 sets only that bit, while the
    // 0xFF used further down sets the eight bits below it and still gets four devices.
    const std::string board = R"({"isp":{"modeWord":"0x100"},"ports":[)" + ports + "]}";
    Board(board.c_str());
    std::vector<std::string> sensors;
    for (u32 m = 0; m < 16; ++m) {
        SCOPED_TRACE(m);
        s32 fd = Open("/dev/media" + std::to_string(m));
        ASSERT_GE(fd, 0);
        char want[ISP_BUS_INFO_SIZE];
        snprintf(want, sizeof want, ISP_BUS_INFO_MEDIA_FMT, static_cast<int>(m));
        EXPECT_EQ(Bus_Info(fd), want);
        auto found = Walk(fd);
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(found[0].name, "v4l-subdev0");
        EXPECT_EQ(found[0].type, ISP_ENTITY_TYPE_ISP);
        EXPECT_EQ(found[1].type, ISP_ENTITY_TYPE_SENSOR);
        EXPECT_EQ("/dev/" + found[1].name, Sim_Media_Test_Subdev_Path(SIM_SUBDEV_SENSOR, m));
        sensors.push_back(found[1].name);
        Close(fd);
    }
    // std::unique drops only neighbouring duplicates, so the names must be sorted first. It
    // returns the end of the range exactly when nothing was dropped, that is, when all sixteen
    // names differ.
    std::sort(sensors.begin(), sensors.end());
    EXPECT_EQ(std::unique(sensors.begin(), sensors.end()), sensors.end()) << "a sensor node listed twice";
    EXPECT_LT(Open("/dev/media16"), 0);

    Board(R"({"ports":[{"port":0,"sensor":"imx415"}],"isp":{"modeWord":"0xFF"}})");
    EXPECT_GE(Open("/dev/media3"), 0);
    EXPECT_LT(Open("/dev/media4"), 0);
    EXPECT_TRUE(Sim_Media_Test_Entities(4).empty());
}

TEST_F(SimIsp, TestHooksAddForeignEntitiesAndRemoveADevice)
{
    Board(k_twoPortBoard);
    ASSERT_GT(Sim_Media_Test_Add_Entity(0, "v4l-subdev9", 0x20001), 0);
    // The name is exactly 32 characters, which fills the name field of media_entity_desc and
    // leaves no room for the terminator. It is refused, not cut short.
    EXPECT_EQ(Sim_Media_Test_Add_Entity(0, "a-name-of-thirty-two-characters!", 0x10F03), -EINVAL);
    ASSERT_EQ(Sim_Media_Test_Remove_Device(0, SIM_SUBDEV_SENSOR), 0);
    // The first removal has already taken the sensor away, so a repeat reports that there is no
    // such device.
    EXPECT_EQ(Sim_Media_Test_Remove_Device(0, SIM_SUBDEV_SENSOR), -ENODEV);

    s32 fd = Open("/dev/media0");
    auto found = Walk(fd);
    std::vector<std::string> names;
    for (const auto &e : found) names.push_back(e.name);
    // Removing v4l-subdev1 does not renumber the rest: the motor keeps v4l-subdev2, and the added
    // entity comes last.
    EXPECT_EQ(names, (std::vector<std::string>{"v4l-subdev0", "v4l-subdev2", "v4l-subdev9"}));
    EXPECT_EQ(found.back().type, 0x20001u);
    EXPECT_EQ(Sys_Dev_Open("/dev/v4l-subdev1", O_RDWR), -ENOENT);
    EXPECT_EQ(Sim_Media_Test_Subdev_Path(SIM_SUBDEV_SENSOR, 0), "");
}

TEST_F(SimIsp, I2cItemsReachTheDeviceAtTheirAddressOnTheNodesPort)
{
    Board(k_twoPortBoard);
    Power_Up(1);
    cma_memb_t mem;
    // The three items cover a write, a read and a write with read-back in one buffer. The writes
    // use a two-byte register address and one data byte.
    cmd_buf_t *buf = New_Buf(1, CMD_DEV_SENSOR, CMD_BUS_I2C, CMD_TYPE_INIT, 3, &mem);
    auto *items = Cmd_Buf_Entries<cmd_i2c_setting_t>(buf);
    // The port word is the auxiliary-port byte: the node, not the item, picks the bus.
    items[0] = {1, k_imx415Addr, CMD_ACCESS_WRITE, 2, 1, 0x3024, nullptr, 0xCA, 0};
    items[1] = {1, k_imx415Addr, CMD_ACCESS_READ, 2, 1, 0x311A, nullptr, 0, 0};
    items[2] = {1, k_imx415Addr, CMD_ACCESS_WRITE_READ_BACK, 2, 1, 0x3025, nullptr, 0x1234, 0};
    ASSERT_EQ(Apply(SIM_SUBDEV_SENSOR, 1, mem.kernelAddr), 0);

    EXPECT_EQ(items[1].value, 0xE0u);  // the chip id, written back
    // 0x1234 does not fit the one-byte data width, so 0x34 goes to the sensor, and the read-back
    // replaces the item's original value.
    EXPECT_EQ(items[2].value, 0x34u);  // cut to the data width and read back
    auto writes = Sim_Sensor_Test_Writes(1, k_imx415Addr);
    // Two, not three: the read item leaves no write record. The write with read-back counts as a
    // write.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].regAddr, 0x3024u);
    EXPECT_EQ(writes[0].value, 0xCAu);
    EXPECT_TRUE(Sim_Sensor_Test_Writes(0, k_imx415Addr).empty());

    auto j = Sim_Isp_Test_Journal();
    ASSERT_EQ(j.size(), 2u);  // power-up, then this one
    EXPECT_EQ(j[1].node, Sim_Media_Test_Subdev_Path(SIM_SUBDEV_SENSOR, 1));
    EXPECT_EQ(j[1].camera, 1u);
    EXPECT_EQ(j[1].bus, CMD_BUS_I2C);
    ASSERT_EQ(j[1].entries.size(), 3u);
    EXPECT_EQ(j[1].entries[1].value, 0xE0u);
    EXPECT_EQ(j[1].raw.size(), CMD_BUF_HEADER_SIZE + 3 * sizeof(cmd_i2c_setting_t));
    // By now buf holds the values that were read back (item 1 went in as 0 and holds 0xE0), so
    // equality shows that the journal's raw copy is taken after the items have run, not on
    // arrival.
    EXPECT_EQ(memcmp(j[1].raw.data(), buf, j[1].raw.size()), 0);
}

TEST_F(SimIsp, BusOneItemsGoToTheNodesOwnDevice)
{
    Board(k_twoPortBoard);
    cma_memb_t mem;
    cmd_buf_t *buf = New_Buf(0, CMD_DEV_MOTOR, CMD_BUS_I2C_NO_ADDR, CMD_TYPE_PER_FRAME, 2, &mem);
    auto *items = Cmd_Buf_Entries<cmd_i2c_noaddr_setting_t>(buf);
    // Two bytes on the wire: position bits 9-4 in the first, bits 3-0 in the second's high half.
    items[0] = {0, CMD_ACCESS_WRITE, 1, 1, 0x10, 0, nullptr, 0x00, 0};
    items[1] = {0, CMD_ACCESS_WRITE, 1, 1, 0x15, 0, nullptr, 0x50, 0};
    ASSERT_EQ(Apply(SIM_SUBDEV_MOTOR, 0, mem.kernelAddr), 0);
    // The second item decides: its first byte 0x15 gives 0x15 << 4 = 0x150, and the high half of
    // 0x50 adds 5, making 0x155. The first item alone would have left the motor at 0x100.
    EXPECT_EQ(Sim_Sensor_Motor_Position(0), 0x155);
    EXPECT_EQ(Sim_Sensor_Test_Writes(0, k_dw9714Addr).size(), 2u);
    // The items carry no slave address on this bus; the journal shows the one of the device behind
    // the node.
    EXPECT_EQ(Sim_Isp_Test_Journal().back().entries[0].slaveAddr, k_dw9714Addr);
}

TEST_F(SimIsp, TheFirstUnacknowledgedItemStopsTheBufferWithEio)
{
    Board(k_twoPortBoard);
    Power_Up(0);
    cma_memb_t mem;
    cmd_buf_t *buf = New_Buf(0, CMD_DEV_SENSOR, CMD_BUS_I2C, CMD_TYPE_INIT, 3, &mem);
    auto *items = Cmd_Buf_Entries<cmd_i2c_setting_t>(buf);
    items[0] = {0, k_imx415Addr, CMD_ACCESS_WRITE, 2, 1, 0x3024, nullptr, 1, 0};
    items[1] = {0, 0x55, CMD_ACCESS_WRITE, 2, 1, 0x3025, nullptr, 2, 0};  // nobody there
    items[2] = {0, k_imx415Addr, CMD_ACCESS_WRITE, 2, 1, 0x3026, nullptr, 3, 0};
    // Item 0 has already reached the sensor and is not undone, and item 2 is never tried. The
    // checks below show both: a single recorded write, and a journal record with the error as its
    // result that lists only the item that succeeded.
    EXPECT_EQ(Apply(SIM_SUBDEV_SENSOR, 0, mem.kernelAddr), -EIO);
    auto writes = Sim_Sensor_Test_Writes(0, k_imx415Addr);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].regAddr, 0x3024u);
    EXPECT_EQ(Sim_Isp_Test_Journal().back().result, -EIO);
    EXPECT_EQ(Sim_Isp_Test_Journal().back().entries.size(), 1u);

    // A device told to stop acknowledging fails the same way.
    items[1].slaveAddr = k_imx415Addr;
    ASSERT_EQ(Sim_Sensor_Test_Set_Nack(0, k_imx415Addr, true), 0);
    EXPECT_EQ(Apply(SIM_SUBDEV_SENSOR, 0, mem.kernelAddr), -EIO);
    ASSERT_EQ(Sim_Sensor_Test_Set_Nack(0, k_imx415Addr, false), 0);
    // The failures leave nothing behind: once the sensor acknowledges again, the same buffer runs
    // to its end.
    EXPECT_EQ(Apply(SIM_SUBDEV_SENSOR, 0, mem.kernelAddr), 0);
}

TEST_F(SimIsp, DirectRegisterEntriesUseTheRegisterFileAndItsHardwareState)
{
    Board(R"({"ports":[], "isp":{"fullPage":true}})");
    cma_memb_t mem;
    // The buffer belongs to camera 3 but is applied on the one ISP node, since the camera comes
    // from the header and not from the node.
    cmd_buf_t *buf = New_Buf(3, CMD_DEV_ISP, CMD_BUS_AHB, CMD_TYPE_PER_FRAME, 7, &mem);
    auto *e = Cmd_Buf_Entries<cmd_ahb_setting_t>(buf);
    e[0] = {CMD_ACCESS_WRITE, 0x83C00100, nullptr, 0x11, 0};
    e[1] = {CMD_ACCESS_READ, 0x83C00100, nullptr, 0, 0};
    e[2] = {CMD_ACCESS_WRITE_READ_BACK, 0x14280004, nullptr, 0x22, 0};  // a CSI register
    e[3] = {CMD_ACCESS_WRITE_ALT, 0x17010001, nullptr, 0x33, 0};         // a CSI clock word
    e[4] = {CMD_ACCESS_WRITE, 0x83C000DC, nullptr, 0xAB00, 0};
    e[5] = {CMD_ACCESS_READ, 0x83C000DC, nullptr, 0, 0};
    e[6] = {CMD_ACCESS_READ, 0x83C000D8, nullptr, 0, 0};
    ASSERT_EQ(Apply(SIM_SUBDEV_ISP, 0, mem.kernelAddr), 0);
    EXPECT_EQ(e[1].value, 0x11u);
    EXPECT_EQ(e[2].value, 0x22u);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x17010001), 0x33u);
    // 0xAB00 was written, and the low byte reads 2 whatever was stored there, while the upper bits
    // keep the written 0xAB.
    EXPECT_EQ(e[5].value, 0xAB02u);  // version bits 0-7 are the hardware's
    EXPECT_EQ(e[6].value, 0x100u);   // full-page mode from the board
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C000E8), 0xFFFFFFFFu);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C000EC), 0xFFFFFFFFu);
    // Reading a word that nobody wrote gives 0 and does not mark it as written, which is why the
    // two checks are separate.
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00104), 0u);
    EXPECT_FALSE(Sim_Isp_Test_Reg_Written(0x83C00104));
}

TEST_F(SimIsp, DefaultBoardReadsZeroPageMode)
{
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C000D8), 0u);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C000DC) & 0xFF, 2u);
}

// Fills a register-DMA buffer: settings at the DMA registers, pairs of {value, offset}.
void Fill_Reg_Dma(cmd_buf_t *buf, u32 ispAddr, const std::vector<std::pair<u32, u32>> &pairs)
{
    // Setting 0 holds the address the words are fetched from, setting 1 the number of pairs and
    // setting 2 the control word. The pairs always go into buf itself, even when ispAddr points
    // elsewhere. Nothing checks the room here, so buf must have been made for at least
    // pairs.size() entries. An offset counts from 0x83C00000: 0xFF0 lands in 0x83C00FF0.
    cmd_setting_t *set = Cmd_Buf_Dma_Setting(buf);
    set->setting[0] = {CMD_ACCESS_WRITE, 0x83C02338, nullptr, ispAddr, 0};
    set->setting[1] = {CMD_ACCESS_WRITE, 0x83C02318, nullptr, static_cast<u32>(pairs.size()), 0};
    set->setting[2] = {CMD_ACCESS_WRITE, 0x83C0231C, nullptr, 0, 0};
    auto *w = Cmd_Buf_Dma_Words<cmd_dma_reg_word_t>(buf);
    for (size_t i = 0; i < pairs.size(); ++i) w[i] = {pairs[i].first, pairs[i].second};
    buf->cmdCnt = static_cast<u32>(pairs.size());
}

TEST_F(SimIsp, RegisterDmaWritesItsPairsAndPostsRegisterDone)
{
    s32 cfg = Open_Config();
    // Without the several-contexts bit the event would carry context 0 instead of camera 5's.
    Sim_Isp_Reg_Write(k_vinSync, k_vinSeveralContexts);
    // Sets the line counter that the register-done event must carry later. The event of this post
    // is then drained, so that the buffer's own event is the only one left to count.
    Sim_Isp_Post_Sol(5, 41);
    Events(cfg);
    cma_memb_t mem;
    cmd_buf_t *buf = New_Buf(5, CMD_DEV_ISP, CMD_BUS_REG_DMA, CMD_TYPE_PER_FRAME, 3, &mem);
    Fill_Reg_Dma(buf, static_cast<u32>(mem.phyAddr), {{0xA, 0xFF0}, {0xB, 0xFF4}, {0xC, 0xFF8}});
    ASSERT_EQ(Apply(SIM_SUBDEV_ISP, 0, mem.kernelAddr), 0);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00FF0), 0xAu);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00FF8), 0xCu);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C02338), static_cast<u32>(mem.phyAddr));
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C02318), 3u);

    auto ev = Events(cfg);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].status, ISP_IRQ_RCD);
    EXPECT_EQ(ev[0].packedIds, Isp_Irq_Pack_Ids(5, 5, 5));
    EXPECT_EQ(ev[0].solFrameCnt, 41u);

    // Held back: applied, but no event.
    Sim_Isp_Test_Hold_Rcd(true);
    // Holding affects only the notification: the call still succeeds, and the withheld event is
    // counted instead of queued.
    ASSERT_EQ(Apply(SIM_SUBDEV_ISP, 0, mem.kernelAddr), 0);
    EXPECT_TRUE(Events(cfg).empty());
    EXPECT_EQ(Sim_Isp_Test_Rcd_Held(), 1u);
}

TEST_F(SimIsp, RegisterDmaReadsTheMemorySettingZeroNames)
{
    // The words come from where setting 0 points, not from the buffer the header sits in.
    cma_memb_t other;
    cmd_buf_t *src = New_Buf(0, CMD_DEV_ISP, CMD_BUS_REG_DMA, CMD_TYPE_PER_FRAME, 1, &other);
    Fill_Reg_Dma(src, 0, {{0x77, 0x200}});
    cma_memb_t mem;
    cmd_buf_t *buf = New_Buf(0, CMD_DEV_ISP, CMD_BUS_REG_DMA, CMD_TYPE_PER_FRAME, 1, &mem);
    Fill_Reg_Dma(buf, static_cast<u32>(other.phyAddr), {{0x66, 0x200}});
    // The two buffers name the same offset with different values, 0x77 in the memory that setting
    // 0 points to and 0x66 in the applied buffer. The value that arrives tells which one was read.
    ASSERT_EQ(Apply(SIM_SUBDEV_ISP, 0, mem.kernelAddr), 0);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00200), 0x77u);
}

TEST_F(SimIsp, RegisterBusWordsOutsideTheWindowsAreMemoryWords)
{
    cma_memb_t mem;
    cmd_buf_t *buf = New_Buf(0, CMD_DEV_ISP, CMD_BUS_AHB, CMD_TYPE_PER_FRAME, 5, &mem);
    auto *e = Cmd_Buf_Entries<cmd_ahb_setting_t>(buf);
    // The entry starts at 0x77 so that the 0 found afterwards must have been put there by the
    // read.
    e[0] = {CMD_ACCESS_READ, 0x30000000, nullptr, 0x77, 0};  // never written: 0
    e[1] = {CMD_ACCESS_WRITE, 0x30000000, nullptr, 0x12345678, 0};
    e[2] = {CMD_ACCESS_READ, 0x30000000, nullptr, 0, 0};
    e[3] = {CMD_ACCESS_WRITE_READ_BACK, 0x80000000, nullptr, 0x5A, 0};
    e[4] = {CMD_ACCESS_READ, 0x00000004, nullptr, 0x99, 0};
    ASSERT_EQ(Apply(SIM_SUBDEV_ISP, 0, mem.kernelAddr), 0);
    EXPECT_EQ(e[0].value, 0u);
    EXPECT_EQ(e[2].value, 0x12345678u);
    EXPECT_EQ(e[3].value, 0x5Au);
    EXPECT_EQ(e[4].value, 0u);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x30000000), 0x12345678u);
    // Register-DMA settings keep to the register windows.
    cma_memb_t dmaMem;
    cmd_buf_t *dma = New_Buf(0, CMD_DEV_ISP, CMD_BUS_REG_DMA, CMD_TYPE_PER_FRAME, 1, &dmaMem);
    Fill_Reg_Dma(dma, static_cast<u32>(dmaMem.phyAddr), {{1, 0x100}});
    // The same kind of address that the plain register bus accepts as a memory word is refused
    // here, and nothing is stored at it.
    Cmd_Buf_Dma_Setting(dma)->setting[0].regAddr = 0x30000010;
    EXPECT_EQ(Apply(SIM_SUBDEV_ISP, 0, dmaMem.kernelAddr), -EINVAL);
    EXPECT_FALSE(Sim_Isp_Test_Reg_Written(0x30000010));
}

TEST_F(SimIsp, SramDmaKeepsItsTableByOffset)
{
    cma_memb_t mem;
    cmd_buf_t *buf = New_Buf(0, CMD_DEV_ISP, CMD_BUS_SRAM_DMA_LAST, CMD_TYPE_PER_FRAME, 4, &mem);
    cmd_setting_t *set = Cmd_Buf_Dma_Setting(buf);
    set->setting[0] = {0, 0x83C02338, nullptr, static_cast<u32>(mem.phyAddr), 0};
    set->setting[1] = {0, 0x83C02318, nullptr, 4, 0};
    // The control word carries the table's offset above its low four bits: 0xFF0 becomes 0xFF08.
    // The data words themselves are bare values without offsets, so this word alone tells where
    // the table belongs.
    set->setting[2] = {0, 0x83C0231C, nullptr, Cmd_Sram_Ctrl(0xFF0), 0};
    u32 *w = Cmd_Buf_Dma_Words<u32>(buf);
    for (u32 i = 0; i < 4; ++i) w[i] = 100 + i;
    ASSERT_EQ(Apply(SIM_SUBDEV_ISP, 0, mem.kernelAddr), 0);
    EXPECT_EQ(Sim_Isp_Test_Sram(0xFF0), (std::vector<u32>{100, 101, 102, 103}));
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C0231C), 0xFF08u);
    EXPECT_EQ(Sim_Isp_Test_Journal().back().dmaCtrl, 0xFF08u);
}

TEST_F(SimIsp, BadBuffersAreRefused)
{
    Board(k_twoPortBoard);
    struct Case {
        const char *what;
        u32 kind;
        u32 camera;
        u32 dev;
        u32 bus;
        u32 cmdCnt;   // entries claimed (the buffer holds 2)
        u32 regAddr;  // bus 4 entry / DMA length source
        bool badAddr;
        s32 want;
    } cases[] = {
        {"unknown kernel address", SIM_SUBDEV_ISP, 0, CMD_DEV_ISP, CMD_BUS_AHB, 1, 0x83C00100, true, -EFAULT},
        {"camera 16", SIM_SUBDEV_ISP, 16, CMD_DEV_ISP, CMD_BUS_AHB, 1, 0x83C00100, false, -EINVAL},
        {"ISP buffer on a sensor node", SIM_SUBDEV_SENSOR, 0, CMD_DEV_ISP, CMD_BUS_AHB, 1, 0x83C00100, false, -EINVAL},
        {"sensor buffer on the ISP node", SIM_SUBDEV_ISP, 0, CMD_DEV_SENSOR, CMD_BUS_I2C, 1, 0, false, -EINVAL},
        {"register bus on a sensor node", SIM_SUBDEV_SENSOR, 0, CMD_DEV_SENSOR, CMD_BUS_AHB, 1, 0x83C00100, false,
         -EINVAL},
        {"more entries than the buffer holds", SIM_SUBDEV_ISP, 0, CMD_DEV_CSI, CMD_BUS_AHB, 500, 0x83C00100, false,
         -EINVAL},
        {"an unaligned word outside every window", SIM_SUBDEV_ISP, 0, CMD_DEV_ISP, CMD_BUS_AHB, 1, 0x20000002, false,
         -EINVAL},
        {"an unaligned register", SIM_SUBDEV_ISP, 0, CMD_DEV_ISP, CMD_BUS_AHB, 1, 0x83C00102, false, -EINVAL},
    };
    // Each row changes one thing in an otherwise plausible buffer, so the expected error belongs
    // to that change. An address with no buffer behind it gives -EFAULT; a bad camera, node, bus,
    // count or register gives -EINVAL.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cma_memb_t mem;
        cmd_buf_t *buf = New_Buf(c.camera, c.dev, c.bus, CMD_TYPE_PER_FRAME, 2, &mem);
        buf->cmdCnt = c.cmdCnt;
        Cmd_Buf_Entries<cmd_ahb_setting_t>(buf)[0] = {CMD_ACCESS_WRITE, c.regAddr, nullptr, 1, 0};
        // 0x100000 bytes past the start is far beyond a buffer of two entries, so the address
        // names no allocation.
        u64 addr = c.badAddr ? mem.kernelAddr + 0x100000 : mem.kernelAddr;
        EXPECT_EQ(Apply(c.kind, 0, addr), c.want);
    }
    // A DMA length beyond the memory setting 0 names.
    cma_memb_t mem;
    cmd_buf_t *buf = New_Buf(0, CMD_DEV_ISP, CMD_BUS_REG_DMA, CMD_TYPE_PER_FRAME, 2, &mem);
    Fill_Reg_Dma(buf, static_cast<u32>(mem.phyAddr), {{1, 0x100}, {2, 0x104}});
    // The allocation has room for two pairs plus spare bytes, so 100000 pairs run past its end.
    // That is reported as a bad address, unlike an excessive entry count in the header, which is
    // an invalid argument.
    Cmd_Buf_Dma_Setting(buf)->setting[1].value = 100000;
    EXPECT_EQ(Apply(SIM_SUBDEV_ISP, 0, mem.kernelAddr), -EFAULT);
    // A pair naming an offset outside the ISP window.
    Fill_Reg_Dma(buf, static_cast<u32>(mem.phyAddr), {{1, 0x83C00100}});
    EXPECT_EQ(Apply(SIM_SUBDEV_ISP, 0, mem.kernelAddr), -EINVAL);
    EXPECT_FALSE(Sim_Isp_Test_Reg_Written(0x83C00100));
}

TEST_F(SimIsp, TheNthApplyCanBeMadeToFail)
{
    cma_memb_t mem;
    cmd_buf_t *buf = New_Buf(0, CMD_DEV_ISP, CMD_BUS_AHB, CMD_TYPE_PER_FRAME, 1, &mem);
    Cmd_Buf_Entries<cmd_ahb_setting_t>(buf)[0] = {CMD_ACCESS_WRITE, 0x83C00100, nullptr, 9, 0};
    // The count starts here, so the first apply passes and the second fails. The fault is used up
    // by that one hit, as the third call shows. The error is given as a positive number and comes
    // back negated.
    ASSERT_EQ(Sim_Test_Fail_Ioctl(VIDIOC_APPLY_CMD, 2, EIO), 0);
    EXPECT_EQ(Apply(SIM_SUBDEV_ISP, 0, mem.kernelAddr), 0);
    EXPECT_EQ(Apply(SIM_SUBDEV_ISP, 0, mem.kernelAddr), -EIO);
    EXPECT_EQ(Apply(SIM_SUBDEV_ISP, 0, mem.kernelAddr), 0);
}

TEST_F(SimIsp, StreamOffBuffersWaitForTheirCamerasStreamOff)
{
    Board(k_twoPortBoard);
    // Camera 0's and camera 1's stream-off writes, and a sensor buffer for camera 0.
    cma_memb_t m0, m1;
    cmd_buf_t *b0 = New_Buf(0, CMD_DEV_ISP, CMD_BUS_AHB, CMD_TYPE_STREAM_OFF, 1, &m0);
    Cmd_Buf_Entries<cmd_ahb_setting_t>(b0)[0] = {CMD_ACCESS_WRITE, 0x83C00400, nullptr, 0xD0, 0};
    cmd_buf_t *b1 = New_Buf(1, CMD_DEV_ISP, CMD_BUS_AHB, CMD_TYPE_STREAM_OFF, 1, &m1);
    Cmd_Buf_Entries<cmd_ahb_setting_t>(b1)[0] = {CMD_ACCESS_WRITE, 0x83C00404, nullptr, 0xD1, 0};
    ASSERT_EQ(Apply(SIM_SUBDEV_ISP, 0, m0.kernelAddr), 0);
    ASSERT_EQ(Apply(SIM_SUBDEV_ISP, 0, m1.kernelAddr), 0);
    // The firmware frees its copy at once: what runs later is what arrived.
    Cmd_Buf_Entries<cmd_ahb_setting_t>(b0)[0].value = 0xBAD;
    EXPECT_FALSE(Sim_Isp_Test_Reg_Written(0x83C00400));
    ASSERT_EQ(Sim_Isp_Test_Kept(0).size(), 1u);
    // A kept buffer enters the journal when it runs, not when it is accepted.
    EXPECT_TRUE(Sim_Isp_Test_Journal().empty());

    // A stream-off before any stream-on runs nothing.
    s32 v0 = Open(Sim_Test_Video_Path(0));
    v4l2_control off = {ISP_CID_STREAM_OFF, 1};
    // The control succeeds, yet the buffer is neither run nor dropped: it is still there for the
    // real stream-off below.
    ASSERT_EQ(Sys_Dev_Ioctl(v0, VIDIOC_S_CTRL, reinterpret_cast<uintptr_t>(&off)), 0);
    EXPECT_FALSE(Sim_Isp_Test_Reg_Written(0x83C00400));

    // Stream on by buffers on one descriptor, stream off on another of the same camera.
    v4l2_format fmt = {};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
    fmt.fmt.pix_mp.width = 64;
    fmt.fmt.pix_mp.height = 16;
    fmt.fmt.pix_mp.num_planes = 1;
    ASSERT_EQ(Sys_Dev_Ioctl(v0, VIDIOC_S_FMT, reinterpret_cast<uintptr_t>(&fmt)), 0);
    v4l2_requestbuffers req = {};
    req.count = 1;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
    req.memory = V4L2_MEMORY_USERPTR;
    ASSERT_EQ(Sys_Dev_Ioctl(v0, VIDIOC_REQBUFS, reinterpret_cast<uintptr_t>(&req)), 0);
    u32 type = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
    ASSERT_EQ(Sys_Dev_Ioctl(v0, VIDIOC_STREAMON, reinterpret_cast<uintptr_t>(&type)), 0);
    // Gives camera 0 a frame number, which the journal record of the deferred buffer must show as
    // its start-of-frame count.
    Sim_Isp_Post_Sof(0, 12);
    s32 v0b = Open(Sim_Test_Video_Path(0));
    // The streaming state and the kept buffers belong to the camera, not to the descriptor, so a
    // stream-off through v0b ends what was started through v0. The register receives 0xD0, the
    // value at the time of the apply, and not the 0xBAD written later.
    ASSERT_EQ(Sys_Dev_Ioctl(v0b, VIDIOC_S_CTRL, reinterpret_cast<uintptr_t>(&off)), 0);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00400), 0xD0u);
    EXPECT_FALSE(Sim_Isp_Test_Reg_Written(0x83C00404));
    EXPECT_TRUE(Sim_Isp_Test_Kept(0).empty());
    ASSERT_EQ(Sim_Isp_Test_Kept(1).size(), 1u);
    auto j = Sim_Isp_Test_Journal();
    ASSERT_EQ(j.size(), 1u);
    EXPECT_TRUE(j[0].deferred);
    EXPECT_EQ(j[0].sof, 12u);
    EXPECT_EQ(j[0].type, CMD_TYPE_STREAM_OFF);

    // Camera 1: on by control, off by VIDIOC_STREAMOFF; a second stream-off runs nothing more.
    s32 v1 = Open(Sim_Test_Video_Path(1));
    v4l2_control on = {ISP_CID_STREAM_ON, 1};
    ASSERT_EQ(Sys_Dev_Ioctl(v1, VIDIOC_S_CTRL, reinterpret_cast<uintptr_t>(&on)), 0);
    ASSERT_EQ(Sys_Dev_Ioctl(v1, VIDIOC_STREAMOFF, reinterpret_cast<uintptr_t>(&type)), 0);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00404), 0xD1u);
    // Running the kept buffers empties the list, so this call succeeds with nothing to do and the
    // journal stays at two records.
    ASSERT_EQ(Sys_Dev_Ioctl(v1, VIDIOC_STREAMOFF, reinterpret_cast<uintptr_t>(&type)), 0);
    EXPECT_EQ(Sim_Isp_Test_Journal().size(), 2u);
}

TEST_F(SimIsp, StreamOffOfASensorBufferPutsTheSensorToStandby)
{
    Board(k_twoPortBoard);
    Power_Up(0);
    cma_memb_t mem;
    cmd_buf_t *buf = New_Buf(0, CMD_DEV_SENSOR, CMD_BUS_I2C, CMD_TYPE_STREAM_ON, 1, &mem);
    auto *item = Cmd_Buf_Entries<cmd_i2c_setting_t>(buf);
    *item = {0, k_imx415Addr, CMD_ACCESS_WRITE, 2, 1, 0x3000, nullptr, 0, 0};  // standby off
    ASSERT_EQ(Apply(SIM_SUBDEV_SENSOR, 0, mem.kernelAddr), 0);
    item->regAddr = 0x3002;  // master start
    // The sensor streams only after both writes, standby off and then master start; the same item
    // is used for each with another register.
    ASSERT_EQ(Apply(SIM_SUBDEV_SENSOR, 0, mem.kernelAddr), 0);
    sim_sensor_frame_t st;
    ASSERT_EQ(Sim_Sensor_Frame_State(0, 1, &st), 0);
    EXPECT_TRUE(st.streaming);

    buf->cmdType = CMD_TYPE_STREAM_OFF;
    item->regAddr = 0x3000;
    item->value = 1;
    ASSERT_EQ(Apply(SIM_SUBDEV_SENSOR, 0, mem.kernelAddr), 0);
    ASSERT_EQ(Sim_Sensor_Frame_State(0, 1, &st), 0);
    // The stream-off buffer was accepted but is being held, so the sensor has not seen the standby
    // write yet.
    EXPECT_TRUE(st.streaming);

    s32 v = Open(Sim_Test_Video_Path(0));
    v4l2_control on = {ISP_CID_STREAM_ON, 1}, off = {ISP_CID_STREAM_OFF, 1};
    // The camera has to be switched on first, because a stream-off without a preceding stream-on
    // leaves the kept buffers alone.
    ASSERT_EQ(Sys_Dev_Ioctl(v, VIDIOC_S_CTRL, reinterpret_cast<uintptr_t>(&on)), 0);
    ASSERT_EQ(Sys_Dev_Ioctl(v, VIDIOC_S_CTRL, reinterpret_cast<uintptr_t>(&off)), 0);
    ASSERT_EQ(Sim_Sensor_Frame_State(0, 1, &st), 0);
    EXPECT_FALSE(st.streaming);
}

TEST_F(SimIsp, InterruptPostsCarryTheCameraAsContextAndTrackSofAndSol)
{
    s32 cfg = Open_Config();
    Sim_Isp_Reg_Write(k_vinSync, k_vinSeveralContexts);
    EXPECT_EQ(Sim_Isp_Post_Sof(2, 7), 1u);
    EXPECT_EQ(Sim_Isp_Post_Sol(2, 7), 1u);
    EXPECT_EQ(Sim_Isp_Post_Dgr(2, 6), 1u);
    EXPECT_EQ(Sim_Isp_Post_Rcd(2), 1u);
    // Camera numbers end at 15. The post reports 0 and queues nothing, which is why four events
    // are expected below and not five.
    EXPECT_EQ(Sim_Isp_Post_Sof(16, 1), 0u);
    auto ev = Events(cfg);
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev[0].status, ISP_IRQ_SOF);
    EXPECT_EQ(ev[0].sofId, 2u);
    EXPECT_EQ(ev[0].sofFrameCnt, 7u);
    EXPECT_EQ(ev[1].status, ISP_IRQ_SOL);
    // Every event carries all the camera's counters, its context as every id.
    EXPECT_EQ(ev[1].packedIds, Isp_Irq_Pack_Ids(2, 2, 2));
    EXPECT_EQ(ev[1].solFrameCnt, 7u);
    EXPECT_EQ(ev[1].sofFrameCnt, 7u);
    // The next line count is the current one plus one: 7 + 1.
    EXPECT_EQ(ev[1].nxtSolFrameCnt, 8u);
    EXPECT_EQ(ev[3].sofFrameCnt, 7u);
    EXPECT_EQ(ev[2].status, ISP_IRQ_DGR);
    // This post carries the frame it was given, 6, without moving the camera's line counter: the
    // register-done event posted after it still says 7.
    EXPECT_EQ(ev[2].solFrameCnt, 6u);
    EXPECT_EQ(ev[3].status, ISP_IRQ_RCD);
    EXPECT_EQ(ev[3].solFrameCnt, 7u);
    for (const auto &e : ev) EXPECT_NE(e.valid, 0u);
    EXPECT_EQ(Sim_Isp_Last_Sof(2), 7u);
    EXPECT_EQ(Sim_Isp_Last_Sol(2), 7u);
}

// A VIN serving one context has only context 0, whichever sensor port the input matrix routes to
// its channel 0: the lone camera's interrupts carry context 0, not its port number.
TEST_F(SimIsp, ALoneCameraOnAnyPortCarriesContextZero)
{
    s32 cfg = Open_Config();
    struct row {
        u32 camera, matrix;
    };
    // The matrix rows a single camera's VIN programs route ports 1, 2 and 3 to channel 0.
    for (const row r : {row{0, 0}, row{1, 2}, row{2, 4}, row{3, 10}}) {
        SCOPED_TRACE(testing::Message() << "camera " << r.camera);
        // Written again in each round because the end of the previous round switched several
        // contexts on.
        Sim_Isp_Reg_Write(k_vinSync, 0);
        Sim_Isp_Reg_Write(k_vinMatrix, r.matrix << 26);
        EXPECT_EQ(Sim_Isp_Post_Sol(r.camera, 3), 1u);
        EXPECT_EQ(Sim_Isp_Post_Rcd(r.camera), 1u);
        auto ev = Events(cfg);
        ASSERT_EQ(ev.size(), 2u);
        for (const auto &e : ev) EXPECT_EQ(e.packedIds, Isp_Irq_Pack_Ids(0, 0, 0));
        EXPECT_EQ(ev[0].solFrameCnt, 3u);
        // With several contexts the same camera carries its own.
        Sim_Isp_Reg_Write(k_vinSync, k_vinSeveralContexts);
        // Only the sync word has changed since the first posts, with the matrix left as it was, so
        // the sync bit alone decides between context 0 and the camera's own.
        EXPECT_EQ(Sim_Isp_Post_Rcd(r.camera), 1u);
        ev = Events(cfg);
        ASSERT_EQ(ev.size(), 1u);
        EXPECT_EQ(ev[0].packedIds, Isp_Irq_Pack_Ids(r.camera, r.camera, r.camera));
    }
}

TEST_F(SimIsp, StartOfFrameBringsThePortsSensorToTheSameFrame)
{
    Sim_Isp_Post_Sof(0, 3);
    EXPECT_EQ(Sim_Sensor_Current_Frame(0), 3);
    Sim_Isp_Post_Sof(0, 4);
    EXPECT_EQ(Sim_Sensor_Current_Frame(0), 4);
    Sim_Isp_Post_Sof(0, 4);  // a repeat starts nothing
    EXPECT_EQ(Sim_Sensor_Current_Frame(0), 4);
}

TEST_F(SimIsp, ItemDelaysAreHonouredByTheBoardsScale)
{
    Board(R"({"ports":[], "timing":{"delayScale":1}})");
    cma_memb_t mem;
    cmd_buf_t *buf = New_Buf(0, CMD_DEV_ISP, CMD_BUS_AHB, CMD_TYPE_PER_FRAME, 1, &mem);
    Cmd_Buf_Entries<cmd_ahb_setting_t>(buf)[0] = {CMD_ACCESS_WRITE, 0x83C00100, nullptr, 1, 30000};
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(Apply(SIM_SUBDEV_ISP, 0, mem.kernelAddr), 0);
    // The delay of 30000 is in microseconds, so 30 ms at scale 1. The bound of 25 ms leaves some
    // slack, and there is no upper bound because a loaded machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(25));
}

TEST_F(SimIsp, CsiInformationRegistersReportTheBoardsLaneAndStreamFields)
{
    struct info_case {
        const char *faults;
        u32 info;  // what every controller's base + 0 reads after 0xFF00 was written there
                   // (the low byte: what it reads after reset)
    } cases[] = {
        {"{}", 0xFF00},  // no option: the register file's value
        {R"({"csiLanes":5})", 0xFF05},
        {R"({"csiStreams":6})", 0xFF60},
        {R"({"csiLanes":7,"csiStreams":0})", 0xFF07},
    };
    // The lane field fills the low bits and the stream field starts at bit 4: lanes 5 turns 0xFF00
    // into 0xFF05, streams 6 into 0xFF60. The board is built anew for each case.
    for (const info_case &c : cases) {
        SCOPED_TRACE(c.faults);
        Board((std::string(R"({"ports":[],"faults":)") + c.faults + "}").c_str());
        cma_memb_t mem;
        cmd_buf_t *buf = New_Buf(0, CMD_DEV_CSI, CMD_BUS_AHB, CMD_TYPE_INIT, 3 * SIM_CSI_LINK_NUM, &mem);
        auto *e = Cmd_Buf_Entries<cmd_ahb_setting_t>(buf);
        for (u32 i = 0; i < SIM_CSI_LINK_NUM; ++i) {
            // Three entries per controller: a read before anything is written, which shows the
            // reset value, then the write, then a read that shows the board's fields laid over the
            // written word.
            e[3 * i] = {CMD_ACCESS_READ, SIM_CSI2_BASE[i], nullptr, 0, 0};
            e[3 * i + 1] = {CMD_ACCESS_WRITE, SIM_CSI2_BASE[i], nullptr, 0xFF00, 0};
            e[3 * i + 2] = {CMD_ACCESS_READ, SIM_CSI2_BASE[i], nullptr, 0, 0};
        }
        ASSERT_EQ(Apply(SIM_SUBDEV_ISP, 0, mem.kernelAddr), 0);
        for (u32 i = 0; i < SIM_CSI_LINK_NUM; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(e[3 * i].value, c.info & 0xFFu);
            EXPECT_EQ(e[3 * i + 2].value, c.info);
        }
        // Only the information register is the hardware's: the next word reads as written.
        EXPECT_EQ(Sim_Isp_Test_Reg(SIM_CSI2_BASE[0] + 4), 0u);
        // The buffers belong to this round's simulation and must be released before it is reset.
        // The list and the descriptor are then cleared by hand, or the next Alloc would use a
        // closed descriptor and the final TearDown would free and close a second time. m_fds needs
        // no clearing because Apply closes its own descriptor.
        TearDown();
        m_bufs.clear();
        m_memFd = -1;
        ASSERT_EQ(Sim_Test_Reset(), 0u);
    }
    for (const char *bad : {R"({"faults":{"csiLanes":8}})", R"({"faults":{"csiStreams":-1}})",
                            R"({"faults":{"csiLanes":2.5}})", R"({"faults":{"csiStreams":"4"}})"}) {
        SCOPED_TRACE(bad);
        testing::internal::CaptureStderr();
        // Too large, negative, fractional and quoted values are refused when the board is set.
        // This is an EXPECT so that the capture started above is always ended by the next
        // statement, even when the check fails.
        EXPECT_NE(Sim_Test_Set_Board_Json(bad), 0);
        const std::string msg = testing::internal::GetCapturedStderr();
        EXPECT_NE(msg.find("must be a whole number from 0 to 7"), std::string::npos) << msg;
    }
    Sim_Test_Reset();
}

TEST_F(SimIsp, CsiPowerAndClockWordsShowAsLinkState)
{
    cma_memb_t mem;
    cmd_buf_t *buf = New_Buf(0, CMD_DEV_CSI, CMD_BUS_AHB, CMD_TYPE_INIT, 3, &mem);
    auto *e = Cmd_Buf_Entries<cmd_ahb_setting_t>(buf);
    // Link 2: CSI-2 controller 2 clocked, DMA channel 2 powered, the PHY pair of channels 2 and 3.
    e[0] = {CMD_ACCESS_WRITE, SIM_CSI_CLOCK_WORD + 2, nullptr, 371250000, 0};
    e[1] = {CMD_ACCESS_WRITE, SIM_CSI_DMA_POWER_WORD + 2, nullptr, 1, 0};
    e[2] = {CMD_ACCESS_WRITE, SIM_CSI_PHY_POWER_WORD + 1, nullptr, 1, 0};
    ASSERT_EQ(Apply(SIM_SUBDEV_ISP, 0, mem.kernelAddr), 0);
    // A link is up only with its clock, its DMA power and its PHY power together. The PHY word
    // covers two channels, hence word 1 for channels 2 and 3, while clock and DMA power have a
    // word for each link.
    const sim_csi_link_t two = Sim_Csi_Test_Link(2);
    EXPECT_TRUE(two.up);
    EXPECT_EQ(two.csiClockHz, 371250000u);
    // Link 3 shares the PHY pair but has neither clock nor DMA power; links 0 and 1 are off.
    const sim_csi_link_t three = Sim_Csi_Test_Link(3);
    EXPECT_TRUE(three.phyPowered);
    EXPECT_FALSE(three.dmaPowered);
    EXPECT_FALSE(three.up);
    EXPECT_FALSE(Sim_Csi_Test_Link(0).phyPowered);
    EXPECT_FALSE(Sim_Csi_Test_Link(1).up);
    EXPECT_FALSE(Sim_Csi_Test_Link(4).up);  // no such link

    // Powering the DMA channel down takes the link down.
    e[0] = {CMD_ACCESS_WRITE, SIM_CSI_DMA_POWER_WORD + 2, nullptr, 0, 0};
    // Entries 1 and 2 still hold the power-up writes. With the old count of 3, entry 1 would
    // switch the DMA channel on again right after entry 0 had switched it off.
    buf->cmdCnt = 1;
    ASSERT_EQ(Apply(SIM_SUBDEV_ISP, 0, mem.kernelAddr), 0);
    EXPECT_FALSE(Sim_Csi_Test_Link(2).up);
    EXPECT_EQ(Sim_Csi_Test_Link(2).csiClockHz, 371250000u);
}

// The register file finds a hook through an index built once: at every row's edges, just
// inside and just outside them, and at the ends of the address space, it names the row the
// plain scan of the table names (null included).
TEST(SimIspHooks, TheIndexNamesTheRowTheScanNames)
{
    std::vector<u32> addrs = {0u, 1u, 0xFFFFFFFEu, 0xFFFFFFFFu};
    for (size_t i = 0; i < g_simIspRegHookCount; ++i) {
        const sim_isp_reg_hook_t &h = g_simIspRegHooks[i];
        // Both ends belong to the row, so the addresses next to them are where an index would most
        // likely be off by one. The steps of 1 and 4 test the neighbouring byte and the
        // neighbouring word. Unsigned arithmetic wraps at the ends of the address space, which
        // just yields another valid address to compare.
        for (u32 a : {h.first, h.last}) {
            addrs.push_back(a);
            addrs.push_back(a - 4u);
            addrs.push_back(a - 1u);
            addrs.push_back(a + 1u);
            addrs.push_back(a + 4u);
        }
        // Halving the distance instead of the sum of the two ends keeps the result inside the row
        // even for addresses in the upper half of the 32-bit range.
        addrs.push_back(h.first + (h.last - h.first) / 2u);
    }
    for (u32 a : addrs) {
        SCOPED_TRACE(a);
        // The row pointers are compared, not their contents, so with overlapping rows the index
        // must choose the same row as the scan.
        EXPECT_EQ(Sim_Isp_Reg_Hook_Of(a), Sim_Isp_Reg_Hook_Scan(a));
    }
    // Every row's first address is hooked (by it or an earlier row); nothing hooks address 0.
    for (size_t i = 0; i < g_simIspRegHookCount; ++i) EXPECT_NE(Sim_Isp_Reg_Hook_Of(g_simIspRegHooks[i].first), nullptr);
    EXPECT_EQ(Sim_Isp_Reg_Hook_Of(0u), nullptr);
}
