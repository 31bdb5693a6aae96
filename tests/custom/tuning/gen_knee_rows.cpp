// Writes the exposure programs (and the imx415 convergence speeds) into the committed tuning
// files: gen_knee_rows <custom/tuning folder>. Run it after a change to a sensor description or to
// knee_rows.cpp, and commit what it changed.
#include "gen_files.h"
#include "knee_rows.h"

int main(int argc, char **argv)
{
    return Regenerate_Files("gen_knee_rows", argc, argv, Knee_Files(), Knee_Tuning_Text);
}
