#pragma once
// The set-up every engine test streams through: camera 0's video node opened, an output format on
// a port set and user-pointer buffers requested, as the firmware's stream start does it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <cstdint>

#include "isp_uapi.h"
#include "sim_video.h"
#include "sys_dev.h"

// *fd is the node (>= 0) once it returns without a failure.
inline void Sim_Test_Open_Output(int *fd, u32 width, u32 height, u32 port, u32 buffers, u32 fourcc = V4L2_PIX_FMT_NV12,
                                 s32 camera = 0)
{
    *fd = Sys_Dev_Open(Sim_Test_Video_Path(camera).c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(*fd, 0);
    v4l2_format f = {};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
    f.fmt.pix_mp.width = width;
    f.fmt.pix_mp.height = height;
    f.fmt.pix_mp.pixelformat = fourcc;
    f.fmt.pix_mp.field = port;
    f.fmt.pix_mp.num_planes = 1;
    f.fmt.pix_mp.plane_fmt[0].sizeimage = width * height * 3 / 2;
    ASSERT_EQ(Sys_Dev_Ioctl(*fd, VIDIOC_S_FMT, reinterpret_cast<uintptr_t>(&f)), 0);
    v4l2_requestbuffers r = {};
    r.count = buffers;
    r.type = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
    r.memory = V4L2_MEMORY_USERPTR;
    ASSERT_EQ(Sys_Dev_Ioctl(*fd, VIDIOC_REQBUFS, reinterpret_cast<uintptr_t>(&r)), 0);
}

// Queues user-pointer buffer index of the open node: mem, whole.
inline void Sim_Test_Queue(s32 video, const cma_memb_t &mem, u32 index)
{
    v4l2_plane plane = {};
    plane.m.userptr = mem.phyAddr;
    plane.length = mem.size;
    v4l2_buffer b = {};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
    b.memory = V4L2_MEMORY_USERPTR;
    b.index = index;
    b.m.planes = &plane;
    b.length = 1;
    ASSERT_EQ(Sys_Dev_Ioctl(video, VIDIOC_QBUF, reinterpret_cast<uintptr_t>(&b)), 0);
}

// Takes a finished user-pointer buffer of the open node, if one is there: true with its index.
inline bool Sim_Test_Dequeue(s32 video, u32 *index)
{
    v4l2_plane plane = {};
    v4l2_buffer b = {};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
    b.memory = V4L2_MEMORY_USERPTR;
    b.m.planes = &plane;
    b.length = 1;
    if (Sys_Dev_Ioctl(video, VIDIOC_DQBUF, reinterpret_cast<uintptr_t>(&b)) != 0) return false;
    *index = b.index;
    return true;
}
