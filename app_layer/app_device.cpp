// The camera devices. The camera-device layer (buffer pools, HAL wrapper, request tracking) is
// not part of this build yet, so no camera has a device: a "start" reports -22 and unconfigures
// the camera, and nothing is ever opened.
#include "app_device.h"

device_t *Device_Get_Instance(u32 camId)
{
    (void)camId;
    return nullptr;
}
