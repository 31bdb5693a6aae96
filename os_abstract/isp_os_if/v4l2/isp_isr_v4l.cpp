// Interrupt events: registration of the cameras' interrupt records on the configuration node and
// the decoder that turns one control event into an isr_msg_t.
#include "isp_isr_v4l.h"

#include <cstring>
#include <mutex>

#include "isp_core_v4l.h"
#include "isp_uapi.h"
#include "log.h"

// Connects the cameras to the interrupt events of the configuration node. Registering fills the
// camera's slot in this table, takes a node reference and subscribes the node if nobody has done
// so yet; ISR_V4L_Interrupt then turns each event it is given into an isr_msg_t for the record's
// hwCallback. One registration holds the subscription and has its callback set, while the others
// only keep a reference. When the holder leaves, the subscription passes to another camera on the
// same node, or ends if there is none.
isr_v4l_t g_isrV4l[ISR_V4L_CAMERA_NUM];

namespace {

// Registrations and the hand-over of the subscription happen under this lock; it is taken before
// the node table's lock and before the event thread's loop lock, never after them.
std::mutex g_isrLock;

bool Camera_Valid(s32 camId) { return camId >= 0 && camId < ISR_V4L_CAMERA_NUM; }

// Two-bit pair (high, low) of the packed id word, high pair at bit `shift`.
u32 Unpack_Id(u32 packed, u32 shift) { return ((packed >> shift) & 3u) * 4u + ((packed >> (shift + 2)) & 3u); }

struct hand_over {
    v4l_core_t *node;
    isr_v4l_t *from;
    isr_v4l_t *to;
};

// The heir gets its decoder before the node points at it, so pIsrReg does not lead to a
// registration without a callback. The old holder is cleared last.
void Hand_Over(void *arg)
{
    auto *h = static_cast<hand_over *>(arg);
    h->to->callback = ISR_V4L_Interrupt;
    h->node->pIsrReg = h->to;
    h->from->callback = nullptr;
}

void Clear_Registration(isr_v4l_t *reg)
{
    reg->callback = nullptr;
    reg->pIsr = nullptr;
    reg->pNode = nullptr;
}

}  // namespace

s32 ISR_Register_V4L_Interrupt(s32 camId, isp_isr_t *isr)
{
    if (!Camera_Valid(camId) || isr == nullptr) {
        LOG_ERR(LOG_OSIF, "invalid params camId:%d isr:%p", camId, static_cast<void *>(isr));
        return RET_BAD_VALUE;
    }
    std::lock_guard<std::mutex> lock(g_isrLock);
    isr_v4l_t *reg = &g_isrV4l[camId];
    if (reg->pNode != nullptr) {
        // A second reference would never be released by the one unregistration.
        LOG_ERR(LOG_OSIF, "camId:%d is already registered", camId);
        return RET_BAD_VALUE;
    }
    // Set before the subscription starts, because the decoder reads the record from here and drops
    // an event while it is null.
    reg->pIsr = isr;
    v4l_core_t *node = ISP_Core_V4L_Acquire(V4L_CORE_CONFIG_CAMERA, 0, 0);
    if (node != nullptr && node->fd < 0) {
        ISP_Core_V4L_Release(&node);
        node = nullptr;
    }
    if (node == nullptr) {
        LOG_ERR(LOG_OSIF, "camId:%d cannot acquire the v4l2 config node, res = %d", camId, RET_NO_DEVICE);
        Clear_Registration(reg);
        return RET_NO_DEVICE;
    }
    reg->pNode = node;
    // Another camera already holds the subscription, so callback stays null and the result is the
    // reference count. A non-zero result on this path is therefore not a failure.
    if (node->isSubscribed.load() != 0) return static_cast<s32>(node->refCount);

    reg->callback = ISR_V4L_Interrupt;
    LOG_INFO(LOG_OSIF, "camId:%d call v4l subevent", camId);
    s32 ret = ISP_Core_V4l_Subevent(node, reg);
    if (ret != 0) {
        // Without a subscription the reference would keep a node nobody listens to.
        Clear_Registration(reg);
        ISP_Core_V4L_Release(&node);
    }
    return ret;
}

s32 ISR_Unregister_V4L_Interrupt(s32 camId)
{
    LOG_INFO(LOG_OSIF, "camId:%d", camId);
    if (!Camera_Valid(camId)) {
        LOG_ERR(LOG_OSIF, "invalid params camId:%d", camId);
        return RET_BAD_VALUE;
    }
    std::lock_guard<std::mutex> lock(g_isrLock);
    isr_v4l_t *reg = &g_isrV4l[camId];
    v4l_core_t *node = reg->pNode;
    if (node == nullptr) {
        LOG_WARN(LOG_OSIF, "camId:%d is not registered", camId);
        return RET_BAD_VALUE;
    }
    isr_v4l_t *heir = nullptr;
    // Picks the lowest-numbered other camera on this node. Since node is not null here, empty
    // slots cannot match.
    for (s32 i = 0; i < ISR_V4L_CAMERA_NUM && heir == nullptr; i++)
        if (i != camId && g_isrV4l[i].pNode == node) heir = &g_isrV4l[i];

    s32 ret = 0;
    if (heir == nullptr) {
        // The last camera: nobody is left to receive the events.
        if (node->isSubscribed.load() != 0 || node->pEvtThread != nullptr) ret = ISP_Core_V4l_Unsubevent(node);
    } else if (node->pIsrReg == reg) {
        hand_over h = {node, reg, heir};
        ISP_Core_V4l_Evt_Exclusive(node, Hand_Over, &h);
        LOG_INFO(LOG_OSIF, "camId:%d hands the interrupt events to camId:%d", camId,
                 static_cast<s32>(heir - g_isrV4l));
    }
    // Cleared only after the unsubscribe or hand-over, since until then events may still be
    // decoded through this slot. A failed unsubscribe is reported in ret, but the slot and the
    // reference are given up all the same.
    Clear_Registration(reg);
    ISP_Core_V4L_Release(&node);
    return ret;
}

void ISR_V4L_Interrupt(isr_v4l_t *reg, struct v4l2_event *event)
{
    if (reg == nullptr || event == nullptr) return;

    isp_irq_payload_t data;
    memcpy(&data, event->u.data, sizeof data);
    isr_msg_t msg;
    memset(&msg, 0, sizeof msg);
    msg.msgId = data.status;
    msg.sofId = data.sofId;
    // Each id takes four bits with its high pair in the lower two: bits 0110 hold 2 below and 1
    // above, which gives 2 * 4 + 1 = 9.
    msg.solId = Unpack_Id(data.packedIds, 0);
    msg.nxtSolId = Unpack_Id(data.packedIds, 4);
    msg.aaaId = Unpack_Id(data.packedIds, 8);
    msg.sofFrameCnt = data.sofFrameCnt;
    msg.solFrameCnt = data.solFrameCnt;
    msg.aaaFrameCnt = data.aaaFrameCnt;
    msg.nxtSolFrameCnt = data.nxtSolFrameCnt;
    msg.timestamp =
        static_cast<u64>(event->timestamp.tv_sec) * 1000000000ul + static_cast<u64>(event->timestamp.tv_nsec);

    if (event->id == ISP_EVENT_ID_IRQ_ERROR) {
        const u32 addrs[5] = {ISP_IRQ_ERR_OVERVIEW_REG, ISP_IRQ_ERR_DETAIL_REG[0], ISP_IRQ_ERR_DETAIL_REG[1],
                              ISP_IRQ_ERR_DETAIL_REG[2], ISP_IRQ_ERR_DETAIL_REG[3]};
        const u32 values[5] = {data.status, data.errDetail[0], data.errDetail[1], data.errDetail[2],
                               data.errDetail[3]};
        // For an error event the status word is the overview register's value, not message bits,
        // so msgId is rebuilt from it.
        msg.msgId = 0;
        if (data.status != 0) {
            msg.msgId = ISP_IRQ_ERROR;
            msg.errFlag = 1;
            msg.errOverview = 1ul << ISR_ERR_MARK_BIT;
            for (u32 j = 1; j <= ISR_ERR_OVERVIEW_USED; j++) {
                const u64 mark = 1ul << (ISR_ERR_MARK_BIT + j);
                u64 &detail = msg.errDetail[j - 1];
                const u8 *row = g_ispErrMap[j];
                if (row[0] == 0) {
                    if (ISR_Read_Err_Int_Flag(&g_ispOverviewErrRegs[j], addrs, values, 5) != 0) {
                        detail |= mark;
                        msg.errOverview |= mark;
                    } else {
                        detail &= ~mark;
                    }
                    continue;
                }
                // Column k of the row becomes bit k of the detail word: if only the second entry
                // of row 2 is flagged, errDetail[1] gets bits 1 and 50, and errOverview gets bit
                // 50. With 48 columns, k stops at 47 and stays below the mark bits.
                for (u32 k = 0; k < ISR_ERR_MAP_COLS && row[k] != 0; k++) {
                    if (ISR_Read_Err_Int_Flag(&g_ispDetailErrRegs[row[k]], addrs, values, 5) == 0) continue;
                    detail |= (1ul << k) | mark;
                    msg.errOverview |= mark;
                }
            }
        }
    }
    for (u32 i = 0; i < 4; i++) {
        if (msg.msgId & (1ul << i)) {
            msg.channel = i;
            break;
        }
    }
    isp_isr_t *isr = reg->pIsr;
    if (isr == nullptr) return;
    isp_isr_head_t *head = Isp_Isr_Head(isr);
    if (head->hwCallback != nullptr) head->hwCallback(isr, &msg);
}

// A constant descriptor is answered before the arrays are checked, so it works without them. A bit
// above 31 returns 0, as shifting a 32-bit value that far is undefined.
u32 ISR_Read_Err_Int_Flag(const isr_err_reg_t *desc, const u32 *addrs, const u32 *values, u32 count)
{
    if (desc == nullptr) return 0;
    if (desc->kind == ISR_ERR_REG_CONST) return desc->value;
    if (desc->kind != ISR_ERR_REG_BIT || addrs == nullptr || values == nullptr || desc->bit > 31) return 0;
    u32 flag = 0;
    for (u32 i = 0; i < count; i++)
        if (addrs[i] == desc->addr) flag = (values[i] >> desc->bit) & 1u;
    return flag;
}

// Stores pointers to the shared constant tables, so nothing has to be freed with the record.
// hwCallback is left as it is.
void ISP_ISR_Err_Init(isp_isr_t *isr)
{
    if (isr == nullptr) return;
    isp_isr_head_t *head = Isp_Isr_Head(isr);
    head->pOverviewRegs = g_ispOverviewErrRegs;
    head->pDetailRegs = g_ispDetailErrRegs;
    head->pErrMap = g_ispErrMap;
    head->pOverviewTexts = g_ispOverviewErrText;
    head->pDetailTexts = g_ispDetailErrText;
}
