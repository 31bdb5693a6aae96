#pragma once
// The AF harness: an AF made through its entry points and run frame by frame over synthetic
// statistics. The lens model follows each frame's target with a latch of some frames, reports the
// motor busy for some frames after a move, and for a stepper has play B (the optics trail the
// motor by up to B steps when it moves up, so a peak seen moving up reads B steps high). The focus
// value of a block is a curve of the optical position times the block's own factor, scaled by the
// pixels per block so that the AF's weighted mean reads the curve itself.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "af20_core.h"
#include "af20_ctx.h"
#include "log.h"
#include "test_text.h"

namespace af_test {

constexpr u32 STATS_SIZE = 55456;
constexpr u16 IMG_W = 1920;
constexpr u16 IMG_H = 1080;

// A bell of the given height and half width (value height / 2 at |pos - peak| = width) on a floor.
inline std::function<double(s32)> Bell(s32 peak, double width = 60, double height = 1000000, double floor = 1000)
{
    return [=](s32 pos) {
        const double d = (pos - peak) / width;
        return floor + height / (1 + d * d);
    };
}

// The imx415 AF block of the committed tuning, the simulated board's VCM range 0..1023.
inline void Vcm_Tuning(tune_af_params_t &t)
{
    AF_Default_Tuning(&t, 0, 1023);
    t.afFocusCoarseStep = 12;
    t.afFocusFineStep = 4;
    t.afBackjumpCompStep = 0;
    t.afMoveSkipFrame = 1;
    t.afRoiBlockNumX = 3;
    t.afRoiBlockNumY = 3;
    t.afNearRange = 20;
    t.afFarRange = 80;
    t.afLowlightGainThr = 32768;
    t.afMacroSearchEndThr = 20;
    t.afZoomFocusMappingTab.rows[0] = {0, {0, 1023, 0, 0}};
    t.afParamByLux.rows[0] = {0, {15, 6, 3, 6, 5, 1, 20, 2, 10, 5, 1060, 980, 1045, 985, 86, 86, 100}};
}

// Search modes as "0 1 2 9 0".
inline std::string Mode_Names(const std::vector<u32> &modes)
{
    std::string s;
    for (u32 m : modes) s += std::string(s.empty() ? "" : " ") + std::to_string(m);
    return s;
}

struct lens_model {
    bool stepper = false;
    s32 play = 0;       // stepper play B
    u32 latch = 1;      // frames from a target to the lens position the statistics see
    u32 busy = 0;       // frames reported busy after a move
    s32 position = 0;   // motor position (reported)
    s32 optical = 0;    // position the optics are at
    bool refuses = false;  // the motor refuses every move (counted in the input, as the record does)
};

class AfLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log_To_Test_File("af.log", 0x5555555555555ul);  // every group up to DEBUG
        std::remove("motor_0.bin");
    }
    void TearDown() override
    {
        Log_Test_Reset();
        std::remove("motor_0.bin");
    }
    static std::string Log_Text() { return Log_File_Text("af.log"); }
};

// An AF through its entry points over the lens model.
class AfHarness : public AfLog {
protected:
    void TearDown() override
    {
        if (m_h != nullptr) AF_Deinit(m_h);
        m_h = nullptr;
        AfLog::TearDown();
    }
    // motorType 1 (VCM) by default; call before Make.
    void Make(u32 motorType = 1, u8 motorValid = 1, u8 motorCfgValid = 0, u32 afMode = 1, bool tuning = true)
    {
        m_init = {};
        m_init.camId = 0;
        m_init.afMode = afMode;
        m_init.motorType = motorType;
        m_init.motorValid = motorValid;
        m_init.motorCfgValid = motorCfgValid;
        m_init.focusRangeMin = m_focusMin;
        m_init.focusRangeMax = 1023;
        m_init.imgWidth = IMG_W;
        m_init.imgHeight = IMG_H;
        ASSERT_EQ(AF_Init(&m_h, &m_init), RET_OK);
        m_ctx = static_cast<af_ctx_t *>(m_h);
        ASSERT_EQ(AF_Set_Parameters(m_h, tuning ? &m_tune : nullptr), RET_OK);
        m_lens.stepper = motorType == 3 || motorType == 4;
        m_input = {};
        m_input.afMode = afMode;
        m_input.imgWidth = IMG_W;
        m_input.imgHeight = IMG_H;
        m_input.blkTotalPixel = 60 * 33;
        m_input.ispGain = 4096;
        m_input.totalGain = 4096;
        m_input.avgY = 200;
        m_input.focusMoveFinish = 1;
        m_input.zoomMoveFinish = 1;
        m_input.stats = m_stats.data();
    }
    // Fills the statistics for the lens position the frame sees.
    void Fill_Stats()
    {
        const u32 n = static_cast<u32>(m_ctx->afRoiBlockNumX) * m_ctx->afRoiBlockNumY;
        const u64 p = n != 0 ? m_ctx->roiPixelSum / n : 0;
        const double v = m_curve(m_lens.optical);
        for (u32 i = 0; i < AF_BLOCK_MAX; i++) {
            const double f = i < m_blockGain.size() ? m_blockGain[i] : 1.0;
            const u64 fv = static_cast<u64>(std::llround(v * f)) * p;
            std::memcpy(m_stats.data() + AF_STATS_FV_OFF + i * 8, &fv, 8);
        }
        for (u32 b = 0; b < AF_LUMA_GRID; b++) std::memcpy(m_stats.data() + AF_STATS_LUMA_OFF + b * 8, &m_luma, 4);
    }
    // One frame: statistics at the current lens, AF, then the lens follows the target.
    af_output_t Frame()
    {
        Fill_Stats();
        m_input.frameN = m_frame;
        m_input.focusPos = static_cast<s16>(m_lens.position);
        m_input.focusMoveFinish = m_busyLeft > 0 ? 0 : 1;
        if (m_busyLeft > 0) m_busyLeft--;
        af_output_t out{};
        EXPECT_EQ(AF_Process(m_h, &m_input, &out), RET_OK);
        m_outputs.push_back(out);
        m_inputs.push_back(m_input);
        if (m_modes.empty() || m_modes.back() != m_ctx->eAFAlgorithmMode) m_modes.push_back(m_ctx->eAFAlgorithmMode);
        m_frame++;
        if (out.setZeroReq != 0) {
            m_lens.position = m_lens.optical = 0;
            m_pending.clear();
        }
        if (m_input.afMode != 0) m_pending.push_back(out.focusTarget);
        while (m_pending.size() >= m_lens.latch) {
            Move_To(m_pending.front());
            m_pending.pop_front();
        }
        return out;
    }
    void Move_To(s32 target)
    {
        if (target == m_lens.position) return;
        if (m_lens.refuses) {
            m_input.focusRefusals++;
            return;
        }
        m_moves++;
        m_lens.position = target;
        if (m_lens.stepper) {
            // The optics stay within the play below the motor: pushed along when the motor climbs
            // past them, following at once when it comes down.
            if (m_lens.optical > target) m_lens.optical = target;
            if (m_lens.optical < target - m_lens.play) m_lens.optical = target - m_lens.play;
        } else {
            m_lens.optical = target;
        }
        m_busyLeft = m_lens.busy;
    }
    // Frames until a frame reports focusDone 1 (with searchEvent), at most `limit`; the count run.
    u32 Run_To_Done(u32 limit = 400)
    {
        for (u32 i = 1; i <= limit; i++) {
            const af_output_t o = Frame();
            if (o.focusDone == 1 && o.searchEvent == 1) return i;
        }
        return 0;
    }
    void Set_Lens(s32 pos)
    {
        m_lens.position = m_lens.optical = pos;
    }

    tune_af_params_t m_tune = [] {
        tune_af_params_t t;
        Vcm_Tuning(t);
        return t;
    }();
    af_init_params_t m_init{};
    void *m_h = nullptr;
    af_ctx_t *m_ctx = nullptr;
    af_input_t m_input{};
    std::vector<u8> m_stats = std::vector<u8>(STATS_SIZE, 0);
    std::function<double(s32)> m_curve = Bell(512);
    std::vector<double> m_blockGain;
    u32 m_luma = 0x4000;
    u16 m_focusMin = 0;  // the actuator's focus range start
    lens_model m_lens{};
    std::deque<s32> m_pending;
    u32 m_busyLeft = 0;
    u32 m_frame = 1;
    u32 m_moves = 0;
    std::vector<af_output_t> m_outputs;
    std::vector<af_input_t> m_inputs;
    std::vector<u32> m_modes{0};  // search modes in the order taken
};

}  // namespace af_test
