// The interrupt adapter of the command-register tests (see the header).
#include "cmdr_isr_adapter.h"

#include <mutex>

#include "isp_hw_if.h"
#include "isp_isr_v4l.h"
#include "isp_uapi.h"

namespace {

struct cmdr_isr_adapter {
    isp_isr_head_t head;  // first: the interrupt layer calls head.hwCallback with this record
    std::mutex lock;      // the registers' table against Detach (never the registers' shared mutex)
    cmdr_t *pCmdr[CMDR_CAMERA_NUM];
    u32 lastSof[CMDR_CAMERA_NUM];
    u32 lastSol[CMDR_CAMERA_NUM];
    std::atomic<u64> delivered[CMDR_CAMERA_NUM];
};

void Hw_Callback(isp_isr_t *isr, isr_msg_t *msg);

cmdr_isr_adapter g_adapter = {{Hw_Callback, nullptr, nullptr, nullptr, nullptr, nullptr}, {}, {}, {}, {}, {}};

enum msg_kind { MSG_SOF, MSG_SOL, MSG_RCD, MSG_DGR };

// One message to the camera's register, as the ISP node applies SOF, SOL, RCD and DGR.
void Deliver(msg_kind kind, u32 cam, u32 sofFrame, u64 ts)
{
    if (cam >= CMDR_CAMERA_NUM) return;
    std::lock_guard<std::mutex> guard(g_adapter.lock);
    cmdr_isr_cnt_t cnt = {};
    bool wake = true;
    switch (kind) {
    case MSG_SOF:
        g_adapter.lastSof[cam] = sofFrame;
        cnt.sofCnt = static_cast<s32>(sofFrame);
        cnt.sofTs = ts;
        break;
    case MSG_SOL:
        g_adapter.lastSol[cam] = g_adapter.lastSof[cam];
        cnt.solCnt = static_cast<s32>(g_adapter.lastSol[cam]);
        cnt.solTs = ts;
        break;
    case MSG_RCD:
        cnt.rcdCnt = static_cast<s32>(g_adapter.lastSol[cam]);
        cnt.rcdTs = ts;
        wake = false;
        break;
    case MSG_DGR:
        cnt.dgrCnt = static_cast<s32>(g_adapter.lastSol[cam]);
        cnt.dgrTs = ts;
        break;
    }
    cmdr_t *r = g_adapter.pCmdr[cam];
    if (r == nullptr) return;
    r->Update_Isr(r, &cnt);
    if (wake && r->pThread != nullptr && r->pThread->isRunning.load() != 0) r->Trigger(r);
    g_adapter.delivered[cam].fetch_add(1);
}

// Takes the bits of one interrupt record in the ISP node's order: SOF, SOL, RCD, DGR.
void Hw_Callback(isp_isr_t *isr, isr_msg_t *msg)
{
    (void)isr;
    if (msg->errFlag != 0) return;
    if (msg->msgId & ISP_IRQ_SOF) Deliver(MSG_SOF, msg->sofId, msg->sofFrameCnt, msg->timestamp);
    if (msg->msgId & ISP_IRQ_SOL) Deliver(MSG_SOL, msg->solId, 0, msg->timestamp);
    if (msg->msgId & ISP_IRQ_RCD) Deliver(MSG_RCD, msg->solId, 0, msg->timestamp);
    if (msg->msgId & ISP_IRQ_DGR) Deliver(MSG_DGR, msg->solId, 0, msg->timestamp);
}

}  // namespace

s32 Cmdr_Isr_Adapter_Attach(u32 camId, cmdr_t *pCmdr)
{
    if (camId >= CMDR_CAMERA_NUM) return RET_BAD_VALUE;
    {
        std::lock_guard<std::mutex> guard(g_adapter.lock);
        g_adapter.pCmdr[camId] = pCmdr;
        g_adapter.lastSof[camId] = 0;
        g_adapter.lastSol[camId] = 0;
    }
    s32 rc = ISP_ISR_IF_Register_Interrupt(static_cast<s32>(camId), reinterpret_cast<isp_isr_t *>(&g_adapter));
    if (rc < 0) {
        std::lock_guard<std::mutex> guard(g_adapter.lock);
        g_adapter.pCmdr[camId] = nullptr;
        return rc;
    }
    return RET_OK;
}

s32 Cmdr_Isr_Adapter_Detach(u32 camId)
{
    if (camId >= CMDR_CAMERA_NUM) return RET_BAD_VALUE;
    s32 rc = ISP_ISR_IF_Unregister_Interrupt(static_cast<s32>(camId), reinterpret_cast<isp_isr_t *>(&g_adapter));
    std::lock_guard<std::mutex> guard(g_adapter.lock);
    g_adapter.pCmdr[camId] = nullptr;
    return rc;
}

u64 Cmdr_Isr_Adapter_Delivered(u32 camId) { return camId < CMDR_CAMERA_NUM ? g_adapter.delivered[camId].load() : 0; }
