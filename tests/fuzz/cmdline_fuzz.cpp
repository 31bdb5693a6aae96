// Fuzz target: one command line through the parser and onto a fresh configuration, as the command
// thread does (a 256-byte line buffer; the parser writes into the caller's text).
#include <cstdint>
#include <cstring>

#include "app_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A command-file line is at most 255 characters; the buffer is exactly the line's size plus
    // the terminator, so a read past it is a sanitizer finding.
    if (size > 255) return 0;
    char *line = new char[size + 1];
    memcpy(line, data, size);
    line[size] = '\0';
    app_cmd_t *cmd = App_Config_Parse_Cmdline(line, static_cast<u32>(size));
    if (cmd != nullptr) {
        app_config_t *config = nullptr;
        App_Config_Create_By_Cmd(cmd, &config);
    }
    App_Config_Test_Reset();
    delete[] line;
    return 0;
}
