// Build-time helper of the header compile test: writes a patterned tuning set and calibration set as
// JSON, with the regions the header text must keep exactly (gain regions on and off a multiple of
// 1024, lux regions in a gain-named table) and array and parameter words of both signs.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "params_json.h"
#include "params_pattern.h"

namespace {

template <typename T>
void Ensure_Rows(T &table, u32 rows)
{
    if (table.validSize < rows) table.validSize = rows;
}

void Shape_Tuning(tune_params_t *tune)
{
    // Gain-named table: 1536 is no multiple of 1024, 3072 is; words of both signs and above 2^31.
    auto &blc = tune->ispParams.blc.blcGainInterpTab;
    Ensure_Rows(blc, 3);
    blc.rows[0].region = 1536;
    blc.rows[1].region = 3072;
    blc.rows[2].region = 1024;
    blc.rows[0].params[0] = -5;
    blc.rows[0].params[1] = static_cast<s32>(0x80000001u);
    blc.rows[1].params[0] = INT32_MIN;
    blc.rows[2].params[19] = INT32_MAX;
    // Lux regions in a table whose name marks it as gain-keyed.
    auto &lsc = tune->ispParams.lsc.lscGainInterpTab;
    Ensure_Rows(lsc, 2);
    lsc.rows[0].region = 50;
    lsc.rows[1].region = 100;
    // An expanded table with words above 2^31.
    auto &np = tune->ispParams.np.npLutTab;
    Ensure_Rows(np, 1);
    np.rows[0].region = 2048;
    np.rows[0].params[0] = 0xFFFFFFFFu;
    np.rows[0].params[127] = 0x80000000u;
    tune->reserved[0] = 0xFFFFFFFEu;
    // A table left empty.
    tune->sw3aParams.ae.aeAdbLuxTab.validSize = 0;
    memset(tune->sw3aParams.ae.aeAdbLuxTab.rows, 0, sizeof tune->sw3aParams.ae.aeAdbLuxTab.rows);
}

void Shape_Calibration(calibration_params_t *cal)
{
    // The header prints the size as calVersion's check word; the JSON carries the same.
    cal->calVersion.check = sizeof(calibration_params_t);
    auto &blc = cal->blc.calBlcGainTab;
    Ensure_Rows(blc, 2);
    blc.rows[0].region = 1536;
    blc.rows[1].region = 3072;
    blc.rows[0].params[0] = -1;
    cal->gdc.calGdcTileLocation8160[32399] = 0xFFFFFFFFu;
}

bool Write(const char *path, u32 kind, void *record)
{
    std::string text = Params_Pattern_Json(kind, record);
    FILE *file = fopen(path, "wb");
    if (file == nullptr) return false;
    bool ok = fwrite(text.data(), 1, text.size(), file) == text.size();
    return fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s <tuning json> <calibration json>\n", argv[0]);
        return 2;
    }
    auto tune = std::make_unique<tune_params_t>();
    auto cal = std::make_unique<calibration_params_t>();
    Params_Pattern_Fill(PARAMS_KIND_TUNING, tune.get(), 7);
    Params_Pattern_Fill(PARAMS_KIND_CALIBRATION, cal.get(), 11);
    Shape_Tuning(tune.get());
    Shape_Calibration(cal.get());
    if (!Write(argv[1], PARAMS_KIND_TUNING, tune.get()) || !Write(argv[2], PARAMS_KIND_CALIBRATION, cal.get())) {
        fprintf(stderr, "%s: cannot write the pattern files\n", argv[0]);
        return 1;
    }
    return 0;
}
