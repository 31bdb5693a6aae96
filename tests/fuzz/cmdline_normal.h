#pragma once
// The normalised form of a parsed command line, written from the command language itself rather
// than from the parser: the keyword, ':' and the key=value pairs of the record's text that the
// command knows, in their order, each value in one spelling (numbers in decimal, or in
// hexadecimal for the keys the language reads in hexadecimal; real numbers as the 32-bit float
// they become; texts as given). Keys the command does not know, keys whose value changes nothing
// (an unknown format name, a plane not enabled, dispenable) and the text of start, stop and exit
// are left out. A value the language does not allow for its key (not a number, a number wider
// than its field, a text longer than its field) has no normalised form: the line is reported with
// the key, since a parser that accepted it converted something silently.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app_config.h"

namespace cmdline_normal {

enum value_kind { DEC, HEX, WORD, REAL, TEXT, FMT, PLANE, IGNORED };

struct key_rule {
    const char *key;
    value_kind kind;
    unsigned long long max;  // DEC, HEX: the field's largest value; TEXT: longest text
};

constexpr unsigned long long U8 = 0xFFull, U16 = 0xFFFFull, U32 = 0xFFFFFFFFull, U64 = ~0ull;

// The keys of each command (index = command kind), with the widths of the fields they fill.
inline const key_rule k_set[] = {
    {"camid", DEC, 15},          {"fps", REAL, 0},           {"pWidth", DEC, U32},       {"pHeight", DEC, U32},
    {"pscWidth", DEC, U16},      {"pscHeight", DEC, U16},    {"vinHtotal0", DEC, U16},   {"vinHtotal1", DEC, U16},
    {"vinHtotal2", DEC, U16},    {"vinHtotal3", DEC, U16},   {"vWidth", DEC, U32},       {"vHeight", DEC, U32},
    {"vFmt", FMT, 0},            {"v1Width", DEC, U32},      {"v1Height", DEC, U32},     {"v1Fmt", FMT, 0},
    {"v2Width", DEC, U32},       {"v2Height", DEC, U32},     {"v2Fmt", FMT, 0},          {"v3Width", DEC, U32},
    {"v3Height", DEC, U32},      {"v3Fmt", FMT, 0},          {"hdr", DEC, 5},            {"aecMode", DEC, U32},
    {"awbMode", DEC, U32},       {"afMode", DEC, U32},       {"senTestMode", DEC, U32},  {"restart", DEC, U32},
    {"maxSenGain", DEC, U32},    {"dumpIspInitReg", DEC, U32}, {"ddrOffline", DEC, U32}, {"ddrOfflineProcNum", DEC, U32},
    {"ddrOfflineImgType", DEC, U32}, {"ddrOfflineImgPath", TEXT, 127}, {"ddrOfflineBayerPattern", DEC, U32},
    {"tpgTestMode", DEC, U32},   {"vinIfbcLosslessEnable", DEC, U8}, {"vinIfbcLossyEnable", DEC, U8},
    {"nrIfbcLosslessEnable", DEC, U8}, {"nrIfbcLossyEnable", DEC, U8}, {"vinIfbc0SliceSize", DEC, U16},
    {"vinIfbc1SliceSize", DEC, U16}, {"vinIfbc2SliceSize", DEC, U16}, {"nrIfbcSliceSize", DEC, U16},
    {"vinOfflineMode", DEC, U8}, {"gdcMode", DEC, U8},       {"drmCtrl", DEC, U32},      {nullptr, IGNORED, 0},
};
inline const key_rule k_dump[] = {
    {"camid", DEC, 15}, {"analysis", HEX, U64}, {"num", DEC, U8}, {"period", DEC, U8}, {"dispenable", IGNORED, 0},
    {nullptr, IGNORED, 0},
};
inline const key_rule k_sleep[] = {{"time", DEC, U32}, {nullptr, IGNORED, 0}};
inline const key_rule k_log[] = {
    {"levelMask", HEX, U64},     {"ispMask", HEX, U64},       {"sw3aMask", HEX, U64},
    {"logSimple", HEX, U8},      {"logPath", TEXT, 127},      {"tracePath", TEXT, 127},
    {"syncInterval", DEC, U32},  {"showFps", DEC, U8},        {"baudRate", DEC, U32},
    {nullptr, IGNORED, 0},
};
inline const key_rule k_evt[] = {
    {"camid", DEC, 15}, {"id", HEX, U32}, {"dirt", DEC, U8}, {"data", WORD, U32}, {nullptr, IGNORED, 0},
};
inline const key_rule k_display[] = {
    {"pipe", TEXT, 287},       {"plane0", PLANE, 0},   {"plane1", PLANE, 0},  {"plane2", PLANE, 0},
    {"plane3", PLANE, 0},      {"device", TEXT, 31},   {"ctrl_id", DEC, U32}, {"crtc_id", DEC, U32},
    {"plane_id", DEC, U32},    {"width", DEC, U32},    {"height", DEC, U32},  {"format", TEXT, 31},
    {nullptr, IGNORED, 0},
};
inline const key_rule k_xpu[] = {
    {"vpuEn", DEC, U32},     {"npuEn", DEC, U32},    {"vpuHeight", DEC, U32},
    {"vpuWidth", DEC, U32},  {"npuHeight", DEC, U32}, {"npuWidth", DEC, U32}, {nullptr, IGNORED, 0},
};
inline const key_rule *const k_rules[APP_CMD_NUM] = {k_set, nullptr, k_dump, k_sleep, k_log,
                                                      k_evt, nullptr, nullptr, k_display, k_xpu};
inline const char *const k_keywords[APP_CMD_NUM] = {"set", "start", "dump", "sleep", "log",
                                                    "evt", "stop",  "exit", "display", "xpu"};
inline const char *const k_formats[] = {"NV12", "NV21", "P010", "YUV422", "RGB24", "RGB32", "RAW10", "RAW12", "RAW16"};

inline bool Blank(char c) { return c == ' ' || c == '\t'; }

inline std::string Hex(unsigned long long n)
{
    char buf[24];
    snprintf(buf, sizeof buf, "%llx", n);
    return buf;
}

// An unsigned number in the base (a plus sign and blanks around it allowed), at most max.
inline bool Number(const char *v, int base, unsigned long long max, unsigned long long *out)
{
    while (Blank(*v)) v++;
    if (*v == '+') v++;
    if (base == 16 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) v += 2;
    unsigned long long n = 0;
    int digits = 0;
    for (; *v != '\0' && !Blank(*v); v++, digits++) {
        int d = *v >= '0' && *v <= '9' ? *v - '0' : base == 16 && *v >= 'a' && *v <= 'f' ? *v - 'a' + 10
                                                 : base == 16 && *v >= 'A' && *v <= 'F' ? *v - 'A' + 10 : -1;
        if (d < 0 || static_cast<unsigned>(d) > max || n > (max - static_cast<unsigned>(d)) / static_cast<unsigned>(base))
            return false;
        n = n * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    }
    while (Blank(*v)) v++;
    if (digits == 0 || *v != '\0') return false;
    *out = n;
    return true;
}

// The normalised line of a record (kind and text as the parser made them); false, with why,
// when a value has no normalised form.
inline bool Normalise(u32 kind, const char *text, std::string *line, std::string *why)
{
    *line = k_keywords[kind];
    const key_rule *rules = k_rules[kind];
    if (rules == nullptr || text == nullptr || *text == '\0') return true;
    std::string pairs;
    std::string rest = text;
    size_t at = 0;
    while (at <= rest.size()) {
        size_t comma = rest.find(',', at);
        if (comma == std::string::npos) comma = rest.size();
        const std::string pair = rest.substr(at, comma - at);
        at = comma + 1;
        const size_t eq = pair.find('=');
        const std::string key = pair.substr(0, eq);
        const bool hasValue = eq != std::string::npos;
        const std::string value = hasValue ? pair.substr(eq + 1) : std::string();
        const key_rule *rule = nullptr;
        for (const key_rule *r = rules; r->key != nullptr; r++)
            if (key == r->key) rule = r;
        if (rule == nullptr) continue;  // unknown keys change nothing
        std::string shown;
        unsigned long long n = 0;
        auto bad = [&](const char *what) {
            *why = std::string(k_keywords[kind]) + ": " + rule->key + "=" + (hasValue ? value : "(none)") + ": " + what;
            return false;
        };
        switch (rule->kind) {
        case DEC:
        case HEX:
            if (!hasValue || !Number(value.c_str(), rule->kind == HEX ? 16 : 10, rule->max, &n))
                return bad("not a number of its field");
            shown = rule->kind == HEX ? Hex(n) : std::to_string(n);
            break;
        case WORD: {
            const char *v = value.c_str();
            while (Blank(*v)) v++;
            if (hasValue && *v == '-') {
                if (!Number(v + 1, 10, 0x80000000ull, &n)) return bad("not a 32-bit number");
                n = (0x100000000ull - n) & 0xFFFFFFFFull;
            } else if (!hasValue || !Number(value.c_str(), 10, rule->max, &n)) {
                return bad("not a 32-bit number");
            }
            shown = std::to_string(n);
            break;
        }
        case REAL: {
            if (!hasValue) return bad("not a real number");
            char *end = nullptr;
            const char *v = value.c_str();
            while (Blank(*v)) v++;
            const double d = strtod(v, &end);
            while (end != nullptr && Blank(*end)) end++;
            if (end == v || *end != '\0' || !std::isfinite(d) || d < 0.0 || d > APP_FPS_MAX)
                return bad("not a frame rate from 0 to 480");
            char buf[32];
            snprintf(buf, sizeof buf, "%.9g", static_cast<double>(static_cast<float>(d) + 0.0f));
            shown = buf;
            break;
        }
        case TEXT:
            if (!hasValue || value.size() > rule->max) return bad("not a text of its field");
            shown = value;
            break;
        case FMT: {
            bool known = false;
            for (const char *f : k_formats) known = known || (hasValue && value == f);
            if (!known) continue;  // an unknown name changes nothing
            shown = value;
            break;
        }
        case PLANE:
            if (!hasValue || (value != "Y" && value != "y")) continue;  // only Y or y enables a plane
            shown = "Y";
            break;
        case IGNORED: continue;
        }
        pairs += (pairs.empty() ? "" : ",") + std::string(rule->key) + "=" + shown;
    }
    if (!pairs.empty()) *line += ":" + pairs;
    return true;
}

}  // namespace cmdline_normal
