// L2Q's published levels. L2Q's own object is not built yet: its row holds a placeholder, which
// publishes nothing, so readers keep their own values.
#include "isp_l2q20_levels.h"

s32 ISP_L2Q20_Get_Levels(const isp_ctx_t *pCtx, u32 *pLinear, u32 *pCompanded)
{
    (void)pCtx;
    (void)pLinear;
    (void)pCompanded;
    return RET_NOTHING_TO_DO;
}
