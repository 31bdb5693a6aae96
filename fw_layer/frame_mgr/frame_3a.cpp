// The white-balance gains in effect per frame record.
#include "frame_3a.h"

namespace {
constexpr u32 k_maxBack = FRAME_NEIGHBOUR_NUM - 2;  // links f - n .. f - 4n
}

u32 Frame_Isp_Effect_Records(u32 applyDelay, u32 hwDelay, u32 frameStep)
{
    // A step of 0 counts as 1, and adding n - 1 rounds the division up: delays 2 and 1 with step 2
    // give (3 + 1) / 2 = 2 records.
    const u32 n = frameStep != 0 ? frameStep : 1;
    const u32 k = (applyDelay + hwDelay + n - 1) / n;
    return k > k_maxBack ? k_maxBack : k;
}

void Frame_Fill_Wb_Gain_In_Effect(frame_data_t *pFrameData, u32 records)
{
    if (pFrameData == nullptr) return;
    frame_data_t *fd = pFrameData;
    const u32 k = records > k_maxBack ? k_maxBack : records;
    const frame_data_t *src = fd;
    if (k != 0) {
        const frame_data_t *back = fd->pNeighbour[k];
        const frame_init_data_t *init = fd->pInitData;
        const u32 n = init != nullptr && init->frameStep != 0 ? init->frameStep : 1;
        const u32 frame = fd->frameNum.load(std::memory_order_relaxed);
        // A link names only a slot, so the record found there must be held and carry the expected
        // number. The frame >= k * n test stops the unsigned subtraction from wrapping.
        if (back != nullptr && frame >= k * n && back->isHolded.load(std::memory_order_acquire) != 0 &&
            back->frameNum.load(std::memory_order_relaxed) == frame - k * n)
            src = back;
    }
    for (u32 i = 0; i < 3; i++) fd->wbGainInEffect[i] = src->wbGainIsp[i];
}
