// The ISP node's view of the sensor node record. Only the record's layout is read, through the
// sensor node's header: linking the sensor node's library would close a cycle (the sensor node
// links the hardware environment, which links this node).
#include "isp_sensor_link.h"

#include <cstring>

#include "sensor_node.h"

void ISP_Sensor_Link_Read(const frame_init_data_t *pInitData, isp_sensor_link_t *pLink)
{
    memset(pLink, 0, sizeof *pLink);
    const auto *sn = pInitData != nullptr ? static_cast<const sensor_node_t *>(pInitData->pSensorNode) : nullptr;
    if (sn == nullptr) return;
    pLink->present = 1;
    pLink->frameDelay = sn->frameDelay;
    pLink->crop = {sn->modeWindow[0], sn->modeWindow[1], sn->modeWindow[2], sn->modeWindow[3]};
    pLink->fps100 = sn->maxFps100;
    pLink->bayerPattern = sn->bayerPattern;
    pLink->maxSensorGain = sn->maxSensorGain;
    pLink->pTune = sn->pTuneParams;
    pLink->pCalib = sn->pCalibParams;
}
