#pragma once
// MIPI CSI controller: programs the receive path of one camera's CSI-2 link (power and clock
// gates, D-PHY band and equaliser, CSI-2 host lanes and routing, RCSU, CSI-DMA format) as bus-4
// direct register commands of one apply-at-once pool that the ISP sub-device applies (device 3).
// A read is submitted on its own before its modify, so the value is back when it is changed.
// Every register write is also recorded in process-wide snapshot tables that the hardware
// environment prints into its vi-pipeline file.
#include <cstdio>

#include "cmd_pool.h"
#include "csi_params.h"
#include "os_types.h"

#define CSI_CTRL_POOL_NAME "CSICtrlStreamOnCmd"
#define CSI_CTRL_POOL_CMD_NUM 1536u
#define CSI_INDEX_NUM 4u  // PHY channels, CSI-2 controllers and CSI-DMA channels are 0 to 3

// Register bases by index (the CSI-2 base by PHY channel for the lane check and the IRQ disable).
extern const u32 PhyRegBaseAddr[CSI_INDEX_NUM];
extern const u32 CsiRegBaseAddr[CSI_INDEX_NUM];
extern const u32 CsiRcsuBaseAddr[CSI_INDEX_NUM];
extern const u32 CsiDMARegBaseAddr[CSI_INDEX_NUM];

// Power and clock words the kernel driver interprets.
#define CSI_PHY_POWER_WORD 0x17000000u  // + 1 for PHY channels 2 and 3
#define CSI_CLOCK_WORD 0x17010000u      // + CSI controller index
#define CSI_DMA_POWER_WORD 0x17020000u  // + DMA channel index

// D-PHY bands: {low, high} in units of 2 x link rate / 1,000,000, and the per-band settings.
#define CSI_DPHY_BAND_NUM 23u
typedef struct {
    u32 low;
    u32 high;
} csi_dphy_band_t;
extern const csi_dphy_band_t bands[CSI_DPHY_BAND_NUM];
extern const u32 psm_dynamic_param[CSI_DPHY_BAND_NUM][4];

// ---- Snapshot tables ----

#define CSI_SNAPSHOT_PAIR_MAX 512u
#define CSI_SNAPSHOT_DPHY_NUM 2u
#define CSI_SNAPSHOT_SECTION_NUM 4u

typedef struct {
    u32 addr;
    u32 value;
} csi_snapshot_pair_t;

// One block's recorded writes; later ones are dropped once it holds CSI_SNAPSHOT_PAIR_MAX.
typedef struct {
    u32 count;
    csi_snapshot_pair_t pairs[CSI_SNAPSHOT_PAIR_MAX];
} csi_snapshot_section_t;

extern csi_snapshot_section_t s_vi_dphy_snapshot[CSI_SNAPSHOT_DPHY_NUM];
extern csi_snapshot_section_t s_vi_mipicsi_snapshot[CSI_SNAPSHOT_SECTION_NUM];
extern csi_snapshot_section_t s_vi_csidma_snapshot[CSI_SNAPSHOT_SECTION_NUM];
extern const u32 s_vi_dphy_logical_to_physical[CSI_INDEX_NUM];

// Print the recorded pairs of a section as "0x%x, 0x%x\n" lines, in recording order. The D-PHY
// writer takes the logical PHY index. Nothing for a missing file or an index above 3.
void Vi_Pipeline_Write_Dphy_Snapshot(u32 index, FILE *file);
void Vi_Pipeline_Write_MipiCsi_Snapshot(u32 index, FILE *file);
void Vi_Pipeline_Write_Csidma_Snapshot(u32 index, FILE *file);

// Test only: empties every snapshot section (they otherwise live for the process).
void CSI_Snapshot_Test_Reset(void);

// ---- The controller ----

typedef struct {
    u32 camId;
    const csi_params_t *pCsiParams;
    struct cmdr *pCmdr;
} csi_ctrl_create_t;

// What the sensor node hands over for a bring-up: the selected mode's link rate.
typedef struct {
    u32 dataRate;  // bit/s per lane
} csi_ctrl_config_t;

typedef struct {
    u32 camId;
    csi_params_t csiParams;
    struct cmdr *pCmdr;
    cmd_pool_t *pCmdPool;
} csi_ctrl_t;

s32 CSI_Ctrl_Create(csi_ctrl_t **ppCtrl, const csi_ctrl_create_t *pParams);
// Creates the pool; a pool that cannot be made is logged and left out. Always 0.
s32 CSI_Ctrl_Query(csi_ctrl_t *pCtrl);
s32 CSI_Ctrl_Destory(csi_ctrl_t **ppCtrl);
// on = 1 brings the link up at the configuration's rate, on = 0 powers it down. 0 when every
// step succeeded, else the first failure (a negative errno); steps go on after a failure except
// a bad lane or stream count, which ends the bring-up with -1.
s32 Mipi_CSI_Configure(csi_ctrl_t *pCtrl, u32 on, const csi_ctrl_config_t *pConfig);
// Masks the CSI-2 interrupts of the camera's PHY channel.
s32 CSI_Disable_Irq(csi_ctrl_t *pCtrl);
// One register access (direction 0 write, 1 read) appended to the pool; a write is recorded in
// the snapshot tables first. pValue must stay valid until the pool is submitted.
s32 CSI_Append_Cmd(cmd_pool_t *pPool, u32 direction, u32 addr, u32 *pValue, u32 delay);
// Debug read-back of the registers the bring-up programs, logged at debug level.
s32 Dump_Mipi_Reg(csi_ctrl_t *pCtrl);
