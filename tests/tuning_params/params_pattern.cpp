/*
 * Fills parameter records with a repeatable pattern and turns records into JSON text that tests
 * can alter. The filler clears the record, then walks its descriptor table recursively, with one
 * running state that nested records share, so the values depend only on the seed and the field
 * order. The JSON helpers print through the writer under test but parse with cJSON directly, which
 * keeps the writer's result and the test's changes apart. A capture object redirects standard
 * output into an unlinked temporary file until it is stopped or destroyed.
 */
#include "params_pattern.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "params_json.h"

namespace {

struct pattern_state_t {
    u32 seed;
    u32 scalars;  // scalars filled so far (keeps them distinct)
    u32 tables;   // tables filled so far (walks validSize through 0..15)
    u32 words;    // words filled so far
};

// A well-mixed 32-bit word (all bit patterns occur, both signs).
u32 Pattern_Word(pattern_state_t &st)
{
    // Unsigned arithmetic wraps by definition, so the multiplications are well defined. The shifts
    // and the second multiplication are needed because the first line alone yields words that
    // differ by a constant step.
    u32 x = st.seed * 0x9E3779B9u + (st.words++) * 0x85EBCA6Bu;
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 12;
    return x;
}

u32 Pattern_Scalar(pattern_state_t &st, u32 modulus)
{
    u32 n = st.scalars++;
    // The result lies in 1 to modulus - 1 and repeats after modulus - 1 scalars. For a u8 with
    // seed 4 the first scalar gives 1 + 4 % 255 = 5.
    return 1 + (st.seed + n) % (modulus - 1);  // never 0, so a field read as 0 shows
}

void Pattern_Record(void *record, const params_record_desc_t *desc, pattern_state_t &st)
{
    // Set by the row count field and used by later fields of the same record, so the table must
    // list the count before the matrix it limits. It is local, so a nested record starts again
    // from 0.
    u32 validRows = 0;
    for (u32 i = 0; i < desc->fieldCount; i++) {
        const params_field_t &f = desc->fields[i];
        u8 *p = static_cast<u8 *>(Params_Field_Ptr(record, &f));
        switch (f.kind) {
        case PARAMS_FIELD_U8:
            *p = static_cast<u8>(Pattern_Scalar(st, 256));
            break;
        case PARAMS_FIELD_U16: {
            u16 v = static_cast<u16>(Pattern_Scalar(st, 65536));
            memcpy(p, &v, sizeof v);
            break;
        }
        case PARAMS_FIELD_U32: {
            // Distinct and below 2^31 (larger scalars do not survive the reader's conversion).
            u32 v = 0x00100000u + (st.seed % 4096u) * 0x10000u + (st.scalars++) * 13u;
            memcpy(p, &v, sizeof v);
            break;
        }
        case PARAMS_FIELD_ROW_COUNT:
            validRows = PARAMS_PATTERN_VALID_ROWS;
            memcpy(p, &validRows, sizeof validRows);
            break;
        case PARAMS_FIELD_VERSION: {
            version_t v;
            v.major = Pattern_Scalar(st, 100);
            v.minor = Pattern_Scalar(st, 100);
            v.debug = Pattern_Scalar(st, 100);
            // Words the writer will overwrite get their final value here, so writing leaves the
            // record unchanged.
            v.check = (f.flags & PARAMS_FLAG_SET_CHECK) ? f.check : 0x1000u + Pattern_Scalar(st, 0x10000);
            memcpy(p, &v, sizeof v);
            break;
        }
        case PARAMS_FIELD_ROI: {
            roi_t roi = {Pattern_Word(st) & 0x7FFFFFFFu, Pattern_Word(st) & 0x7FFFFFFFu,
                         Pattern_Word(st) & 0x7FFFFFFFu, Pattern_Word(st) & 0x7FFFFFFFu};
            memcpy(p, &roi, sizeof roi);
            break;
        }
        case PARAMS_FIELD_ARRAY: {
            // For such arrays the writer emits only the valid values. Filling the rest would make
            // the record differ from what is read back.
            u32 n = (f.flags & PARAMS_FLAG_WRITE_VALID) ? validRows : f.count;
            auto *w = reinterpret_cast<u32 *>(p);
            for (u32 k = 0; k < n; k++) w[k] = Pattern_Word(st);
            break;
        }
        case PARAMS_FIELD_ARRAY2: {
            u32 rows = (f.flags & PARAMS_FLAG_VALID_ROWS) ? validRows : f.count;
            auto *w = reinterpret_cast<u32 *>(p);
            for (u32 k = 0; k < rows * f.columns; k++) w[k] = Pattern_Word(st);
            break;
        }
        case PARAMS_FIELD_TABLE: {
            auto *w = reinterpret_cast<u32 *>(p);
            u32 validSize = (st.seed + st.tables++) % (DYNAMIC_TABLE_ROWS + 1);
            w[0] = validSize;
            for (u32 r = 0; r < validSize; r++) {
                // Word 0 is validSize and each row takes count + 1 words. With 17 parameters row 2
                // starts at word 1 + 2 * 18 = 37.
                u32 *row = w + 1 + r * (f.count + 1);
                row[0] = Pattern_Word(st) & 0x7FFFFFFFu;
                for (u32 k = 1; k <= f.count; k++) row[k] = Pattern_Word(st);
            }
            break;
        }
        case PARAMS_FIELD_RECORD:
            Pattern_Record(p, f.record, st);
            break;
        }
    }
}

}  // namespace

void Params_Pattern_Fill(u32 kind, void *record, u32 seed)
{
    const params_record_desc_t *desc = Params_Get_Desc(kind);
    if (desc == nullptr || record == nullptr) abort();
    memset(record, 0, desc->size);
    pattern_state_t st = {seed, 0, 0, 0};
    Pattern_Record(record, desc, st);
}

std::string Params_Pattern_Json(u32 kind, void *record)
{
    cJSON *root = nullptr;
    if (Params_To_Json(record, kind, &root) != RET_OK || root == nullptr) abort();
    char *text = cJSON_Print(root);
    std::string out = text != nullptr ? text : "";
    cJSON_free(text);
    cJSON_Delete(root);
    return out;
}

std::string Params_Mutate_Json(const std::string &text, const std::function<void(cJSON *root)> &mutate)
{
    cJSON *root = cJSON_Parse(text.c_str());
    if (root == nullptr) abort();
    mutate(root);
    char *out = cJSON_Print(root);
    std::string result = out != nullptr ? out : "";
    cJSON_free(out);
    cJSON_Delete(root);
    return result;
}

cJSON *Params_Json_At(cJSON *root, const std::string &path)
{
    // An empty path yields root itself, and the loop stops at the first key that is absent.
    cJSON *item = root;
    std::stringstream in(path);
    std::string key;
    while (item != nullptr && std::getline(in, key, '/')) item = cJSON_GetObjectItemCaseSensitive(item, key.c_str());
    return item;
}

bool Params_Write_Text_File(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

std::string Params_Read_Text_File(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Stdout_Capture::Stdout_Capture()
{
    fflush(stdout);
    char name[] = "stdout-XXXXXX";
    m_file = mkstemp(name);
    if (m_file < 0) abort();
    // The open descriptor keeps the file alive after its name is gone, so nothing is left in the
    // folder even if the test crashes.
    unlink(name);
    m_saved = dup(STDOUT_FILENO);
    dup2(m_file, STDOUT_FILENO);
}

Stdout_Capture::~Stdout_Capture() { Stop(); }

std::string Stdout_Capture::Stop()
{
    if (m_saved < 0) return "";
    // Text still in the stdio buffer must reach the file before the descriptor is switched back,
    // or it would appear on the real output and be missing from the result.
    fflush(stdout);
    dup2(m_saved, STDOUT_FILENO);
    close(m_saved);
    m_saved = -1;
    std::string text;
    off_t end = lseek(m_file, 0, SEEK_END);
    if (end > 0) {
        text.resize(static_cast<size_t>(end));
        if (pread(m_file, text.data(), text.size(), 0) != end) text.clear();
    }
    close(m_file);
    m_file = -1;
    return text;
}
