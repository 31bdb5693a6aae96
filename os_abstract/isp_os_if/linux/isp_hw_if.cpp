// The generic layer of the ISP hardware interface: acquisition of the V4L2 implementation, the
// single-register access through the shared buffer, the apply order and the buffer size rule.
#include "isp_hw_if.h"

#include <cstring>
#include <mutex>

#include "isp_isr_v4l.h"
#include "log.h"

// Registers the V4L2 interface as the process-wide target and builds the register and I2C accesses
// on it. An acquisition publishes the object in g_pHwIf. Each access then takes the shared lock,
// loads that pointer, refills the one-entry buffer and passes it to Apply, reading any result out
// before the lock is dropped. The remaining functions are stateless rules that the V4L2 layer
// calls when it sizes held copies, decides whether to hold a buffer, and delivers read values.
std::atomic<isp_hw_if_t *> g_pHwIf{nullptr};

std::mutex &Isp_Hw_Reg_Access_Lock(void)
{
    // Built on the first call, so the namespace-scope reference g_regAccessLock can bind to it
    // during static initialisation, whatever order the source files are initialised in.
    static std::mutex lock;
    return lock;
}

const isp_hw_reg_pair_t IspHW_TPGTable[ISP_HW_TPG_REG_NUM] = {
    {0x83C00000u, 0x00044003u}, {0x83C00004u, 0x00400020u}, {0x83C00008u, 0x00000071u},
    {0x83C00C60u, 0x00000001u}, {0x83C00C64u, 0x000400FFu}, {0x83C00C68u, 0x00808080u},
    {0x83C00C6Cu, 0x00000000u}, {0x83C00C70u, 0x00000001u}, {0x83C00C74u, 0x000400FFu},
    {0x83C00C78u, 0x00808080u},
};

namespace {

// One fill-and-apply of the shared register-access buffer at a time.
std::mutex &g_regAccessLock = Isp_Hw_Reg_Access_Lock();

constexpr u32 k_dmaAreaSize = sizeof(cmd_setting_t);  // the entry area cleared before each access
constexpr u32 k_cmdBufLogSize = CMD_BUF_DMA_HEADER_SIZE;

// Order table by command type (rows 3, 4, 6) and device (0 sensor, 1 motor, 2 ISP, 3 CSI).
constexpr u32 k_orderStreamOn[4] = {2, 2, 3, 1};
// Both stream-on types are held in one list and sorted together, so these values continue after
// the 1 to 3 of k_orderStreamOn: a post-stream-on sensor buffer (4) follows even the stream-on ISP
// buffer (3).
constexpr u32 k_orderPostStreamOn[4] = {4, 4, 6, 5};
constexpr u32 k_orderStreamOff[4] = {2, 2, 1, 3};

// Prepares the register-access buffer for one access: the entry area cleared, device and bus set.
cmd_buf_t *Reg_Buf_Begin(isp_hw_if_t *hw, u32 dev, u32 bus)
{
    cmd_buf_t *buf = hw->pRegCmdBuf;
    // The accesses share this memory across buses, so fields of the previous entry must not remain
    // in the next one. The caller must hold g_regAccessLock and set camId itself, as it is not
    // touched here.
    memset(Cmd_Buf_Entries<u8>(buf), 0, k_dmaAreaSize);
    buf->config.dev = dev;
    buf->config.bus = bus;
    buf->cmdCnt = 1;
    return buf;
}

}  // namespace

s32 ISP_Hw_If_Acquire(isp_hw_if_t **ppHwIf, u32 cameraCount, u32 cameraId)
{
    if (ppHwIf == nullptr) {
        LOG_RES_ERR(LOG_OSIF, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    s32 rc = ISP_Hw_If_V4l_Acquire(ppHwIf, cameraId);
    if (Ret_Is_Ok(rc)) {
        // Published only after success; a failed acquisition leaves the current interface as it
        // was.
        g_pHwIf.store(*ppHwIf);
        if (cameraCount != 0) (*ppHwIf)->camNum = cameraCount;
    }
    return rc;
}

s32 ISP_Hw_If_Release(isp_hw_if_t **ppHwIf)
{
    if (ppHwIf == nullptr || *ppHwIf == nullptr) {
        LOG_RES_ERR(LOG_OSIF, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    // g_pHwIf is not cleared here: the teardown at the last reference does it, so register access
    // keeps working for the other holders after an earlier release.
    return ISP_Hw_If_V4l_Release(ppHwIf);
}

s32 ISP_Write_Register_Status(u32 addr, u32 value)
{
    std::lock_guard<std::mutex> lock(g_regAccessLock);
    // Load the pointer only under the lock. Teardown clears g_pHwIf first and then takes this lock
    // once, so an access either sees null or finishes before the buffer is freed.
    isp_hw_if_t *hw = g_pHwIf.load();
    if (hw == nullptr || hw->pRegCmdBuf == nullptr || hw->Apply == nullptr) return RET_BAD_VALUE;
    cmd_buf_t *buf = Reg_Buf_Begin(hw, CMD_DEV_ISP, CMD_BUS_AHB);
    // An I2C access may have left another camera's id in the shared buffer.
    buf->config.camId = 0;
    cmd_ahb_setting_t *e = Cmd_Buf_Entries<cmd_ahb_setting_t>(buf);
    e->access = CMD_ACCESS_WRITE;
    e->regAddr = addr;
    e->value = value;
    // The set-up gives this buffer the per-frame type, which is not held back, so Apply goes to
    // the driver at once and its status is that of this very access.
    return hw->Apply(hw, buf);
}

s32 ISP_Read_Register_Status(u32 addr, u32 *value)
{
    std::lock_guard<std::mutex> lock(g_regAccessLock);
    isp_hw_if_t *hw = g_pHwIf.load();
    if (hw == nullptr || hw->pRegCmdBuf == nullptr || hw->Apply == nullptr) return RET_BAD_VALUE;
    cmd_buf_t *buf = Reg_Buf_Begin(hw, CMD_DEV_ISP, CMD_BUS_AHB);
    buf->config.camId = 0;
    cmd_ahb_setting_t *e = Cmd_Buf_Entries<cmd_ahb_setting_t>(buf);
    e->access = CMD_ACCESS_READ;
    e->regAddr = addr;
    s32 rc = hw->Apply(hw, buf);
    // The value must be taken while the lock is held, since the next access clears the entry. On
    // failure the caller's word stays unchanged.
    if (Ret_Is_Ok(rc) && value != nullptr) *value = e->value;
    return rc;
}

void ISP_Write_Register(u32 addr, u32 value) { ISP_Write_Register_Status(addr, value); }

// A failed access also gives 0, which looks the same as a register holding 0;
// ISP_Read_Register_Status tells them apart.
u32 ISP_Read_Register(u32 addr)
{
    u32 value = 0;
    ISP_Read_Register_Status(addr, &value);
    return value;
}

namespace {

// Common path of the I2C reads and writes. The status goes out through rc, preset to RET_BAD_VALUE
// for the early return, and the result is the entry's value after Apply, meaningful as a read only
// when rc is good.
u32 I2c_Access(u32 access, u32 channel, u32 slave, u32 addrBytes, u32 dataBytes, u32 reg, u32 value, s32 *rc)
{
    std::lock_guard<std::mutex> lock(g_regAccessLock);
    *rc = RET_BAD_VALUE;
    isp_hw_if_t *hw = g_pHwIf.load();
    if (hw == nullptr || hw->pRegCmdBuf == nullptr || hw->Apply == nullptr) return 0;
    cmd_buf_t *buf = Reg_Buf_Begin(hw, CMD_DEV_SENSOR, CMD_BUS_I2C);
    // The sensor node of the current camera.
    buf->config.camId = hw->curCamId.load();
    cmd_i2c_setting_t *e = Cmd_Buf_Entries<cmd_i2c_setting_t>(buf);
    e->port = channel;
    e->slaveAddr = slave;
    e->access = access;
    e->addrBytes = addrBytes;
    e->dataBytes = dataBytes;
    e->regAddr = reg;
    e->value = value;
    *rc = hw->Apply(hw, buf);
    return e->value;
}

}  // namespace

s32 I2C_Write_Register(u32 channel, u32 slave, u32 addrBytes, u32 dataBytes, u32 reg, u32 value)
{
    s32 rc;
    I2c_Access(CMD_ACCESS_WRITE, channel, slave, addrBytes, dataBytes, reg, value, &rc);
    return rc;
}

u32 I2C_Read_Register(u32 channel, u32 slave, u32 addrBytes, u32 dataBytes, u32 reg)
{
    s32 rc;
    return I2c_Access(CMD_ACCESS_READ, channel, slave, addrBytes, dataBytes, reg, 0, &rc);
}

s32 I2C_Read_Register_Status(u32 channel, u32 slave, u32 addrBytes, u32 dataBytes, u32 reg, u32 *value)
{
    s32 rc;
    u32 v = I2c_Access(CMD_ACCESS_READ, channel, slave, addrBytes, dataBytes, reg, 0, &rc);
    if (Ret_Is_Ok(rc) && value != nullptr) *value = v;
    return rc;
}

s32 Isp_Hw_tpg_ctrl(isp_hw_if_t *thiz)
{
    (void)thiz;
    // Each pair is a separate locked apply, so another thread's register access can fall between
    // two of them.
    for (const isp_hw_reg_pair_t &p : IspHW_TPGTable) ISP_Write_Register(p.addr, p.value);
    return RET_OK;
}

u32 ISP_Hw_Get_Order(u32 cmdType, u32 dev)
{
    // The order tables have four columns, so this check must come before they are indexed.
    if (dev > CMD_DEV_CSI) return ISP_HW_ORDER_OTHER;
    switch (cmdType) {
    case CMD_TYPE_STREAM_ON: return k_orderStreamOn[dev];
    case CMD_TYPE_POST_STREAM_ON: return k_orderPostStreamOn[dev];
    case CMD_TYPE_STREAM_OFF: return k_orderStreamOff[dev];
    default: return ISP_HW_ORDER_OTHER;
    }
}

// Isp_Hw_Apply holds such a buffer only while its status is not CMD_BUF_APPLIED; Hold picks the
// stream-off list for CMD_TYPE_STREAM_OFF and the stream-on list for the other two.
bool ISP_Hw_Is_Held_Type(u32 cmdType)
{
    return cmdType == CMD_TYPE_STREAM_ON || cmdType == CMD_TYPE_POST_STREAM_ON || cmdType == CMD_TYPE_STREAM_OFF;
}

// For held copies this runs long after the caller's Apply returned, so the words behind pData must
// still exist then. Entries without pData are skipped.
void ISP_Hw_Copy_Read_Results(cmd_buf_t *pCmdBuf)
{
    cmd_buf_t *buf = pCmdBuf;
    if (buf == nullptr) return;
    // The smaller count bounds the walk: with cmdCnt 5 and maxCmdCnt 3, three entries are visited.
    const u32 n = buf->cmdCnt < buf->config.maxCmdCnt ? buf->cmdCnt : buf->config.maxCmdCnt;
    auto is_read = [](u32 access) { return access == CMD_ACCESS_READ || access == CMD_ACCESS_WRITE_READ_BACK; };
    for (u32 i = 0; i < n; ++i) {
        switch (buf->config.bus) {
        case CMD_BUS_I2C: {
            cmd_i2c_setting_t *e = Cmd_Buf_Entries<cmd_i2c_setting_t>(buf) + i;
            if (is_read(e->access) && e->pData != nullptr) *e->pData = e->value;
            break;
        }
        case CMD_BUS_I2C_NO_ADDR: {
            cmd_i2c_noaddr_setting_t *e = Cmd_Buf_Entries<cmd_i2c_noaddr_setting_t>(buf) + i;
            if (is_read(e->access) && e->pData != nullptr) *e->pData = e->value;
            break;
        }
        case CMD_BUS_AHB: {
            cmd_ahb_setting_t *e = Cmd_Buf_Entries<cmd_ahb_setting_t>(buf) + i;
            if (is_read(e->access) && e->pData != nullptr) *e->pData = e->value;
            break;
        }
        default: return;
        }
    }
}

u32 ISP_HW_Calculate_Cmdbuf_Size(u32 bus, u32 maxCmdCnt)
{
    // 64-bit so that the products below cannot wrap before the range check.
    const u64 n = maxCmdCnt == 0 ? 1u : maxCmdCnt;
    u64 total;
    switch (bus) {
    case CMD_BUS_I2C:
    case CMD_BUS_I2C_NO_ADDR:
    case CMD_BUS_AHB:
    case CMD_BUS_POWER: total = CMD_BUF_HEADER_SIZE + Cmd_Bus_Entry_Size(bus) * n; break;
    case CMD_BUS_REG_DMA:
    // DMA payloads are rounded up to whole groups, 4 register words or 8 SRAM words: 5 register
    // words take (5 + 3) / 4 * 4 = 8, and 9 SRAM words take (9 + 7) / 8 * 8 = 16.
    case CMD_BUS_REG_DMA_LAST: total = CMD_BUF_DMA_HEADER_SIZE + sizeof(cmd_dma_reg_word_t) * ((n + 3) / 4 * 4); break;
    case CMD_BUS_SRAM_DMA:
    case CMD_BUS_SRAM_DMA_LAST: total = CMD_BUF_DMA_HEADER_SIZE + sizeof(u32) * ((n + 7) / 8 * 8); break;
    default: total = CMD_BUF_HEADER_SIZE; break;
    }
    if (total > 0xFFFFFFFFu) {
        LOG_ERR(LOG_OSIF, "command buffer of %u entries on bus %u does not fit 32 bits", maxCmdCnt, bus);
        // Callers must treat 0 as a failure; Hold turns it into RET_BAD_VALUE instead of
        // allocating.
        return 0;
    }
    LOG_DBG(LOG_OSIF, "totalSize %u, cmd_buf_t %u, cmd_setting_t %u, cmd_ahb_setting_t %u, maxCmdCnt %u, bus %u",
            static_cast<u32>(total), k_cmdBufLogSize, static_cast<u32>(sizeof(cmd_setting_t)),
            static_cast<u32>(sizeof(cmd_ahb_setting_t)), maxCmdCnt, bus);
    return static_cast<u32>(total);
}

s32 Isp_Hw_Get_Fd(u32 index) { return index > 4 ? -1 : 0; }

s32 ISP_ISR_IF_Register_Interrupt(s32 camId, isp_isr_t *pIsr) { return ISR_Register_V4L_Interrupt(camId, pIsr); }

// The camera id alone selects what is unregistered; pIsr is not compared with the registered
// handler here.
s32 ISP_ISR_IF_Unregister_Interrupt(s32 camId, isp_isr_t *pIsr)
{
    (void)pIsr;
    return ISR_Unregister_V4L_Interrupt(camId);
}
