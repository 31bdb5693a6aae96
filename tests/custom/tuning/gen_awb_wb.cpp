// Writes the white-balance calibration and the AWB tuning blocks into the committed files:
// gen_awb_wb <custom/tuning folder>. Run it after a change to the simulated illuminants or to
// awb_wb.cpp, and commit what it changed.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "awb_wb.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: gen_awb_wb <custom/tuning folder>\n");
        return 2;
    }
    int failed = 0;
    for (const awb_wb_file_t &f : Awb_Wb_Files()) {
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
        const std::string out = Awb_Wb_File_Text(f, text.str(), &error);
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
