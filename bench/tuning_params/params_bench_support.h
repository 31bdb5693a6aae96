#pragma once
// Helpers shared by the parameter-set benchmarks: a full set, a working folder of their own and a
// quiet standard output.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "params_desc.h"

// Every word in use: tables at 15 rows, matrices at capacity, varied values of both signs, scalars
// below 2^31 so the set reads back equal.
inline void Bench_Fill_Full(void *record, const params_record_desc_t *desc, u32 &n)
{
    for (u32 i = 0; i < desc->fieldCount; i++) {
        const params_field_t &f = desc->fields[i];
        auto *p = static_cast<u8 *>(Params_Field_Ptr(record, &f));
        auto next = [&n] { return (n++ * 2654435761u) >> 3; };
        switch (f.kind) {
        case PARAMS_FIELD_U8:
            *p = static_cast<u8>(next());
            break;
        case PARAMS_FIELD_U16:
            *reinterpret_cast<u16 *>(p) = static_cast<u16>(next());
            break;
        case PARAMS_FIELD_U32:
            *reinterpret_cast<u32 *>(p) = next() & 0x7FFFFFFFu;
            break;
        case PARAMS_FIELD_ROW_COUNT:
            *reinterpret_cast<u32 *>(p) = f.count;
            break;
        case PARAMS_FIELD_TABLE:
            *reinterpret_cast<u32 *>(p) = DYNAMIC_TABLE_ROWS;
            for (u32 k = 1; k < f.size / 4; k++) reinterpret_cast<u32 *>(p)[k] = next();
            break;
        case PARAMS_FIELD_RECORD:
            Bench_Fill_Full(p, f.record, n);
            break;
        default:
            for (u32 k = 0; k < f.size / 4; k++) reinterpret_cast<u32 *>(p)[k] = next();
            break;
        }
    }
}

// A full set of a kind on the heap.
struct bench_set_t {
    explicit bench_set_t(u32 k) : kind(k), desc(Params_Get_Desc(k)), bytes(new u8[desc->size]())
    {
        u32 n = 1;
        Bench_Fill_Full(bytes.get(), desc, n);
    }
    void *get() { return bytes.get(); }
    u32 kind;
    const params_record_desc_t *desc;
    std::unique_ptr<u8[]> bytes;
};

// A temporary working folder for one benchmark; the previous working folder is restored and the
// temporary one removed afterwards.
struct bench_folder_t {
    bench_folder_t()
    {
        char tmpl[] = "/tmp/lumacam-params-bench-XXXXXX";
        saved = open(".", O_RDONLY | O_DIRECTORY);
        if (saved < 0 || mkdtemp(tmpl) == nullptr || chdir(tmpl) != 0) abort();
        path = tmpl;
    }
    ~bench_folder_t()
    {
        std::error_code ec;
        if (fchdir(saved) == 0) std::filesystem::remove_all(path, ec);
        close(saved);
    }
    bench_folder_t(const bench_folder_t &) = delete;
    bench_folder_t &operator=(const bench_folder_t &) = delete;
    int saved = -1;
    std::string path;
};

// The reader, the writer and the header generator print a line per call: keep them off the report.
struct quiet_stdout_t {
    quiet_stdout_t()
    {
        fflush(stdout);
        saved = dup(STDOUT_FILENO);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~quiet_stdout_t()
    {
        fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
    }
    quiet_stdout_t(const quiet_stdout_t &) = delete;
    quiet_stdout_t &operator=(const quiet_stdout_t &) = delete;
    int saved;
};
