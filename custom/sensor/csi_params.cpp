/*
 * Picks the MIPI receive path of a sensor. The loaders here return pointers to static, writable
 * records, so callers of the same loader share one record. The ov08d10 loaders choose between two
 * record sets by the board name on each call, so BoardName must be filled before they run.
 * Imx415_Port_Csi instead copies one of the four imx415 records into storage its caller provides.
 */
#include "csi_params.h"

#include <cstring>

#include "board_name.h"

namespace {
// PHY, CSI, DMA, virtual-channel flag; format; lanes; route word; flag word; extra RCSU bits; reserved.
csi_params_t ov5647_csi0_params = {0, 0, 0, 0, 1, 0x3, 0, 1, 0, 0};
// Port 1 is received through PHY 2 and controller 2 but keeps DMA channel 1, so the three indexes
// must not be assumed equal.
csi_params_t ov5647_csi1_params = {2, 2, 1, 0, 1, 0x3, 0, 1, 0, 0};
csi_params_t dummy_csi0_params = {0, 0, 0, 0, 2, 0xF, 0xFF, 1, 0, 0};
csi_params_t dummy_csi1_params = {0, 0, 0, 0, 2, 0xF, 0xFF, 1, 0, 0};

// Only this reference set carries extra routing bits (0x110000); the radxa set leaves them at 0.
csi_params_t ov08d10_csi0_params = {0, 0, 0, 1, 1, 0x3, 0, 1, 0x110000, 0};
csi_params_t ov08d10_csi1_params = {1, 1, 1, 1, 1, 0x3, 0xFF, 1, 0x110000, 0};
csi_params_t ov08d10_csi2_params = {2, 2, 2, 1, 1, 0x3, 0xFF, 1, 0x110000, 0};
csi_params_t ov08d10_csi3_params = {3, 3, 3, 1, 1, 0x3, 0xFF, 1, 0x110000, 0};
csi_params_t ov08d10_radxa_csi0_params = {0, 0, 0, 1, 1, 0x3, 0, 1, 0, 0};
csi_params_t ov08d10_radxa_csi1_params = {2, 2, 1, 1, 1, 0x3, 0xFF, 1, 0, 0};
// Shares PHY 2 and controller 2 with the port 1 record above; only the DMA channel tells the two
// apart.
csi_params_t ov08d10_radxa_csi2_params = {2, 2, 2, 1, 1, 0x3, 0xFF, 1, 0, 0};
csi_params_t ov08d10_radxa_csi3_params = {3, 3, 3, 1, 1, 0x3, 0xFF, 1, 0, 0};

csi_params_t imx415_csi0_params = {0, 0, 0, 0, 2, 0xF, 0, 1, 0, 0};
csi_params_t imx415_csi1_params = {2, 2, 1, 0, 2, 0xF, 0, 1, 0, 0};
csi_params_t imx415_csi2_params = {2, 2, 2, 0, 2, 0xF, 0, 1, 0, 0};
csi_params_t imx415_csi3_params = {3, 3, 3, 0, 2, 0xF, 0, 1, 0, 0};

csi_params_t ov13858_csi0_params = {0, 0, 0, 0, 1, 0xF, 0, 1, 0, 0};
csi_params_t ov13858_csi1_params = {2, 2, 1, 0, 1, 0xF, 0, 1, 0, 0};
csi_params_t ov13855_csi0_params = {0, 0, 0, 0, 1, 0xF, 0, 1, 0, 0};
csi_params_t ov13855_csi1_params = {2, 2, 1, 0, 1, 0xF, 0, 1, 0, 0};
csi_params_t ov13850_csi0_params = {0, 0, 0, 0, 1, 0xF, 0, 1, 0, 0};
csi_params_t ov13850_csi1_params = {2, 2, 1, 0, 1, 0xF, 0, 1, 0, 0};

// The reference boards route the ov08d10 ports through their own PHYs; other boards share PHY 2.
bool Is_Reference_Board(void)
{
    constexpr size_t prefixLen = 10;
    // Comparing just ten characters ignores the rest of the name and its line end. The trailing
    // space in the second string is its tenth character and has to match too. A name not yet read
    // is all zeros and selects the other boards' records.
    return memcmp(BoardName, "QOR Tarsel", prefixLen) == 0 || memcmp(BoardName, "QOR Vokin ", prefixLen) == 0;
}
}  // namespace

csi_params_t *Load_Ov5647_Csi0_Driver(void) { return &ov5647_csi0_params; }
csi_params_t *Load_Ov5647_Csi1_Driver(void) { return &ov5647_csi1_params; }
csi_params_t *Load_Dummy_Csi0_Driver(void) { return &dummy_csi0_params; }
csi_params_t *Load_Dummy_Csi1_Driver(void) { return &dummy_csi1_params; }

csi_params_t *Load_Ov08d10_Csi0_Driver(void) { return Is_Reference_Board() ? &ov08d10_csi0_params : &ov08d10_radxa_csi0_params; }
csi_params_t *Load_Ov08d10_Csi1_Driver(void) { return Is_Reference_Board() ? &ov08d10_csi1_params : &ov08d10_radxa_csi1_params; }
csi_params_t *Load_Ov08d10_Csi2_Driver(void) { return Is_Reference_Board() ? &ov08d10_csi2_params : &ov08d10_radxa_csi2_params; }
csi_params_t *Load_Ov08d10_Csi3_Driver(void) { return Is_Reference_Board() ? &ov08d10_csi3_params : &ov08d10_radxa_csi3_params; }

csi_params_t *Load_Imx415_Csi0_Driver(void) { return &imx415_csi0_params; }
csi_params_t *Load_Imx415_Csi1_Driver(void) { return &imx415_csi1_params; }
csi_params_t *Load_Imx415_Csi2_Driver(void) { return &imx415_csi2_params; }
csi_params_t *Load_Imx415_Csi3_Driver(void) { return &imx415_csi3_params; }
csi_params_t *Imx415_Port_Csi(csi_params_t *rec, u32 port)
{
    // Port 6 gives 6 % 4 = 2 and so takes the port 2 record.
    const csi_params_t *link[] = {&imx415_csi0_params, &imx415_csi1_params, &imx415_csi2_params, &imx415_csi3_params};
    *rec = *link[port % 4];
    // Set after the copy, which would overwrite it with the link record's 0. Working on a copy
    // keeps the flag clear for ports 0 to 3.
    rec->vcEnable = 1;
    return rec;
}

csi_params_t *Load_Ov13858_Csi0_Driver(void) { return &ov13858_csi0_params; }
csi_params_t *Load_Ov13858_Csi1_Driver(void) { return &ov13858_csi1_params; }
csi_params_t *Load_Ov13855_Csi0_Driver(void) { return &ov13855_csi0_params; }
csi_params_t *Load_Ov13855_Csi1_Driver(void) { return &ov13855_csi1_params; }
csi_params_t *Load_Ov13850_Csi0_Driver(void) { return &ov13850_csi0_params; }
csi_params_t *Load_Ov13850_Csi1_Driver(void) { return &ov13850_csi1_params; }
