// The special-effect block's parameter events: they edit instance 0's image words, which reach
// the hardware with the next frame's batches.
#include "isp_hw_if.h"
#include "isp_sde20.h"
#include "log.h"

namespace {

// Turns each event id into bit-field reads or writes on the image; no command is queued here. The
// switch takes the ids that need a conversion or touch several fields, and the plain one-field ids
// go through k_fields after it. Effects, direct values and scenes write the same fields, so the
// last writer wins. Edits hold only while Execute sends instance 0's words, that is with tuning
// off or in manual mode.
constexpr u32 k_logBit = LOG_ISP_GROUP_SDE;
#define SDE_LOG(level, ...) ISP_SUBMOD_LOG(k_logBit, level, __VA_ARGS__)

// Effect levels: 1024 neutral, p(1) = 1228, g(1) = 1433; kept to 16 bits. The product is taken in
// 64 bits: a value far outside the menu's 0-1 would overflow a 32-bit one.
u32 P(u32 v) { return static_cast<u32>(static_cast<s64>(static_cast<s32>(v)) * 2048 / 10 + 1024) & 0xFFFFu; }
// The division truncates: 1 * 4096 / 10 = 409, plus 1024 is 1433. The handler compares with 1433
// and, for P, 1228 to report an effect as on, so a changed formula needs those constants changed
// too.
u32 G(u32 v) { return static_cast<u32>(static_cast<s64>(static_cast<s32>(v)) * 4096 / 10 + 1024) & 0xFFFFu; }

// A field of one of instance 0's words.
struct sde_field {
    u32 id;
    u32 word;
    u32 shift;
    u32 width;
};
// Columns are event id, word index, lowest bit and width: 0x33209 is bits 2 to 7 of word 0, the
// hue field that Fill also writes.
constexpr sde_field k_fields[] = {
    {0x33207u, 2, 0, 16},  {0x33209u, 0, 2, 6},   {0x3320Au, 0, 1, 1},   {0x3320Bu, 3, 0, 10},
    {0x3320Cu, 3, 16, 10}, {0x3320Eu, 2, 16, 16}, {0x3320Fu, 4, 16, 16}, {0x33210u, 5, 16, 16},
};

// Sets Y, U and V contrast together; reads of the joint contrast events look at the Y field alone.
void Contrasts(u32 *w, u32 v)
{
    ISP_Field_Set(&w[2], 16, 16, v);
    ISP_Field_Set(&w[4], 16, 16, v);
    ISP_Field_Set(&w[5], 16, 16, v);
}
void Saturation(u32 *w, u32 v)
{
    ISP_Field_Set(&w[1], 0, 16, v);
    ISP_Field_Set(&w[1], 16, 16, v);
}

struct sde_scene {
    u32 mode, saturation, brightness, contrastY, contrastUV, hue;
};
constexpr sde_scene k_scenes[] = {{0, 1100, 1024, 1084, 1024, 0},  {3, 1280, 1024, 1156, 1024, 0},
                                  {4, 1200, 920, 1152, 1024, 0},   {8, 1200, 1150, 1024, 1300, 1},
                                  {9, 1156, 1100, 1024, 1024, 1},  {10, 1024, 1124, 1124, 1024, 59},
                                  {14, 1024, 1024, 1024, 1024, 0}};

void Scene(u32 *w, u32 mode)
{
    // Entry 6 is mode 14, the neutral scene, used for an unknown mode. A row inserted before it
    // would shift this index.
    const sde_scene *s = &k_scenes[6];
    bool found = false;
    for (const sde_scene &c : k_scenes)
        if (c.mode == mode) s = &c, found = true;
    if (!found) SDE_LOG(LOG_LEVEL_WARN, "scene mode (%d) is not supported yet", mode);
    Saturation(w, s->saturation);
    ISP_Field_Set(&w[2], 0, 16, s->brightness);
    ISP_Field_Set(&w[2], 16, 16, s->contrastY);
    ISP_Field_Set(&w[4], 16, 16, s->contrastUV);
    ISP_Field_Set(&w[5], 16, 16, s->contrastUV);
    // The negative bit and the Y clips are not part of a scene and keep their earlier values.
    ISP_Field_Set(&w[0], 2, 6, s->hue);
}

}  // namespace

s32 ISP_SDE20_API_Handle_Evt(isp_ctx_t *pCtx, node_event_t *pEvt)
{
    if (pCtx == nullptr || pEvt == nullptr) {
        SDE_LOG(LOG_LEVEL_ERR, "Err! ret = %d", RET_BAD_VALUE);
        return RET_BAD_VALUE;
    }
    SDE_LOG(LOG_LEVEL_DBG, "SDE event 0x%x, _YUV_SDE_START 0x%x", pEvt->evtId, 0x33200u);
    u32 *w = ISP_Submod_Word(pCtx, pCtx->modules[ISP_MOD_SDE], ISP_SDE20_BASES[0]);
    if (w == nullptr) return RET_BAD_VALUE;
    const bool read = pEvt->dirt == META_EVT_DIRT_READ;
    const u32 v = pEvt->data;
    switch (pEvt->evtId) {
    case 0x33201u: {
        static const isp_submod_desc_t desc = {ISP_MOD_SDE, k_logBit, k_logBit, 0, 0, 0, 0, 0, 0, 0};
        return ISP_Submod_Evt_Bypass(pCtx, &desc, pEvt);
    }
    case 0x33203u:
        if (read)
            pEvt->data = ISP_Field_Get(w[2], 0, 16) == 1228u ? 1u : 0u;
        else
            ISP_Field_Set(&w[2], 0, 16, P(v));
        return RET_OK;
    case 0x33204u:
        if (!read) Saturation(w, G(v));
        // Runs after a write too, so the event returns the resulting state: writing 5 gives 2048 +
        // 1024 = 3072, which reports 0.
        pEvt->data = ISP_Field_Get(w[1], 16, 16) == 1433u ? 1u : 0u;
        return RET_OK;
    case 0x33205u:
        if (!read) {
            // Any non-zero value is "on": 1 - v for v above 1 would program a garbage saturation.
            const u32 x = v != 0 ? 0u : 1u;
            // Off (x = 1) gives 0x04000400, which is 1024 in both halves, the neutral saturation;
            // on clears the word and with it all colour.
            w[1] = (x << 26) | ((x & 0x3Fu) << 10);
        }
        // On means that the upper saturation half is zero.
        pEvt->data = w[1] <= 0xFFFFu ? 1u : 0u;
        return RET_OK;
    case 0x33206u:
        if (!read) Contrasts(w, P(v));
        pEvt->data = ISP_Field_Get(w[2], 16, 16) == 1228u ? 1u : 0u;
        return RET_OK;
    case 0x33208u:
        if (read)
            pEvt->data = ISP_Field_Get(w[1], 16, 16);
        else
            Saturation(w, v);
        return RET_OK;
    case 0x3320Du:
        if (read)
            pEvt->data = ISP_Field_Get(w[2], 16, 16);
        else
            Contrasts(w, v);
        return RET_OK;
    case 0x33211u:
        if (read)
            SDE_LOG(LOG_LEVEL_WARN, "%s", "ISP_API_SCENE_MODE read is not supported");
        else
            Scene(w, v);
        return RET_OK;
    default: break;
    }
    for (const sde_field &f : k_fields)
        if (f.id == pEvt->evtId) {
            if (read)
                pEvt->data = ISP_Field_Get(w[f.word], f.shift, f.width);
            else
                ISP_Field_Set(&w[f.word], f.shift, f.width, v);
            return RET_OK;
        }
    // Within the range the block accepts, only 0x33202 ends up here.
    return ISP_Submod_Evt_Unserved(pEvt);
}
