/*
 * Builds the position write that the voice-coil drivers share: the init helper sets a list's
 * widths to one byte, and each position call appends one entry behind those already in the
 * caller's pool.
 */
#include "vcm_common.h"

#include "log.h"

s32 Vcm_Init_List(reg_list_t *list)
{
    if (list == nullptr) {
        LOG_ERR(LOG_SENSOR, "Input param is NULL ! ");
        return RET_BAD_VALUE;
    }
    list->dataWidth = 1;
    list->addrWidth = 1;
    return RET_OK;
}

s32 Vcm_Append_Position(const actuator_position_t *positions, reg_list_t *list)
{
    if (positions == nullptr || list == nullptr || list->regs == nullptr) {
        LOG_ERR(LOG_SENSOR, "Input param is NULL ! ");
        return RET_BAD_VALUE;
    }
    if (list->regCnt >= REG_LIST_MAX_ENTRIES) {
        LOG_ERR(LOG_SENSOR, "Actuator register list full (%u + 1 > %u), nothing appended", list->regCnt,
                REG_LIST_MAX_ENTRIES);
        return RET_BAD_VALUE;
    }
    u32 pos = positions->focusTarget;
    if (pos > VCM_MAX_POSITION) {
        pos = VCM_MAX_POSITION;
    }
    list->dataWidth = 1;
    list->addrWidth = 1;
    reg_setting_t &entry = list->regs[list->regCnt];
    // With no register address to send, the address field carries the word's high byte: position
    // 300 becomes 0x12 and 0xC0, and 1023 becomes 0x3F and 0xF0.
    entry.regAddr = pos >> 4;
    entry.regVal = (pos & 0xF) << 4;
    list->regCnt++;
    return RET_OK;
}
