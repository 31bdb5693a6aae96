// The V4L2 implementation of the ISP hardware interface: media discovery of the sub-device nodes,
// VIDIOC_APPLY_CMD per buffer, the held-back stream-on and stream-off buffers, and stream on and
// off of every video node.
#include <fcntl.h>
#include <linux/media.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "isp_core_v4l.h"
#include "isp_hw_if.h"
#include "log.h"
#include "os_utils.h"
#include "sys_dev.h"

char subdev_isp[ISP_HW_NODE_NAME_SIZE];
char subdev_sensor[ISP_HW_SENSOR_NODE_NUM][ISP_HW_NODE_NAME_SIZE];
char subdev_motor[ISP_HW_SENSOR_NODE_NUM][ISP_HW_NODE_NAME_SIZE];

isp_hw_if_t g_ispHwIfV4l = {
    0, nullptr, Isp_Hw_Stream_On, Isp_Hw_Stream_Off, Isp_Hw_Apply, nullptr, Isp_Hw_tpg_ctrl, 0, 0, 0, 0,
    nullptr, nullptr, nullptr, {},
};

namespace {

constexpr char k_regBufName[] = "cmd_rinow";
constexpr char k_copyName[] = "cmd_stream_on_off";
// One media device per ISP index; an index the driver does not list is passed over.
constexpr u32 k_mediaCameraNum = ISP_HW_SENSOR_NODE_NUM;
constexpr u32 k_entitySleepUs = 2;

// Set-up, release and the stream counts.
std::mutex g_setupLock;
// The command registers' shared mutex, lent by the first register.
std::atomic<mutex_os_t *> g_applyLock{nullptr};
// The node names: written by discovery, read by every apply.
std::mutex g_nameLock;
// Per camera, the first failure of its video nodes at the last shared stream-on (0: none), and
// whether that stream-on has run since set-up. Main thread only, like the stream counts.
s32 g_camStreamOnRes[ISP_HW_CAMERA_NUM];
bool g_sharedStreamOnDone = false;
// Per camera, the first failure of its video nodes at the shared stream-off (0: none).
s32 g_camStreamOffRes[ISP_HW_CAMERA_NUM];

// Copies a fixed-size field the driver filled into a terminated string.
template <size_t N>
void Field_To_String(char (&out)[N + 1], const char (&field)[N])
{
    memcpy(out, field, N);
    out[N] = '\0';
}

// Records a node name unless one is there; the lines say which happened.
void Record_Node(char *slot, const char *node, const char *firstFmt, const char *haveFmt, u32 camId)
{
    std::lock_guard<std::mutex> lock(g_nameLock);
    if (slot[0] == '\0') {
        snprintf(slot, ISP_HW_NODE_NAME_SIZE, "%s", node);
        LOG_INFO(LOG_OSIF, firstFmt, node, camId);
    } else {
        LOG_INFO(LOG_OSIF, haveFmt, slot, camId);
    }
}

void Enumerate_Entities(s32 fd, u32 camId)
{
    u32 last = 0;
    for (;;) {
        media_entity_desc desc;
        memset(&desc, 0, sizeof desc);
        desc.id = last | MEDIA_ENT_ID_FLAG_NEXT;
        if (Sys_Dev_Ioctl(fd, MEDIA_IOC_ENUM_ENTITIES, reinterpret_cast<uintptr_t>(&desc)) < 0) break;
        // A driver that does not move forward would keep this loop going for ever.
        if ((desc.id & ~MEDIA_ENT_ID_FLAG_NEXT) <= last) {
            LOG_ERR(LOG_OSIF, "media entity id %u does not follow %u, enumeration stopped", desc.id, last);
            break;
        }
        last = desc.id & ~MEDIA_ENT_ID_FLAG_NEXT;
        Time_OS_Usleep(k_entitySleepUs);

        char name[sizeof desc.name + 1];
        Field_To_String(name, desc.name);
        if (strstr(name, ISP_ENTITY_SUBDEV_TAG) == nullptr) continue;
        char node[ISP_HW_NODE_NAME_SIZE];
        int n = snprintf(node, sizeof node, ISP_DEV_NODE_FMT, name);
        if (n < 0 || static_cast<size_t>(n) >= sizeof node) {
            LOG_ERR(LOG_OSIF, "node name /dev/%s is longer than %d characters, entity skipped", name,
                    ISP_HW_NODE_NAME_SIZE - 1);
            continue;
        }
        LOG_INFO(LOG_OSIF, "%s open sus!", node);
        LOG_INFO(LOG_OSIF, "open file %s  \n", node);
        switch (desc.type) {
        case ISP_ENTITY_TYPE_SENSOR:
            Record_Node(subdev_sensor[camId], node, "First open file %s   for sensor %d\n",
                        "Have open file %s  for sensor %d\n", camId);
            break;
        case ISP_ENTITY_TYPE_MOTOR:
            Record_Node(subdev_motor[camId], node, "First open file %s   for motor %d\n",
                        "Have open file %s  for motor %d\n", camId);
            break;
        case ISP_ENTITY_TYPE_ISP: {
            std::lock_guard<std::mutex> lock(g_nameLock);
            if (subdev_isp[0] == '\0') {
                snprintf(subdev_isp, sizeof subdev_isp, "%s", node);
                LOG_INFO(LOG_OSIF, "First open file %s  %d for isp %d\n", node, last, camId);
            } else {
                LOG_INFO(LOG_OSIF, "Have open file %s  %d for isp %d\n", subdev_isp, last, camId);
            }
            break;
        }
        default: LOG_ERR(LOG_OSIF, "no match type for %#07X\n", desc.type); break;
        }
    }
}

// Finds the media device of ISP index camId among /dev/media* and records its sub-device nodes.
void Media_Enumerate(u32 camId)
{
    sys_dev_dir_t *dir = nullptr;
    s32 rc = Sys_Dev_Open_Dir(ISP_DEV_DIR, &dir);
    if (rc < 0) {
        LOG_ERR(LOG_OSIF, "cannot open %s! res = %d", ISP_DEV_DIR, rc);
        return;
    }
    char want[ISP_BUS_INFO_SIZE];
    snprintf(want, sizeof want, ISP_BUS_INFO_MEDIA_FMT, static_cast<int>(camId));
    char entry[256];
    while (Sys_Dev_Read_Dir(dir, entry, sizeof entry) == 1) {
        if (strncmp(entry, ISP_DEV_MEDIA_PREFIX, strlen(ISP_DEV_MEDIA_PREFIX)) != 0) continue;
        LOG_CFG(LOG_OSIF, "v4l device %s found", entry);
        char path[64];
        int n = snprintf(path, sizeof path, ISP_DEV_NODE_FMT, entry);
        if (n < 0 || static_cast<size_t>(n) >= sizeof path) continue;
        s32 fd = Sys_Dev_Open(path, O_RDWR);
        if (fd < 0) {
            LOG_ERR(LOG_OSIF, "%s open failed!", path);
            continue;
        }
        media_device_info info;
        memset(&info, 0, sizeof info);
        if (Sys_Dev_Ioctl(fd, MEDIA_IOC_DEVICE_INFO, reinterpret_cast<uintptr_t>(&info)) < 0) {
            LOG_ERR(LOG_OSIF, "%s: MEDIA_IOC_DEVICE_INFO failed", path);
            Sys_Dev_Close(fd);
            continue;
        }
        char driver[sizeof info.driver + 1], model[sizeof info.model + 1], serial[sizeof info.serial + 1],
            bus[sizeof info.bus_info + 1];
        Field_To_String(driver, info.driver);
        Field_To_String(model, info.model);
        Field_To_String(serial, info.serial);
        Field_To_String(bus, info.bus_info);
        LOG_CFG(LOG_OSIF, "driver:   %s!", driver);
        LOG_CFG(LOG_OSIF, "model:   %s!", model);
        LOG_CFG(LOG_OSIF, "serial:   %s!", serial);
        LOG_CFG(LOG_OSIF, "bus_info:   %s!", bus);
        if (strcmp(bus, want) == 0) Enumerate_Entities(fd, camId);
        Sys_Dev_Close(fd);
    }
    Sys_Dev_Close_Dir(dir);
}

s32 Release_Hw_Buf(hw_buf_t *buf)
{
    hw_buf_allocator_t *w = Get_Hw_Buf_Ops_Wapper();
    if (w == nullptr || w->Release == nullptr) return RET_BAD_VALUE;
    hw_buf_release_req_t req = {buf, 0};
    return w->Release(w, &req);
}

s32 Alloc_Cma(hw_buf_t *buf, u32 size, const char *name)
{
    hw_buf_allocator_t *w = Get_Hw_Buf_Ops_Wapper();
    if (w == nullptr || w->Alloc == nullptr) return RET_NO_DEVICE;
    hw_buf_alloc_req_t req = {};
    req.size = size;
    req.contiguous = 1;
    req.pName = name;
    req.allocType = HW_ALLOC_TYPE_CMA;
    req.pHwBuf = buf;
    return w->Alloc(w, &req);
}

void Setup(isp_hw_if_t *hw, u32 cameraId)
{
    for (u32 i = 0; i < k_mediaCameraNum; ++i) {
        hw->curCamId.store(i);
        Media_Enumerate(i);
    }
    hw->curCamId.store(cameraId);
    hw->streamOnCnt = 0;
    hw->streamOffCnt = 0;
    memset(g_camStreamOnRes, 0, sizeof g_camStreamOnRes);
    memset(g_camStreamOffRes, 0, sizeof g_camStreamOffRes);
    g_sharedStreamOnDone = false;
    hw->pRegCmdBuf = nullptr;
    hw->regAlloc = isp_hw_alloc_t{};

    s32 rc = Alloc_Cma(&hw->regAlloc.hwBuf, ISP_HW_REG_BUF_SIZE, k_regBufName);
    if (!Ret_Is_Ok(rc) || hw->regAlloc.hwBuf.virtAddr == 0) {
        LOG_ERR(LOG_OSIF, "memory alloc failed ! ret = %d", rc);
        LOG_ERR(LOG_OSIF, "alloc cma failed, res = %u", static_cast<u32>(rc));
        return;
    }
    hw->regAlloc.streamBuf.pHwBuf = &hw->regAlloc.hwBuf;
    auto *buf = reinterpret_cast<cmd_buf_t *>(hw->regAlloc.hwBuf.virtAddr);
    memset(buf, 0, ISP_HW_REG_BUF_SIZE);
    buf->config.camId = 0;
    buf->config.dev = CMD_DEV_ISP;
    buf->config.bus = CMD_BUS_AHB;
    buf->config.applyMode = CMD_APPLY_NOW;
    buf->config.maxCmdCnt = 1;
    buf->config.bufNum = 1;
    buf->config.bufSize = ISP_HW_REG_BUF_SIZE;
    snprintf(buf->config.name, sizeof buf->config.name, "%s", k_regBufName);
    buf->cmdType = CMD_TYPE_PER_FRAME;
    buf->cmdCnt = 1;
    buf->pStreamBuf = &hw->regAlloc.streamBuf;
    hw->pRegCmdBuf = buf;

    hw->pStreamOnList = Obj_List_Create(1);
    hw->pStreamOffList = Obj_List_Create(1);
    hw->pCopyList = Obj_List_Create(1);
    if (hw->pStreamOnList == nullptr || hw->pStreamOffList == nullptr || hw->pCopyList == nullptr)
        LOG_ERR(LOG_OSIF, "RET_NO_MEMORY");
}

// Releases the held copy behind a backing record.
void Free_Copy(isp_hw_alloc_t *rec)
{
    s32 rc = Release_Hw_Buf(&rec->hwBuf);
    if (rc != RET_OK) LOG_RES_ERR(LOG_OSIF, rc);
    Mem_OS_Free(&rec);
}

bool Listed(obj_list_t *list, void *copy)
{
    void *found = nullptr;
    return list != nullptr && list->Find_Item(list, copy, OBJ_FIND_POINTER, &found);
}

// What happens to a copy when the held copies are sorted out.
enum copy_fate_t { COPY_KEEP, COPY_FREE, COPY_DELIVER_AND_FREE };

// Goes through the held copies: each is kept, freed, or has its reads delivered and is freed.
template <typename F>
void Sort_Out_Copies(isp_hw_if_t *hw, F fate)
{
    obj_list_t *copies = hw->pCopyList;
    if (copies == nullptr) return;
    obj_list_t *keep = Obj_List_Create(0);
    while (auto *rec = static_cast<isp_hw_alloc_t *>(copies->Head(copies))) {
        copies->Remove(copies, rec);
        auto *copy = reinterpret_cast<cmd_buf_t *>(rec->hwBuf.virtAddr);
        const copy_fate_t f = fate(copy);
        if (f == COPY_KEEP && keep != nullptr) {
            keep->Append(keep, rec);
            continue;
        }
        if (f == COPY_DELIVER_AND_FREE) ISP_Hw_Copy_Read_Results(copy);
        Free_Copy(rec);
    }
    if (keep != nullptr) {
        while (void *rec = keep->Head(keep)) {
            keep->Remove(keep, rec);
            copies->Append(copies, rec);
        }
        Obj_List_Destroy(&keep);
    }
}

// Releases every held copy that no list holds any more (all of them with all). A stream-off copy
// already with the driver stays until the stream-off runs it.
void Release_Copies(isp_hw_if_t *hw, bool all)
{
    Sort_Out_Copies(hw, [hw, all](cmd_buf_t *copy) {
        if (all) return COPY_FREE;
        const bool keep = Listed(hw->pStreamOnList, copy) || Listed(hw->pStreamOffList, copy) ||
                          copy->cmdType == CMD_TYPE_STREAM_OFF;
        return keep ? COPY_KEEP : COPY_FREE;
    });
}

// Ends the stream-off copies the driver was given: those it has run (it marks them applied, with
// their read results in the entries) deliver their reads when deliver is set; the others are
// dropped, so a read never reports the value that was only written.
void Retire_Sent_Stream_Off(isp_hw_if_t *hw, bool deliver)
{
    Sort_Out_Copies(hw, [hw, deliver](cmd_buf_t *copy) {
        if (copy->cmdType != CMD_TYPE_STREAM_OFF || Listed(hw->pStreamOffList, copy)) return COPY_KEEP;
        return deliver && copy->status == CMD_BUF_APPLIED ? COPY_DELIVER_AND_FREE : COPY_FREE;
    });
}

void Teardown(isp_hw_if_t *hw)
{
    g_pHwIf.store(nullptr);
    // Wait for a register access that took the interface before it went away.
    { std::lock_guard<std::mutex> quiesce(Isp_Hw_Reg_Access_Lock()); }
    // Held copies that never reached a stream-on are released, not applied.
    if (hw->pStreamOnList != nullptr) hw->pStreamOnList->Clear(hw->pStreamOnList);
    if (hw->pStreamOffList != nullptr) hw->pStreamOffList->Clear(hw->pStreamOffList);
    Release_Copies(hw, true);
    if (hw->pRegCmdBuf != nullptr) {
        s32 rc = Release_Hw_Buf(&hw->regAlloc.hwBuf);
        if (rc != RET_OK) LOG_RES_ERR(LOG_OSIF, rc);
        hw->pRegCmdBuf = nullptr;
    }
    hw->regAlloc = isp_hw_alloc_t{};
    Obj_List_Destroy(&hw->pStreamOnList);
    Obj_List_Destroy(&hw->pStreamOffList);
    Obj_List_Destroy(&hw->pCopyList);
}

// Holds a stream-on, post-stream-on or stream-off buffer back as a CMA copy.
s32 Hold(isp_hw_if_t *hw, cmd_buf_t *buf)
{
    obj_list_t *list = buf->cmdType == CMD_TYPE_STREAM_OFF ? hw->pStreamOffList : hw->pStreamOnList;
    if (list == nullptr || hw->pCopyList == nullptr) {
        LOG_RES_ERR(LOG_OSIF, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    auto *rec = static_cast<isp_hw_alloc_t *>(Mem_OS_Malloc(sizeof(isp_hw_alloc_t)));
    if (rec == nullptr) {
        LOG_ERR(LOG_OSIF, "ISP_RET_NOMEM");
        LOG_ERR(LOG_OSIF, "alloc cma failed, res = %u", static_cast<u32>(RET_NO_MEMORY));
        return RET_NO_MEMORY;
    }
    const u32 size = ISP_HW_Calculate_Cmdbuf_Size(buf->config.bus, buf->cmdCnt);
    s32 rc = size != 0 ? Alloc_Cma(&rec->hwBuf, size, k_copyName) : RET_BAD_VALUE;
    if (!Ret_Is_Ok(rc) || rec->hwBuf.virtAddr == 0) {
        LOG_ERR(LOG_OSIF, "memory alloc failed ! ret = %d", rc);
        LOG_ERR(LOG_OSIF, "alloc cma failed, res = %u", static_cast<u32>(rc));
        Mem_OS_Free(&rec);
        return Ret_Is_Ok(rc) ? RET_NO_MEMORY : rc;
    }
    auto *copy = reinterpret_cast<cmd_buf_t *>(rec->hwBuf.virtAddr);
    memcpy(copy, buf, size);
    rec->streamBuf.pHwBuf = &rec->hwBuf;
    copy->pStreamBuf = &rec->streamBuf;
    copy->config.bufSize = size;
    // The DMA must read the copy, not the buffer its pool refills meanwhile.
    if (Cmd_Bus_Is_Dma(copy->config.bus))
        Cmd_Buf_Dma_Setting(copy)->setting[CMD_DMA_SET_ADDR].value = static_cast<u32>(rec->hwBuf.ispAddr);
    list->Append(list, copy);
    hw->pCopyList->Append(hw->pCopyList, rec);
    return RET_OK;
}

// Node of the buffer's device for its camera; the node kind's name for the messages.
s32 Node_Of(const cmd_buf_t *buf, char *node, const char **kind)
{
    const u32 cam = buf->config.camId;
    std::lock_guard<std::mutex> lock(g_nameLock);
    switch (buf->config.dev) {
    case CMD_DEV_SENSOR:
        *kind = "sensor";
        snprintf(node, ISP_HW_NODE_NAME_SIZE, "%s", cam < ISP_HW_SENSOR_NODE_NUM ? subdev_sensor[cam] : "");
        return RET_OK;
    case CMD_DEV_MOTOR:
        *kind = "motor";
        snprintf(node, ISP_HW_NODE_NAME_SIZE, "%s", cam < ISP_HW_SENSOR_NODE_NUM ? subdev_motor[cam] : "");
        return RET_OK;
    case CMD_DEV_ISP:
    case CMD_DEV_CSI:
        *kind = "isp";
        snprintf(node, ISP_HW_NODE_NAME_SIZE, "%s", subdev_isp);
        return RET_OK;
    default: return RET_BAD_VALUE;
    }
}

}  // namespace

bool ISP_Hw_If_Has_Sensor_Node(u32 port)
{
    std::lock_guard<std::mutex> lock(g_nameLock);
    return port < ISP_HW_SENSOR_NODE_NUM && subdev_sensor[port][0] != '\0';
}

namespace {

// Steps 4 to 9 of an apply: open the node, hand the buffer to the driver, close the node.
s32 Apply_Now(cmd_buf_t *buf)
{
    const u32 type = buf->cmdType;
    const u32 bus = buf->config.bus;
    if (type == CMD_TYPE_POWER_UP || ISP_Hw_Is_Held_Type(type) || type == CMD_TYPE_POWER_DOWN)
        LOG_DBG(LOG_OSIF, "cam %u, cmdType %u, order %u, bus %u, dev %u cnt %d", buf->config.camId, type, buf->order,
                bus, buf->config.dev, static_cast<s32>(buf->cmdCnt));
    char node[ISP_HW_NODE_NAME_SIZE];
    const char *kind = "";
    if (Node_Of(buf, node, &kind) != RET_OK) {
        LOG_WARN(LOG_OSIF, "not support device type %d!", static_cast<s32>(buf->config.dev));
        return -1;
    }
    if (node[0] == '\0') {
        if (strcmp(kind, "sensor") == 0)
            LOG_WARN(LOG_OSIF, "sensor fd is not open ! ");
        else if (strcmp(kind, "motor") == 0)
            LOG_WARN(LOG_OSIF, "motor fd is not open ! ");
        else
            LOG_WARN(LOG_OSIF, "ISP fd is not open ! ");
        return RET_FAILED;
    }
    s32 fd = Sys_Dev_Open(node, O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        LOG_ERR(LOG_OSIF, "open %s failed.", kind);
        return RET_FAILED;
    }
    LOG_INFO(LOG_OSIF, "%s  file %s is open  %d! ", kind, node, static_cast<s32>(buf->config.camId));

    const hw_buf_t *hwBuf = buf->pStreamBuf != nullptr ? buf->pStreamBuf->pHwBuf : nullptr;
    if (hwBuf == nullptr) {
        Sys_Dev_Close(fd);
        return RET_OK;
    }
    if (Cmd_Bus_Is_Dma(bus)) {
        const u32 len = Cmd_Buf_Dma_Setting(buf)->setting[CMD_DMA_SET_LEN].value;
        const u32 max = Cmd_Bus_Is_Reg_Dma(bus) ? ISP_HW_REG_DMA_LEN_MAX : ISP_HW_SRAM_DMA_LEN_MAX;
        if (len > max) {
            LOG_ERR(LOG_OSIF, "%s: DMA length %u on bus %u is above %u words, not applied", buf->config.name, len, bus,
                    max);
            Sys_Dev_Close(fd);
            return RET_BAD_VALUE;
        }
    }
    if (bus <= CMD_BUS_POWER)
        LOG_DBG(LOG_OSIF, "pVirtualAddr 0x%x pCmdBuf %p, kernelAddr %p, cmdType:%u cmdCnt %u",
                static_cast<u32>(hwBuf->virtAddr), static_cast<void *>(buf), reinterpret_cast<void *>(hwBuf->kernelAddr),
                type, buf->cmdCnt);
    s32 rc = Sys_Dev_Ioctl(fd, VIDIOC_APPLY_CMD, static_cast<uintptr_t>(hwBuf->kernelAddr));
    if (Cmd_Bus_Is_Dma(bus))
        LOG_DBG(LOG_OSIF, "CID:%d, sofFrameCnt:%u, bus:%u, sName:%s, ddr_len:%d", static_cast<s32>(buf->config.camId),
                buf->applyFrameNum, bus, buf->config.name,
                static_cast<s32>(Cmd_Buf_Dma_Setting(buf)->setting[CMD_DMA_SET_LEN].value));
    Sys_Dev_Close(fd);
    if (rc < 0 && type != CMD_TYPE_PROBE_READ) LOG_WARN(LOG_OSIF, "ioctl VIDIOC_APPLY_CMD failed %d !", rc);
    return rc;
}

// Applies and empties one held list in order; the first failure.
s32 Apply_List(obj_list_t *list)
{
    s32 first = RET_OK;
    list->Sort(list, offsetof(cmd_buf_t, order));
    while (auto *buf = static_cast<cmd_buf_t *>(list->Head(list))) {
        buf->status = CMD_BUF_APPLIED;
        // An ISP buffer (any register DMA) goes to the driver under the registers' shared mutex,
        // like every apply of the command register.
        mutex_os_t *lock = buf->config.dev == CMD_DEV_ISP || Cmd_Bus_Is_Dma(buf->config.bus) ? g_applyLock.load()
                                                                                                : nullptr;
        if (lock != nullptr) Mutex_OS_Lock(lock);
        s32 rc = Apply_Now(buf);
        if (lock != nullptr) Mutex_OS_Unlock(lock);
        if (rc < 0) {
            LOG_RES_ERR(LOG_OSIF, rc);
            if (first == RET_OK) first = rc;
        }
        list->Remove(list, buf);
        if (buf->cmdType == CMD_TYPE_STREAM_OFF) {
            // The driver keeps it and runs it at the camera's stream-off, which marks it applied.
            buf->status = CMD_BUF_SUBMITTED;
        } else if (rc >= 0) {
            // Run now: the reads reach the callers' words.
            ISP_Hw_Copy_Read_Results(buf);
        }
    }
    return first;
}

}  // namespace

s32 ISP_Hw_If_V4l_Acquire(isp_hw_if_t **ppHwIf, u32 cameraId)
{
    if (ppHwIf == nullptr) {
        LOG_RES_ERR(LOG_OSIF, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    std::lock_guard<std::mutex> lock(g_setupLock);
    isp_hw_if_t *hw = &g_ispHwIfV4l;
    if (hw->refCount == 0) Setup(hw, cameraId);
    hw->curCamId.store(cameraId);
    hw->refCount++;
    *ppHwIf = hw;
    return RET_OK;
}

s32 ISP_Hw_If_V4l_Release(isp_hw_if_t **ppHwIf)
{
    if (ppHwIf == nullptr || *ppHwIf == nullptr) {
        LOG_RES_ERR(LOG_OSIF, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    std::lock_guard<std::mutex> lock(g_setupLock);
    isp_hw_if_t *hw = *ppHwIf;
    if (hw->refCount == 0) {
        LOG_RES_ERR(LOG_OSIF, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    if (--hw->refCount == 0) Teardown(hw);
    *ppHwIf = nullptr;
    return RET_OK;
}

void Isp_Hw_Set_Apply_Lock(mutex_os_t *pLock) { g_applyLock.store(pLock); }

s32 Isp_Hw_Apply(isp_hw_if_t *thiz, cmd_buf_t *pCmdBuf)
{
    if (thiz == nullptr || pCmdBuf == nullptr) {
        LOG_RES_ERR(LOG_OSIF, RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    // Each buffer uses its own camera: many threads apply at once.
    LOG_INFO(LOG_OSIF, "Use dev name.");
    if (pCmdBuf->status != CMD_BUF_APPLIED && ISP_Hw_Is_Held_Type(pCmdBuf->cmdType)) return Hold(thiz, pCmdBuf);
    return Apply_Now(pCmdBuf);
}

s32 Isp_Hw_Stream_On(isp_hw_if_t *thiz)
{
    if (thiz == nullptr || thiz->pStreamOnList == nullptr || thiz->pStreamOffList == nullptr) {
        LOG_ERR(LOG_OSIF, "Error! res = %d, %p, %p", RET_BAD_VALUE, static_cast<void *>(thiz),
                thiz != nullptr ? static_cast<void *>(thiz->pStreamOnList) : nullptr);
        return RET_BAD_VALUE;
    }
    {
        std::lock_guard<std::mutex> lock(g_setupLock);
        thiz->streamOnCnt++;
        if (thiz->streamOnCnt < std::max<u32>(1u, thiz->camNum)) return RET_OK;
    }
    // Stream-off copies of an earlier stream-on that no stream-off ran are dropped unread; those of
    // cameras that stream now (a camera joins them) stay for their stream-off.
    bool streaming;
    {
        std::lock_guard<std::mutex> lock(g_setupLock);
        streaming = g_sharedStreamOnDone && thiz->streamOffCnt == 0;
    }
    if (!streaming) Retire_Sent_Stream_Off(thiz, false);
    s32 rc = Apply_List(thiz->pStreamOnList);
    s32 offRc = Apply_List(thiz->pStreamOffList);
    if (rc == RET_OK) rc = offRc;
    Release_Copies(thiz, false);
    for (s32 cam = 0; cam < ISP_HW_CAMERA_NUM; ++cam) {
        g_camStreamOnRes[cam] = RET_OK;
        for (u32 stream = 0; stream < ISP_HW_STREAM_NUM; ++stream) {
            s32 r = ISP_Core_V4l_Stream_On(cam, stream);
            if (r >= 0) {
                LOG_INFO(LOG_OSIF, "ISP_Core_V4l_Stream_On camId %d streamId %d success %d !", cam, stream, r);
            } else if (g_camStreamOnRes[cam] == RET_OK && ISP_Core_V4l_Has_Node(cam, stream)) {
                // A node of this camera that does not stream: its camera delivers nothing.
                g_camStreamOnRes[cam] = r;
            }
        }
    }
    g_sharedStreamOnDone = true;
    return rc;
}

s32 ISP_Hw_Camera_Stream_On_Result(const isp_hw_if_t *thiz, u32 camId)
{
    if (thiz == nullptr || camId >= ISP_HW_CAMERA_NUM) return RET_OK;
    {
        std::lock_guard<std::mutex> lock(g_setupLock);
        if (thiz->streamOnCnt < std::max<u32>(1u, thiz->camNum)) return RET_NOTHING_TO_DO;
    }
    return g_sharedStreamOnDone ? g_camStreamOnRes[camId] : RET_NOTHING_TO_DO;
}

s32 ISP_Hw_Camera_Stream_Off_Result(const isp_hw_if_t *thiz, u32 camId)
{
    if (thiz == nullptr || camId >= ISP_HW_CAMERA_NUM) return RET_OK;
    std::lock_guard<std::mutex> lock(g_setupLock);
    return thiz->streamOffCnt != 0 ? g_camStreamOffRes[camId] : RET_OK;
}

s32 Isp_Hw_Stream_Off(isp_hw_if_t *thiz)
{
    if (thiz == nullptr) {
        LOG_ERR(LOG_OSIF, "Error! res = %d, %p", RET_BAD_VALUE, static_cast<void *>(thiz));
        return RET_BAD_VALUE;
    }
    {
        std::lock_guard<std::mutex> lock(g_setupLock);
        if (++thiz->streamOffCnt != 1) return RET_OK;
    }
    for (s32 cam = 0; cam < ISP_HW_CAMERA_NUM; ++cam) {
        g_camStreamOffRes[cam] = RET_OK;
        for (u32 stream = 0; stream < ISP_HW_STREAM_NUM; ++stream) {
            s32 r = ISP_Core_V4l_Stream_Off(cam, stream);
            if (r < 0) {
                LOG_ERR(LOG_OSIF, "ISP_Core_V4l_Stream_Off failed %d !", r);
                if (g_camStreamOffRes[cam] == RET_OK) g_camStreamOffRes[cam] = r;
            }
        }
    }
    // The driver has run the kept stream-off buffers: their reads (the bus-idle answers) land now.
    Retire_Sent_Stream_Off(thiz, true);
    return RET_OK;
}

void ISP_Hw_If_Test_Reset(void)
{
    std::lock_guard<std::mutex> lock(g_setupLock);
    isp_hw_if_t *hw = &g_ispHwIfV4l;
    if (hw->refCount != 0) Teardown(hw);
    hw->refCount = 0;
    hw->camNum = 0;
    hw->curCamId.store(0);
    hw->streamOnCnt = 0;
    hw->streamOffCnt = 0;
    memset(g_camStreamOnRes, 0, sizeof g_camStreamOnRes);
    memset(g_camStreamOffRes, 0, sizeof g_camStreamOffRes);
    g_sharedStreamOnDone = false;
    g_pHwIf.store(nullptr);
    std::lock_guard<std::mutex> names(g_nameLock);
    memset(subdev_isp, 0, sizeof subdev_isp);
    memset(subdev_sensor, 0, sizeof subdev_sensor);
    memset(subdev_motor, 0, sizeof subdev_motor);
}
