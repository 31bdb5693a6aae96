// The board's ISP reset hook.
#include "isp/isp_reset.h"

#include "log.h"

s32 ISP_Reset(struct isp_node *pNode)
{
    (void)pNode;
    LOG_WARN(LOG_OSIF, "Please achieve this ISP reset function");
    return RET_OK;
}
