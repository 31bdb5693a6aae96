// The simulated ISP driver's VIDIOC_APPLY_CMD: checks a command buffer, executes it by bus on the
// sensors, motors, power lines, register file and SRAM tables, or keeps a stream-off buffer until
// its camera streams off; every execution goes into the journal.
#include <unistd.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>

#include "isp/sim_isp_internal.h"
#include "isp/sim_isp_rir_psc.h"
#include "mem/sim_mem.h"
#include "sensor/sim_sensor.h"
#include "sim_node.h"

namespace {

// The monotonic clock is not moved by changes to the system time, so differences between journal
// times hold. 2 s and 5 ns give 2000000005.
u64 Now_Ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<u64>(ts.tv_sec) * 1000000000ull + static_cast<u64>(ts.tv_nsec);
}

// Offsets in the ISP window a register-DMA pair may name.
constexpr u32 k_ispWindowSize = ISP_REG_WINDOW_LAST - ISP_REG_BASE + 1;

const char *Kind_Name(u32 kind)
{
    switch (kind) {
    case SIM_SUBDEV_SENSOR: return "sensor";
    case SIM_SUBDEV_MOTOR: return "motor";
    default: return "isp";
    }
}

// The ISP nodes accept two devices, ISP and CSI, since both have their registers in the register
// file.
bool Device_Matches(u32 kind, u32 dev)
{
    switch (kind) {
    case SIM_SUBDEV_SENSOR: return dev == CMD_DEV_SENSOR;
    case SIM_SUBDEV_MOTOR: return dev == CMD_DEV_MOTOR;
    default: return dev == CMD_DEV_ISP || dev == CMD_DEV_CSI;
    }
}

// Sensor and motor nodes reach their port's I2C bus and power lines; the ISP node the registers.
bool Bus_Allowed(u32 kind, u32 bus)
{
    // A bus in neither group passes on any node; Execute then records the buffer without running
    // entries.
    const bool port = bus == CMD_BUS_I2C || bus == CMD_BUS_I2C_NO_ADDR || bus == CMD_BUS_POWER;
    const bool isp = bus == CMD_BUS_AHB || Cmd_Bus_Is_Dma(bus);
    return kind == SIM_SUBDEV_ISP ? !port : !isp;
}

// Bytes a buffer of the bus with cmdCnt entries occupies.
u64 Required_Size(u32 bus, u32 cmdCnt)
{
    // Widened before multiplying: 0x20000000 entries of 8 bytes would wrap to 0 in 32 bits and
    // slip through the size check.
    const u64 entries = static_cast<u64>(Cmd_Bus_Entry_Size(bus)) * cmdCnt;
    // Even with no entries a DMA buffer must hold its full header, because Dma_Source and Exec_Dma
    // read the settings from it.
    if (Cmd_Bus_Is_Dma(bus)) return std::max<u64>(CMD_BUF_DMA_HEADER_SIZE, CMD_BUF_DMA_WORDS_OFFSET + entries);
    return CMD_BUF_HEADER_SIZE + entries;
}

// Copies instead of casting, since entries lie at byte offsets in a raw buffer and need not be
// aligned for T.
template <typename T>
T Load(const u8 *p)
{
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
void Store(u8 *p, const T &v)
{
    memcpy(p, &v, sizeof v);
}

// Waits the scaled delay of an item. The lock is released while waiting, as a driver sleeping in
// its ioctl would let other callers in.
void Delay(u32 us)
{
    const double scaled = static_cast<double>(us) * Sim_Isp_State().delayScale;
    // Written as a negation so that a NaN scale also returns at once, like zero and negative ones.
    if (!(scaled > 0.0)) return;
    // Nobody notifies this; it only offers a wait that gives up the mutex. Other callers can
    // change the state meanwhile, so code around a delay must not rely on values read before it.
    static std::condition_variable_any never;
    never.wait_for(Sim_Mutex(), std::chrono::duration<double, std::micro>(scaled));
}

// One buffer on its way through Execute. The pointers are borrowed: they lead to the caller's
// memory on the direct path and to the kept copy when run by Sim_Isp_Run_Kept, and must stay valid
// until Execute returns.
struct exec_ctx {
    u32 kind;
    u32 port;
    const char *node;
    u8 *bytes;       // header and entries; read results are stored here
    u64 size;        // bytes of header and entries
    const u8 *dma;   // buses 6 to 9: the words setting 0 names (null when the length is 0)
    // Set for a buffer run at stream-off; it is only noted in the record.
    bool deferred;
};

// One I2C access; 0, -EIO when not acknowledged, -EINVAL for a bad item.
s32 I2c_Access(u32 port, u32 slave, u32 access, u32 addrBytes, u32 dataBytes, u32 reg, u32 *value)
{
    // Works on a copy, so *value changes only after a successful access that reads.
    u32 v = *value;
    s32 rc = Sim_Sensor_I2c_Transfer(port, slave, addrBytes, dataBytes, access, reg, &v);
    // Both mean that nothing answered at the address. Exec_I2c reports -EIO as not acknowledged
    // and other codes as refused.
    if (rc == -ENXIO || rc == -ENODEV) return -EIO;
    if (rc < 0) return rc;
    if (access == CMD_ACCESS_READ || access == CMD_ACCESS_WRITE_READ_BACK) *value = v;
    return 0;
}

// Brings both item layouts into one record form, does the access on the node's own port and puts
// the value back into the item. The first failure ends the loop: earlier items keep their effect
// and their results, and the failing one is missing from the record's entries.
s32 Exec_I2c(const exec_ctx &x, const cmd_buf_t &hdr, sim_isp_apply_rec_t *rec)
{
    u32 ownAddr = 0;
    // Items on this bus carry no slave address, so the device's own is looked up once before the
    // loop; without a device no item runs.
    if (hdr.config.bus == CMD_BUS_I2C_NO_ADDR) {
        s32 a = Sim_Sensor_Device_Address(x.port, x.kind == SIM_SUBDEV_MOTOR ? SIM_I2C_DEVICE_MOTOR
                                                                             : SIM_I2C_DEVICE_SENSOR);
        if (a < 0) {
            Sim_Print("isp: %s: no %s on port %u answers", x.node, Kind_Name(x.kind), x.port);
            return -EIO;
        }
        ownAddr = static_cast<u32>(a);
    }
    for (u32 i = 0; i < hdr.cmdCnt; ++i) {
        u8 *p = x.bytes + CMD_BUF_HEADER_SIZE + static_cast<u64>(i) * sizeof(cmd_i2c_setting_t);
        sim_isp_cmd_entry_t e{};
        u32 *valueField;
        if (hdr.config.bus == CMD_BUS_I2C) {
            auto item = Load<cmd_i2c_setting_t>(p);
            e = {item.port, item.slaveAddr, item.access, item.addrBytes, item.dataBytes, item.regAddr, item.value,
                 item.delay, 0, 0};
            // Only remembers where the value belongs; the write below goes through memcpy because
            // the place may be unaligned.
            valueField = reinterpret_cast<u32 *>(p + offsetof(cmd_i2c_setting_t, value));
        } else {
            auto item = Load<cmd_i2c_noaddr_setting_t>(p);
            e = {item.port, ownAddr, item.access, item.addrBytes, item.dataBytes, item.regAddr, item.value,
                 item.delay, 0, 0};
            valueField = reinterpret_cast<u32 *>(p + offsetof(cmd_i2c_noaddr_setting_t, value));
        }
        u32 v = e.value;
        s32 rc = I2c_Access(x.port, e.slaveAddr, e.access, e.addrBytes, e.dataBytes, e.regAddr, &v);
        if (rc < 0) {
            Sim_Print("isp: %s: I2C item %u (slave 0x%x, register 0x%x) %s", x.node, i, e.slaveAddr, e.regAddr,
                      rc == -EIO ? "not acknowledged" : "refused");
            return rc;
        }
        e.value = v;
        memcpy(valueField, &v, sizeof v);
        rec->entries.push_back(e);
        // Waits after the item, so the delay separates it from the next one; a failed item causes
        // no wait.
        Delay(e.delay);
    }
    return 0;
}

// One register access of a bus-4 entry (any aligned address: bus) or a DMA setting (the
// register windows only).
s32 Reg_Access(const exec_ctx &x, u32 access, u32 addr, u32 *value, bool bus)
{
    auto write = bus ? Sim_Isp_Bus_Write : Sim_Isp_Reg_Write;
    auto read = bus ? Sim_Isp_Bus_Read : Sim_Isp_Reg_Read;
    s32 rc = 0;
    switch (access) {
    case CMD_ACCESS_WRITE:
    case CMD_ACCESS_WRITE_ALT: rc = write(addr, *value); break;
    case CMD_ACCESS_READ: rc = read(addr, value); break;
    case CMD_ACCESS_WRITE_READ_BACK:
        rc = write(addr, *value);
        // A refused write is not followed by the read, so *value stays as the entry had it.
        if (rc == 0) rc = read(addr, value);
        break;
    default: rc = -EINVAL; break;
    }
    if (rc < 0) Sim_Print("isp: %s: register access %u at 0x%x refused", x.node, access, addr);
    return rc;
}

// Register entries run in order and the first refusal ends the buffer. The value is stored back
// for each access kind; after a plain write it is the same one.
s32 Exec_Ahb(const exec_ctx &x, const cmd_buf_t &hdr, sim_isp_apply_rec_t *rec)
{
    for (u32 i = 0; i < hdr.cmdCnt; ++i) {
        u8 *p = x.bytes + CMD_BUF_HEADER_SIZE + static_cast<u64>(i) * sizeof(cmd_ahb_setting_t);
        auto entry = Load<cmd_ahb_setting_t>(p);
        u32 v = entry.value;
        s32 rc = Reg_Access(x, entry.access, entry.regAddr, &v, true);
        if (rc < 0) return rc;
        Store(p + offsetof(cmd_ahb_setting_t, value), v);
        rec->entries.push_back(sim_isp_cmd_entry_t{0, 0, entry.access, 0, 0, entry.regAddr, v, entry.delay, 0, 0});
        Delay(entry.delay);
    }
    return 0;
}

s32 Exec_Power(const exec_ctx &x, const cmd_buf_t &hdr, sim_isp_apply_rec_t *rec)
{
    for (u32 i = 0; i < hdr.cmdCnt; ++i) {
        auto entry = Load<cmd_power_setting_t>(x.bytes + CMD_BUF_HEADER_SIZE +
                                               static_cast<u64>(i) * sizeof(cmd_power_setting_t));
        s32 rc = Sim_Sensor_Power_Entry(x.port, entry.kind, entry.value, entry.enable, entry.delay);
        if (rc < 0) {
            Sim_Print("isp: %s: power entry %u (kind %u) refused", x.node, i, entry.kind);
            // A port without a device gives -EIO, as on the I2C path; other codes pass through.
            return rc == -ENODEV ? -EIO : rc;
        }
        rec->entries.push_back(sim_isp_cmd_entry_t{0, 0, 0, 0, 0, 0, entry.value, entry.delay, entry.kind, entry.enable});
        Delay(entry.delay);
    }
    return 0;
}

s32 Exec_Dma(const exec_ctx &x, const cmd_buf_t &hdr, sim_isp_apply_rec_t *rec)
{
    auto set = Load<cmd_setting_t>(x.bytes + CMD_BUF_HEADER_SIZE);
    for (u32 k = 0; k < CMD_DMA_SET_NUM; ++k) {
        u32 v = set.setting[k].value;
        s32 rc = Reg_Access(x, CMD_ACCESS_WRITE, set.setting[k].regAddr, &v, false);
        if (rc < 0) return rc;
    }
    const u32 length = set.setting[CMD_DMA_SET_LEN].value;
    rec->dmaLength = length;
    rec->dmaCtrl = set.setting[CMD_DMA_SET_CTRL].value;
    if (Cmd_Bus_Is_Reg_Dma(hdr.config.bus)) {
        for (u32 j = 0; j < length; ++j) {
            auto w = Load<cmd_dma_reg_word_t>(x.dma + static_cast<u64>(j) * sizeof(cmd_dma_reg_word_t));
            // Pairs hold offsets, not addresses: 0x44 writes 0x83C00044. One outside the window
            // stops the buffer, and the words before it stay written.
            if (w.regAddr >= k_ispWindowSize) {
                Sim_Print("isp: %s: register-DMA word %u names offset 0x%x outside the ISP window", x.node, j,
                          w.regAddr);
                return -EINVAL;
            }
            u32 v = w.value;
            s32 rc = Reg_Access(x, CMD_ACCESS_WRITE, ISP_REG_BASE + w.regAddr, &v, false);
            if (rc < 0) return rc;
            rec->entries.push_back(sim_isp_cmd_entry_t{0, 0, 0, 0, 0, ISP_REG_BASE + w.regAddr, w.value, 0, 0, 0});
        }
    } else {
        std::vector<u32> table(length);
        // A length of 0 has no source to copy from; the empty table still replaces the one kept at
        // that offset.
        if (length != 0) memcpy(table.data(), x.dma, static_cast<size_t>(length) * sizeof(u32));
        Sim_Isp_State().sram[Cmd_Sram_Ctrl_Offset(rec->dmaCtrl)] = std::move(table);
    }
    // Reached only when the settings and words all went through: a refused DMA buffer posts no
    // register-done event.
    Sim_Isp_Dma_Done(hdr.config.camId);
    return 0;
}

// Executes one checked buffer and records it.
s32 Execute(const exec_ctx &x)
{
    sim_isp_state &s = Sim_Isp_State();
    auto hdr = Load<cmd_buf_t>(x.bytes);
    sim_isp_apply_rec_t rec{};
    rec.node = x.node;
    rec.camera = hdr.config.camId;
    rec.device = hdr.config.dev;
    rec.bus = hdr.config.bus;
    rec.type = hdr.cmdType;
    rec.order = hdr.order;
    rec.applyFrameNum = hdr.applyFrameNum;
    rec.effectFrameNum = hdr.effectFrameNum;
    rec.applyMode = hdr.config.applyMode;
    rec.cmdCnt = hdr.cmdCnt;
    // Taken before the entries run, so the record shows the frame in which execution began, even
    // when delays carry it into a later one. The camera number indexes these arrays and must have
    // passed the check in Sim_Isp_Apply_Cmd.
    rec.sof = s.lastSof[rec.camera];
    rec.sol = s.lastSol[rec.camera];
    rec.deferred = x.deferred;
    // Once per thread: a system call on every register write is a large share of its cost.
    thread_local const u64 tid = static_cast<u64>(gettid());
    rec.thread = tid;
    rec.timeNs = Now_Ns();

    s32 rc = 0;
    switch (hdr.config.bus) {
    case CMD_BUS_I2C:
    case CMD_BUS_I2C_NO_ADDR: rc = Exec_I2c(x, hdr, &rec); break;
    case CMD_BUS_AHB:
        Sim_Isp_Set_Access_Camera(rec.camera);
        rc = Exec_Ahb(x, hdr, &rec);
        break;
    case CMD_BUS_POWER: rc = Exec_Power(x, hdr, &rec); break;
    case CMD_BUS_REG_DMA:
    case CMD_BUS_REG_DMA_LAST:
    case CMD_BUS_SRAM_DMA:
    case CMD_BUS_SRAM_DMA_LAST: rc = Exec_Dma(x, hdr, &rec); break;
    default: break;  // no entries
    }
    rec.result = rc;
    // Copied after execution, so the raw bytes hold the values read back. Buffers that failed are
    // recorded too, with their code in result.
    rec.raw.assign(x.bytes, x.bytes + x.size);
    // Counted before the move below, which takes the record's contents away.
    s.journalBytes += Sim_Isp_Rec_Bytes(rec);
    // Added at the end: a buffer from another caller that ran during a delay can stand earlier in
    // the journal although its timeNs is later.
    s.journal.push_back(std::move(rec));
    // Drops the oldest records while either limit is exceeded, but keeps the newest even when it
    // alone is over the byte limit.
    while (s.journal.size() > 1 &&
           (s.journal.size() > Sim_Record_Keep(SIM_ISP_JOURNAL_MAX) || s.journalBytes > SIM_ISP_JOURNAL_BYTES_MAX)) {
        s.journalBytes -= Sim_Isp_Rec_Bytes(s.journal.front());
        s.journal.pop_front();
        Sim_Record_Dropped("applies");
    }
    return rc;
}

// The words a DMA buffer's setting 0 names: *src null when the length is 0. 0 or -EFAULT.
s32 Dma_Source(const char *node, const u8 *bytes, u32 bus, const u8 **src, u64 *len)
{
    auto set = Load<cmd_setting_t>(bytes + CMD_BUF_HEADER_SIZE);
    const u32 length = set.setting[CMD_DMA_SET_LEN].value;
    *src = nullptr;
    *len = static_cast<u64>(length) * Cmd_Bus_Entry_Size(bus);
    if (length == 0) return 0;
    // Setting 0 names the start of a command buffer, and the words begin 176 bytes in: 0x1000 is
    // read from 0x10B0. The sum is 64 bits wide, so an address near the top of 32 bits does not
    // wrap.
    const u64 addr = static_cast<u64>(set.setting[CMD_DMA_SET_ADDR].value) + CMD_BUF_DMA_WORDS_OFFSET;
    *src = static_cast<const u8 *>(Sim_Mem_Resolve(SIM_MEM_SPACE_ISP, addr, *len));
    if (*src == nullptr) {
        Sim_Print("isp: %s: DMA of %u words at ISP address 0x%x reads outside simulated memory", node, length,
                  set.setting[CMD_DMA_SET_ADDR].value);
        return -EFAULT;
    }
    return 0;
}

}  // namespace

// Uses sizes, not capacities, so Execute subtracts the same amount when it drops a record as it
// added when it stored it.
size_t Sim_Isp_Rec_Bytes(const sim_isp_apply_rec_t &rec)
{
    return sizeof rec + rec.node.size() + rec.raw.size() + rec.entries.size() * sizeof(sim_isp_cmd_entry_t);
}

// Checks everything before it acts: the header's memory, camera, device, bus, size and the DMA
// source. A refusal here leaves no journal record and changes nothing but applyCount. After that
// the buffer is either kept for the stream-off or executed at once in the caller's memory, where
// read results appear directly.
s32 Sim_Isp_Apply_Cmd(u32 kind, u32 port, const char *node, u64 kernelAddr)
{
    sim_lock_guard_t lock(Sim_Mutex());
    sim_isp_state &s = Sim_Isp_State();
    if (!s.running) return -ENODEV;
    if (node == nullptr) node = "";
    s.applyCount++;

    sim_mem_span_t span;
    // Only the header is looked up at first, since the size of the rest depends on its bus and
    // count; span.avail then tells whether the entries fit as well.
    if (Sim_Mem_Lookup(SIM_MEM_SPACE_KERNEL, kernelAddr, CMD_BUF_HEADER_SIZE, &span) != 0) {
        Sim_Print("isp: %s: VIDIOC_APPLY_CMD: no command buffer at kernel address 0x%lx", node, kernelAddr);
        return -EFAULT;
    }
    auto hdr = Load<cmd_buf_t>(span.host);
    if (hdr.config.camId >= CMD_CAMERA_NUM) {
        Sim_Print("isp: %s: command buffer for camera %u (0 to 15)", node, hdr.config.camId);
        return -EINVAL;
    }
    if (!Device_Matches(kind, hdr.config.dev) || !Bus_Allowed(kind, hdr.config.bus)) {
        Sim_Print("isp: %s: command buffer for device %u, bus %u does not belong to a %s node", node,
                  hdr.config.dev, hdr.config.bus, Kind_Name(kind));
        return -EINVAL;
    }
    const u64 need = Required_Size(hdr.config.bus, hdr.cmdCnt);
    if (need > span.avail) {
        Sim_Print("isp: %s: command buffer of %u entries on bus %u needs %lu bytes, the buffer holds %lu", node,
                  hdr.cmdCnt, hdr.config.bus, need, span.avail);
        return -EINVAL;
    }
    const u8 *dma = nullptr;
    u64 dmaLen = 0;
    if (Cmd_Bus_Is_Dma(hdr.config.bus)) {
        s32 rc = Dma_Source(node, span.host, hdr.config.bus, &dma, &dmaLen);
        if (rc < 0) return rc;
    }

    if (hdr.cmdType == CMD_TYPE_STREAM_OFF) {
        // The firmware frees its copy right after this call: keep the bytes.
        sim_isp_kept k;
        k.kind = kind;
        k.port = port;
        k.node = node;
        k.bytes.assign(span.host, span.host + need);
        // The words are copied as well, because their memory may hold something else by the time
        // the camera streams off.
        if (dma != nullptr) k.dmaWords.assign(dma, dma + dmaLen);
        k.kernelAddr = kernelAddr;
        k.bufId = span.id;
        s.kept[hdr.config.camId].push_back(std::move(k));
        // Success only means that the buffer was accepted; an error while it runs later shows in
        // the journal and the printed messages, not here.
        return 0;
    }
    return Execute(exec_ctx{kind, port, node, span.host, need, dma, false});
}

// Called from Sim_Isp_Camera_Stream with the lock held. Runs the buffers in order of arrival, and
// one that fails does not stop those after it.
void Sim_Isp_Run_Kept(u32 camera)
{
    sim_isp_state &s = Sim_Isp_State();
    // Taken out first, as a delay can release the lock and let another stream-off buffer be added
    // to the camera's list. That one waits for the next stream-off, and this loop is not
    // disturbed.
    std::vector<sim_isp_kept> kept = std::move(s.kept[camera]);
    s.kept[camera].clear();
    for (sim_isp_kept &k : kept) {
        Execute(exec_ctx{k.kind, k.port, k.node.c_str(), k.bytes.data(), k.bytes.size(),
                         k.dmaWords.empty() ? nullptr : k.dmaWords.data(), true});
        // As a driver holding a reference to the caller's buffer: the read results go back into
        // it, marked applied, while it is still the same buffer (ids are never reused).
        sim_mem_span_t span;
        // Looking up the full size also makes sure that the copy below fits.
        if (Sim_Mem_Lookup(SIM_MEM_SPACE_KERNEL, k.kernelAddr, k.bytes.size(), &span) != 0 || span.id != k.bufId)
            continue;
        Store(span.host + offsetof(cmd_buf_t, status), static_cast<u32>(CMD_BUF_APPLIED));
        // The entries alone are copied back; of the caller's header only the status changes.
        memcpy(span.host + CMD_BUF_HEADER_SIZE, k.bytes.data() + CMD_BUF_HEADER_SIZE,
               k.bytes.size() - CMD_BUF_HEADER_SIZE);
    }
}
