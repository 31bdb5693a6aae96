// Fuzz target: lumacam's command-line options. An input is the words after the program name,
// separated by zero bytes (at most 16 words). The options go into a zeroed context as start-up
// puts them; the crash-signal monitor that -g and -t register is taken back after each input, so
// the fuzzer and the sanitizers keep their own handlers.
// A run that goes on (no -h) must leave a context that reads the same from the options written
// back from it in one spelling (-g, -t, -n, -f name, -p n, then -m n or -s n), and the same when
// the options are read a second time: nothing from an earlier scan may stay.
#include <getopt.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app_layer.h"

namespace {

constexpr size_t k_wordsMax = 16;

// What the options decide, as values (the context keeps pointers into the words).
struct options_t {
    bool goesOn;
    u8 sigDebug, trace, ethernet, daemonMode, multiCam;
    u32 multiCamNum, singleCamIdx, planeNum;
    bool hasFile;
    std::string fileArg, fileName;
    bool hasDevArg;
    std::string devArg;

    bool operator==(const options_t &o) const
    {
        // The camera count and index count only where the daemon mode reads them.
        return goesOn == o.goesOn && sigDebug == o.sigDebug && trace == o.trace && ethernet == o.ethernet &&
               daemonMode == o.daemonMode && multiCam == o.multiCam && planeNum == o.planeNum &&
               (multiCam == 0 || multiCamNum == o.multiCamNum) &&
               (daemonMode == 0 || multiCam != 0 || singleCamIdx == o.singleCamIdx) && hasFile == o.hasFile &&
               fileArg == o.fileArg && fileName == o.fileName && hasDevArg == o.hasDevArg && devArg == o.devArg;
    }
};

[[noreturn]] void Fail(const std::vector<std::string> &words, const char *what)
{
    std::string shown;
    for (const std::string &w : words) shown += " [" + w + "]";
    fprintf(stderr, "options fuzz:%s: %s\n", shown.c_str(), what);
    abort();
}

// Reads the words after the program name as start-up does.
options_t Parse(const std::vector<std::string> &words)
{
    std::vector<std::vector<char>> storage;
    storage.emplace_back(std::vector<char>{'l', 'u', 'm', 'a', 'c', 'a', 'm', '\0'});
    for (const std::string &w : words) {
        storage.emplace_back(w.begin(), w.end());
        storage.back().push_back('\0');
    }
    std::vector<char *> argv;
    for (auto &s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);

    // -g and -t register the crash-signal monitor: the handlers in place before are put back
    // (the signals it takes, and two more the program sets elsewhere).
    static const int k_signals[] = {SIGINT, SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGPIPE, SIGTERM, SIGALRM};
    struct sigaction saved[sizeof k_signals / sizeof k_signals[0]];
    for (size_t i = 0; i < sizeof k_signals / sizeof k_signals[0]; i++) sigaction(k_signals[i], nullptr, &saved[i]);
    opterr = 0;  // getopt's own complaints about unknown options would only fill the fuzzer's log
    static app_ctx_t ctx;
    memset(&ctx, 0, sizeof ctx);
    ctx.daemonFd = -1;
    ctx.npuShmFd = -1;
    options_t o{};
    o.goesOn = App_Parse_Options(&ctx, static_cast<s32>(argv.size() - 1), argv.data());
    if (ctx.sigDebug != 0 || ctx.trace != 0)
        for (size_t i = 0; i < sizeof k_signals / sizeof k_signals[0]; i++) sigaction(k_signals[i], &saved[i], nullptr);

    o.sigDebug = ctx.sigDebug;
    o.trace = ctx.trace;
    o.ethernet = ctx.ethernet;
    o.daemonMode = ctx.daemonMode;
    o.multiCam = ctx.multiCam;
    o.multiCamNum = ctx.multiCamNum;
    o.singleCamIdx = ctx.singleCamIdx;
    o.planeNum = ctx.planeNum;
    // The name field is always terminated inside itself.
    if (memchr(ctx.cfgFileName, '\0', sizeof ctx.cfgFileName) == nullptr) Fail(words, "the file name is not terminated");
    o.fileName = ctx.cfgFileName;
    o.hasFile = ctx.cfgFileArg != nullptr;
    if (o.hasFile) o.fileArg = ctx.cfgFileArg;
    o.hasDevArg = ctx.pDevArg != nullptr;
    if (o.hasDevArg) o.devArg = ctx.pDevArg;
    return o;
}

// The options of a context in one spelling.
std::vector<std::string> Spell(const options_t &o)
{
    std::vector<std::string> w;
    if (o.sigDebug) w.push_back("-g");
    if (o.trace) w.push_back("-t");
    if (o.ethernet) w.push_back("-n");
    if (o.hasFile) {
        w.push_back("-f");
        w.push_back(o.fileArg);
    }
    if (o.planeNum != 0) w.push_back("-p" + std::to_string(static_cast<s32>(o.planeNum)));
    if (o.daemonMode && o.multiCam) w.push_back("-m" + std::to_string(o.multiCamNum));
    if (o.daemonMode && !o.multiCam) w.push_back("-s" + std::to_string(o.singleCamIdx));
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> words;
    const char *at = reinterpret_cast<const char *>(data), *end = at + size;
    while (at < end && words.size() < k_wordsMax) {
        const char *zero = static_cast<const char *>(memchr(at, '\0', static_cast<size_t>(end - at)));
        const char *stop = zero != nullptr ? zero : end;
        words.emplace_back(at, stop);
        at = stop + 1;
    }
    const options_t first = Parse(words);
    if (!(Parse(words) == first)) Fail(words, "a second reading of the same options differs");
    if (!first.goesOn) return 0;

    // Invariants of what was taken.
    if (first.multiCam && (!first.daemonMode || first.multiCamNum < 2 || first.multiCamNum > 4))
        Fail(words, "a camera count outside 2 to 4 in multi-camera mode");
    if (!first.fileName.empty() && (!first.hasFile || first.fileName != first.fileArg))
        Fail(words, "the file name kept is not the one given");
    if (first.fileName.size() >= APP_CFG_FILE_NAME_SIZE) Fail(words, "the file name does not fit its field");
    // A refused name keeps nothing; only the -f word itself may lack a name.
    if (first.hasFile && first.fileName.empty() && !first.fileArg.empty() && first.fileArg.size() < APP_CFG_FILE_NAME_SIZE)
        Fail(words, "a file name that fits was not kept");

    const std::vector<std::string> spelt = Spell(first);
    options_t again = Parse(spelt);
    // A pointer the -d option stores cannot be spelt (it takes no argument).
    again.hasDevArg = first.hasDevArg;
    again.devArg = first.devArg;
    if (!(again == first)) Fail(words, "the options written back from the context read otherwise");
    return 0;
}
