// vm149c voice-coil focus actuator at 0x28.
#include "actuator_driver.h"
#include "vcm_common.h"

namespace {
// The count of 0 goes with the null step pointer, so there are no pulse steps to walk.
const actuator_pulse_cfg_t vm149c_pulse_cfg = {2400, nullptr, 0};

// focusMaxPos is the same constant that Vcm_Append_Position clamps to, so the advertised range and
// the written one agree. The zoom range never reaches a register through vm149c_config.
constinit actuator_driver_t vm149c_actuator_params = {
    .listBusSel = 0,
    .i2cAddr = 0x28,
    .auxPort = 0,
    .dataWidth = 1,
    .addrWidth = 1,
    .name = "vm149c_actuator",
    .actuatorType = ACTUATOR_TYPE_VCM,
    .powerUpSettings = nullptr,
    .powerUpCnt = 0,
    .powerDownSettings = nullptr,
    .powerDownCnt = 0,
    .riNowRegs = nullptr,
    .riNowRegCnt = 0,
    .pulseCfg = &vm149c_pulse_cfg,
    .init = vm149c_init,
    .config = vm149c_config,
    .focusStartPos = 300,
    .focusStep = 1,
    .focusMaxPos = VCM_MAX_POSITION,
    .zoomStartPos = 160,
    .zoomStep = 1,
    .zoomMaxPos = 480,
    .IR_Cut_Process = vm149c_IR_Cut_Process,
};
}  // namespace

// Hands out the one writable record, so a change made through the pointer is seen by every later
// caller.
actuator_driver_t *Load_VM149C_Actuator_Driver(void) { return &vm149c_actuator_params; }

s32 vm149c_init(void *state, reg_list_t *list)
{
    (void)state;
    return Vcm_Init_List(list);
}

// Only focusTarget is used; the other position words are ignored.
s32 vm149c_config(const actuator_position_t *positions, reg_list_t *list) { return Vcm_Append_Position(positions, list); }

// The module has no IR-cut filter.
s32 vm149c_IR_Cut_Process(const actuator_ir_cut_t *irCut, reg_list_t *list)
{
    (void)irCut;
    (void)list;
    // Reports success and leaves the list untouched.
    return RET_OK;
}
