#pragma once
// MIPI CSI parameter records: which D-PHY, CSI-2 controller and CSI DMA channel receive a sensor,
// with its data format and lanes.
#include <cstddef>

#include "os_types.h"

typedef struct {
    u8 phyChannel;     // D-PHY, 0 to 3
    u8 csiIndex;       // CSI-2 controller
    u8 csiDmaChannel;  // CSI DMA channel
    u8 vcEnable;       // virtual-channel flag
    u32 dataFormat;    // 0 to 3
    u32 laneMask;      // 0x3 two lanes, 0xF four lanes
    u32 routeWord;     // 0 or 0xFF
    u32 flagWord;      // 1
    u32 extraRcsuBits; // ORed into the CSI routing word when not 0
    u32 reserved;
} csi_params_t;

static_assert(sizeof(csi_params_t) == 28 && offsetof(csi_params_t, dataFormat) == 4 &&
              offsetof(csi_params_t, extraRcsuBits) == 20);

csi_params_t *Load_Ov5647_Csi0_Driver(void);
csi_params_t *Load_Ov5647_Csi1_Driver(void);
csi_params_t *Load_Dummy_Csi0_Driver(void);
csi_params_t *Load_Dummy_Csi1_Driver(void);
// Reference-board records when BoardName starts with "QOR Tarsel" or "QOR Vokin ", else radxa ones.
csi_params_t *Load_Ov08d10_Csi0_Driver(void);
csi_params_t *Load_Ov08d10_Csi1_Driver(void);
csi_params_t *Load_Ov08d10_Csi2_Driver(void);
csi_params_t *Load_Ov08d10_Csi3_Driver(void);
csi_params_t *Load_Imx415_Csi0_Driver(void);
csi_params_t *Load_Imx415_Csi1_Driver(void);
csi_params_t *Load_Imx415_Csi2_Driver(void);
csi_params_t *Load_Imx415_Csi3_Driver(void);
// Ports 4 to 15 of a full-page ISP share the four links with virtual channels: port p is received
// as port p % 4 is, with the virtual-channel flag set.
csi_params_t *Imx415_Port_Csi(csi_params_t *rec, u32 port);
template <u32 Port>
csi_params_t *Load_Imx415_Port_Csi_Driver(void)
{
    static_assert(Port >= 4 && Port < 16);
    static csi_params_t rec;
    return Imx415_Port_Csi(&rec, Port);
}
csi_params_t *Load_Ov13858_Csi0_Driver(void);
csi_params_t *Load_Ov13858_Csi1_Driver(void);
csi_params_t *Load_Ov13855_Csi0_Driver(void);
csi_params_t *Load_Ov13855_Csi1_Driver(void);
csi_params_t *Load_Ov13850_Csi0_Driver(void);
csi_params_t *Load_Ov13850_Csi1_Driver(void);
