// Writes the exposure programs (and the imx415 convergence speeds) into the committed tuning
// files: gen_knee_rows <custom/tuning folder>. Run it after a change to a sensor description or to
// knee_rows.cpp, and commit what it changed.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "knee_rows.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: gen_knee_rows <custom/tuning folder>\n");
        return 2;
    }
    int failed = 0;
    for (const knee_file_t &f : Knee_Files()) {
        const std::string path = std::string(argv[1]) + "/" + f.model + "/" + f.file;
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            fprintf(stderr, "%s: cannot read\n", path.c_str());
            failed = 1;
            continue;
        }
        std::stringstream text;
        text << in.rdbuf();
        std::string error;
        const std::string out = Knee_Tuning_Text(f, text.str(), &error);
        if (out.empty()) {
            fprintf(stderr, "%s\n", error.c_str());
            failed = 1;
            continue;
        }
        if (out == text.str()) {
            printf("%s: unchanged\n", path.c_str());
            continue;
        }
        std::ofstream(path, std::ios::binary | std::ios::trunc) << out;
        printf("%s: written\n", path.c_str());
    }
    return failed;
}
