// The stream interface's lifetime: the record, its video node and its three queues.
#include "isp_stream_if.h"

#include "log.h"

// Builds and tears down a stream interface. Acquire first gets the record with its operations and
// optional node from ISP_Stream_V4l_Acquire, then adds the ids, the PL row and three queues.
// Release undoes this in one place, the record last because it holds the pointers to the rest.
s32 ISP_Stream_IF_Acquire(isp_stream_if_t **ppSif, const isp_stream_if_req_t *pReq)
{
    if (ppSif == nullptr || pReq == nullptr) {
        LOG_RES_ERR(LOG_OSIF, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    s32 ret = ISP_Stream_V4l_Acquire(ppSif, pReq);
    if (ret != 0) return ret;
    isp_stream_if_t *sif = *ppSif;
    sif->camId = pReq->camId;
    sif->streamId = pReq->streamId;
    sif->outPort = pReq->outPort;
    sif->pPlBuffer = Isp_Get_Buffer_Address(pReq->camId);
    obj_queue_t **queues[] = {&sif->pStatsQueue, &sif->pSecondQueue, &sif->pThirdQueue};
    for (obj_queue_t **queue : queues) {
        *queue = Obj_Queue_Create(1);
        if (*queue == nullptr) {
            LOG_ERR(LOG_OSIF, "err! res = %d", RET_NO_MEMORY);
            ret = RET_NO_MEMORY;
        }
    }
    // The loop above does not stop at a failed queue, so this one call gives back the node, the
    // queues that were made and the record.
    if (ret != 0) ISP_Stream_IF_Release(ppSif);
    return ret;
}

s32 ISP_Stream_IF_Release(isp_stream_if_t **ppSif)
{
    if (ppSif == nullptr || *ppSif == nullptr) {
        LOG_RES_ERR(LOG_OSIF, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    isp_stream_if_t *sif = *ppSif;
    Obj_Queue_Destroy(&sif->pStatsQueue);
    Obj_Queue_Destroy(&sif->pSecondQueue);
    Obj_Queue_Destroy(&sif->pThirdQueue);
    if (sif->pNode != nullptr) ISP_Core_V4L_Release(&sif->pNode);
    Mem_OS_Free(ppSif);
    return 0;
}
