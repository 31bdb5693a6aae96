#pragma once
// Damaged parameter files: each kind is one shipped tuning or calibration file with one damage, and
// the line its refusal prints (naming the key, with its path where the reader knows it). tunegen
// and lumacam's working-directory loaders both run the table.
#include <functional>
#include <string>
#include <vector>

#include "os_types.h"

struct params_damage_t {
    const char *name;   // the kind of damage
    u32 kind;           // PARAMS_KIND_TUNING or PARAMS_KIND_CALIBRATION
    const char *model;  // the shipped file: custom/tuning/<model>/<file>
    const char *file;
    std::function<std::string(const std::string &shipped)> damage;
    const char *says;  // printed by the refusal
};

const std::vector<params_damage_t> &Params_Damage_Cases(void);

// The text of a shipped file under the custom/tuning folder given.
std::string Params_Shipped_Text(const std::string &tuningDir, const char *model, const char *file);
