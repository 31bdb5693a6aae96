// The built-in board: used when LUMACAM_SIM_BOARD is not set. Keep it equal to
// examples/boards/default.json (a test compares the two).
#include "sim_board.h"

const char *Sim_Board_Default_Text(void)
{
    return R"json({
  "board": {
    "vendor": "Lumacam",
    "name": "lumacam-evb",
    "serial": "LC0001"
  },
  "ports": [
    { "port": 0, "sensor": "imx415", "motor": "dw9714" }
  ],
  "timing": { "delayScale": 0 },
  "scene": {},
  "faults": {},
  "isp": {}
})json";
}
