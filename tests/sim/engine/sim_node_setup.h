#pragma once
// The set-up every engine test streams through: camera 0's video node opened, an output format on
// a port set and user-pointer buffers requested, as the firmware's stream start does it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <cstdint>

#include "sim_video.h"
#include "sys_dev.h"

// *fd is the node (>= 0) once it returns without a failure.
inline void Sim_Test_Open_Output(int *fd, u32 width, u32 height, u32 port, u32 buffers, u32 fourcc = V4L2_PIX_FMT_NV12)
{
    *fd = Sys_Dev_Open(Sim_Test_Video_Path(0).c_str(), O_RDWR | O_NONBLOCK);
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
