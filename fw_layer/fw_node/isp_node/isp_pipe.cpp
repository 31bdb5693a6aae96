// Hardware pipe tables. The master table is the pass order of every block; the slave template is
// the master without CLUT and GDC, with the blocks all contexts share marked shared.
#include "isp_pipe.h"

#include "isp_submod_create.h"
#include "log.h"

// An ordinary row: enabled, not shared, instance 0. The instance is only a placeholder in the
// slave template, since ISP_Get_HW_Pipe_M4 overwrites it with the camera index when it copies the
// rows.
#define ROW(type, domain, create) {type, domain, 1, 0, 0, create}
// Differs from ROW only in the shared flag, which makes ISP_Get_HW_Pipe_M4 keep the row at
// instance 0 for every slave.
#define SHARED_ROW(type, domain, create) {type, domain, 1, 1, 0, create}

// Writable, not const: the enable flags can change at run time, and every camera that is given the
// master pipe gets a pointer to these same rows, so a change here is seen by all of them.
hw_pipe_entry_t pipelineMaster[ISP_PIPE_MASTER_ROWS] = {
    ROW(ISP_MOD_VIN, ISP_DOMAIN_RAW, ISP_VIN20_Create),
    ROW(ISP_MOD_TPG, ISP_DOMAIN_RAW, ISP_TPG20_Create),
    ROW(ISP_MOD_NP, ISP_DOMAIN_RAW, ISP_NP20_Create),
    ROW(ISP_MOD_CBC, ISP_DOMAIN_RAW, ISP_CBC20_Create),
    ROW(ISP_MOD_IFBC, ISP_DOMAIN_RAW, ISP_IFBC20_Create),
    ROW(ISP_MOD_IFBD, ISP_DOMAIN_RAW, ISP_IFBD20_Create),
    ROW(ISP_MOD_DCP, ISP_DOMAIN_RAW, ISP_DCP10_Create),
    ROW(ISP_MOD_RIR, ISP_DOMAIN_RAW, ISP_RIR10_Create),
    ROW(ISP_MOD_CMB, ISP_DOMAIN_RAW, ISP_CMB20_Create),
    ROW(ISP_MOD_LNC, ISP_DOMAIN_RAW, ISP_LNC20_Create),
    ROW(ISP_MOD_L2Q, ISP_DOMAIN_RAW, ISP_L2Q20_Create),
    ROW(ISP_MOD_PSC, ISP_DOMAIN_RAW, ISP_PSC10_Create),
    ROW(ISP_MOD_DPC, ISP_DOMAIN_RAW, ISP_DPC20_Create),
    ROW(ISP_MOD_RTNR, ISP_DOMAIN_RAW, ISP_RTNR20_Create),
    ROW(ISP_MOD_CAC, ISP_DOMAIN_RAW, ISP_CAC20_Create),
    ROW(ISP_MOD_Q2L, ISP_DOMAIN_RAW, ISP_Q2L20_Create),
    ROW(ISP_MOD_BLC, ISP_DOMAIN_RAW, ISP_BLC20_Create),
    ROW(ISP_MOD_MVD, ISP_DOMAIN_RAW, ISP_MVD20_Create),
    ROW(ISP_MOD_MCFB, ISP_DOMAIN_RAW, ISP_MCFB20_Create),
    ROW(ISP_MOD_LSC, ISP_DOMAIN_RAW, ISP_LSC20_Create),
    ROW(ISP_MOD_DGN, ISP_DOMAIN_RAW, ISP_DGN20_Create),
    ROW(ISP_MOD_LTM_SW, ISP_DOMAIN_RAW, ISP_LTM20_SW_Create),
    ROW(ISP_MOD_LTM, ISP_DOMAIN_RAW, ISP_LTM20_Create),
    ROW(ISP_MOD_AESTAT, ISP_DOMAIN_RAW, ISP_AESTAT20_Create),
    ROW(ISP_MOD_AFSTAT, ISP_DOMAIN_RAW, ISP_AFSTAT20_Create),
    ROW(ISP_MOD_ADB, ISP_DOMAIN_RAW, ISP_ADB20_Create),
    ROW(ISP_MOD_DMS, ISP_DOMAIN_RAW, ISP_DMS10_Create),
    ROW(ISP_MOD_CCM, ISP_DOMAIN_RGB, ISP_CCM10_Create),
    ROW(ISP_MOD_CLUT, ISP_DOMAIN_RGB, ISP_CLUT20_Create),
    ROW(ISP_MOD_DPF, ISP_DOMAIN_RGB, ISP_DPF10_Create),
    ROW(ISP_MOD_GGC, ISP_DOMAIN_RGB, ISP_GGC20_Create),
    ROW(ISP_MOD_HSV, ISP_DOMAIN_RGB, ISP_HSV20_Create),
    ROW(ISP_MOD_CSC, ISP_DOMAIN_RGB, ISP_CSC_10_Create),
    ROW(ISP_MOD_PCE, ISP_DOMAIN_YUV, ISP_PCE20_Create),
    ROW(ISP_MOD_YTNR, ISP_DOMAIN_YUV, ISP_YTNR20_Create),
    ROW(ISP_MOD_CNR, ISP_DOMAIN_YUV, ISP_CNR10_Create),
    ROW(ISP_MOD_LSH, ISP_DOMAIN_YUV, ISP_LSH20_Create),
    ROW(ISP_MOD_YNR, ISP_DOMAIN_YUV, ISP_YNR20_Create),
    ROW(ISP_MOD_SCA, ISP_DOMAIN_YUV, ISP_SCA20_Create),
    ROW(ISP_MOD_SDE, ISP_DOMAIN_YUV, ISP_SDE20_Create),
    ROW(ISP_MOD_CSC2, ISP_DOMAIN_YUV, ISP_CSC2_10_Create),
    ROW(ISP_MOD_GDC, ISP_DOMAIN_YUV, ISP_GDC20_Create),
    ROW(ISP_MOD_TOP, ISP_DOMAIN_TOP, ISP_TOP20_Create),
};

namespace {

// The slave template: 41 rows, then the all-zero row.
const hw_pipe_entry_t k_slaveTemplate[ISP_PIPE_SLAVE_ROWS] = {
    ROW(ISP_MOD_VIN, ISP_DOMAIN_RAW, ISP_VIN20_Create),
    ROW(ISP_MOD_TPG, ISP_DOMAIN_RAW, ISP_TPG20_Create),
    ROW(ISP_MOD_NP, ISP_DOMAIN_RAW, ISP_NP20_Create),
    SHARED_ROW(ISP_MOD_CBC, ISP_DOMAIN_RAW, ISP_CBC20_Create),
    ROW(ISP_MOD_IFBC, ISP_DOMAIN_RAW, ISP_IFBC20_Create),
    ROW(ISP_MOD_IFBD, ISP_DOMAIN_RAW, ISP_IFBD20_Create),
    ROW(ISP_MOD_DCP, ISP_DOMAIN_RAW, ISP_DCP10_Create),
    ROW(ISP_MOD_RIR, ISP_DOMAIN_RAW, ISP_RIR10_Create),
    ROW(ISP_MOD_CMB, ISP_DOMAIN_RAW, ISP_CMB20_Create),
    ROW(ISP_MOD_LNC, ISP_DOMAIN_RAW, ISP_LNC20_Create),
    ROW(ISP_MOD_L2Q, ISP_DOMAIN_RAW, ISP_L2Q20_Create),
    ROW(ISP_MOD_PSC, ISP_DOMAIN_RAW, ISP_PSC10_Create),
    ROW(ISP_MOD_DPC, ISP_DOMAIN_RAW, ISP_DPC20_Create),
    ROW(ISP_MOD_RTNR, ISP_DOMAIN_RAW, ISP_RTNR20_Create),
    ROW(ISP_MOD_CAC, ISP_DOMAIN_RAW, ISP_CAC20_Create),
    ROW(ISP_MOD_Q2L, ISP_DOMAIN_RAW, ISP_Q2L20_Create),
    ROW(ISP_MOD_BLC, ISP_DOMAIN_RAW, ISP_BLC20_Create),
    ROW(ISP_MOD_MVD, ISP_DOMAIN_RAW, ISP_MVD20_Create),
    SHARED_ROW(ISP_MOD_MCFB, ISP_DOMAIN_RAW, ISP_MCFB20_Create),
    ROW(ISP_MOD_LSC, ISP_DOMAIN_RAW, ISP_LSC20_Create),
    ROW(ISP_MOD_DGN, ISP_DOMAIN_RAW, ISP_DGN20_Create),
    ROW(ISP_MOD_LTM_SW, ISP_DOMAIN_RAW, ISP_LTM20_SW_Create),
    ROW(ISP_MOD_LTM, ISP_DOMAIN_RAW, ISP_LTM20_Create),
    ROW(ISP_MOD_AESTAT, ISP_DOMAIN_RAW, ISP_AESTAT20_Create),
    ROW(ISP_MOD_AFSTAT, ISP_DOMAIN_RAW, ISP_AFSTAT20_Create),
    SHARED_ROW(ISP_MOD_ADB, ISP_DOMAIN_RAW, ISP_ADB20_Create),
    ROW(ISP_MOD_DMS, ISP_DOMAIN_RAW, ISP_DMS10_Create),
    ROW(ISP_MOD_CCM, ISP_DOMAIN_RGB, ISP_CCM10_Create),
    ROW(ISP_MOD_DPF, ISP_DOMAIN_RGB, ISP_DPF10_Create),
    ROW(ISP_MOD_GGC, ISP_DOMAIN_RGB, ISP_GGC20_Create),
    ROW(ISP_MOD_HSV, ISP_DOMAIN_RGB, ISP_HSV20_Create),
    ROW(ISP_MOD_CSC, ISP_DOMAIN_RGB, ISP_CSC_10_Create),
    ROW(ISP_MOD_PCE, ISP_DOMAIN_YUV, ISP_PCE20_Create),
    ROW(ISP_MOD_YTNR, ISP_DOMAIN_YUV, ISP_YTNR20_Create),
    ROW(ISP_MOD_CNR, ISP_DOMAIN_YUV, ISP_CNR10_Create),
    ROW(ISP_MOD_LSH, ISP_DOMAIN_YUV, ISP_LSH20_Create),
    ROW(ISP_MOD_YNR, ISP_DOMAIN_YUV, ISP_YNR20_Create),
    ROW(ISP_MOD_SCA, ISP_DOMAIN_YUV, ISP_SCA20_Create),
    ROW(ISP_MOD_SDE, ISP_DOMAIN_YUV, ISP_SDE20_Create),
    ROW(ISP_MOD_CSC2, ISP_DOMAIN_YUV, ISP_CSC2_10_Create),
    SHARED_ROW(ISP_MOD_TOP, ISP_DOMAIN_TOP, ISP_TOP20_Create),
    {0, 0, 0, 0, 0, nullptr},
};

// The hardware serves at most 4 contexts, or 16 in full-page mode.
constexpr u32 k_maxContexts = 4u;
// Checked against the count of valid contexts, not the camera index, which has its own limit,
// ISP_CAM_NUM.
constexpr u32 k_maxContextsFullPage = 16u;

}  // namespace

#undef ROW
#undef SHARED_ROW

// All zero until ISP_Get_HW_Pipe_M4 fills a camera's set on its first slave request. Set 0 stays
// unused, because camera 0 is given the master rows.
hw_pipe_entry_t pipelineSlaveX[ISP_CAM_NUM][ISP_PIPE_SLAVE_ROWS];

// Only the first four descriptors have start values; the later ones are zero, with no row pointer,
// until ISP_Get_HW_Pipe_M4 fills them. Descriptors 1 to 3 already point at their row sets, but
// those rows are still empty at that time.
hw_pipe_t hwPipelines[ISP_CAM_NUM] = {
    {0, 0, {0, 0, 0, 0}, ISP_PIPE_MASTER_ROWS, pipelineMaster},
    {1, 1, {0, 0, 0, 0}, ISP_PIPE_SLAVE_ROWS, pipelineSlaveX[1]},
    {2, 2, {0, 0, 0, 0}, ISP_PIPE_SLAVE_ROWS, pipelineSlaveX[2]},
    {3, 3, {0, 0, 0, 0}, ISP_PIPE_SLAVE_ROWS, pipelineSlaveX[3]},
};

s32 ISP_Get_HW_Pipe(hw_pipe_t *pPipe, u32 camId, u32 validContextNum, u32 multiCamMode, u8 fullPage)
{
    return ISP_Get_HW_Pipe_M4(pPipe, camId, validContextNum, multiCamMode, fullPage);
}

s32 ISP_Get_HW_Pipe_M4(hw_pipe_t *pPipe, u32 camId, u32 validContextNum, u32 multiCamMode, u8 fullPage)
{
    LOG_DBG(LOG_ISP, "CID:%d, activeContextNum:%d, multiCamMode:%d, isFullpageMode:%d", camId, validContextNum,
            multiCamMode, fullPage);
    // Full-page mode must be exactly 0 or 1; another value matches neither half and is refused.
    // Five contexts, for example, fit only with fullPage 1.
    const bool fits = (fullPage == 0 && validContextNum <= k_maxContexts) ||
                      (fullPage == 1 && validContextNum <= k_maxContextsFullPage);
    // The camera check also guards the indexing of hwPipelines and pipelineSlaveX further down.
    if (pPipe == nullptr || !fits || camId >= ISP_CAM_NUM) {
        LOG_RES_ERR(LOG_ISP, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    // A lone context gets the master whatever its camera index: camera 3 with one valid context
    // receives descriptor 0 and so the full pass with CLUT and GDC. The multi-camera mode has no
    // effect here. The copy is shallow, so pEntry still points at pipelineMaster.
    if (camId == 0 || validContextNum == 1) {
        *pPipe = hwPipelines[0];
        return RET_OK;
    }
    hw_pipe_t *slave = &hwPipelines[camId];
    u32 vinChn;
    // The channel is worked out before anything is written, so a refused request leaves the
    // slave's descriptor and rows as they were. Camera 1 gets channel 2 in modes 2 and 4, channel
    // 3 in mode 3 and channel 1 otherwise.
    switch (multiCamMode) {
    case 2: vinChn = camId + 1; break;
    case 3: vinChn = camId + 2; break;
    case 4: vinChn = camId + 1; break;
    default: vinChn = camId; break;
    }
    // Without full-page mode the VIN channel indexes the four-channel camera map of the interrupt
    // record: a channel beyond it cannot be served.
    if (fullPage == 0 && vinChn >= ISP_PIPE_CHN_NUM) {
        LOG_ERR(LOG_ISP, "CID:%d, multiCamMode:%d: VIN channel %u beyond the last (%d), res = %d", camId, multiCamMode,
                vinChn, ISP_PIPE_CHN_NUM - 1, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    switch (multiCamMode) {
    // The index is the VIN channel and the value the camera it belongs to: in mode 2 camera 1 sits
    // on channel 2, as computed above.
    case 2: slave->chnCam[2] = 1; break;
    case 3: slave->chnCam[3] = 1; break;
    case 4:
        slave->chnCam[2] = 1;
        slave->chnCam[3] = 1;
        break;
    case 6:
        slave->chnCam[2] = 1;
        slave->chnCam[3] = 2;
        break;
    default:
        // Channel and camera numbers are the same here, matching the default channel choice.
        slave->chnCam[1] = 1;
        slave->chnCam[2] = 2;
        slave->chnCam[3] = 3;
        break;
    }
    slave->vinChnIdx = vinChn;
    slave->hwIdx = camId;
    // The count includes the closing all-zero row, so code that walks this many rows meets one
    // whose create pointer is null. The master's 43 rows have no such row.
    slave->num = ISP_PIPE_SLAVE_ROWS;
    slave->pEntry = pipelineSlaveX[camId];
    // The whole set is rebuilt from the template on each slave request, which turns every block
    // back on even if its enable flag was cleared since the last call. The master's flags get no
    // such refresh.
    for (u32 i = 0; i < ISP_PIPE_SLAVE_ROWS; ++i) {
        pipelineSlaveX[camId][i] = k_slaveTemplate[i];
        // For camera 2 the VIN row gets instance 2, while CBC, MCFB, ADB and TOP stay at 0, the
        // instance the master rows use.
        pipelineSlaveX[camId][i].instance = k_slaveTemplate[i].shared != 0 ? 0u : camId;
    }
    *pPipe = *slave;
    return RET_OK;
}

void ISP_Pipe_Test_Reset(void)
{
    // Starts at 1 because descriptor 0 is never changed in this file. A pipe copied out earlier
    // still points at these row sets and will see them emptied.
    for (u32 c = 1; c < ISP_CAM_NUM; ++c) {
        for (hw_pipe_entry_t &e : pipelineSlaveX[c]) e = hw_pipe_entry_t{};
        hwPipelines[c] = hw_pipe_t{};
        // Only descriptors 1 to 3 had start values; the rest stay zero, as at load. The channel
        // map is cleared too.
        if (c < 4) hwPipelines[c] = {c, c, {0, 0, 0, 0}, ISP_PIPE_SLAVE_ROWS, pipelineSlaveX[c]};
    }
    // Restores only the flag; the other fields of the master rows are left as they stand.
    for (hw_pipe_entry_t &e : pipelineMaster) e.enable = 1;
}
