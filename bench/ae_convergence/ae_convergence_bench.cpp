// AE convergence end to end: runs lumacam on the default board's imx415 with a scene timeline and
// an exposure program overlaid (imx415_nor.tun in the run folder: one line to 1/30 s at unity
// gain, then gain to 16x and 64x), and prints the frames AE takes to reach AE_STABLE=1 and the
// overshoots (the exposure in effect passing its final value by more than 0.1 EV) for:
//   stream 1: the reference scene (luminance 2) from the sensor's start exposure;
//   stream 2: -4 EV, started from the backed-up exposure; +2 EV at its frame 150;
//   stream 3: +3 EV against the end of stream 2 (started from its backed-up exposure).
// Usage: bench_ae_convergence [work folder] (default: a fresh folder under /tmp).
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;

std::string Read_File(const fs::path &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool Write_Tuning(const fs::path &to)
{
    cJSON *t = cJSON_Parse(Read_File(std::string(LUMACAM_SOURCE_DIR) + "/custom/tuning/imx415/imx415_nor.tun").c_str());
    cJSON *ae = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(t, "sw3aParams"), "ae");
    cJSON *knee = cJSON_GetObjectItemCaseSensitive(ae, "aecExpKneePoint");
    if (knee == nullptr) {
        cJSON_Delete(t);
        return false;
    }
    const int rows[4][3] = {{10000000, 4096, 0}, {3000, 4096, 1}, {3000, 65536, 1}, {3000, 262144, 0}};
    cJSON_ReplaceItemInObjectCaseSensitive(knee, "validSize", cJSON_CreateNumber(4));
    cJSON *tab = cJSON_CreateArray();
    for (const auto &r : rows) {
        cJSON *row = cJSON_CreateObject();
        cJSON_AddNumberToObject(row, "region", 0);
        cJSON_AddItemToObject(row, "params", cJSON_CreateIntArray(r, 3));
        cJSON_AddItemToArray(tab, row);
    }
    cJSON_ReplaceItemInObjectCaseSensitive(knee, "tab", tab);
    char *text = cJSON_Print(t);
    std::ofstream(to) << text;
    cJSON_free(text);
    cJSON_Delete(t);
    return true;
}

struct stream_run {
    std::map<unsigned, double> exposure;  // lines x analog gain, per frame
    std::map<unsigned, int> stable;       // AE_STABLE per frame
};

// Frames from `from` to the first AE_STABLE=1 after a 0 (-1: never), and the overshoots up to `to`.
void Report(const char *what, const stream_run &s, unsigned from, unsigned to)
{
    int frames = -1;
    bool left = false;
    for (auto it = s.stable.lower_bound(from); it != s.stable.end() && it->first <= to; ++it) {
        if (it->second == 0) left = true;
        if (left && it->second == 1) {
            frames = static_cast<int>(it->first - from);
            break;
        }
    }
    auto end = s.exposure.upper_bound(to), first = s.exposure.lower_bound(from);
    unsigned overshoots = 0;
    double finalExp = 0, startExp = 0;
    if (first != s.exposure.end() && end != s.exposure.begin()) {
        finalExp = std::prev(end)->second;
        startExp = first->second;
        const double start = std::log2(startExp / finalExp);
        bool beyond = false;
        for (auto it = first; it != end; ++it) {
            const double ev = std::log2(it->second / finalExp);
            const bool over = start < 0 ? ev > 0.1 : ev < -0.1;
            if (over && !beyond) overshoots++;
            beyond = over;
        }
    }
    printf("%-34s frames to aeStable: %3d  overshoots: %u  exposure %8.1f -> %8.1f (%+.2f EV)\n", what, frames, overshoots,
           startExp, finalExp, startExp > 0 && finalExp > 0 ? std::log2(finalExp / startExp) : 0.0);
}

}  // namespace

int main(int argc, char **argv)
{
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / ("ae_convergence." + std::to_string(getpid()));
    fs::create_directories(dir);
    if (!Write_Tuning(dir / "imx415_nor.tun")) {
        fprintf(stderr, "cannot build the tuning overlay\n");
        return 1;
    }
    std::ofstream(dir / "board.json")
        << R"({"ports": [{"port": 0, "sensor": "imx415", "motor": "dw9714"}], "scene": {"chart": "flat", "luminance": 2,)"
           R"( "timeline": [{"stream": 2, "frame": 1, "ev": -4}, {"stream": 2, "frame": 150, "ev": -2},)"
           R"( {"stream": 3, "frame": 1, "ev": 1}]}})";
    std::ofstream(dir / "cmds.txt") << "log:levelMask=4333333333333\n"
                                    << "set:camid=0,fps=30,pWidth=1920,pHeight=1080\nstart\nsleep:time=4\nstop\n"
                                    << "set:camid=0,fps=30,pWidth=1920,pHeight=1080\nstart\nsleep:time=9\nstop\n"
                                    << "set:camid=0,fps=30,pWidth=1920,pHeight=1080\nstart\nsleep:time=5\nstop\nexit\n";
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; e++)
        if (strncmp(*e, "LUMACAM_SIM_", 12) != 0) env.emplace_back(*e);
    env.push_back("LUMACAM_SIM_BOARD=" + (dir / "board.json").string());
    env.push_back("LUMACAM_SIM_ROOT=" + (dir / "simroot").string());
    std::vector<char *> envp;
    for (auto &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {LUMACAM_BIN, "-t", "-f", "cmds.txt"};
    std::vector<char *> av;
    for (auto &a : args) av.push_back(a.data());
    av.push_back(nullptr);
    const fs::path out = dir / "stdout.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid;
    if (posix_spawn(&pid, LUMACAM_BIN, &actions, nullptr, av.data(), envp.data()) != 0) {
        fprintf(stderr, "cannot start %s\n", LUMACAM_BIN);
        return 1;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    const std::string text = Read_File(out);
    cJSON *journal = cJSON_Parse(Read_File(dir / "simroot" / "journal.json").c_str());
    if (journal == nullptr) {
        fprintf(stderr, "no journal in %s\n", dir.c_str());
        return 1;
    }
    std::vector<stream_run> streams(3);
    const cJSON *engine = cJSON_GetObjectItemCaseSensitive(journal, "engine");
    for (const cJSON *cam = engine != nullptr ? engine->child : nullptr; cam != nullptr; cam = cam->next) {
        if (cJSON_GetObjectItemCaseSensitive(cam, "camera")->valuedouble != 0) continue;
        for (const cJSON *e = cJSON_GetObjectItemCaseSensitive(cam, "exposures")->child; e != nullptr; e = e->next) {
            const auto at = [e](int i) { return cJSON_GetArrayItem(e, i)->valuedouble; };
            const size_t st = static_cast<size_t>(at(4));
            if (st >= 1 && st <= streams.size())
                streams[st - 1].exposure[static_cast<unsigned>(at(0))] = at(1) * at(2) / 1024.0;
        }
    }
    cJSON_Delete(journal);
    size_t st = 0;
    unsigned last = 0;
    for (size_t at = text.find("FRAME_NUM="); at != std::string::npos; at = text.find("FRAME_NUM=", at + 1)) {
        unsigned frame = 0;
        int stable = 0;
        if (sscanf(text.c_str() + at, "FRAME_NUM=%u, AE_STABLE=%d", &frame, &stable) != 2) continue;
        if (frame < last) st++;
        last = frame;
        if (st < streams.size()) streams[st].stable[frame] = stable;
    }
    printf("AE convergence on the simulated board (lumacam exit status %d; run folder %s)\n",
           WIFEXITED(status) ? WEXITSTATUS(status) : -1, dir.c_str());
    Report("reference (from 100 lines)", streams[0], 1, streams[0].exposure.empty() ? 0 : streams[0].exposure.rbegin()->first);
    Report("-4 EV after stop/start", streams[1], 1, 149);
    Report("+2 EV step while streaming", streams[1], 150, streams[1].exposure.empty() ? 0 : streams[1].exposure.rbegin()->first);
    Report("+3 EV after stop/start", streams[2], 1, streams[2].exposure.empty() ? 0 : streams[2].exposure.rbegin()->first);
    return 0;
}
