#pragma once
// The black-level, decompanding and digital-gain blocks in a real node of camera 0: the blocks
// of the default pipe, the camera's tuning and calibration sets replaced by the test's own copies
// (the loaded sets are shared by the cameras of one sensor model), and helpers to read their
// per-frame batches and run an event.
#include <memory>

#include "blc/blc20/isp_blc20.h"
#include "calibration_params.h"
#include "dgn/dgn20/isp_dgn20.h"
#include "isp_submod_test_support.h"
#include "q2l/q2l20/isp_q2l20.h"
#include "tune_params.h"

#include "../../../../support/iq_table_ref.h"

// A pool's current buffer's writes, as (address, value), in order.
inline std::vector<std::pair<u32, u32>> Writes_Of(cmd_pool_t *pool)
{
    std::vector<std::pair<u32, u32>> out;
    cmd_buf_t *buf = pool->pCurCmdBuf.load();
    if (buf == nullptr) return out;
    const cmd_ahb_setting_t *e = Cmd_Buf_Entries<cmd_ahb_setting_t>(buf);
    for (u32 i = 0; i < buf->cmdCnt; ++i)
        if (e[i].access == CMD_ACCESS_WRITE) out.push_back({e[i].regAddr, e[i].value});
    return out;
}

class RawGainTest : public IspBlockTest {
protected:
    void SetUp() override
    {
        IspBlockTest::SetUp();
        Rows();
        m_ctx = Node(0, {Stream(IMAGE_FORMAT_NV12, 1920, 1080, 0x18)});
        ASSERT_NE(m_ctx, nullptr);
        m_tune = std::make_unique<tune_isp_params_t>();
        m_cal = std::make_unique<calibration_params_t>();
        m_ctx->info->pTuneIsp = m_tune.get();
        m_ctx->info->pCalib = m_cal.get();
        m_ctx->frameNum = 10;
        // The blocks' state as after the node's Initial (gains 1.0, white balance on).
        if (ISP_BLC20_Object(m_ctx) != nullptr) ISP_BLC20_Initial(m_ctx);
        if (ISP_DGN20_Object(m_ctx) != nullptr) ISP_DGN20_Initial(m_ctx);
    }
    void TearDown() override
    {
        if (m_ctx != nullptr && m_ctx->execPool != nullptr) Clear_Exec();
        IspBlockTest::TearDown();
    }
    // Pipe rows to change before the node is acquired.
    virtual void Rows() {}
    isp_blc20_t *Blc() { return ISP_BLC20_Object(m_ctx); }
    isp_q2l20_t *Q2l() { return ISP_Q2L20_Object(m_ctx); }
    isp_dgn20_t *Dgn() { return ISP_DGN20_Object(m_ctx); }
    u32 &W(u32 addr) { return ImgRef(m_ctx, addr); }
    // The per-frame buffer's writes, as (address, value), in order.
    std::vector<std::pair<u32, u32>> Exec_Writes() { return Writes_Of(m_ctx->execPool); }
    // The initial pool's writes waiting in its current buffer.
    std::vector<std::pair<u32, u32>> Now_Writes() { return Writes_Of(m_ctx->riNowPool); }
    // Drops the frame's buffer (no frames run here) and moves to the next frame.
    void Clear_Exec()
    {
        Cmd_Pool_Clear(m_ctx->execPool, m_ctx->frameNum + m_ctx->frameDelay);
        m_ctx->frameNum += 1;
    }
    node_event_work_t Evt(u32 id, u32 dirt, u32 data)
    {
        node_event_work_t w = {};
        w.evt = {META_EVT_STATUS_PENDING, 0, id, dirt, data, 0, nullptr, 0, 0};
        return w;
    }
    template <typename Tab>
    static void Set_Table(Tab &tab, const std::vector<u32> &words)
    {
        static_assert(sizeof(Tab) == Dynamic_Table_Size(Tab::paramCount));
        ASSERT_EQ(words.size() * 4u, sizeof(Tab));
        memcpy(&tab, words.data(), sizeof(Tab));
    }
    isp_ctx_t *m_ctx = nullptr;
    std::unique_ptr<tune_isp_params_t> m_tune;
    std::unique_ptr<calibration_params_t> m_cal;
};

// 1024 x full scale / (full scale - level), 0 at full scale: BLC's compensation gain.
inline u32 Ref_Blc_Gain(u32 level)
{
    return level >= 0xFFFFFu ? 0u : static_cast<u32>(1024ull * 0xFFFFFull / (0xFFFFFull - level));
}
