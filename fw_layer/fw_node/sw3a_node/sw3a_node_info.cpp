// What the SW3A node reads of the camera's sensor node and ISP node.
#include <mutex>

#include "isp_node_view.h"
#include "sensor_node.h"
#include "sw3a_node.h"

namespace {

// One camera's substitute record. The separate flag lets an all-zero info still count as a
// substitute, which the values alone could not show.
struct Info_Override {
    bool set;
    sw3a_node_info_t info;
};
std::mutex g_overrideLock;
Info_Override g_override[SW3A_CAM_NUM];

// Relies on the caller having zeroed pInfo, so a missing sensor node leaves these fields 0. The
// start exposure is left out on purpose, because stream-on may still be writing it.
void Read_Sensor_Node(const frame_init_data_t *pInitData, sw3a_node_info_t *pInfo)
{
    const auto *node = static_cast<const sensor_node_t *>(pInitData->pSensorNode);
    if (node == nullptr) return;
    pInfo->motorValid = node->hasActuator;
    pInfo->motorType = node->actuatorType;
    pInfo->focusRangeMin = node->focusMinPos;
    pInfo->focusRangeMax = node->focusMaxPos;
    pInfo->lineTime = node->lineTime;
    pInfo->fps100 = node->maxFps100;
    pInfo->expParams = node->expParams;
    pInfo->pTuneParams = node->pTuneParams;
    pInfo->pCalibParams = node->pCalibParams;
    pInfo->colorFilterType = node->bayerPattern;
}

}  // namespace

// Adds to pInfo without clearing it, so call it after SW3A_Get_Node_Info, which would wipe both
// start fields.
void SW3A_Get_Start_Exposure(const frame_init_data_t *pInitData, sw3a_node_info_t *pInfo)
{
    if (pInfo == nullptr || pInitData == nullptr) return;
    if (pInitData->camId < SW3A_CAM_NUM) {
        std::lock_guard<std::mutex> lock(g_overrideLock);
        // The substitute's start exposure already arrived with the full copy in
        // SW3A_Get_Node_Info, so the real node must not overwrite it.
        if (g_override[pInitData->camId].set) return;
    }
    const auto *node = static_cast<const sensor_node_t *>(pInitData->pSensorNode);
    if (node == nullptr) return;
    pInfo->startLines = node->expState.lineCnt[SENSOR_EXP_IDX_LONG];
    pInfo->startGain = node->expState.sensorGain[SENSOR_EXP_IDX_LONG];
}

void SW3A_Get_Node_Info(const frame_init_data_t *pInitData, sw3a_node_info_t *pInfo)
{
    if (pInfo == nullptr) return;
    *pInfo = {};
    if (pInitData == nullptr) return;
    // The bound protects the array index; a camera beyond it has no substitute and goes straight
    // to its nodes.
    if (pInitData->camId < SW3A_CAM_NUM) {
        std::lock_guard<std::mutex> lock(g_overrideLock);
        // The copy is made under the lock so that a concurrent setter cannot leave a half-old,
        // half-new record.
        if (g_override[pInitData->camId].set) {
            *pInfo = g_override[pInitData->camId].info;
            return;
        }
    }
    Read_Sensor_Node(pInitData, pInfo);
    // The ISP node's sizes: the AAC window gives AE and AWB the pixels of a block (0 until the
    // statistics block has run once).
    const isp_node_view_t *view = Get_ISP_Node_View();
    // Zeroed first, so a view without Get_Sizes yields sizes of 0.
    isp_node_sizes_t sizes = {};
    if (view->Get_Sizes != nullptr) view->Get_Sizes(pInitData, &sizes);
    pInfo->sensorWidth = sizes.sensorWidth;
    pInfo->sensorHeight = sizes.sensorHeight;
    pInfo->sensorOutWidth = sizes.sensorOutWidth;
    pInfo->sensorOutHeight = sizes.sensorOutHeight;
    pInfo->imgWidth = sizes.imgWidth;
    pInfo->imgHeight = sizes.imgHeight;
    pInfo->aacRoiWidth = sizes.aacRoiWidth;
    pInfo->aacRoiHeight = sizes.aacRoiHeight;
    pInfo->statSkipX = sizes.statSkipX;
    pInfo->statSkipY = sizes.statSkipY;
    pInfo->sofCount = view->Get_Sof_Count(pInitData);
}

void SW3A_Test_Set_Node_Info(u32 camId, const sw3a_node_info_t *pInfo)
{
    if (camId >= SW3A_CAM_NUM) return;
    std::lock_guard<std::mutex> lock(g_overrideLock);
    // A null pInfo drops the flag and wipes the stored record, returning the camera to its real
    // nodes.
    g_override[camId].set = pInfo != nullptr;
    g_override[camId].info = pInfo != nullptr ? *pInfo : sw3a_node_info_t{};
}

void SW3A_Test_Clear_Node_Info(void)
{
    std::lock_guard<std::mutex> lock(g_overrideLock);
    for (auto &o : g_override) o = {};
}
