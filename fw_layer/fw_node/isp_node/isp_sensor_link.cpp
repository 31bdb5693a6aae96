// The ISP node's view of the sensor node record.
#include "isp_sensor_link.h"

#include <cstring>

#include "sensor_node.h"

void ISP_Sensor_Link_Read(const frame_init_data_t *pInitData, isp_sensor_link_t *pLink)
{
    memset(pLink, 0, sizeof *pLink);
#ifdef SENSOR_NODE_MAX_FRAME_DELAY  // the sensor node's record is published by its header
    const auto *sn = pInitData != nullptr ? static_cast<const sensor_node_t *>(pInitData->pSensorNode) : nullptr;
    if (sn == nullptr) return;
    pLink->present = 1;
    pLink->frameDelay = sn->frameDelay;
    pLink->crop = {sn->modeWindow[0], sn->modeWindow[1], sn->modeWindow[2], sn->modeWindow[3]};
    pLink->fps100 = sn->maxFps100;
    pLink->bayerPattern = sn->bayerPattern;
    pLink->pTune = sn->pTuneParams;
    pLink->pCalib = sn->pCalibParams;
#else
    (void)pInitData;
#endif
}
