// The sensor test modes: synthetic exposure patterns instead of the AE result, for checking a
// sensor's gain and exposure linearity and the DOL2 ratio. The linearity runs record one line per
// frame and channel into three text files.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "log.h"
#include "sensor_node.h"

namespace {

// The step is added before the value is used and anything below 1 is raised to 1, so with a step
// of 1 the first seven calls (-5 up to 1) ask for one line and the climb begins after them.
constexpr s32 k_lncStart = -6;
constexpr u32 k_lncLastStart = 1;
// The modes that quarter the line count start from at least 4, so the shift by two still leaves 1.
constexpr u32 k_minTestLines = 4;
constexpr u32 k_everyNth = 10;

// Calls per camera; the linearity sweep is shared by all cameras.
std::atomic<u32> g_frameCnt[FRAME_CAM_NUM];
std::atomic<s32> g_lncCounter{k_lncStart};
std::atomic<u32> g_lncLast{k_lncLastStart};

const char *const k_lncFiles[3] = {SENSOR_LNC_FILE_R, SENSOR_LNC_FILE_G, SENSOR_LNC_FILE_B};

// The upper bound is applied last, so hi wins if lo lies above it.
u32 Clamp(u32 v, u32 lo, u32 hi) { return std::min(std::max(v, lo), hi); }

// Mode 7: the next line count of the sweep.
void Exposure_Linearity_Step(sensor_node_t *node)
{
    const sensor_exp_params_t &p = node->expParams;
    const u32 s = node->testExpStep != 0 ? node->testExpStep : 1;
    const u32 maxL = p.maxLineCnt[SENSOR_EXP_IDX_LONG];
    const u32 maxM = p.maxLineCnt[SENSOR_EXP_IDX_MID];
    const u32 maxS = p.maxLineCnt[SENSOR_EXP_IDX_SHORT];
    u32 *lines = node->testLineCnt;
    u32 lc = g_lncLast.load();
    // fetch_add returns the old value, hence the second addition of the step. The floor of 1 is
    // applied while the number is still signed: a negative counter cast to u32 would turn huge and
    // clamp to the maximum.
    auto next = [&] {
        const s32 c = g_lncCounter.fetch_add(static_cast<s32>(s)) + static_cast<s32>(s);
        return static_cast<u32>(std::max(c, 1));
    };
    switch (node->pSensorMode->hdrMode) {
    case SENSOR_HDR_MODE_NORMAL:
        lc = std::min(std::max(next(), p.minLineCnt), maxL);
        lines[0] = lc;
        break;
    case SENSOR_HDR_MODE_DOL2:
        lc = Clamp(next(), p.minLineCnt, maxM);
        lines[1] = lc;
        // The long count follows the swept mid count by the whole-number ratio of the maxima: with
        // maxL 4000 and maxM 500, 100 mid lines give 800 long lines.
        lines[0] = std::min(lc * (maxM != 0 ? maxL / maxM : 0), maxL);
        break;
    case SENSOR_HDR_MODE_DOL3:
        lc = Clamp(next(), p.minLineCnt, maxS);
        lines[2] = lc;
        lines[1] = std::min(lc * (maxS != 0 ? maxM / maxS : 0), maxM);
        lines[0] = std::min(lines[1], maxL);
        break;
    default: break;
    }
    g_lncLast.store(lc);
    // A twentieth of the range, so progress is logged in 5% steps: for maxL 2000, u is 100 and a
    // count of 300 gives 300 * 5 / 100 = 15%. Below 20 lines u is 0 and the modulo must be
    // skipped.
    const u32 u = static_cast<u16>(maxL / 20);
    if (u != 0 && lc % u == 0 && lc < 20 * u)
        LOG_INFO(LOG_SENSOR, "Sensor Exposure Time Linear Test Processing: %3d%% (%4d/%4d)", lc * 5 / u, lc, maxL);
    if (lc == maxL) {
        LOG_INFO(LOG_SENSOR, "Sensor Exposure Time Linear Test Processing: %3d%% (%4d/%4d)", 100, lc, maxL);
        g_lncCounter.store(k_lncStart);
        g_lncLast.store(k_lncLastStart);
    }
    g_frameCnt[node->camId % FRAME_CAM_NUM].store(1);
}

}  // namespace

void Sensor_Test_Reset_Counters(void)
{
    for (auto &c : g_frameCnt) c.store(0);
    g_lncCounter.store(k_lncStart);
    g_lncLast.store(k_lncLastStart);
}

void Dump_Text_To_File(const char *path, const char *text, const char *mode)
{
    if (path == nullptr || text == nullptr || mode == nullptr) return;
    FILE *file = FS_OS_Open(path, mode);
    if (file == nullptr) {
        LOG_ERR(LOG_SENSOR, "Open file %s for write failed on SDCard!", path);
        return;
    }
    const size_t len = strlen(text);
    const size_t written = FS_OS_Write(file, text, len);
    LOG_DBG(LOG_SENSOR, "Write actually size(%d) match expect size(%d)", static_cast<s32>(written),
            static_cast<s32>(len));
    FS_OS_Close(file);
}

// Without statistics a 0 is still written, so the three files stay aligned line by line. Two
// ten-digit numbers with spaces, newline and terminator take 24 bytes of the buffer.
void Sensor_Exposure_Time_Linear_TestRes_Dump(u32 lineCnt, const frame_ae_stats_t *pStats, const char *mode)
{
    for (u32 c = 0; c < 3; c++) {
        char line[32];
        snprintf(line, sizeof line, "%4u %4u \n", lineCnt, pStats != nullptr ? pStats->channel[c] : 0u);
        Dump_Text_To_File(k_lncFiles[c], line, mode);
    }
}

// Starts from the pending exposure, lets the mode alter a test copy, puts that copy into the
// exposure state and applies it. The state is then read back for the ISP gain and the record.
// Reaching the maximum long line count ends the run.
void Sensor_Test(frame_data_t *pFrameData)
{
    if (pFrameData == nullptr || pFrameData->pInitData == nullptr) return;
    frame_init_data_t *init = pFrameData->pInitData;
    auto *node = static_cast<sensor_node_t *>(init->pSensorNode);
    if (node == nullptr || node->pSensorCtrl == nullptr || node->pSensorMode == nullptr) return;
    const u32 m = init->senTestMode;
    if (m == 0 || m > SENSOR_TEST_MODE_MAX) return;
    const u32 cam = node->camId % FRAME_CAM_NUM;
    const u32 frame = pFrameData->frameNum.load(std::memory_order_relaxed);
    sensor_exp_state_t &st = node->expState;
    const sensor_exp_params_t &p = node->expParams;

    for (u32 i = 0; i < SENSOR_EXP_IDX_NUM; i++) {
        node->testLineCnt[i] = std::max(node->pendingLineCnt[i], k_minTestLines);
        node->testGain[i] = std::max(node->pendingGain[i], SENSOR_GAIN_ONE);
    }
    node->ispGain = SENSOR_ISP_GAIN_ONE;

    // Each call advances the camera's count, so a mode may ask once per frame. From a reset count
    // the tenth call is true; modes that leave the count at 1 bring that forward to the ninth.
    auto tenth = [&] { return (g_frameCnt[cam].fetch_add(1) + 1) % k_everyNth == 0; };
    switch (m) {
    case 1:
        if (tenth())
            for (u32 &g : node->testGain) g *= 4;
        break;
    case 2:
        if (tenth())
            for (u32 &l : node->testLineCnt) l >>= 2;
        break;
    // Gain times lines stays the same on the tenth frame, for example 2000 * 400 and 8000 * 100,
    // apart from lines lost by rounding.
    case 3:
        if (tenth()) {
            for (u32 &g : node->testGain) g *= 4;
            for (u32 &l : node->testLineCnt) l >>= 2;
        }
        break;
    case 4:
        if (tenth()) {
            for (u32 &l : node->testLineCnt) l >>= 2;
            node->ispGain = 4 * SENSOR_ISP_GAIN_ONE;
        }
        break;
    case 5: {
        const u32 v = node->pendingLineCnt[SENSOR_EXP_IDX_MID] != 0 ? node->pendingLineCnt[SENSOR_EXP_IDX_MID] : 50;
        // With v = 50 the counts are 400, 100 and 50, and 1600 for long on a tenth frame, so the
        // long to mid ratio jumps from 4 to 16.
        node->testLineCnt[0] = tenth() ? 32 * v : 8 * v;
        node->testLineCnt[1] = 2 * v;
        node->testLineCnt[2] = v;
        break;
    }
    case 6: {
        u32 s = node->testGainStep;
        // The base lies one step below unity gain so that the first sum lands on it. Limiting the
        // step first keeps the unsigned subtraction from wrapping.
        u32 base = SENSOR_GAIN_ONE - std::min(s, SENSOR_GAIN_ONE);
        if (s < 4) {
            s = 64;
            base = 960;
        }
        for (u32 i = 0; i < SENSOR_EXP_IDX_NUM; i++) {
            u32 g = std::max(base, node->pendingGain[i]) + s;
            g = std::max(g, p.minGain);
            if (g > p.maxGain) g = p.minGain;
            // Storing the gain back as pending makes the next frame continue from here; past
            // maxGain the sweep restarts at minGain.
            node->pendingGain[i] = g;
            node->testGain[i] = g;
        }
        g_frameCnt[cam].store(1);
        break;
    }
    default: Exposure_Linearity_Step(node); break;
    }

    for (u32 i = 0; i < SENSOR_EXP_IDX_NUM; i++) {
        st.sensorGain[i] = node->testGain[i];
        st.lineCnt[i] = node->testLineCnt[i];
    }
    const u32 l = st.lineCnt[0], mid = st.lineCnt[1], s = st.lineCnt[2];
    // Q12 ratio: 400 long and 100 mid lines give 16384, which is 4.0.
    node->expRatio[0] = mid != 0 ? (l << 12) / mid : 0;
    if (node->hdrMode == SENSOR_HDR_MODE_DOL3) {
        node->expRatio[1] = s != 0 ? (mid << 12) / s : 0;
    } else {
        node->expRatio[1] = SENSOR_ISP_GAIN_ONE;
        if (node->hdrMode == SENSOR_HDR_MODE_NORMAL) Sensor_Adjust_Fps(&st, node->pSensorMode);
    }
    Sensor_Update_Exposure(node->pSensorCtrl, &st);
    const u32 filled = st.sensorGain[0];
    // Gain asked for but not held in the state after the update moves to the ISP: asked 3000, held
    // 2000 multiplies ispGain by 1.5. The 64-bit product avoids overflow.
    node->ispGain = filled != 0 ? static_cast<u32>(static_cast<u64>(node->ispGain) * node->testGain[0] / filled) : 0;
    LOG_INFO(LOG_SENSOR,
             "CID:%d,FrameN:%6d, testMode:%d, Update Exp_L_M_S/SensorGain/ISPGain((%4d, %3d, %3d),%6d, %6d),"
             "lm_ms_Ratio(%6d,%6d)",
             node->camId, frame, m, st.lineCnt[0], st.lineCnt[1], st.lineCnt[2], st.sensorGain[0], node->ispGain,
             node->expRatio[0], node->expRatio[1]);

    const u32 lineL = st.lineCnt[0];
    const u32 maxL = p.maxLineCnt[SENSOR_EXP_IDX_LONG];
    if (lineL == 1 && maxL > 1) return;
    if (lineL < maxL) {
        const frame_ae_stats_t *stats = pFrameData->aeResult.pStats;
        const u32 r = stats != nullptr ? stats->channel[0] : 0;
        const u32 g = stats != nullptr ? stats->channel[1] : 0;
        const u32 b = stats != nullptr ? stats->channel[2] : 0;
        LOG_INFO(LOG_SENSOR, "CID:%d,FrameN:%6d, testMode:%d, Exp_L:%4d, HistR/G/B(%6d,%6d,%6d)", node->camId, frame,
                 m, lineL - 1, r, g, b);
        // The first record of a run truncates the files and later ones append; testFileWritten
        // tells them apart.
        Sensor_Exposure_Time_Linear_TestRes_Dump(lineL - 1, stats, node->testFileWritten != 0 ? "at+" : "wt");
        node->testFileWritten = 1;
        return;
    }
    node->senTestMode = 0;
    node->testFileWritten = 0;
    LOG_INFO(LOG_SENSOR, "Sensor Exposure Time Linear Test Done! Result has been saved to %s, %s, %s.", k_lncFiles[0],
             k_lncFiles[1], k_lncFiles[2]);
}
