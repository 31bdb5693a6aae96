// Fuzz target: the command-file reader on an arbitrary file: every line it hands out is at most
// 255 characters, terminated, and reports its own length.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app_layer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;  // fmemopen refuses an empty buffer
    FILE *file = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (file == nullptr) return 0;
    char line[APP_CMD_LINE_SIZE + 8];
    for (u32 n = 0; n <= size + 1; ++n) {  // each call consumes at least one byte or ends
        memset(line + APP_CMD_LINE_SIZE, 0x5A, 8);
        u32 length = 0xFFFFFFFFu;
        const s32 rc = App_Layer_Read_Line(file, line, &length);
        for (u32 i = 0; i < 8; ++i)
            if (static_cast<u8>(line[APP_CMD_LINE_SIZE + i]) != 0x5A) abort();  // wrote past the line
        if (rc == 0) break;
        if (rc == 1 && (length >= APP_CMD_LINE_SIZE || line[length] != '\0' || strlen(line) > length)) abort();
        if (rc != 1 && rc != RET_BAD_VALUE) abort();
        if (n == size + 1) abort();  // never reached the end
    }
    fclose(file);
    return 0;
}
