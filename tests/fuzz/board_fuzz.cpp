// Fuzz target: the simulated platform's board-file reader on arbitrary text. A board it accepts
// must read back equal from the same text (the reader keeps nothing from an earlier board).
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sim_board.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    sim_board_t a, b;
    std::string error;
    const s32 rc = Sim_Board_Parse(text, size, "fuzz", &a, &error);
    if (rc != 0 && (rc != -EINVAL || error.empty())) abort();  // a refusal always says why
    if (rc == 0) {
        if (Sim_Board_Parse(text, size, "again", &b, &error) != 0 || !Sim_Board_Equal(a, b)) abort();
        for (const sim_board_fault_t &f : a.schedule)
            if (f.camera >= SIM_BOARD_PORT_NUM || f.frame == 0 || f.nth == 0 || f.err <= 0) abort();
    }
    return 0;
}
