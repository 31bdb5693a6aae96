// Fuzz target: command lines through the parser and onto the configuration, as the command thread
// and the main loop do (a 256-byte line buffer; the parser writes into the caller's text). An
// input is a short command file: up to four lines separated by line feeds, applied in order from
// a fresh configuration.
// Each line the configuration accepts must change it exactly as its normalised form does
// (cmdline_normal.h) when that form is applied after the same earlier lines: the per-camera
// records, their metadata (tags and queued events) and the shared record compared whole. The
// normalised form itself must be accepted and normalise to itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app_config.h"
#include "cmdline_normal.h"
#include "os_utils.h"

namespace {

constexpr size_t k_linesMax = 4;

template <typename T>
void Append(std::vector<u8> &out, const T &value)
{
    const u8 *p = reinterpret_cast<const u8 *>(&value);
    out.insert(out.end(), p, p + sizeof value);
}

// Everything a command line can change, as bytes: the records, their metadata's tags and queued
// events (taken out on the way) and the shared record.
std::vector<u8> Snapshot(void)
{
    std::vector<u8> s;
    for (app_config_t &cfg : g_config) {
        app_config_t copy;
        memcpy(&copy, &cfg, sizeof copy);
        copy.pSharedConfig = reinterpret_cast<shared_config_t *>(cfg.pSharedConfig != nullptr ? 1 : 0);
        copy.pMetadata = nullptr;
        Append(s, copy);
        if (cfg.pMetadata == nullptr) continue;
        Append(s, cfg.pMetadata->head);
        Append(s, cfg.pMetadata->tail);
        node_event_t e;
        while (Metadata_Pop_Event(cfg.pMetadata, &e) == RET_OK) Append(s, e);
    }
    Append(s, g_sharedConfig);
    return s;
}

// One line as the command thread hands it over; the record, or none.
app_cmd_t *Parse(const std::string &text)
{
    std::vector<char> line(text.begin(), text.end());
    line.push_back('\0');  // exactly the line and its terminator: a read past it is a finding
    return App_Config_Parse_Cmdline(line.data(), static_cast<u32>(text.size()));
}

// Parses and applies a line: true when it was accepted (a record, and status 0).
bool Apply(const std::string &text)
{
    app_cmd_t *cmd = Parse(text);
    if (cmd == nullptr) return false;
    app_config_t *config = nullptr;
    return App_Config_Create_By_Cmd(cmd, &config) == RET_OK;
}

// A fresh configuration with the earlier lines applied.
void Replay(const std::vector<std::string> &lines, size_t count)
{
    App_Config_Test_Reset();
    for (size_t i = 0; i < count; i++) Apply(lines[i]);
}

// The normalised form of a line the parser turned into a record; false when it has none.
bool Normal_Form(const std::string &text, std::string *normal, std::string *why)
{
    app_cmd_t *cmd = Parse(text);
    if (cmd == nullptr) return false;
    const bool ok = cmdline_normal::Normalise(cmd->kind, cmd->len != 0 ? cmd->text : "", normal, why);
    Mem_OS_Free(&cmd);
    return ok;
}

[[noreturn]] void Fail(const std::string &line, const std::string &normal, const char *what)
{
    fprintf(stderr, "cmdline fuzz: \"%s\" (normalised \"%s\"): %s\n", line.c_str(), normal.c_str(), what);
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> lines;
    const char *at = reinterpret_cast<const char *>(data), *end = at + size;
    while (at < end && lines.size() < k_linesMax) {
        const char *nl = static_cast<const char *>(memchr(at, '\n', static_cast<size_t>(end - at)));
        const char *stop = nl != nullptr ? nl + 1 : end;  // the line feed stays, as the reader keeps it
        lines.emplace_back(at, stop);
        at = stop;
    }
    for (const std::string &l : lines)
        if (l.size() > 255) return 0;  // a command-file line is at most 255 characters

    for (size_t i = 0; i < lines.size(); i++) {
        Replay(lines, i);
        const bool accepted = Apply(lines[i]);
        const std::vector<u8> after = Snapshot();
        if (!accepted) continue;
        std::string normal, why;
        // A record with no normalised form: the configuration took a value the language refuses.
        if (!Normal_Form(lines[i], &normal, &why)) Fail(lines[i], "", why.c_str());
        if (normal.size() > 255) continue;  // a longer spelling is no command line
        Replay(lines, i);
        if (!Apply(normal)) Fail(lines[i], normal, "the normalised form was refused");
        if (Snapshot() != after) Fail(lines[i], normal, "the normalised form changed the configuration otherwise");
        std::string again;
        if (!Normal_Form(normal, &again, &why) || again != normal) Fail(lines[i], normal, "the normalised form is not its own");
    }
    App_Config_Test_Reset();
    return 0;
}
