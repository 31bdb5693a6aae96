// Built while the sensor node publishes no record: the ISP node sees no sensor node.
#include "isp_sensor_link.h"

#include <cstring>

void ISP_Sensor_Link_Read(const frame_init_data_t *pInitData, isp_sensor_link_t *pLink)
{
    (void)pInitData;
    memset(pLink, 0, sizeof *pLink);
}
