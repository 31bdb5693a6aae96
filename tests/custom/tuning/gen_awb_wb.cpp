// Writes the white-balance calibration and the AWB tuning blocks into the committed files:
// gen_awb_wb <custom/tuning folder>. Run it after a change to the simulated illuminants or to
// awb_wb.cpp, and commit what it changed.
#include "awb_wb.h"
#include "gen_files.h"

int main(int argc, char **argv)
{
    return Regenerate_Files("gen_awb_wb", argc, argv, Awb_Wb_Files(), Awb_Wb_File_Text);
}
