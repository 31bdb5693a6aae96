// Fuzz target: the tuning or the calibration reader (FUZZ_PARAMS_KIND) on arbitrary text, and
// tunegen's conversion of what it accepts. A set the reader accepts must come back whole: its JSON
// read again gives the same record byte for byte, and tunegen's two outputs of the set read again
// equal those of the first: the header text and the JSON text. A reader that keeps a value its
// writer does not write (or writes otherwise) shows here as a record that changed on the way round.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "os_utils.h"
#include "params_desc.h"
#include "params_header.h"
#include "params_json.h"

#ifndef FUZZ_PARAMS_KIND
#error "FUZZ_PARAMS_KIND names the set: PARAMS_KIND_TUNING or PARAMS_KIND_CALIBRATION"
#endif

namespace {

std::string Write(void *set)
{
    cJSON *root = nullptr;
    std::string out;
    if (Params_To_Json(set, FUZZ_PARAMS_KIND, &root) == RET_OK && root != nullptr) {
        char *text = Json_Print(root);
        if (text != nullptr) out = text;
        Json_Free_Text(&text);
    }
    Json_Delete(&root);
    return out;
}

// The header "file" the target prints into: a memory file of the process, named through
// /proc/self/fd (nothing is left on disk when an input aborts). Its name is part of the text (the
// include guard), so both prints of an input use the same one.
int Header_Fd(void)
{
    static const int fd = memfd_create("lumacam-fuzz-header", 0);
    if (fd < 0) abort();
    return fd;
}

// tunegen's header text of a set.
std::string Header(const void *set)
{
    const int fd = Header_Fd();
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (Print_Struct(set, FUZZ_PARAMS_KIND, path.c_str()) != RET_OK) abort();
    struct stat st {};
    if (fstat(fd, &st) != 0) abort();
    std::string text(static_cast<size_t>(st.st_size), '\0');
    if (pread(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) abort();
    return text;
}

void Fail(const char *what)
{
    fprintf(stderr, "params fuzz: %s\n", what);
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const params_record_desc_t *desc = Params_Get_Desc(FUZZ_PARAMS_KIND);
    // Cleared for every input, allocated once: a calibration set is 271 KB.
    static std::vector<u8> setBytes(desc->size), againBytes(desc->size);
    memset(setBytes.data(), 0, desc->size);
    memset(againBytes.data(), 0, desc->size);
    void *set = setBytes.data();
    void *again = againBytes.data();
    Json_Test_Reset_Error_State();
    if (Json_Str_To_Params(text.c_str(), FUZZ_PARAMS_KIND, set) == RET_OK) {
        // tunegen's order: the header of the set as read, then its JSON (which stores the check
        // words of the tuning versions in the record).
        const std::string header = Header(set);
        const std::string first = Write(set);
        if (first.empty()) Fail("an accepted set was not written");
        Json_Test_Reset_Error_State();
        if (Json_Str_To_Params(first.c_str(), FUZZ_PARAMS_KIND, again) != RET_OK) Fail("the written JSON was refused");
        if (Header(again) != header) Fail("the header of the set read again differs");
        if (Write(again) != first) Fail("the JSON of the set read again differs");
        if (memcmp(set, again, desc->size) != 0) Fail("the set read again differs from the set first read");
    }
    Json_Test_Reset_Error_State();
    return 0;
}
