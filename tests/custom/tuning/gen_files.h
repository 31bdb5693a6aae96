#pragma once
// The body of the generators that rewrite committed tuning and calibration files: for each file of
// the list, read it under the folder given, let `make` produce its new text, and write it when it
// changed. Exit status 0, 1 when a file could not be read or made, 2 for a wrong command line.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

template <typename FileList, typename Make>
int Regenerate_Files(const char *program, int argc, char **argv, const FileList &files, Make make)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s <custom/tuning folder>\n", program);
        return 2;
    }
    int failed = 0;
    for (const auto &f : files) {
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
        const std::string out = make(f, text.str(), &error);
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
