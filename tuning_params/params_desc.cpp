// Look-ups over the member tables of the parameter sets.
#include "params_desc.h"

#include <cstring>

const params_record_desc_t *Params_Get_Desc(u32 kind)
{
    if (kind == PARAMS_KIND_TUNING) return &g_tuneParamsDesc;
    if (kind == PARAMS_KIND_CALIBRATION) return &g_calibrationParamsDesc;
    return nullptr;
}

const params_field_t *Params_Find_Field(const params_record_desc_t *desc, const char *key)
{
    if (desc == nullptr || key == nullptr) return nullptr;
    for (u32 i = 0; i < desc->fieldCount; i++) {
        if (strcmp(desc->fields[i].key, key) == 0) return &desc->fields[i];
    }
    return nullptr;
}

u32 Params_Valid_Rows(const void *record, const params_record_desc_t *desc)
{
    if (record == nullptr || desc == nullptr) return 0;
    for (u32 i = 0; i < desc->fieldCount; i++) {
        const params_field_t &f = desc->fields[i];
        // Looks only at direct members, so the caller must pass the record that holds validRowSize
        // itself, not its parent.
        if (f.kind != PARAMS_FIELD_ROW_COUNT) continue;
        u32 rows = *static_cast<const u32 *>(Params_Field_Ptr(record, &f));
        // A stored 25 in a tone-curve record of 20 rows gives 20, so a loop bounded by the result
        // stays inside the matrix.
        return rows < f.count ? rows : f.count;
    }
    return 0;
}
