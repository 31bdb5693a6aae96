// Command pools against the hardware interface and the simulated board: batches in the bus's wire
// layout, stamping and submission to the owner, completion by status, Clear, Dump and Destroy.
// A stand-in owner files the buffers; for apply mode 0 it applies them at once, as the command
// register does.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "cmd_pool.h"
#include "hw_if_test_support.h"
#include "isp/sim_isp.h"
#include "isp/sim_isp_test.h"
#include "mem/sim_mem_test.h"
#include "sensor/sim_sensor_test.h"
#include "test_text.h"

namespace {

// The stand-in owner: keeps what it was handed (bytes as sent, too).
struct test_owner {
    isp_hw_if_t *hw = nullptr;
    s32 sof = 4, sol = 3, dgr = 2;
    std::vector<cmd_buf_t *> submitted;
    std::vector<std::vector<u8>> sent;  // the bytes of each submitted buffer when it was handed over
};

s32 Owner_Submit(struct cmdr *pOwner, cmd_buf_t *buf)
{
    auto *o = reinterpret_cast<test_owner *>(pOwner);
    o->submitted.push_back(buf);
    const u8 *p = reinterpret_cast<const u8 *>(buf);
    o->sent.emplace_back(p, p + buf->config.bufSize);
    if (buf->config.applyMode != CMD_APPLY_NOW) return RET_OK;
    if (buf->cmdCnt != 0) o->hw->Apply(o->hw, buf);
    buf->status = CMD_BUF_APPLIED;
    return buf->pPool->Callback(buf->pPool, buf);
}

void Owner_Counters(struct cmdr *pOwner, s32 *sof, s32 *sol, s32 *dgr)
{
    auto *o = reinterpret_cast<test_owner *>(pOwner);
    *sof = o->sof;
    *sol = o->sol;
    *dgr = o->dgr;
}

const cmd_pool_owner_ops_t k_ownerOps = {Owner_Submit, Owner_Counters};

class CmdPool : public HwIfTest {
protected:
    void SetUp() override
    {
        HwIfTest::SetUp();
        Cmd_Pool_Set_Owner_Ops(&k_ownerOps);
    }
    void TearDown() override
    {
        for (cmd_pool_t *&p : m_pools) EXPECT_EQ(Cmd_Pool_Destroy(&p), 0);
        if (m_owner.hw != nullptr) ISP_Hw_If_Release(&m_owner.hw);
        Cmd_Pool_Set_Owner_Ops(nullptr);
        HwIfTest::TearDown();
    }
    cmdr *Owner()
    {
        if (m_owner.hw == nullptr) {
            EXPECT_EQ(ISP_Hw_If_Acquire(&m_owner.hw, 1, 0), 0);
        }
        return reinterpret_cast<cmdr *>(&m_owner);
    }
    cmd_pool_t *Pool(u32 camera, u32 dev, u32 bus, u32 mode, u32 capacity, u32 buffers, const char *name)
    {
        const cmd_pool_config_t cfg = Cmd_Pool_Config(camera, dev, bus, mode, capacity, buffers, name);
        cmd_pool_t *p = Cmd_Pool_Create(Owner(), &cfg);
        EXPECT_NE(p, nullptr);
        m_pools.push_back(p);
        return p;
    }
    static u32 Busy(cmd_pool_t *p) { return p->pBusyList->Length(p->pBusyList); }

    // The imx415 on port 0 powered through a mode-0 power pool, one step per buffer.
    void Power_Up()
    {
        cmd_pool_t *p = Pool(0, CMD_DEV_SENSOR, CMD_BUS_POWER, CMD_APPLY_NOW, 4, 1, "PowerUp");
        for (const cmd_power_setting_t &s : k_testImx415PowerUp) {
            cmd_pool_batch_t b = {};
            b.cmdCnt = 1;
            b.power = {s.kind, s.value, s.enable, {}, s.delay, 0};
            ASSERT_EQ(p->Append_Batch_Cmd(p, &b), 0);
            ASSERT_EQ(p->Submit(p, CMD_TYPE_POWER_UP, 0), 0);
        }
    }

    test_owner m_owner;
    std::vector<cmd_pool_t *> m_pools;
};

cmd_pool_batch_t Ahb_Batch(u32 apply, u32 effect, u32 count, u32 access, u32 reg, u32 *words, u32 delay = 0)
{
    cmd_pool_batch_t b = {};
    b.applyFrameNum = apply;
    b.effectFrameNum = effect;
    b.cmdCnt = count;
    b.ahb = {access, reg, words, delay};
    return b;
}

cmd_pool_batch_t Dma_Batch(u32 bus, u32 count, u32 reg, u32 *words, u32 apply = 0)
{
    cmd_pool_batch_t b = {};
    b.applyFrameNum = apply;
    b.effectFrameNum = apply;
    b.cmdCnt = count;
    const bool sram = Cmd_Bus_Is_Sram_Dma(bus);
    b.dma = {0x83C02338, 0x83C02318, count, 0x83C0231C, sram ? Cmd_Sram_Ctrl(reg) : 0, reg, words};
    return b;
}

// A byte image built field by field at the wire offsets.
struct golden {
    std::vector<u8> bytes;
    explicit golden(size_t n) : bytes(n, 0) {}
    void U32(size_t off, u32 v) { memcpy(&bytes[off], &v, 4); }
    void U64(size_t off, u64 v) { memcpy(&bytes[off], &v, 8); }
    void U8(size_t off, u8 v) { bytes[off] = v; }
    void Ptr(size_t off, const void *p) { U64(off, reinterpret_cast<u64>(p)); }
    // The header as a submitted mode-0 buffer carries it.
    void Header(const cmd_pool_t *pool, const cmd_buf_t *buf, u32 type, u32 order, u32 apply, u32 effect, u32 cnt)
    {
        const cmd_pool_config_t &c = pool->config;
        U32(0, c.camId);
        U32(4, c.dev);
        U32(8, c.bus);
        U32(12, c.applyMode);
        U32(16, c.maxCmdCnt);
        U32(20, c.bufNum);
        U32(24, c.bufSize);
        memcpy(&bytes[28], c.name, strlen(c.name));
        U32(60, CMD_BUF_SUBMITTED);
        Ptr(64, pool);
        Ptr(72, buf->pStreamBuf);
        U32(80, type);
        U32(84, order);
        U32(88, apply);
        U32(92, effect);
        U32(96, cnt);
    }
};

// The bytes the simulated driver received for the last buffer it executed.
std::vector<u8> Received()
{
    auto j = Sim_Isp_Test_Journal();
    return j.empty() ? std::vector<u8>() : j.back().raw;
}

}  // namespace

TEST_F(CmdPool, GoldenImagesOfEachBusReachTheSimulationAsLaidOut)
{
    Power_Up();
    // Bus 0: a write item, then a read item with the batch delay.
    {
        cmd_pool_t *p = Pool(0, CMD_DEV_SENSOR, CMD_BUS_I2C, CMD_APPLY_NOW, 2, 1, "GoldenI2c");
        u32 words[2] = {0x11, 0x99};
        cmd_pool_batch_t w = {};
        w.cmdCnt = 1;
        w.i2c = {0, 0x1A, CMD_ACCESS_WRITE, 2, 1, 0x3024, &words[0], 0};
        cmd_pool_batch_t r = w;
        r.i2c = {0, 0x1A, CMD_ACCESS_READ, 2, 1, 0x311A, &words[1], 50000};
        ASSERT_EQ(p->Append_Batch_Cmd(p, &w), 0);
        ASSERT_EQ(p->Append_Batch_Cmd(p, &r), 0);
        cmd_buf_t *buf = p->Get_Cur_Cmdbuf(p);
        ASSERT_EQ(p->Submit(p, CMD_TYPE_INIT, 0), 0);
        golden g(CMD_BUF_HEADER_SIZE + 2 * 40);
        g.Header(p, buf, CMD_TYPE_INIT, 15, 0, 0, 2);
        const size_t i0 = 104, i1 = 144;
        g.U32(i0 + 4, 0x1A), g.U32(i0 + 8, 0), g.U32(i0 + 12, 2), g.U32(i0 + 16, 1), g.U32(i0 + 20, 0x3024);
        g.Ptr(i0 + 24, &words[0]), g.U32(i0 + 32, 0x11), g.U32(i0 + 36, 0);
        g.U32(i1 + 4, 0x1A), g.U32(i1 + 8, 1), g.U32(i1 + 12, 2), g.U32(i1 + 16, 1), g.U32(i1 + 20, 0x311A);
        g.Ptr(i1 + 24, &words[1]), g.U32(i1 + 32, 0), g.U32(i1 + 36, 50000);
        // The read item goes out with 0 and comes back with the chip id, which reaches the caller.
        std::vector<u8> sent(m_owner.sent.back().begin(), m_owner.sent.back().begin() + g.bytes.size());
        EXPECT_EQ(sent, g.bytes);
        g.U32(i1 + 32, 0xE0);
        EXPECT_EQ(Received(), g.bytes);
        EXPECT_EQ(words[1], 0xE0u);
        EXPECT_EQ(Busy(p), 0u);
    }
    // Bus 4: one batch of two registers, the delay on the last.
    {
        cmd_pool_t *p = Pool(2, CMD_DEV_ISP, CMD_BUS_AHB, CMD_APPLY_NOW, 4, 1, "GoldenAhb");
        u32 words[2] = {5, 6};
        cmd_pool_batch_t b = Ahb_Batch(9, 11, 2, CMD_ACCESS_WRITE, 0x83C00100, words, 7);
        ASSERT_EQ(p->Append_Batch_Cmd(p, &b), 0);
        cmd_buf_t *buf = p->Get_Cur_Cmdbuf(p);
        ASSERT_EQ(p->Submit(p, CMD_TYPE_PER_FRAME, 9), 0);
        golden g(CMD_BUF_HEADER_SIZE + 2 * 24);
        g.Header(p, buf, CMD_TYPE_PER_FRAME, 15, 9, 11, 2);
        g.U32(104, 0), g.U32(108, 0x83C00100), g.Ptr(112, &words[0]), g.U32(120, 5), g.U32(124, 0);
        g.U32(128, 0), g.U32(132, 0x83C00104), g.Ptr(136, &words[1]), g.U32(144, 6), g.U32(148, 7);
        EXPECT_EQ(Received(), g.bytes);
        EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00104), 6u);
    }
    // Bus 5: one power step.
    {
        cmd_pool_t *p = Pool(0, CMD_DEV_SENSOR, CMD_BUS_POWER, CMD_APPLY_NOW, 1, 1, "GoldenPower");
        cmd_pool_batch_t b = {};
        b.cmdCnt = 1;
        b.power = {6, 1, 1, {}, 10, 0xDEAD};
        ASSERT_EQ(p->Append_Batch_Cmd(p, &b), 0);
        cmd_buf_t *buf = p->Get_Cur_Cmdbuf(p);
        ASSERT_EQ(p->Submit(p, CMD_TYPE_POWER_UP, 0), 0);
        golden g(CMD_BUF_HEADER_SIZE + 20);
        g.Header(p, buf, CMD_TYPE_POWER_UP, 15, 0, 0, 1);
        g.U32(104, 6), g.U32(108, 1), g.U8(112, 1), g.U32(116, 10), g.U32(120, 0);  // the fourth word is not copied
        EXPECT_EQ(Received(), g.bytes);
        EXPECT_EQ(Sim_Sensor_Test_Power_Entries(0).back().kind, 6u);
    }
    // Bus 6: settings at 104, {value, offset} pairs from 176.
    {
        cmd_pool_t *p = Pool(1, CMD_DEV_ISP, CMD_BUS_REG_DMA, CMD_APPLY_NOW, 4, 1, "GoldenDma");
        u32 words[3] = {0xA, 0xB, 0xC};
        cmd_pool_batch_t b = Dma_Batch(CMD_BUS_REG_DMA, 3, 0xFF0, words, 5);
        ASSERT_EQ(p->Append_Batch_Cmd(p, &b), 0);
        cmd_buf_t *buf = p->Get_Cur_Cmdbuf(p);
        const u32 isp = static_cast<u32>(buf->pStreamBuf->pHwBuf->ispAddr);
        ASSERT_EQ(p->Submit(p, CMD_TYPE_PER_FRAME, 5), 0);
        golden g(CMD_BUF_DMA_WORDS_OFFSET + 3 * 8);
        g.Header(p, buf, CMD_TYPE_PER_FRAME, 15, 5, 5, 3);
        g.U32(108, 0x83C02338), g.U32(120, isp);
        g.U32(132, 0x83C02318), g.U32(144, 3);
        g.U32(156, 0x83C0231C), g.U32(168, 0);
        g.U32(176, 0xA), g.U32(180, 0xFF0), g.U32(184, 0xB), g.U32(188, 0xFF4), g.U32(192, 0xC), g.U32(196, 0xFF8);
        EXPECT_EQ(Received(), g.bytes);
        EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00FF8), 0xCu);
        // Given back with its setting area cleared.
        EXPECT_EQ(buf->status, CMD_BUF_FREE);
        EXPECT_EQ(buf->cmdCnt, 0u);
        const cmd_setting_t zero = {};
        EXPECT_EQ(memcmp(Cmd_Buf_Dma_Setting(buf), &zero, sizeof zero), 0);
    }
}

TEST_F(CmdPool, BatchesOverCapacityAreRefused)
{
    cmd_pool_t *p = Pool(0, CMD_DEV_ISP, CMD_BUS_AHB, CMD_APPLY_AT_SOL, 0, 2, "Cap0");
    EXPECT_EQ(p->config.bufSize, 128u);  // room for one entry all the same
    u32 w[2] = {1, 2};
    cmd_pool_batch_t b = Ahb_Batch(3, 3, 1, CMD_ACCESS_WRITE, 0x83C00100, w);
    EXPECT_EQ(p->Append_Batch_Cmd(p, &b), -12);
    EXPECT_TRUE(Logged("cmdCnt (0 + 1 > 0)"));

    cmd_pool_t *q = Pool(0, CMD_DEV_ISP, CMD_BUS_AHB, CMD_APPLY_AT_SOL, 3, 2, "Cap3");
    b.cmdCnt = 2;
    ASSERT_EQ(q->Append_Batch_Cmd(q, &b), 0);
    EXPECT_EQ(q->Append_Batch_Cmd(q, &b), -12);  // 2 + 2 > 3: nothing appended
    EXPECT_EQ(q->Get_Cur_Cmdbuf(q)->cmdCnt, 2u);
    ASSERT_EQ(q->Clear(q, 3), 0);
}

TEST_F(CmdPool, PowerBatchesTakeExactlyOneStep)
{
    cmd_pool_t *p = Pool(0, CMD_DEV_SENSOR, CMD_BUS_POWER, CMD_APPLY_NOW, 4, 1, "Power");
    cmd_pool_batch_t b = {};
    b.power = {4, 1, 1, {}, 0, 0};
    for (u32 count : {0u, 2u}) {
        b.cmdCnt = count;
        EXPECT_EQ(p->Append_Batch_Cmd(p, &b), -22) << count;
        EXPECT_EQ(p->Get_Cur_Cmdbuf(p)->cmdCnt, 0u);
    }
    b.cmdCnt = 1;
    ASSERT_EQ(p->Append_Batch_Cmd(p, &b), 0);
    EXPECT_EQ(p->Get_Cur_Cmdbuf(p)->cmdCnt, 1u);
}

TEST_F(CmdPool, EmptyPerFrameSubmitOfAFramedPoolKeepsTheFramesSlot)
{
    cmd_pool_t *p = Pool(0, CMD_DEV_ISP, CMD_BUS_AHB, CMD_APPLY_AT_SOF, 4, 2, "Framed");
    ASSERT_EQ(p->Submit(p, CMD_TYPE_PER_FRAME, 7), 0);
    ASSERT_EQ(m_owner.submitted.size(), 1u);
    cmd_buf_t *b = m_owner.submitted[0];
    EXPECT_EQ(b->applyFrameNum, 7u);
    EXPECT_EQ(b->effectFrameNum, 8u);
    EXPECT_EQ(b->cmdCnt, 0u);
    EXPECT_EQ(b->status, CMD_BUF_SUBMITTED);
    EXPECT_EQ(b->order, 15u);
    EXPECT_EQ(p->Get_Cur_Cmdbuf(p), nullptr);

    // Any other type, and an immediate pool, send nothing.
    EXPECT_EQ(p->Submit(p, CMD_TYPE_INIT, 7), RET_NOTHING_TO_DO);
    cmd_pool_t *now = Pool(0, CMD_DEV_ISP, CMD_BUS_AHB, CMD_APPLY_NOW, 4, 1, "Now");
    EXPECT_EQ(now->Submit(now, CMD_TYPE_PER_FRAME, 7), RET_NOTHING_TO_DO);
    EXPECT_EQ(m_owner.submitted.size(), 1u);
    EXPECT_TRUE(Logged("no update cmd."));

    b->status = CMD_BUF_EFFECTIVE;
    ASSERT_EQ(p->Callback(p, b), 0);
}

TEST_F(CmdPool, SubmitForAnotherFrameSendsACopyAndKeepsFilling)
{
    cmd_pool_t *p = Pool(1, CMD_DEV_ISP, CMD_BUS_AHB, CMD_APPLY_AT_SOL, 8, 3, "Copy");
    u32 w[3] = {1, 2, 3};
    cmd_pool_batch_t b = Ahb_Batch(10, 12, 2, CMD_ACCESS_WRITE, 0x83C00200, w);
    ASSERT_EQ(p->Append_Batch_Cmd(p, &b), 0);
    cmd_buf_t *cur = p->Get_Cur_Cmdbuf(p);
    ASSERT_EQ(p->Submit(p, CMD_TYPE_PER_FRAME, 11), 0);
    ASSERT_EQ(m_owner.submitted.size(), 1u);
    cmd_buf_t *copy = m_owner.submitted[0];
    EXPECT_NE(copy, cur);
    EXPECT_EQ(copy->applyFrameNum, 11u);
    EXPECT_EQ(copy->effectFrameNum, 13u);
    EXPECT_EQ(copy->cmdCnt, 2u);
    EXPECT_EQ(copy->pPool, p);
    EXPECT_NE(copy->pStreamBuf, cur->pStreamBuf);
    EXPECT_EQ(memcmp(Cmd_Buf_Entries<u8>(copy), Cmd_Buf_Entries<u8>(cur), 2 * sizeof(cmd_ahb_setting_t)), 0);
    // The current buffer stays current for frame 10 and takes more.
    EXPECT_EQ(p->Get_Cur_Cmdbuf(p), cur);
    EXPECT_EQ(cur->applyFrameNum, 10u);
    b.cmdCnt = 1;
    b.ahb.pData = &w[2];
    ASSERT_EQ(p->Append_Batch_Cmd(p, &b), 0);
    EXPECT_EQ(cur->cmdCnt, 3u);
    EXPECT_EQ(copy->cmdCnt, 2u);
    ASSERT_EQ(p->Submit(p, CMD_TYPE_PER_FRAME, 10), 0);
    EXPECT_EQ(m_owner.submitted.back(), cur);
    EXPECT_EQ(p->Get_Cur_Cmdbuf(p), nullptr);
    EXPECT_EQ(Busy(p), 2u);
    for (cmd_buf_t *s : m_owner.submitted) {
        s->status = CMD_BUF_FLUSHED;
        ASSERT_EQ(p->Callback(p, s), 0);
    }
    EXPECT_EQ(Busy(p), 0u);
}

TEST_F(CmdPool, ACopyOfADmaBufferReadsItsOwnWords)
{
    cmd_pool_t *p = Pool(0, CMD_DEV_ISP, CMD_BUS_REG_DMA, CMD_APPLY_AT_SOL, 4, 2, "DmaCopy");
    u32 w[2] = {0x5, 0x6};
    cmd_pool_batch_t b = Dma_Batch(CMD_BUS_REG_DMA, 2, 0x300, w, 20);
    ASSERT_EQ(p->Append_Batch_Cmd(p, &b), 0);
    cmd_buf_t *cur = p->Get_Cur_Cmdbuf(p);
    ASSERT_EQ(p->Submit(p, CMD_TYPE_PER_FRAME, 21), 0);
    cmd_buf_t *copy = m_owner.submitted.at(0);
    EXPECT_EQ(Cmd_Buf_Dma_Setting(copy)->setting[0].value, static_cast<u32>(copy->pStreamBuf->pHwBuf->ispAddr));
    EXPECT_EQ(Cmd_Buf_Dma_Setting(cur)->setting[0].value, static_cast<u32>(cur->pStreamBuf->pHwBuf->ispAddr));
    // Applied later by its register: the copy's words land, whatever the pool refilled since.
    Cmd_Buf_Dma_Words<cmd_dma_reg_word_t>(cur)[0].value = 0xBAD;
    copy->status = CMD_BUF_APPLIED;
    ASSERT_EQ(m_owner.hw->Apply(m_owner.hw, copy), 0);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C00300), 0x5u);
    ASSERT_EQ(p->Callback(p, copy), 0);
    copy->status = CMD_BUF_EFFECTIVE;
    ASSERT_EQ(p->Callback(p, copy), 0);
    ASSERT_EQ(p->Clear(p, 20), 0);
}

TEST_F(CmdPool, DmaLengthAccumulatesOnRegisterDmaAndIsPerBatchOnSram)
{
    u32 w[5] = {1, 2, 3, 4, 5};
    cmd_pool_t *reg = Pool(0, CMD_DEV_ISP, CMD_BUS_REG_DMA_LAST, CMD_APPLY_AT_SOL, 8, 1, "Reg");
    cmd_pool_batch_t b1 = Dma_Batch(CMD_BUS_REG_DMA_LAST, 2, 0x100, w);
    cmd_pool_batch_t b2 = Dma_Batch(CMD_BUS_REG_DMA_LAST, 3, 0x800, w + 2);
    ASSERT_EQ(reg->Append_Batch_Cmd(reg, &b1), 0);
    ASSERT_EQ(reg->Append_Batch_Cmd(reg, &b2), 0);
    cmd_buf_t *rb = reg->Get_Cur_Cmdbuf(reg);
    EXPECT_EQ(Cmd_Buf_Dma_Setting(rb)->setting[1].value, 5u);
    auto *rw = Cmd_Buf_Dma_Words<cmd_dma_reg_word_t>(rb);
    EXPECT_EQ(rw[1].regAddr, 0x104u);
    EXPECT_EQ(rw[2].value, 3u);
    EXPECT_EQ(rw[4].regAddr, 0x808u);

    cmd_pool_t *sram = Pool(0, CMD_DEV_ISP, CMD_BUS_SRAM_DMA, CMD_APPLY_SRAM_LOOP, 8, 1, "Sram");
    cmd_pool_batch_t s1 = Dma_Batch(CMD_BUS_SRAM_DMA, 3, 0xFF0, w);
    cmd_pool_batch_t s2 = Dma_Batch(CMD_BUS_SRAM_DMA, 2, 0xFF0, w + 3);
    ASSERT_EQ(sram->Append_Batch_Cmd(sram, &s1), 0);
    ASSERT_EQ(sram->Append_Batch_Cmd(sram, &s2), 0);
    cmd_buf_t *sb = sram->Get_Cur_Cmdbuf(sram);
    EXPECT_EQ(Cmd_Buf_Dma_Setting(sb)->setting[1].value, 2u);
    EXPECT_EQ(Cmd_Buf_Dma_Setting(sb)->setting[2].value, 0xFF08u);
    EXPECT_EQ(Cmd_Buf_Dma_Words<u32>(sb)[0], 4u);  // the table starts again at slot 0
    EXPECT_EQ(sb->cmdCnt, 5u);
    // An SRAM-loop buffer stays current after its submission.
    ASSERT_EQ(sram->Submit(sram, CMD_TYPE_PER_FRAME, 0), 0);
    EXPECT_EQ(sram->Get_Cur_Cmdbuf(sram), sb);
    // A flush gives it back, and it is nobody's current buffer any more.
    sb->status = CMD_BUF_FLUSHED;
    ASSERT_EQ(sram->Callback(sram, sb), 0);
    EXPECT_EQ(sram->Get_Cur_Cmdbuf(sram), nullptr);
    ASSERT_EQ(reg->Clear(reg, 0), 0);
}

TEST_F(CmdPool, FramedAppendForAnotherFrameIsRefused)
{
    cmd_pool_t *p = Pool(0, CMD_DEV_ISP, CMD_BUS_AHB, CMD_APPLY_AT_SOF, 4, 1, "Mismatch");
    u32 w = 1;
    cmd_pool_batch_t b = Ahb_Batch(10, 10, 1, CMD_ACCESS_WRITE, 0x83C00100, &w);
    ASSERT_EQ(p->Append_Batch_Cmd(p, &b), 0);
    b.applyFrameNum = 11;
    EXPECT_EQ(p->Append_Batch_Cmd(p, &b), -38);
    char line[128];
    snprintf(line, sizeof line, "FIXME: mismatch pCurCmdBuf %p applyFrameNum 10:11",
             static_cast<void *>(p->Get_Cur_Cmdbuf(p)));
    EXPECT_TRUE(Logged(line));
    // An immediate pool takes batches of any frame into one buffer.
    cmd_pool_t *now = Pool(0, CMD_DEV_ISP, CMD_BUS_AHB, CMD_APPLY_NOW, 4, 1, "AnyFrame");
    b.applyFrameNum = 1;
    ASSERT_EQ(now->Append_Batch_Cmd(now, &b), 0);
    b.applyFrameNum = 2;
    ASSERT_EQ(now->Append_Batch_Cmd(now, &b), 0);
    EXPECT_EQ(now->Get_Cur_Cmdbuf(now)->applyFrameNum, 2u);
    ASSERT_EQ(now->Clear(now, 2), 0);
    ASSERT_EQ(p->Clear(p, 10), 0);
}

TEST_F(CmdPool, AReadItemSendsZeroAndGivesTheCallerTheDriversValue)
{
    cmd_pool_t *p = Pool(0, CMD_DEV_ISP, CMD_BUS_AHB, CMD_APPLY_NOW, 2, 1, "Read");
    ISP_Write_Register(0x83C00120, 0x1234);
    u32 word = 0x5555;
    cmd_pool_batch_t b = Ahb_Batch(0, 0, 1, CMD_ACCESS_READ, 0x83C00120, &word);
    ASSERT_EQ(p->Append_Batch_Cmd(p, &b), 0);
    EXPECT_EQ(Cmd_Buf_Entries<cmd_ahb_setting_t>(p->Get_Cur_Cmdbuf(p))->value, 0u);
    ASSERT_EQ(p->Submit(p, CMD_TYPE_INIT, 0), 0);
    EXPECT_EQ(word, 0x1234u);

    // The probe's chip-id read of an absent slave: the word keeps 0, no apply warning.
    cmd_pool_t *probe = Pool(0, CMD_DEV_SENSOR, CMD_BUS_I2C, CMD_APPLY_NOW, 1, 1, "SensorProbeReadIdCmd");
    u32 id = 0;
    cmd_pool_batch_t r = {};
    r.cmdCnt = 1;
    r.i2c = {0, 0x10, CMD_ACCESS_READ, 2, 1, 0x300B, &id, 50000};
    ASSERT_EQ(probe->Append_Batch_Cmd(probe, &r), 0);
    EXPECT_EQ(probe->Submit(probe, CMD_TYPE_PROBE_READ, 0), 0);
    EXPECT_EQ(id, 0u);
    EXPECT_FALSE(Logged("ioctl VIDIOC_APPLY_CMD failed"));
    EXPECT_EQ(Sim_Isp_Test_Journal().back().result, -EIO);
}

// A held buffer (types 3, 4, 6) is only copied by Apply: its reads reach the caller when the
// held copy has run, never with the value that was written. Stream-on and post-stream-on copies
// run at the interface's stream-on; the stream-off copy when the driver has run it at the
// camera's stream-off (bus idle answered, or not with the never-idle fault); a stream-off copy
// the driver never ran leaves the word alone.
TEST_F(CmdPool, HeldReadsReachTheCallerOnlyOnceTheHeldCopyHasRun)
{
    struct Case {
        const char *what;
        u32 type;
        bool cameraStreamsOff;
        bool neverIdle;
        u32 want;  // bit 0 of the word at the end
    } cases[] = {
        {"stream-on", CMD_TYPE_STREAM_ON, false, false, 1},
        {"post-stream-on, never idle", CMD_TYPE_POST_STREAM_ON, false, true, 0},
        {"stream-off, idle", CMD_TYPE_STREAM_OFF, true, false, 1},
        {"stream-off, never idle", CMD_TYPE_STREAM_OFF, true, true, 0},
        {"stream-off never run", CMD_TYPE_STREAM_OFF, false, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cmd_pool_t *p = Pool(0, CMD_DEV_ISP, CMD_BUS_AHB, CMD_APPLY_NOW, 1, 1, c.what);
        Sim_Isp_Test_Cbc_Never_Idle(c.neverIdle);
        u32 word = 0x1;  // the idle request
        cmd_pool_batch_t b = Ahb_Batch(0, 0, 1, CMD_ACCESS_WRITE_READ_BACK, 0x83C002FC, &word);
        ASSERT_EQ(p->Append_Batch_Cmd(p, &b), 0);
        word = 0;  // the request is taken back from the word; the answer is to land here
        ASSERT_EQ(p->Submit(p, c.type, 0), 0);
        EXPECT_EQ(word, 0u) << "a held buffer reported the written value as its read";
        EXPECT_EQ(Busy(p), 0u);
        ASSERT_EQ(m_owner.hw->Stream_On(m_owner.hw), 0);
        if (c.cameraStreamsOff) {
            Sim_Isp_Camera_Stream(0, true);
            Sim_Isp_Camera_Stream(0, false);
        }
        ASSERT_EQ(m_owner.hw->Stream_Off(m_owner.hw), 0);
        EXPECT_EQ(word & 1u, c.want);
        Sim_Isp_Test_Cbc_Never_Idle(false);
        // A fresh interface for the next case (its stream counts start again).
        ISP_Hw_If_Release(&m_owner.hw);
    }
}

TEST_F(CmdPool, CallbackActsByStatus)
{
    cmd_pool_t *p = Pool(0, CMD_DEV_ISP, CMD_BUS_AHB, CMD_APPLY_AT_SOF, 2, 4, "Status");
    struct Case {
        u32 status;
        u32 apply;
        s32 lastAfter;  // the pool's last applied frame afterwards
        bool returned;
        const char *line;
        bool setAside;  // the frame's settings recorded as never applied
        s32 settled;    // the latest frame whose outcome is known afterwards
    } cases[] = {
        {CMD_BUF_APPLIED, 5, 5, false, "HW setting applied ! cam 0, dev 2, bus 4, applyFrameNum 5", false, 5},
        {CMD_BUF_EFFECTIVE, 5, 5, true, "HW setting effect ! pCmdBuf=", false, 5},
        {CMD_BUF_OVERDUE, 4, 5, true, "HW setting overdue ! pCmdBuf=", true, 5},
        {CMD_BUF_FLUSHED, 6, 6, true, "cam 0, dev 2, bus 4, applyFrameNum 6", false, 6},
        // Compared signed: a frame from 0x80000000 on is below the last applied frame.
        {CMD_BUF_APPLIED, 0x80000000u, 6, false, nullptr, false, 6},
        {CMD_BUF_SUBMITTED, 7, 6, false, "incorrect status 2, pCmdBuf=", false, 6},
        // Refused with its entry set aside: never applied, and nothing applies that frame again.
        {CMD_BUF_REFUSED, 8, 7, true, "HW setting refused ! pCmdBuf=", true, 8},
        // An overdue buffer was never applied: the last applied frame stays where it was.
        {CMD_BUF_OVERDUE, 9, 7, true, "cam 0, dev 2, bus 4, applyFrameNum 9", true, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        u32 w = 9;
        cmd_pool_batch_t b = Ahb_Batch(c.apply, c.apply, 1, CMD_ACCESS_READ, 0x83C00100, &w);
        ASSERT_EQ(p->Append_Batch_Cmd(p, &b), 0);
        cmd_buf_t *buf = p->Get_Cur_Cmdbuf(p);
        ASSERT_EQ(p->Submit(p, CMD_TYPE_PER_FRAME, c.apply), 0);
        Cmd_Buf_Entries<cmd_ahb_setting_t>(buf)->value = 0x77;  // the driver's read result
        buf->status = c.status;
        const u32 before = Busy(p);
        EXPECT_EQ(p->Callback(p, buf), 0);
        EXPECT_EQ(p->lastAppliedFrmNum, c.lastAfter);
        EXPECT_EQ(Busy(p), c.returned ? before - 1 : before);
        if (c.line != nullptr) {
            EXPECT_TRUE(Logged(c.line));
        }
        if (c.status == CMD_BUF_APPLIED) {
            EXPECT_EQ(w, 0x77u);
        }
        EXPECT_EQ(Cmd_Pool_Is_Frame_Set_Aside(p, c.apply), c.setAside);
        EXPECT_EQ(Cmd_Pool_Last_Settled_Frame(p), c.settled);
        if (!c.returned) {
            buf->status = CMD_BUF_FLUSHED;
            ASSERT_EQ(p->Callback(p, buf), 0);
        }
    }
    EXPECT_EQ(Busy(p), 0u);
    EXPECT_EQ(p->lastOverdueFrmNum, 9);
    EXPECT_EQ(Cmd_Pool_Last_Settled_Frame(p), 9);

    // Applied at its start of frame, then overdue with its entry: it did reach the hardware.
    u32 w = 0;
    cmd_pool_batch_t b = Ahb_Batch(12, 12, 1, CMD_ACCESS_WRITE, 0x83C00100, &w);
    ASSERT_EQ(p->Append_Batch_Cmd(p, &b), 0);
    cmd_buf_t *buf = p->Get_Cur_Cmdbuf(p);
    ASSERT_EQ(p->Submit(p, CMD_TYPE_PER_FRAME, 12), 0);
    for (u32 status : {CMD_BUF_APPLIED, CMD_BUF_OVERDUE}) {
        buf->status = status;
        ASSERT_EQ(p->Callback(p, buf), 0);
    }
    EXPECT_EQ(p->lastAppliedFrmNum, 12);
    EXPECT_FALSE(Cmd_Pool_Is_Frame_Set_Aside(p, 12));
    // A frame the pool has no outcome for, and one whose ring slot another frame took.
    EXPECT_FALSE(Cmd_Pool_Is_Frame_Set_Aside(p, 10));
    EXPECT_FALSE(Cmd_Pool_Is_Frame_Set_Aside(p, 9 + CMD_POOL_OUTCOME_NUM));
    EXPECT_FALSE(Logged("HW setting applied ! cam 0, dev 2, bus 4, applyFrameNum 2147483648"));
}

TEST_F(CmdPool, ClearGivesTheCurrentBufferBackForItsFrameOnly)
{
    cmd_pool_t *p = Pool(0, CMD_DEV_ISP, CMD_BUS_AHB, CMD_APPLY_AT_SOL, 2, 1, "Clear");
    EXPECT_EQ(p->Clear(p, 3), 0);  // nothing current
    u32 w = 1;
    cmd_pool_batch_t b = Ahb_Batch(3, 3, 1, CMD_ACCESS_WRITE, 0x83C00100, &w);
    ASSERT_EQ(p->Append_Batch_Cmd(p, &b), 0);
    EXPECT_EQ(p->Clear(p, 4), -22);
    EXPECT_TRUE(Logged("applyFrameNum mismatch 3 -- 4"));
    EXPECT_EQ(Busy(p), 1u);
    EXPECT_EQ(p->Clear(p, 3), 0);
    EXPECT_EQ(p->Get_Cur_Cmdbuf(p), nullptr);
    EXPECT_EQ(Busy(p), 0u);
    // Its one buffer is free again.
    ASSERT_EQ(p->Append_Batch_Cmd(p, &b), 0);
    ASSERT_EQ(p->Clear(p, 3), 0);
}

TEST_F(CmdPool, DumpWritesTheCurrentEntries)
{
    cmd_pool_t *p = Pool(0, CMD_DEV_ISP, CMD_BUS_AHB, CMD_APPLY_AT_SOF, 4, 1, "Dump");
    EXPECT_EQ(p->Dump(p, 8, 1), RET_NOTHING_TO_DO);
    u32 w[2] = {0x5, 0xABCDEF01};
    cmd_pool_batch_t b = Ahb_Batch(8, 8, 2, CMD_ACCESS_WRITE, 0x83C00100, w);
    ASSERT_EQ(p->Append_Batch_Cmd(p, &b), 0);
    EXPECT_EQ(p->Dump(p, 9, 1), -22);
    EXPECT_EQ(Read_File("f9.txt"), "");
    ASSERT_EQ(p->Dump(p, 8, 1), 0);
    ASSERT_EQ(p->Dump(p, 8, 1), 0);  // appended
    const std::string lines = "addr: 83c00100        val: 5          \n"
                              "addr: 83c00104        val: abcdef01   \n";
    EXPECT_EQ(Read_File("f8.txt"), lines + lines);
    testing::internal::CaptureStdout();
    ASSERT_EQ(p->Dump(p, 8, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), lines);
    EXPECT_TRUE(Logged("cmdCnt 2"));
    ASSERT_EQ(p->Clear(p, 8), 0);

    cmd_pool_t *power = Pool(0, CMD_DEV_SENSOR, CMD_BUS_POWER, CMD_APPLY_AT_SOF, 1, 1, "DumpPower");
    cmd_pool_batch_t pb = {};
    pb.applyFrameNum = 2;
    pb.cmdCnt = 1;
    pb.power = {4, 1, 1, {}, 0, 0};
    ASSERT_EQ(power->Append_Batch_Cmd(power, &pb), 0);
    ASSERT_EQ(power->Dump(power, 2, 1), 0);
    EXPECT_EQ(Read_File("f2.txt"), "addr: 0               val: 0          \n");
    ASSERT_EQ(power->Clear(power, 2), 0);
}

TEST_F(CmdPool, SubmitNeedsAnOwner)
{
    cmd_pool_config_t cfg = {0, CMD_DEV_ISP, CMD_BUS_AHB, CMD_APPLY_NOW, 1, 1, 0, "NoOwner"};
    cmd_pool_t *p = Cmd_Pool_Create(nullptr, &cfg);
    ASSERT_NE(p, nullptr);
    m_pools.push_back(p);
    EXPECT_EQ(p->Submit(p, CMD_TYPE_INIT, 0), -22);
    cmd_pool_t *q = Pool(0, CMD_DEV_ISP, CMD_BUS_AHB, CMD_APPLY_NOW, 1, 1, "NoOps");
    Cmd_Pool_Set_Owner_Ops(nullptr);
    EXPECT_EQ(q->Submit(q, CMD_TYPE_INIT, 0), -22);
    EXPECT_EQ(Cmd_Pool_Submit(nullptr, 0, 0), -22);
    EXPECT_EQ(Cmd_Pool_Append_Batch_Cmd(nullptr, nullptr), -22);
    EXPECT_EQ(Cmd_Pool_Append_Batch_Cmd(q, nullptr), -22);
    cmd_pool_batch_t b = Ahb_Batch(0, 0, 1, CMD_ACCESS_WRITE, 0x83C00100, nullptr);
    EXPECT_EQ(q->Append_Batch_Cmd(q, &b), -22);  // no words to take the values from
    EXPECT_EQ(Cmd_Pool_Get_Cur_Cmdbuf(nullptr), nullptr);
    EXPECT_EQ(Cmd_Pool_Create(Owner(), nullptr), nullptr);
    cmd_pool_t *none = nullptr;
    EXPECT_EQ(Cmd_Pool_Destroy(&none), 0);
}

TEST_F(CmdPool, APoolWithoutBuffersRefusesBatchesWithNoMemory)
{
    Owner();  // the interface takes its own CMA buffer first
    ASSERT_EQ(Sim_Test_Fail_Ioctl(ISP_MEM_IOC_CMA_ALLOC, 1, ENOMEM), 0);
    cmd_pool_t *p = Pool(0, CMD_DEV_ISP, CMD_BUS_AHB, CMD_APPLY_AT_SOF, 4, 2, "NoBuffers");
    EXPECT_EQ(p->pBufMgr, nullptr);
    u32 w = 1;
    cmd_pool_batch_t b = Ahb_Batch(0, 0, 1, CMD_ACCESS_WRITE, 0x83C00100, &w);
    EXPECT_EQ(p->Append_Batch_Cmd(p, &b), -12);
    EXPECT_EQ(p->Submit(p, CMD_TYPE_PER_FRAME, 0), -12);
    EXPECT_TRUE(Logged("RET_NO_MEMORY,  NoBuffers, busyCmdNum 0"));
}

TEST_F(CmdPool, DestroyReturnsTheUnsentBufferAndKeepsAPoolWithLentBuffers)
{
    cmd_pool_t *p = Pool(0, CMD_DEV_ISP, CMD_BUS_AHB, CMD_APPLY_AT_SOL, 2, 2, "Lent");
    u32 w = 1;
    cmd_pool_batch_t b = Ahb_Batch(4, 4, 1, CMD_ACCESS_WRITE, 0x83C00100, &w);
    ASSERT_EQ(p->Append_Batch_Cmd(p, &b), 0);
    ASSERT_EQ(p->Submit(p, CMD_TYPE_PER_FRAME, 4), 0);  // lent to the owner
    b.applyFrameNum = 5;
    ASSERT_EQ(p->Append_Batch_Cmd(p, &b), 0);  // being filled
    cmd_pool_t *handle = p;
    EXPECT_EQ(Cmd_Pool_Destroy(&handle), RET_TIMED_OUT);
    EXPECT_EQ(handle, p);
    EXPECT_EQ(Count_Of(Log_Text(), "unhandle pCmdBuf="), 1u);
    EXPECT_TRUE(Logged("applyFrameNum 4, effective 4"));
    // Once the owner gives it back the pool goes, and with it every buffer.
    cmd_buf_t *lent = m_owner.submitted.at(0);
    lent->status = CMD_BUF_EFFECTIVE;
    ASSERT_EQ(p->Callback(p, lent), 0);
    m_pools.clear();
    EXPECT_EQ(Cmd_Pool_Destroy(&handle), 0);
    EXPECT_EQ(handle, nullptr);
    ISP_Hw_If_Release(&m_owner.hw);
    EXPECT_TRUE(Sim_Test_Mem_Allocations().empty());
}

TEST_F(CmdPool, CreateLogsItsLineAndSizesTheBuffersByTheBusRule)
{
    cmd_pool_t *p = Pool(3, CMD_DEV_CSI, CMD_BUS_AHB, CMD_APPLY_NOW, 1536, 1, "CSICtrlStreamOnCmd");
    EXPECT_EQ(p->config.bufSize, 36968u);
    EXPECT_EQ(p->lastAppliedFrmNum, -1);
    char line[128];
    snprintf(line, sizeof line, "Cmd_Pool_Create [CSICtrlStreamOnCmd %p maxCmdCnt:1536] [3 3 4 0]", static_cast<void *>(p));
    EXPECT_TRUE(Logged(line));
    // One CMA buffer of at least that size, whatever line alignment the manager adds.
    u32 big = 0;
    for (const auto &a : Sim_Test_Mem_Allocations()) big += a.size >= 36968u;
    EXPECT_EQ(big, 1u);
}
