// The RGB-IR statistics words and the line-length fault.
#include "isp/sim_isp_rir_psc.h"

#include <cjson/cJSON.h>

#include "isp/sim_isp_internal.h"
#include "isp/sim_isp_test.h"
#include "sim_core.h"
#include "sim_node.h"

namespace {

struct rir_psc_state {
    bool htotalZero = false;
    u32 camera = 0;
    bool set[CMD_CAMERA_NUM] = {};
    u32 words[CMD_CAMERA_NUM][8] = {};
};

rir_psc_state &State()
{
    static rir_psc_state s;
    return s;
}

}  // namespace

bool Sim_Isp_Rir_Psc_Options(const void *faultsJson, std::string *error)
{
    State() = rir_psc_state{};
    const auto *faults = static_cast<const cJSON *>(faultsJson);
    if (faults == nullptr) return true;
    const cJSON *zero = cJSON_GetObjectItemCaseSensitive(faults, "htotalZero");
    if (zero == nullptr) return true;
    if (!cJSON_IsBool(zero)) {
        *error = "faults.htotalZero must be true or false";
        return false;
    }
    State().htotalZero = cJSON_IsTrue(zero);
    return true;
}

void Sim_Isp_Set_Access_Camera(u32 camera) { State().camera = camera; }

u32 Sim_Isp_Read_Rir_Stats(u32 addr, u32)
{
    const rir_psc_state &s = State();
    if (s.camera >= CMD_CAMERA_NUM || !s.set[s.camera]) return 0;
    return s.words[s.camera][(addr - SIM_ISP_RIR_STATS_FIRST) / 4u];
}

bool Sim_Isp_Htotal_Zero(void) { return State().htotalZero; }

void Sim_Isp_Test_Htotal_Zero(bool on)
{
    sim_lock_guard_t lock(Sim_Mutex());
    Sim_Ensure_Started();
    State().htotalZero = on;
}

void Sim_Isp_Test_Set_Rir_Stats(u32 camera, const u32 words[8])
{
    sim_lock_guard_t lock(Sim_Mutex());
    Sim_Ensure_Started();
    if (camera >= CMD_CAMERA_NUM) return;
    State().set[camera] = words != nullptr;
    for (u32 i = 0; i < 8; ++i) State().words[camera][i] = words != nullptr ? words[i] : 0u;
}
