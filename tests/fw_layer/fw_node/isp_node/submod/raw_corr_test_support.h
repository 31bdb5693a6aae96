#pragma once
// Fixture of the raw-correction block tests: camera 0's node on the simulated board with test-owned
// copies of the tuning and calibration sets (the loaded sets are shared by every camera of a model
// and are never written), and helpers to read the per-frame batch and send events.
#include <algorithm>
#include <memory>

#include "../../../../support/raw_corr_reference.h"
#include "calibration_params.h"
#include "isp_submod_test_support.h"
#include "tune_params.h"

class RawCorrTest : public IspBlockTest {
protected:
    void SetUp() override
    {
        IspBlockTest::SetUp();
        m_tune = std::make_unique<tune_isp_params_t>();
        m_cal = std::make_unique<calibration_params_t>();
    }
    // Camera 0 with the test's sets; the pre-scaled size as given.
    isp_ctx_t *Camera(u32 w = 1920, u32 h = 1080)
    {
        m_ctx = Node(0, {Stream(IMAGE_FORMAT_NV12, 1920, 1080, 0x18)});
        Use_Sets(m_ctx);
        m_ctx->share->displayWidth = static_cast<u16>(w);
        m_ctx->share->displayHeight = static_cast<u16>(h);
        return m_ctx;
    }
    void Use_Sets(isp_ctx_t *ctx)
    {
        ctx->info->pTuneIsp = m_tune.get();
        ctx->info->pCalib = m_cal.get();
    }
    // A table of the parameter sets filled from a reference table.
    template <typename T>
    static void Fill(T &table, const rcref::Table &ref)
    {
        static_assert(sizeof(T) == sizeof(u32) * (1 + 15 * (T::paramCount + 1)));
        ASSERT_EQ(ref.n, T::paramCount);
        memcpy(&table, ref.words.data(), sizeof(T));
    }
    // Two rows at gain (or lux) r0 and r1 with distinct values per parameter: base + 7 j + 1 and
    // base2 + 5 j, each masked to its bits.
    static rcref::Table Two_Rows(u32 n, u32 r0, u32 r1, u32 base0, u32 base1, u32 mask = 0xFFFFFFFFu)
    {
        std::vector<u32> a{r0}, b{r1};
        for (u32 j = 0; j < n; ++j) {
            a.push_back((base0 + 7u * j + 1u) & mask);
            b.push_back((base1 + 5u * j) & mask);
        }
        return rcref::Table(n, {a, b});
    }
    // An event through the node's entry, which takes the node's lock itself (the threaded tests
    // send theirs so, against a frame pass holding that lock).
    s32 Node_Event(u32 id, u32 dirt, u32 data, u32 *pAnswer = nullptr)
    {
        node_event_work_t work = {};
        work.evt = Evt(id, dirt, data);
        const s32 ret = ISP_Handle_Events(m_init, &work);
        EXPECT_EQ(work.evt.status, META_EVT_STATUS_HANDLED) << std::hex << id;
        if (pAnswer != nullptr) *pAnswer = work.evt.data;
        return ret;
    }
    // The per-frame batch just queued: (address, value) in order.
    std::vector<std::pair<u32, u32>> Batch()
    {
        std::vector<std::pair<u32, u32>> out;
        cmd_buf_t *buf = m_ctx->execPool->pCurCmdBuf.load();
        if (buf == nullptr) return out;
        const cmd_ahb_setting_t *e = Cmd_Buf_Entries<cmd_ahb_setting_t>(buf);
        for (u32 i = 0; i < buf->cmdCnt; ++i) out.emplace_back(e[i].regAddr, e[i].value);
        return out;
    }
    void Drop_Batch() { Cmd_Pool_Clear(m_ctx->execPool, m_ctx->frameNum + m_ctx->frameDelay); }
    u32 Batch_Word(u32 addr)
    {
        for (const auto &e : Batch())
            if (e.first == addr) return e.second;
        ADD_FAILURE() << std::hex << "no batch entry for 0x" << addr;
        return 0;
    }
    static node_event_t Evt(u32 id, u32 dirt, u32 data)
    {
        return node_event_t{META_EVT_STATUS_PENDING, 0, id, dirt, data, 0, nullptr, 0, 0};
    }
    // An event through the node's dispatch; the block's answer in *pData.
    s32 Send(u32 id, u32 dirt, u32 data, u32 *pData = nullptr)
    {
        node_event_t e = Evt(id, dirt, data);
        const s32 ret = ISP_API_Handle_Evt(Isp_Node_Of(m_init), &e);
        if (pData != nullptr) *pData = e.data;
        return ret;
    }
    u32 &R(u32 addr) { return ImgRef(m_ctx, addr); }
    static u32 F(u32 word, u32 shift, u32 width) { return ISP_Field_Get(word, shift, width); }

    std::unique_ptr<tune_isp_params_t> m_tune;
    std::unique_ptr<calibration_params_t> m_cal;
    isp_ctx_t *m_ctx = nullptr;
};
