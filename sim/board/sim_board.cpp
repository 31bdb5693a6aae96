// Board-file reader: strict about keys, types and model names, so a typo in a board file is
// reported instead of silently giving a different board.
#include "sim_board.h"

#include "isp/sim_pool.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "isp_uapi.h"
#include "sensor/sim_sensor_module.h"

namespace {

// The camera modules the simulation can present (one sensor model each).
constexpr const char *k_sensorModels[] = {"ov5647", "dummy", "ov08d10", "imx415", "ov13858", "ov13855", "ov13850"};
// Matched by exact case, so "DW9714" is refused. A name that is not in this list makes Parse_Ports
// reject the whole board.
constexpr const char *k_motorModels[] = {"dw9714", "vm149c"};
// Upper limit for both csiLanes and csiStreams: three bits hold 0 to 7.
constexpr u32 k_csiFieldMax = 7;  // three-bit fields of the CSI-2 information register

// Makes text from the board file fit for a one-line message: control characters become '?', and
// long text is cut short.
std::string Quote(const char *s)
{
    // The opening quote is part of out, so the size test below passes 64 once 64 characters of
    // text are in. The result is then those 64 characters, three dots and the closing quote.
    std::string out = "\"";
    for (const char *p = s; *p; ++p) {
        // The cast matters where char is signed: bytes of 0x80 and above, as in UTF-8 text, would
        // compare as negative and be turned into '?'.
        if (static_cast<unsigned char>(*p) < 0x20)
            out += '?';
        else
            out += *p;
        if (out.size() > 64) {
            out += "...";
            break;
        }
    }
    return out + "\"";
}

// Line and column (from 1) of a position in the text.
void Text_Position(const char *text, const char *at, int *line, int *column)
{
    *line = 1;
    *column = 1;
    for (const char *p = text; p < at && *p; ++p) {
        if (*p == '\n') {
            ++*line;
            *column = 1;
        } else {
            ++*column;
        }
    }
}

// Rejects duplicate and unknown member names of an object. where is the object's name for the
// message ("" for the top level).
bool Check_Keys(const cJSON *obj, const std::string &where, const std::vector<const char *> &allowed, std::string *error)
{
    // Holds copies of the names met so far; insert reports through its second value whether the
    // name was new. The object must not be null, since its child pointer is read at once.
    std::set<std::string> seen;
    for (const cJSON *it = obj->child; it != nullptr; it = it->next) {
        const char *key = it->string ? it->string : "";
        bool known = false;
        for (const char *a : allowed) known = known || strcmp(a, key) == 0;
        std::string prefix = where.empty() ? "" : where + ": ";
        // Unknown is tested before duplicate, so a misspelled name is reported as unknown even
        // when it occurs twice.
        if (!known) {
            *error = prefix + "unknown key " + Quote(key);
            return false;
        }
        if (!seen.insert(key).second) {
            *error = prefix + "duplicate key " + Quote(key);
            return false;
        }
    }
    return true;
}

// Duplicate member names anywhere in the tree, also inside the objects the models read as they
// stand (a register map, a patch): their readers would take one of the two without a word. where is
// the item's path for the message ("" for the top level).
bool Check_Duplicates(const cJSON *item, const std::string &where, std::string *error)
{
    // Walks the tree depth first and stops at the first duplicate. The path grows on the way down,
    // an index for a list entry and a dot for a member, giving for example "faults.schedule[2]:
    // duplicate key".
    if (cJSON_IsArray(item)) {
        int index = 0;
        for (const cJSON *e = item->child; e != nullptr; e = e->next, ++index)
            if ((cJSON_IsObject(e) || cJSON_IsArray(e)) &&
                !Check_Duplicates(e, where + "[" + std::to_string(index) + "]", error))
                return false;
        return true;
    }
    // A number, string, boolean or null has no members, so this ends the recursion.
    if (!cJSON_IsObject(item)) return true;
    // One set for each object: the same name in two different objects is no duplicate.
    std::set<std::string> seen;
    for (const cJSON *m = item->child; m != nullptr; m = m->next) {
        const char *key = m->string ? m->string : "";
        if (!seen.insert(key).second) {
            *error = (where.empty() ? "" : where + ": ") + "duplicate key " + Quote(key);
            return false;
        }
        if (!Check_Duplicates(m, where.empty() ? key : where + "." + key, error)) return false;
    }
    return true;
}

// Exact-case member lookup (cJSON's own lookup ignores case; board keys are exact).
const cJSON *Member(const cJSON *obj, const char *key)
{
    // Returns the first match, which is why Sim_Board_Parse rejects duplicates before it looks
    // anything up. A member whose value is JSON null still gives a non-null pointer; callers
    // therefore see it as present and refuse it for its type.
    for (const cJSON *it = obj->child; it != nullptr; it = it->next)
        if (it->string && strcmp(it->string, key) == 0) return it;
    return nullptr;
}

// Reads one optional text of the "board" object. An absent key leaves the optional empty, while an
// empty string is accepted and sets it, so the two stay distinguishable.
bool Parse_Identity(const cJSON *board, std::optional<std::string> *field, const char *key, std::string *error)
{
    const cJSON *v = Member(board, key);
    if (v == nullptr) return true;
    if (!cJSON_IsString(v) || v->valuestring == nullptr) {
        *error = std::string("board.") + key + " must be a string";
        return false;
    }
    const char *s = v->valuestring;
    // The length is in bytes, so text outside ASCII reaches SIM_BOARD_ID_MAX with fewer visible
    // characters.
    size_t n = strlen(s);
    if (n > SIM_BOARD_ID_MAX) {
        *error = std::string("board.") + key + " is longer than " + std::to_string(SIM_BOARD_ID_MAX) + " characters";
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        // Refuses tabs, newlines and DEL (0x7F). Bytes from 0x80 up pass, which lets UTF-8 names
        // through; the cast keeps them from looking negative.
        if (static_cast<unsigned char>(s[i]) < 0x20 || s[i] == 0x7F) {
            *error = std::string("board.") + key + " contains a control character";
            return false;
        }
    }
    *field = std::string(s, n);
    return true;
}

// The member names given to Check_Keys must match those given to Parse_Identity: a name missing
// from the first list would be refused before it could be read.
bool Parse_Board(const cJSON *board, sim_board_t *out, std::string *error)
{
    if (!cJSON_IsObject(board)) {
        *error = "\"board\" must be an object";
        return false;
    }
    if (!Check_Keys(board, "board", {"vendor", "name", "serial"}, error)) return false;
    return Parse_Identity(board, &out->vendor, "vendor", error) && Parse_Identity(board, &out->name, "name", error) &&
           Parse_Identity(board, &out->serial, "serial", error);
}

// cJSON keeps numbers as doubles, so 3.0 and 3 are the same here and 3.5 fails. Infinity equals
// its own floor and passes too, so callers must test the range before casting to an integer.
bool Is_Integer(const cJSON *v) { return cJSON_IsNumber(v) && std::floor(v->valuedouble) == v->valuedouble; }

// Fills port slots from the list. The slot is chosen by the entry's "port" number, not by its
// place in the list, so entries may come in any order and ports that are not listed keep their
// defaults.
bool Parse_Ports(const cJSON *ports, sim_board_t *out, std::string *error)
{
    if (!cJSON_IsArray(ports)) {
        *error = "\"ports\" must be an array";
        return false;
    }
    // Tracks the port numbers already used. The fitted flag could not do this, because an entry
    // without a sensor leaves it false and a second entry for that port would slip through.
    bool listed[SIM_BOARD_PORT_NUM] = {};
    int index = 0;
    for (const cJSON *entry = ports->child; entry != nullptr; entry = entry->next, ++index) {
        std::string where = "ports[" + std::to_string(index) + "]";
        if (!cJSON_IsObject(entry)) {
            *error = where + ": must be an object";
            return false;
        }
        if (!Check_Keys(entry, where, {"port", "sensor", "motor", "blackLevel", "motorPlay", "impairments"}, error)) return false;
        const cJSON *port = Member(entry, "port");
        if (port == nullptr) {
            *error = where + ": missing \"port\"";
            return false;
        }
        if (!Is_Integer(port)) {
            *error = where + ": \"port\" must be an integer";
            return false;
        }
        // Tested on the double, before the cast, because converting an out-of-range double to int
        // is undefined in C++.
        if (port->valuedouble < 0 || port->valuedouble >= SIM_BOARD_PORT_NUM) {
            char num[32];
            // Printed without a fraction or exponent; snprintf cuts it to the buffer, so a value
            // such as 1e300, with 301 digits, cannot overrun num.
            snprintf(num, sizeof num, "%.0f", port->valuedouble);
            *error = where + ": port " + num + " out of range 0.." + std::to_string(SIM_BOARD_PORT_NUM - 1);
            return false;
        }
        int p = static_cast<int>(port->valuedouble);
        sim_board_port_t &slot = out->port[p];
        if (listed[p]) {
            *error = where + ": port " + std::to_string(p) + " listed twice";
            return false;
        }
        listed[p] = true;
        const cJSON *sensor = Member(entry, "sensor");
        const cJSON *motor = Member(entry, "motor");
        const cJSON *black = Member(entry, "blackLevel");
        const cJSON *play = Member(entry, "motorPlay");
        // Impairments, motorPlay and blackLevel are checked before the sensor is looked at, so a
        // wrong value is refused even on a port that turns out to be empty.
        if (!Sim_Impair_Parse(Member(entry, "impairments"), where, &slot.impair, error)) return false;
        if (play != nullptr) {
            if (!Is_Integer(play) || play->valuedouble < 0 || play->valuedouble > 1023) {
                *error = where + ": \"motorPlay\" must be an integer 0..1023 (steps)";
                return false;
            }
            // Together with the later rule that a motor needs a sensor, this means motorPlay is
            // accepted just on a port that has both.
            if (motor == nullptr) {
                *error = where + ": \"motorPlay\" without a motor";
                return false;
            }
            // Stored before the motor and sensor names are checked. A later error in the same
            // entry fails the whole parse, so the half-filled slot is not meant for use.
            slot.motorPlay = static_cast<u32>(play->valuedouble);
        }
        // Ten bits hold 0 to 1023. The value is kept even when no sensor follows, though the port
        // then stays unfitted.
        if (black != nullptr) {
            if (!Is_Integer(black) || black->valuedouble < 0 || black->valuedouble > 1023) {
                *error = where + ": \"blackLevel\" must be an integer 0..1023 (10-bit codes)";
                return false;
            }
            slot.blackLevel = static_cast<u32>(black->valuedouble);
        }
        if (sensor != nullptr) {
            if (!cJSON_IsString(sensor) || sensor->valuestring == nullptr) {
                *error = where + ": \"sensor\" must be a string";
                return false;
            }
            if (!Sim_Board_Is_Sensor_Model(sensor->valuestring)) {
                *error = where + ": unknown sensor " + Quote(sensor->valuestring);
                return false;
            }
        }
        if (motor != nullptr) {
            if (!cJSON_IsString(motor) || motor->valuestring == nullptr) {
                *error = where + ": \"motor\" must be a string";
                return false;
            }
            if (!Sim_Board_Is_Motor_Model(motor->valuestring)) {
                *error = where + ": unknown motor " + Quote(motor->valuestring);
                return false;
            }
            // Checked after the motor's own name, so an unknown motor without a sensor is reported
            // as unknown.
            if (sensor == nullptr) {
                *error = where + ": motor " + Quote(motor->valuestring) + " without a sensor";
                return false;
            }
        }
        // A port listed without a sensor is an empty port.
        if (sensor != nullptr) {
            // From here the entry has passed its checks. An empty motor string means that no motor
            // is fitted, which Check_Fault_Devices relies on.
            slot.fitted = true;
            slot.sensor = sensor->valuestring;
            slot.motor = motor ? motor->valuestring : "";
            // The model's own read-out unless the port says otherwise.
            const sim_sensor_module_t module = Sim_Sensor_Module(slot.sensor.c_str());
            // Tests whether the key was present, not its value: an explicit "blackLevel": 0 stays
            // 0 and is not replaced by the module's pedestal.
            if (black == nullptr) slot.blackLevel = module.pedestal;
            slot.crosstalk = module.crosstalk;
        }
    }
    return true;
}

// Each of the three settings is optional, and an absent one keeps the default that the reset in
// Sim_Board_Parse gave it.
bool Parse_Timing(const cJSON *timing, sim_board_t *out, std::string *error)
{
    if (!cJSON_IsObject(timing)) {
        *error = "\"timing\" must be an object";
        return false;
    }
    if (!Check_Keys(timing, "timing", {"delayScale", "sensorFrameDelay", "workers"}, error)) return false;
    const cJSON *workers = Member(timing, "workers");
    if (workers != nullptr) {
        // The range test also protects the cast to u32: negative, infinite and too large values
        // end here.
        if (!Is_Integer(workers) || workers->valuedouble < 1 || workers->valuedouble > SIM_POOL_WORKERS_MAX) {
            *error = "timing.workers must be an integer from 1 to " + std::to_string(SIM_POOL_WORKERS_MAX);
            return false;
        }
        out->workers = static_cast<u32>(workers->valuedouble);
    }
    const cJSON *delay = Member(timing, "sensorFrameDelay");
    if (delay != nullptr) {
        if (!Is_Integer(delay) || delay->valuedouble < 1 || delay->valuedouble > SIM_BOARD_SENSOR_DELAY_MAX) {
            *error =
                "timing.sensorFrameDelay must be an integer from 1 to " + std::to_string(SIM_BOARD_SENSOR_DELAY_MAX);
            return false;
        }
        out->sensorFrameDelay = static_cast<u32>(delay->valuedouble);
    }
    const cJSON *scale = Member(timing, "delayScale");
    if (scale == nullptr) return true;
    // Fractions are allowed here, unlike in the two settings above, and 0 is valid; the built-in
    // board uses it. The finite test is needed because a literal such as 1e999 becomes infinity
    // when it is converted to a double.
    if (!cJSON_IsNumber(scale) || !std::isfinite(scale->valuedouble) || scale->valuedouble < 0) {
        *error = "timing.delayScale must be a number of 0 or more";
        return false;
    }
    out->delayScale = scale->valuedouble;
    return true;
}

// Reads the optional "record" section. "cost" is taken before "keep" because an absent "keep" ends
// the function early.
bool Parse_Record(const cJSON *record, sim_board_t *out, std::string *error)
{
    if (!cJSON_IsObject(record)) {
        *error = "\"record\" must be an object";
        return false;
    }
    if (!Check_Keys(record, "record", {"keep", "cost"}, error)) return false;
    if (const cJSON *cost = Member(record, "cost")) {
        if (!cJSON_IsBool(cost)) {
            *error = "record.cost must be true or false";
            return false;
        }
        out->recordCost = cJSON_IsTrue(cost);
    }
    const cJSON *keep = Member(record, "keep");
    if (keep == nullptr) return true;
    // The limit 16777216 is 2 to the power 24, a value a double holds exactly, so the comparison
    // has no rounding.
    if (!Is_Integer(keep) || keep->valuedouble < 1 || keep->valuedouble > 16777216.0) {
        *error = "record.keep must be an integer from 1 to 16777216";
        return false;
    }
    out->recordKeep = static_cast<size_t>(keep->valuedouble);
    return true;
}

// Gives the board its own copy of a section that stays in JSON form. An absent section becomes an
// empty object, so later code can look up members without testing for null.
bool Take_Object(const cJSON *root, const char *key, sim_cjson_ptr_t *out, std::string *error)
{
    const cJSON *v = Member(root, key);
    if (v == nullptr) {
        out->reset(cJSON_CreateObject());
    } else if (!cJSON_IsObject(v)) {
        *error = std::string("\"") + key + "\" must be an object";
        return false;
    } else {
        // A deep copy is needed because the parsed tree belongs to Sim_Board_Parse and is released
        // when that function returns.
        out->reset(cJSON_Duplicate(v, true));
    }
    // Covers both branches: cJSON_CreateObject and cJSON_Duplicate return null when they cannot
    // allocate.
    if (*out == nullptr) {
        *error = "out of memory";
        return false;
    }
    return true;
}

// A boolean fault option; absent means false.
bool Fault_Flag(const cJSON *faults, const char *key, bool *out, std::string *error)
{
    const cJSON *v = Member(faults, key);
    if (v == nullptr) return true;
    // Just true and false are accepted; the numbers 0 and 1 are refused.
    if (!cJSON_IsBool(v)) {
        *error = std::string("faults.") + key + " must be true or false";
        return false;
    }
    *out = cJSON_IsTrue(v);
    return true;
}

// A whole-number fault option from 0 to max; absent leaves *out empty.
bool Fault_Field(const cJSON *faults, const char *key, u32 max, std::optional<u32> *out, std::string *error)
{
    const cJSON *v = Member(faults, key);
    if (v == nullptr) return true;
    // max is unsigned and converts exactly to double, so the upper bound itself is accepted: with
    // a max of 7, 7 passes and 8 or 6.5 fails.
    if (!Is_Integer(v) || v->valuedouble < 0 || v->valuedouble > max) {
        *error = std::string("faults.") + key + " must be a whole number from 0 to " + std::to_string(max);
        return false;
    }
    *out = static_cast<u32>(v->valuedouble);
    return true;
}

// "sensorNoAck": one port number or a list of them.
bool Fault_Ports(const cJSON *faults, const char *key, bool (*out)[SIM_BOARD_PORT_NUM], std::string *error)
{
    const cJSON *v = Member(faults, key);
    if (v == nullptr) return true;
    const std::string msg = std::string("faults.") + key + " must be a port from 0 to " +
                            std::to_string(SIM_BOARD_PORT_NUM - 1) + " or a list of them";
    // Shared by the single-number and the list form. It marks the port or returns false and leaves
    // the message to the caller. Naming a port twice just sets its flag again.
    auto take = [&](const cJSON *item) {
        if (!Is_Integer(item) || item->valuedouble < 0 || item->valuedouble >= SIM_BOARD_PORT_NUM) return false;
        (*out)[static_cast<u32>(item->valuedouble)] = true;
        return true;
    };
    if (cJSON_IsArray(v)) {
        // An empty list is valid and marks nothing. A list inside the list fails in take, since it
        // is not a number.
        for (const cJSON *item = v->child; item != nullptr; item = item->next)
            if (!take(item)) {
                *error = msg;
                return false;
            }
        return true;
    }
    if (!take(v)) {
        *error = msg;
        return false;
    }
    return true;
}

// A 32-bit word of the "isp" object: a whole number or text such as "0x1A5"; absent keeps *out.
bool Isp_Word(const cJSON *isp, const char *key, u32 max, u32 *out, std::string *error)
{
    // Both forms end in the same range test against max. A number that is out of range falls
    // through to the text test, fails that as well and reaches the common message.
    const cJSON *v = Member(isp, key);
    if (v == nullptr) return true;
    const std::string msg = std::string("isp.") + key + " must be a whole number from 0 to " + std::to_string(max) +
                            " (or hexadecimal text such as \"0x1A5\")";
    if (Is_Integer(v) && v->valuedouble >= 0 && v->valuedouble <= max) {
        *out = static_cast<u32>(v->valuedouble);
        return true;
    }
    // strtoull by itself would skip a leading space and accept a sign, and it turns negative text
    // into a large unsigned value, so these first characters are refused beforehand.
    if (cJSON_IsString(v) && v->valuestring != nullptr && v->valuestring[0] != '\0' && v->valuestring[0] != '-' &&
        v->valuestring[0] != '+' && v->valuestring[0] != ' ') {
        // strtoull reports overflow through errno and does not clear it on success, so an old
        // value would look like a failure.
        errno = 0;
        char *end = nullptr;
        // Base 0 lets the prefix choose: "0x1A5" is 256 + 160 + 5 = 421, "421" is the same value
        // in decimal, and a leading zero means octal, so "010" is 8.
        unsigned long long n = strtoull(v->valuestring, &end, 0);
        // *end must be the terminator, otherwise "12z" would pass as 12. The comparison is made in
        // the wide type, before the value is narrowed to 32 bits.
        if (errno == 0 && end != nullptr && *end == '\0' && n <= max) {
            *out = static_cast<u32>(n);
            return true;
        }
    }
    *error = msg;
    return false;
}

// The keys each model reads from the "faults", "isp" and "scene" objects and their list entries:
// everything else is a typo and refuses the board.
constexpr const char *k_faultKeys[] = {"noIspMem",     "noDmaHeap",      "sensorNoAck", "csiLanes",
                                       "csiStreams",   "refuseControl",  "failIoctl",   "strayVideoNode",
                                       "htotalZero",   "cbcNeverIdle",   "pinRegs",     "schedule"};
constexpr const char *k_ispKeys[] = {"version",     "modeWord",     "capWordA", "capWordB",      "resetValues",
                                     "sharedRanges", "fullPage",     "vinLineClock", "maxFps",     "ddrSampleBits",
                                     "videoNodes",  "controlOnly",  "daemonEvents", "recordEntries",
                                     "gdcCopy",     "plPattern",    "recordStats"};
constexpr const char *k_sceneKeys[] = {"chart", "reflectance",  "colorTemperature", "luminance", "focusPosition", "flicker",
                                       "flickerDepth", "noise", "k", "windowRadiance", "haze", "timeline", "patches",
                                       "tint", "secondLight"};

// N comes from the array type, so a key added to one of the lists above is picked up without a
// count to maintain. The vector holds pointers to string literals, which live as long as the
// program.
template <size_t N>
std::vector<const char *> Keys(const char *const (&keys)[N])
{
    return std::vector<const char *>(keys, keys + N);
}

// Unknown keys of the list entries under obj.key (entries that are not objects are left to the
// reader of the list, which names them).
bool Check_Entry_Keys(const cJSON *obj, const char *key, const std::string &where,
                      const std::vector<const char *> &allowed, std::string *error)
{
    const cJSON *list = Member(obj, key);
    // An absent key or a value of another type passes here; this function judges key names, not
    // the type of the list.
    if (!cJSON_IsArray(list)) return true;
    u32 index = 0;
    for (const cJSON *e = list->child; e != nullptr; e = e->next, ++index)
        if (cJSON_IsObject(e) && !Check_Keys(e, where + "[" + std::to_string(index) + "]", allowed, error))
            return false;
    return true;
}

// Unknown keys of the masked words of a register map ({"0x83C02238": {"value": 1, "mask": 1}}).
bool Check_Word_Map_Keys(const cJSON *obj, const char *key, const std::string &where, std::string *error)
{
    const cJSON *map = Member(obj, key);
    if (!cJSON_IsObject(map)) return true;
    // The member names of the map itself are addresses and are left unchecked. An entry given as a
    // plain number has no keys and is skipped.
    for (const cJSON *e = map->child; e != nullptr; e = e->next)
        if (cJSON_IsObject(e) && !Check_Keys(e, where + "." + (e->string ? e->string : ""), {"value", "mask"}, error))
            return false;
    return true;
}

// Needs scene, faults and isp to be non-null, so it must run after the three Take_Object calls.
// The checks run from left to right and the first failure supplies the message.
bool Check_Model_Keys(const sim_board_t &b, std::string *error)
{
    return Check_Keys(b.faults.get(), "faults", Keys(k_faultKeys), error) &&
           Check_Keys(b.isp.get(), "isp", Keys(k_ispKeys), error) &&
           Check_Keys(b.scene.get(), "scene", Keys(k_sceneKeys), error) &&
           Check_Entry_Keys(b.scene.get(), "timeline", "scene.timeline", {"stream", "frame", "ev", "colorTemperature", "focusPosition", "pan", "tint", "secondLight"},
                            error) &&
           Check_Entry_Keys(b.scene.get(), "patches", "scene.patches", {"rect", "reflectance", "skin", "luminance", "focusPosition"},
                            error) &&
           Check_Word_Map_Keys(b.faults.get(), "pinRegs", "faults.pinRegs", error) &&
           Check_Entry_Keys(b.isp.get(), "daemonEvents", "isp.daemonEvents", {"delayMs", "id", "words"}, error);
}

// A whole number from min to max, or absent (keeps *out).
bool Entry_Number(const cJSON *e, const char *key, const std::string &where, u32 min, u32 max, u32 *out,
                  std::string *error)
{
    const cJSON *v = Member(e, key);
    if (v == nullptr) return true;
    // Both bounds are inclusive. A minimum of 1 is how callers refuse 0, for example for "frame"
    // and "nth".
    if (!Is_Integer(v) || v->valuedouble < min || v->valuedouble > max) {
        *error = where + "." + key + " must be a whole number from " + std::to_string(min) + " to " + std::to_string(max);
        return false;
    }
    *out = static_cast<u32>(v->valuedouble);
    return true;
}

// A whole number from min to max, or "forever" (SIM_BOARD_FOREVER); left as it is when absent.
bool Entry_Number_Or_Forever(const cJSON *e, const char *key, const std::string &where, u32 min, u32 max, u32 *out,
                             std::string *error)
{
    const cJSON *v = Member(e, key);
    // The text must match exactly. Other strings fall through and are refused by the number test.
    if (cJSON_IsString(v) && v->valuestring != nullptr && strcmp(v->valuestring, "forever") == 0) {
        *out = SIM_BOARD_FOREVER;
        return true;
    }
    // The same range test as in Entry_Number, made first so that the message can mention
    // "forever". By the time Entry_Number runs, the value is valid or absent and it just stores or
    // skips it.
    if (v != nullptr && (!Is_Integer(v) || v->valuedouble < min || v->valuedouble > max)) {
        *error = where + "." + key + " must be a whole number from " + std::to_string(min) + " to " +
                 std::to_string(max) + " or \"forever\"";
        return false;
    }
    return Entry_Number(e, key, where, min, max, out, error);
}

// A 32-bit word: a whole number or hexadecimal text such as "0x80000000".
bool Entry_Word(const cJSON *e, const char *key, const std::string &where, u32 *out, std::string *error)
{
    const cJSON *v = Member(e, key);
    if (v == nullptr) return true;
    // 4294967295 is 2 to the power 32 minus 1, the largest value the cast to u32 can take.
    if (Is_Integer(v) && v->valuedouble >= 0 && v->valuedouble <= 4294967295.0) {
        *out = static_cast<u32>(v->valuedouble);
        return true;
    }
    // Requiring a digit first rules out empty text, signs and leading spaces, which strtoull would
    // otherwise handle in its own way.
    if (cJSON_IsString(v) && v->valuestring != nullptr && v->valuestring[0] >= '0' && v->valuestring[0] <= '9') {
        errno = 0;
        char *end = nullptr;
        // "0x80000000" gives 2147483648. Base 0 applies here too, so plain decimal text is
        // accepted and a leading zero selects octal.
        const unsigned long long n = strtoull(v->valuestring, &end, 0);
        if (errno == 0 && *end == '\0' && n <= 0xFFFFFFFFull) {
            *out = static_cast<u32>(n);
            return true;
        }
    }
    *error = where + "." + key + " must be a 32-bit word (a number or hexadecimal text such as \"0x80000000\")";
    return false;
}

// One row of the fault table: the name used in the board file, the enum value it becomes, and the
// extra keys that an entry of this kind may carry.
struct fault_kind_desc {
    const char *name;
    sim_fault_kind_t kind;
    std::vector<const char *> params;  // besides camera, frame and kind
};

// Built on the first call and kept for the life of the program, so pointers to its rows stay
// valid. A new kind needs a row here and a case in Parse_Fault_Entry: the row decides which keys
// are allowed, the case reads them.
const std::vector<fault_kind_desc> &Fault_Kinds(void)
{
    static const std::vector<fault_kind_desc> kinds = {
        {"dropSof", SIM_FAULT_DROP_SOF, {"count"}},
        {"repeatSof", SIM_FAULT_REPEAT_SOF, {}},
        {"stopStats", SIM_FAULT_STOP_STATS, {"frames"}},
        {"errorIrq", SIM_FAULT_ERROR_IRQ, {"overview", "b0", "b4", "b8", "bc"}},
        {"sensorNoAck", SIM_FAULT_SENSOR_NO_ACK, {"resumeFrame"}},
        {"motorNoAck", SIM_FAULT_MOTOR_NO_ACK, {"resumeFrame"}},
        {"failIoctl", SIM_FAULT_FAIL_IOCTL, {"node", "request", "nth", "errno", "count"}},
        {"failOpen", SIM_FAULT_FAIL_OPEN, {"path", "nth", "errno"}},
        {"failMmap", SIM_FAULT_FAIL_MMAP, {"nth", "errno"}},
        {"pause", SIM_FAULT_PAUSE, {"ms"}},
        {"dropExposure", SIM_FAULT_DROP_EXPOSURE, {"frames"}},
    };
    return kinds;
}

// The ioctl requests a scheduled failIoctl may name.
constexpr struct {
    // The number must not be 0, because Parse_Fault_Entry takes a request of 0 to mean that no
    // name matched.
    const char *name;
    unsigned long request;
} k_scheduleRequests[] = {
    {"VIDIOC_S_FMT", VIDIOC_S_FMT},       {"VIDIOC_REQBUFS", VIDIOC_REQBUFS},   {"VIDIOC_STREAMON", VIDIOC_STREAMON},
    {"VIDIOC_STREAMOFF", VIDIOC_STREAMOFF}, {"VIDIOC_QBUF", VIDIOC_QBUF},       {"VIDIOC_DQBUF", VIDIOC_DQBUF},
    {"VIDIOC_DQEVENT", VIDIOC_DQEVENT},   {"VIDIOC_S_CTRL", VIDIOC_S_CTRL},     {"VIDIOC_APPLY_CMD", VIDIOC_APPLY_CMD},
};

// Bounds the frame an entry starts at, the frame it resumes at and the length of a fault counted
// in frames.
constexpr u32 k_scheduleFrameMax = 100000000;
constexpr u32 k_pauseMsMax = 600000;  // ten minutes

// Turns one schedule entry into f: it finds the kind, refuses keys this kind does not take, reads
// the common fields and then those of the kind. f must arrive with its defaults, since absent
// options leave it untouched and zero in until or request is read as not given.
bool Parse_Fault_Entry(const cJSON *e, const std::string &where, sim_board_fault_t *f, std::string *error)
{
    if (!cJSON_IsObject(e)) {
        *error = where + " must be an object";
        return false;
    }
    const cJSON *kind = Member(e, "kind");
    const fault_kind_desc *desc = nullptr;
    std::string names;
    // Runs through all rows without stopping at a match, so that names is complete if the message
    // needs it.
    for (const fault_kind_desc &d : Fault_Kinds()) {
        names += (names.empty() ? "" : ", ") + std::string(d.name);
        if (cJSON_IsString(kind) && kind->valuestring != nullptr && strcmp(kind->valuestring, d.name) == 0) desc = &d;
    }
    if (desc == nullptr) {
        *error = where + ".kind must be one of " + names;
        return false;
    }
    // The allowed keys depend on the kind, so a key that is valid elsewhere can still be refused:
    // "count" is accepted for dropSof but is an unknown key for repeatSof.
    std::vector<const char *> allowed = {"camera", "frame", "kind"};
    allowed.insert(allowed.end(), desc->params.begin(), desc->params.end());
    if (!Check_Keys(e, where + " (" + desc->name + ")", allowed, error)) return false;
    f->kind = desc->kind;
    if (Member(e, "frame") == nullptr) {
        *error = where + ": missing \"frame\"";
        return false;
    }
    // "camera" may be left out and then keeps the default in f, while "frame" was required just
    // above. The camera limit keeps the value usable as an index into the port array.
    if (!Entry_Number(e, "camera", where, 0, SIM_BOARD_PORT_NUM - 1, &f->camera, error) ||
        !Entry_Number(e, "frame", where, 1, k_scheduleFrameMax, &f->frame, error))
        return false;
    switch (f->kind) {
    case SIM_FAULT_DROP_SOF: return Entry_Number(e, "count", where, 1, 100000, &f->count, error);
    case SIM_FAULT_REPEAT_SOF: return true;
    case SIM_FAULT_STOP_STATS:
    // The length is written as "frames" in the board file but goes into count, the field that
    // dropSof uses as well.
    case SIM_FAULT_DROP_EXPOSURE: return Entry_Number_Or_Forever(e, "frames", where, 1, k_scheduleFrameMax, &f->count, error);
    case SIM_FAULT_ERROR_IRQ: {
        // The order fixes the place in words: "overview" goes to words[0], then "b0" to words[1]
        // and so on up to "bc" in words[4].
        const char *keys[] = {"overview", "b0", "b4", "b8", "bc"};
        if (Member(e, "overview") == nullptr) {
            *error = where + ": missing \"overview\"";
            return false;
        }
        for (u32 i = 0; i < 5; ++i)
            if (!Entry_Word(e, keys[i], where, &f->words[i], error)) return false;
        // The presence test above does not catch an explicit 0 or "0x0".
        if (f->words[0] == 0) {
            *error = where + ".overview must name at least one error bit";
            return false;
        }
        return true;
    }
    case SIM_FAULT_SENSOR_NO_ACK:
    case SIM_FAULT_MOTOR_NO_ACK:
        if (!Entry_Number(e, "resumeFrame", where, 1, k_scheduleFrameMax, &f->until, error)) return false;
        // until is 0 when "resumeFrame" was left out, and the order test is then skipped. With
        // "frame": 40, a resumeFrame of 40 is refused and 41 is the first one accepted.
        if (f->until != 0 && f->until <= f->frame) {
            *error = where + ".resumeFrame must come after frame";
            return false;
        }
        return true;
    case SIM_FAULT_FAIL_IOCTL:
    case SIM_FAULT_FAIL_OPEN:
    case SIM_FAULT_FAIL_MMAP: {
        // The error used when "errno" is absent; 5 is EIO on Linux. It is read into a u32 because
        // Entry_Number writes that type, then converted for the signed field.
        u32 code = 5;
        // All three kinds share this code, though failOpen and failMmap do not list "count" among
        // their keys. Check_Keys has refused it for them already, so for those kinds the last call
        // finds nothing and changes nothing.
        if (!Entry_Number(e, "nth", where, 1, 1000000, &f->nth, error) ||
            !Entry_Number(e, "errno", where, 1, 4095, &code, error) ||
            !Entry_Number_Or_Forever(e, "count", where, 1, 1000000, &f->count, error))
            return false;
        f->err = static_cast<s32>(code);
        if (f->kind == SIM_FAULT_FAIL_MMAP) return true;
        // Both kinds store a device path in the same field, but the board file calls it "node" for
        // failIoctl and "path" for failOpen.
        const char *pathKey = f->kind == SIM_FAULT_FAIL_IOCTL ? "node" : "path";
        const cJSON *path = Member(e, pathKey);
        // The path is mandatory: for an absent key cJSON_IsString is given null and returns false,
        // which leads to the message below.
        if (!cJSON_IsString(path) || path->valuestring == nullptr || strncmp(path->valuestring, "/dev/", 5) != 0 ||
            strlen(path->valuestring) > 255) {
            *error = where + "." + pathKey + " must be a device path such as \"/dev/video1\"";
            return false;
        }
        f->path = path->valuestring;
        if (f->kind == SIM_FAULT_FAIL_OPEN) return true;
        const cJSON *req = Member(e, "request");
        std::string reqNames;
        // Goes through the whole table so that reqNames is complete for the message. An absent or
        // unknown name leaves request at 0, which the test after the loop reports.
        for (const auto &r : k_scheduleRequests) {
            reqNames += (reqNames.empty() ? "" : ", ") + std::string(r.name);
            if (cJSON_IsString(req) && req->valuestring != nullptr && strcmp(req->valuestring, r.name) == 0)
                f->request = r.request;
        }
        if (f->request == 0) {
            *error = where + ".request must be one of " + reqNames;
            return false;
        }
        return true;
    }
    case SIM_FAULT_PAUSE:
        if (Member(e, "ms") == nullptr) {
            *error = where + ": missing \"ms\"";
            return false;
        }
        // The upper limit applies to numbers; "forever" is accepted beside them.
        return Entry_Number_Or_Forever(e, "ms", where, 1, k_pauseMsMax, &f->ms, error);
    }
    // Reached when f->kind has no case above. No message is set on this path.
    return false;
}

// "faults": "schedule": [{"camera": 0, "frame": 40, "kind": "dropSof", "count": 3}, ...].
bool Parse_Schedule(const cJSON *faults, std::vector<sim_board_fault_t> *out, std::string *error)
{
    const cJSON *list = Member(faults, "schedule");
    if (list == nullptr) return true;
    if (!cJSON_IsArray(list)) {
        *error = "faults.schedule must be a list";
        return false;
    }
    u32 index = 0;
    for (const cJSON *e = list->child; e != nullptr; e = e->next, ++index) {
        // A new object for each entry, so options left out do not inherit values from the entry
        // before.
        sim_board_fault_t f;
        if (!Parse_Fault_Entry(e, "faults.schedule[" + std::to_string(index) + "]", &f, error)) return false;
        // Each accepted entry adds exactly one element, so an index into the vector equals the
        // index in the file. Later checks depend on this when they name "faults.schedule[i]".
        out->push_back(std::move(f));
    }
    return true;
}

// A fault aimed at a device the board does not fit never strikes, and the run it was meant to
// test passes for nothing. A camera's frames come from the sensor on its port; only a board with
// no sensor at all runs cameras without one (from the DDR offline input), and those take the
// frame-timed faults but no sensor or motor fault.
bool Check_Fault_Devices(const sim_board_t &b, std::string *error)
{
    // Used in two ways: as the port list for messages, such as "0, 2", and by being empty as the
    // sign that the board has no sensor at all.
    std::string fitted;
    for (u32 p = 0; p < SIM_BOARD_PORT_NUM; ++p)
        if (b.port[p].fitted) fitted += (fitted.empty() ? "" : ", ") + std::to_string(p);
    const std::string which = fitted.empty() ? " (the board fits none)" : " (sensors on ports " + fitted + ")";
    for (u32 p = 0; p < SIM_BOARD_PORT_NUM; ++p) {
        if (!b.sensorNoAck[p] || b.port[p].fitted) continue;
        *error = "faults.sensorNoAck: port " + std::to_string(p) + " has no sensor" + which;
        return false;
    }
    for (size_t i = 0; i < b.schedule.size(); ++i) {
        const sim_board_fault_t &f = b.schedule[i];
        // The index is in range because Parse_Fault_Entry limits a given camera to
        // SIM_BOARD_PORT_NUM - 1.
        const sim_board_port_t &port = b.port[f.camera];
        const std::string where = "faults.schedule[" + std::to_string(i) + "]: camera " + std::to_string(f.camera);
        const bool deviceFault = f.kind == SIM_FAULT_SENSOR_NO_ACK || f.kind == SIM_FAULT_MOTOR_NO_ACK ||
                                 f.kind == SIM_FAULT_DROP_EXPOSURE;
        // With a sensor on port 0 alone, dropSof on camera 2 is refused. With no sensors on the
        // board, the same dropSof is accepted, while sensorNoAck, motorNoAck and dropExposure are
        // still refused.
        if (!port.fitted && (deviceFault || !fitted.empty())) {
            *error = where + " has no sensor" + which;
            return false;
        }
        // The port may have a sensor and still lack a motor. A port without a sensor was refused
        // above, so this message is about the motor alone.
        if (f.kind == SIM_FAULT_MOTOR_NO_ACK && port.motor.empty()) {
            *error = where + " has no focus motor";
            return false;
        }
    }
    return true;
}

}  // namespace

// Exact, case-sensitive match; null is simply not a model, so callers need no test of their own.
bool Sim_Board_Is_Sensor_Model(const char *name)
{
    if (name == nullptr) return false;
    for (const char *m : k_sensorModels)
        if (strcmp(m, name) == 0) return true;
    return false;
}

bool Sim_Board_Is_Motor_Model(const char *name)
{
    if (name == nullptr) return false;
    for (const char *m : k_motorModels)
        if (strcmp(m, name) == 0) return true;
    return false;
}

// Checks and fills a board from text that need not be terminated. Returns 0, or -EINVAL with a
// message in error. *out is reset at the start and filled section by section, so after a failure
// its content is partial and should not be used.
s32 Sim_Board_Parse(const char *text, size_t len, const char *source, sim_board_t *out, std::string *error)
{
    std::string scratch;
    // The helpers write through error without testing it, so a caller that passes null gets a
    // local string instead.
    if (error == nullptr) error = &scratch;
    if (text == nullptr || out == nullptr) {
        *error = "no board text";
        return -EINVAL;
    }
    *out = sim_board_t{};
    out->source = source ? source : "";
    // cJSON takes a NUL as the end of the text, so anything after one would be dropped without
    // notice.
    if (memchr(text, '\0', len) != nullptr) {
        *error = "not JSON (contains a NUL byte)";
        return -EINVAL;
    }
    // cJSON wants the terminator inside the length to reject trailing text.
    std::string buf(text, len);
    const char *end = nullptr;
    // root owns the tree and frees it on every return below. What must outlive this call is
    // therefore copied: strings into std::string, sections by Take_Object.
    sim_cjson_ptr_t root(cJSON_ParseWithLengthOpts(buf.c_str(), buf.size() + 1, &end, true));
    if (root == nullptr) {
        int line, column;
        Text_Position(buf.c_str(), end ? end : buf.c_str(), &line, &column);
        *error = "not JSON (line " + std::to_string(line) + ", column " + std::to_string(column) + ")";
        return -EINVAL;
    }
    if (!cJSON_IsObject(root.get())) {
        *error = "the top level must be an object";
        return -EINVAL;
    }
    // Must come before the first Member call, which would take the first of two equal names and
    // ignore the second.
    if (!Check_Duplicates(root.get(), "", error)) return -EINVAL;
    if (!Check_Keys(root.get(), "", {"board", "ports", "timing", "scene", "faults", "isp", "record"}, error))
        return -EINVAL;
    const cJSON *v;
    // Every section is optional: a missing one gives null and its parser is skipped, which leaves
    // the defaults in *out.
    if ((v = Member(root.get(), "board")) && !Parse_Board(v, out, error)) return -EINVAL;
    if ((v = Member(root.get(), "ports")) && !Parse_Ports(v, out, error)) return -EINVAL;
    if ((v = Member(root.get(), "timing")) && !Parse_Timing(v, out, error)) return -EINVAL;
    if ((v = Member(root.get(), "record")) && !Parse_Record(v, out, error)) return -EINVAL;
    if (!Take_Object(root.get(), "scene", &out->scene, error) || !Take_Object(root.get(), "faults", &out->faults, error) ||
        !Take_Object(root.get(), "isp", &out->isp, error))
        return -EINVAL;
    // Key names are checked before values, so a misspelled fault option is reported instead of
    // being treated as absent by the readers below.
    if (!Check_Model_Keys(*out, error) || !Parse_Schedule(out->faults.get(), &out->schedule, error)) return -EINVAL;
    if (!Fault_Flag(out->faults.get(), "noIspMem", &out->noIspMem, error) ||
        !Fault_Flag(out->faults.get(), "noDmaHeap", &out->noDmaHeap, error) ||
        !Fault_Ports(out->faults.get(), "sensorNoAck", &out->sensorNoAck, error) ||
        !Fault_Field(out->faults.get(), "csiLanes", k_csiFieldMax, &out->csiLanes, error) ||
        !Fault_Field(out->faults.get(), "csiStreams", k_csiFieldMax, &out->csiStreams, error))
        return -EINVAL;
    // The version is limited to one byte, the mode word to 32 bits. Both must be read before the
    // port count below, which is worked out from the board filled so far.
    if (!Isp_Word(out->isp.get(), "version", 0xFFu, &out->ispVersion, error) ||
        !Isp_Word(out->isp.get(), "modeWord", 0xFFFFFFFFu, &out->ispModeWord, error))
        return -EINVAL;
    // Ports 4 to 15 exist only on a full-page ISP; a sensor or a fault placed there on another ISP
    // would never run.
    const u32 ports = Sim_Board_Port_Count(*out);
    const std::string fullPage = " needs a full-page ISP (\"isp\": \"modeWord\" with bit 8 set)";
    // Starts at the first port this ISP lacks. Parse_Ports accepted port numbers up to
    // SIM_BOARD_PORT_NUM - 1 because the ISP settings were not known at that point.
    for (u32 p = ports; p < SIM_BOARD_PORT_NUM; ++p) {
        if (!out->port[p].fitted && !out->sensorNoAck[p]) continue;
        *error = (out->port[p].fitted ? "port " : "faults.sensorNoAck: port ") + std::to_string(p) + fullPage;
        return -EINVAL;
    }
    for (size_t i = 0; i < out->schedule.size(); ++i) {
        if (out->schedule[i].camera < ports) continue;
        *error = "faults.schedule[" + std::to_string(i) + "]: camera " + std::to_string(out->schedule[i].camera) + fullPage;
        return -EINVAL;
    }
    // Runs last because it needs the ports, the sensorNoAck flags and the schedule together.
    if (!Check_Fault_Devices(*out, error)) return -EINVAL;
    return 0;
}

// Reads the file into memory and hands it to Sim_Board_Parse with the path as its source. Returns
// 0 or a negative errno value. A failure before parsing leaves *out untouched, while a failure in
// parsing leaves it partly filled.
s32 Sim_Board_Load_File(const char *path, sim_board_t *out, std::string *error)
{
    std::string scratch;
    if (error == nullptr) error = &scratch;
    if (path == nullptr || out == nullptr) {
        *error = "no board file";
        return -EINVAL;
    }
    // O_CLOEXEC keeps the descriptor from being inherited by a program started while the file is
    // open.
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, because building the message may change errno.
        int err = errno;
        *error = std::string("cannot open: ") + strerror(err);
        return -err;
    }
    struct stat st;
    // Asks about the open descriptor, not the path, so the file that is checked is the one that is
    // read even if the path is replaced in between. Directories, pipes and devices are refused.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        *error = "not a regular file";
        return -EINVAL;
    }
    // Refuses an oversized file before reading any of it.
    if (static_cast<size_t>(st.st_size) > SIM_BOARD_FILE_MAX) {
        close(fd);
        *error = "file too large (more than " + std::to_string(SIM_BOARD_FILE_MAX) + " bytes)";
        return -EFBIG;
    }
    std::string text;
    char chunk[4096];
    // read may return fewer bytes than asked for, so the loop goes on until it returns 0, the end
    // of the file.
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        // A signal arrived before any data was read; nothing was lost and the read is repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Taken before close, which can overwrite errno.
            int err = errno;
            close(fd);
            *error = std::string("cannot read: ") + strerror(err);
            return -err;
        }
        if (n == 0) break;
        text.append(chunk, static_cast<size_t>(n));
        // The size from fstat is not enough: a file can grow while it is read, and files under
        // /proc report a size of 0. Since this is tested after each chunk, text exceeds the limit
        // by at most 4096 bytes.
        if (text.size() > SIM_BOARD_FILE_MAX) {
            close(fd);
            *error = "file too large (more than " + std::to_string(SIM_BOARD_FILE_MAX) + " bytes)";
            return -EFBIG;
        }
    }
    close(fd);
    return Sim_Board_Parse(text.data(), text.size(), path, out, error);
}

// Compares settings, not origin: source is left out, so a board loaded from a file can equal the
// built-in one. Values derived from the sensor name, such as crosstalk, and values read from the
// faults and isp objects have no test of their own; they follow from what is compared.
bool Sim_Board_Equal(const sim_board_t &a, const sim_board_t &b)
{
    if (a.vendor != b.vendor || a.name != b.name || a.serial != b.serial || a.delayScale != b.delayScale || a.workers != b.workers ||
        a.sensorFrameDelay != b.sensorFrameDelay || a.recordKeep != b.recordKeep ||
        a.recordCost != b.recordCost)
        return false;
    for (u32 i = 0; i < SIM_BOARD_PORT_NUM; ++i) {
        const sim_board_port_t &pa = a.port[i], &pb = b.port[i];
        // The black level compared is the final one, so an entry that states its sensor's own
        // pedestal equals one that leaves blackLevel out.
        if (pa.fitted != pb.fitted || pa.sensor != pb.sensor || pa.motor != pb.motor || pa.blackLevel != pb.blackLevel ||
            pa.motorPlay != pb.motorPlay || !(pa.impair == pb.impair))
            return false;
    }
    auto same = [](const sim_cjson_ptr_t &x, const sim_cjson_ptr_t &y) {
        // Two null pointers count as equal, one alone does not. This covers boards that never went
        // through Sim_Board_Parse, which otherwise fills in empty objects.
        if (!x || !y) return !x && !y;
        // The last argument asks for case-sensitive names. Members may stand in a different order,
        // list entries may not. Values are compared as written, so a mode word given as 256
        // differs from one given as "0x100".
        return cJSON_Compare(x.get(), y.get(), true) != 0;
    };
    return same(a.scene, b.scene) && same(a.faults, b.faults) && same(a.isp, b.isp);
}
