// Writes the image-quality rows (noise reductions, sharpening, local contrast) into the committed
// tuning files and the geometry grid (undoing the default board's lens) into the calibration files: gen_iq_rows
// <custom/tuning folder>. Run it after a change to iq_rows.cpp or to a sensor's modes, and commit
// what it changed.
#include "gen_files.h"
#include "iq_rows.h"

int main(int argc, char **argv)
{
    return Regenerate_Files("gen_iq_rows", argc, argv, Iq_Files(), Iq_File_Text);
}
