// Parameter-set files: JSON access layer, field readers and writers, member-table walks, and the
// file reader and writer of whole sets.
#include "params_json.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>

#include "os_utils.h"

u8 g_parseErr = 0;

// cJSON's error position points into the text it was given, which the file reader frees right
// after the parse; keep our own copy of the context so a later report never reads freed memory.
#define JSON_ERR_CONTEXT_LEN 300
static bool s_hasErrContext = false;
static char s_errContext[JSON_ERR_CONTEXT_LEN + 1];
static size_t s_errOffset = 0;  // byte position of the error in the text
static u32 s_errLine = 1;       // its line, from 1
static bool s_errTrailing = false;  // the text was whole JSON with more text after it

static const char *const s_parsePropertyErr = "failed to parse property";
// A text the JSON library takes but no file of ours holds: the property it was found under.
static bool s_errProperty = false;
static char s_errKey[64];
static const char *s_errReason = "";

// The key texts and numbers of a text the library parsed: a number with a leading zero ("007")
// or a point without digits after it ("5."), which the library reads as 7 and 5, and a key that
// holds an escaped NUL ("a\u0000b"), which the library cuts at the NUL, are refused by their
// property's key. False with s_errKey, s_errReason and the error's byte set.
static bool Json_Check_Text(const char *text)
{
    std::string key;      // the last key seen (its text as written, escapes kept)
    std::string pending;  // the last string, a key once a colon follows it
    bool pendingNul = false, keyNul = false;
    const char *p = text;
    auto fail = [&](const char *at, const char *reason, const std::string &name) {
        snprintf(s_errKey, sizeof s_errKey, "%s", name.c_str());
        s_errReason = reason;
        s_errOffset = static_cast<size_t>(at - text);
        s_errLine = 1;
        for (const char *c = text; c < at; c++) s_errLine += *c == '\n';
        return false;
    };
    while (*p != '\0') {
        if (*p == '"') {
            const char *start = ++p;
            pendingNul = false;
            while (*p != '\0' && *p != '"') {
                if (*p == '\\' && p[1] != '\0') {
                    if (strncmp(p, "\\u0000", 6) == 0) pendingNul = true;
                    p += 2;
                } else {
                    p++;
                }
            }
            pending.assign(start, static_cast<size_t>(p - start));
            if (*p == '"') p++;
            continue;
        }
        if (*p == ':') {
            key = pending;
            keyNul = pendingNul;
            if (keyNul) return fail(p, "a key may not hold a NUL character", key);
            p++;
            continue;
        }
        if (*p == '-' || (*p >= '0' && *p <= '9')) {
            const char *start = p;
            if (*p == '-') p++;
            if (*p == '0' && p[1] >= '0' && p[1] <= '9') return fail(start, "a number may not start with a zero", key);
            while (*p >= '0' && *p <= '9') p++;
            if (*p == '.') {
                p++;
                if (!(*p >= '0' && *p <= '9')) return fail(start, "a number's point needs digits after it", key);
                while (*p >= '0' && *p <= '9') p++;
            }
            continue;
        }
        p++;
    }
    return true;
}

// ------------------------------------------------------------------ JSON access layer

cJSON *Json_Parse(const char *text)
{
    if (text == nullptr) return nullptr;
    g_parseErr = 0;
    s_hasErrContext = false;
    s_errTrailing = false;
    s_errContext[0] = '\0';
    const char *end = nullptr;
    cJSON *root = cJSON_ParseWithOpts(text, &end, 0);
    const char *pos = nullptr;
    if (root == nullptr) {
        pos = cJSON_GetErrorPtr();
    } else {
        // Text that goes on after the value (a second object, a stray brace, a pasted tail) makes
        // no file of ours: refused, never silently cut off. cJSON counts every byte up to the space
        // as white space between tokens; so do we.
        while (end != nullptr && *end != '\0' && static_cast<unsigned char>(*end) <= 32) end++;
        if (end != nullptr && *end != '\0') {
            cJSON_Delete(root);
            root = nullptr;
            pos = end;
            s_errTrailing = true;
        }
    }
    s_errProperty = false;
    if (root != nullptr && !Json_Check_Text(text)) {
        cJSON_Delete(root);
        s_errProperty = true;
        s_hasErrContext = true;
        s_errContext[0] = '\0';
        return nullptr;
    }
    if (pos != nullptr) {
        s_errOffset = static_cast<size_t>(pos - text);
        s_errLine = 1;
        for (const char *c = text; c < pos; c++) s_errLine += *c == '\n';
        size_t n = strnlen(pos, JSON_ERR_CONTEXT_LEN);
        memcpy(s_errContext, pos, n);
        s_errContext[n] = '\0';
        s_hasErrContext = true;
    }
    return root;
}

cJSON *Json_Get_Item(const cJSON *object, const char *key)
{
    if (object == nullptr || key == nullptr) return nullptr;
    cJSON *item = cJSON_GetObjectItem(object, key);  // letter case is not significant
    if (item == nullptr) {
        printf("failed to find %s \n", key);
        g_parseErr = 1;
    }
    return item;
}

// The library's integer conversion (saturating at the s32 limits); anything but a number reads 0.
static s32 Json_Item_Int(const cJSON *item)
{
    return cJSON_IsNumber(item) ? item->valueint : 0;
}

s32 Json_Get_Int_Val(const cJSON *object, const char *key)
{
    if (object == nullptr || key == nullptr) return 0;
    return Json_Item_Int(Json_Get_Item(object, key));
}

cJSON *Json_Get_Array_Item(const cJSON *array, s32 index)
{
    if (array == nullptr) return nullptr;
    cJSON *item = cJSON_GetArrayItem(array, index);
    if (item == nullptr) {
        printf("failed to find obj from %s[%d] \n", array->string != nullptr ? array->string : "", index);
        g_parseErr = 1;
    }
    return item;
}

s32 Json_Get_Array_Int_Val(const cJSON *array, s32 index)
{
    if (array == nullptr) return 0;
    return Json_Item_Int(Json_Get_Array_Item(array, index));
}

s32 Json_Get_Array_Size(const cJSON *array)
{
    if (array == nullptr) return 0;
    return cJSON_GetArraySize(array);
}

const char *Json_Get_Error_String(const cJSON *item)
{
    (void)item;  // the error state is process-wide
    if (s_hasErrContext) {
        if (s_errProperty) {
            printf("Error: property \"%s\" at line %u, byte %zu: %s \n", s_errKey, s_errLine, s_errOffset, s_errReason);
            return s_errKey;
        }
        if (s_errTrailing) {
            // The tail shown up to its first line break.
            printf("Error: text after the end of the JSON at line %u, byte %zu: %.*s \n", s_errLine, s_errOffset,
                   static_cast<int>(strcspn(s_errContext, "\r\n") < 60 ? strcspn(s_errContext, "\r\n") : 60),
                   s_errContext);
        } else if (s_errContext[0] == '\0') {
            // A text that ends early has no context to show: name the byte where it ends.
            printf("Error: JSON text ends early at byte %zu \n", s_errOffset);
        } else {
            printf("Error before: %300.300s \n", s_errContext);
        }
        return s_errContext;
    }
    if (g_parseErr) {
        printf("Error: %s \n", s_parsePropertyErr);
        return s_parsePropertyErr;
    }
    return nullptr;
}

void Json_Set_Err_Status(u8 value) { g_parseErr = value; }

void Json_Test_Reset_Error_State(void)
{
    g_parseErr = 0;
    s_hasErrContext = false;
    s_errTrailing = false;
    s_errProperty = false;
    s_errContext[0] = '\0';
}

cJSON *Json_Create_Object(void) { return cJSON_CreateObject(); }

cJSON *Json_Create_Array(void) { return cJSON_CreateArray(); }

cJSON *Json_Create_Object_To_Object(cJSON *parent, const char *key)
{
    if (parent == nullptr || key == nullptr) return nullptr;
    return cJSON_AddObjectToObject(parent, key);  // deletes the child when it cannot attach it
}

cJSON *Json_Create_Array_To_Object(cJSON *parent, const char *key)
{
    if (parent == nullptr || key == nullptr) return nullptr;
    return cJSON_AddArrayToObject(parent, key);
}

cJSON *Json_Create_Object_To_Array(cJSON *array)
{
    if (array == nullptr) return nullptr;
    cJSON *object = cJSON_CreateObject();
    if (object == nullptr) return nullptr;
    if (!cJSON_AddItemToArray(array, object)) {
        cJSON_Delete(object);
        return nullptr;
    }
    return object;
}

s32 Json_Add_Int_To_Object(cJSON *object, const char *key, u32 value)
{
    if (object == nullptr || key == nullptr) return 0;
    return cJSON_AddNumberToObject(object, key, static_cast<double>(value)) != nullptr ? 1 : 0;
}

static cJSON *Json_Create_Word_Array(const u32 *words, u32 count)
{
    static const int s_none = 0;
    if (count > static_cast<u32>(INT32_MAX)) return nullptr;
    // Words go out as signed 32-bit integers: the same bits, whatever the field's signedness.
    const int *numbers = count == 0 ? &s_none : reinterpret_cast<const int *>(words);
    return cJSON_CreateIntArray(numbers, static_cast<int>(count));
}

s32 Json_Add_Int_Array_To_Object(cJSON *object, const char *key, const u32 *words, u32 count)
{
    if (object == nullptr || key == nullptr || (words == nullptr && count != 0)) return 0;
    cJSON *array = Json_Create_Word_Array(words, count);
    if (array == nullptr) return 0;
    if (!cJSON_AddItemToObject(object, key, array)) {
        cJSON_Delete(array);
        return 0;
    }
    return 1;
}

s32 Json_Add_Int_Array_To_Array(cJSON *array, const u32 *words, u32 count)
{
    if (array == nullptr || (words == nullptr && count != 0)) return 0;
    cJSON *row = Json_Create_Word_Array(words, count);
    if (row == nullptr) return 0;
    if (!cJSON_AddItemToArray(array, row)) {
        cJSON_Delete(row);
        return 0;
    }
    return 1;
}

s32 Json_Add_Item_To_Object(cJSON *object, const char *key, cJSON *item)
{
    if (object == nullptr || key == nullptr || item == nullptr) return 0;
    return cJSON_AddItemToObject(object, key, item) ? 1 : 0;
}

s32 Json_Add_Item_To_Array(cJSON *array, cJSON *item)
{
    if (array == nullptr || item == nullptr) return 0;
    return cJSON_AddItemToArray(array, item) ? 1 : 0;
}

char *Json_Print(const cJSON *item)
{
    if (item == nullptr) return nullptr;
    return cJSON_Print(item);
}

void Json_Free_Text(char **text)
{
    if (text == nullptr || *text == nullptr) return;
    cJSON_free(*text);
    *text = nullptr;
}

void Json_Delete(cJSON **item)
{
    g_parseErr = 0;
    if (item == nullptr || *item == nullptr) return;
    cJSON_Delete(*item);
    *item = nullptr;
}

// ------------------------------------------------------------------ field readers

// Messages name a member by its dotted path from the root ("sw3aParams.ae.aeEnable"); where is the
// path of the object that holds it ("" at the root, or when a caller reads one field on its own).
static std::string Params_Path(const std::string &where, const char *key)
{
    const char *k = key != nullptr ? key : "";
    return where.empty() ? std::string(k) : where + "." + k;
}

static std::string Params_Index_Path(const std::string &where, u32 index)
{
    return where + "[" + std::to_string(index) + "]";
}

// A count from the file (or a record) that does not fit its field: refuse it whole.
static void Params_Report_Capacity(const std::string &name, u32 size, u32 capacity)
{
    printf("Error: %s exceeds capacity! size(%d), capacity(%d)\n", name.c_str(), static_cast<s32>(size),
           static_cast<s32>(capacity));
    g_parseErr = 1;
}

static void Params_Report_Col_Mismatch(const char *key, u32 line, s32 found, u32 expected)
{
    printf("Error: %s col mismatch! line (%d), colSize(%d:%d)\n", key, static_cast<s32>(line), found,
           static_cast<s32>(expected));
    g_parseErr = 1;
}

static void Params_Report_Not(const std::string &name, const char *what)
{
    printf("Error: %s is not %s \n", name.c_str(), what);
    g_parseErr = 1;
}

// Members the reader does not read would be dropped without a word (and be missing from what
// tunegen writes back): each is refused by its path. Keys match without regard to letter case, as
// the look-ups do.
template <typename Known>
static void Params_Refuse_Unknown(const cJSON *object, const std::string &where, Known known)
{
    if (!cJSON_IsObject(object)) return;
    for (const cJSON *m = object->child; m != nullptr; m = m->next) {
        if (m->string != nullptr && known(m->string)) continue;
        printf("Error: unknown key %s \n", Params_Path(where, m->string).c_str());
        g_parseErr = 1;
    }
}

static void Params_Refuse_Unknown(const cJSON *object, const std::string &where,
                                  std::initializer_list<const char *> keys)
{
    Params_Refuse_Unknown(object, where, [keys](const char *key) {
        for (const char *k : keys)
            if (strcasecmp(k, key) == 0) return true;
        return false;
    });
}

// Where the duplicate walk is, as a chain of frames on the stack: the path is only spelt out for
// a message (a file may hold many thousands of objects).
struct params_walk_t {
    const params_walk_t *parent;
    const char *key;  // member key, or nullptr for an array element
    u32 index;
};

static std::string Params_Walk_Path(const params_walk_t *at)
{
    if (at == nullptr) return "";
    const std::string up = Params_Walk_Path(at->parent);
    return at->key != nullptr ? Params_Path(up, at->key) : Params_Index_Path(up, at->index);
}

static bool Params_Same_Key(const cJSON *a, const cJSON *b)
{
    return a->string != nullptr && b->string != nullptr && strcasecmp(a->string, b->string) == 0;
}

// A key given twice in one object: the look-up would take the first and drop the other without a
// word. Letter case does not tell keys apart here either ("aeEnable" and "AEENABLE" are one key).
static void Params_Refuse_Duplicates(const cJSON *item, const params_walk_t *at)
{
    if (cJSON_IsArray(item)) {
        u32 index = 0;
        for (const cJSON *e = item->child; e != nullptr; e = e->next, index++) {
            if (!cJSON_IsObject(e) && !cJSON_IsArray(e)) continue;
            const params_walk_t here = {at, nullptr, index};
            Params_Refuse_Duplicates(e, &here);
        }
        return;
    }
    if (!cJSON_IsObject(item)) return;
    // The objects of a set hold at most a few dozen members; beyond that a set of the folded keys
    // keeps a file of many members from costing the square of their number.
    const bool many = cJSON_GetArraySize(item) > 64;
    std::unordered_set<std::string> seen;
    for (const cJSON *m = item->child; m != nullptr; m = m->next) {
        bool twice = false;
        if (many) {
            std::string folded = m->string != nullptr ? m->string : "";
            for (char &c : folded) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            twice = !seen.insert(std::move(folded)).second;
        } else {
            for (const cJSON *e = item->child; e != m && !twice; e = e->next) twice = Params_Same_Key(e, m);
        }
        const params_walk_t here = {at, m->string != nullptr ? m->string : "", 0};
        if (twice) {
            printf("Error: %s given twice \n", Params_Walk_Path(&here).c_str());
            g_parseErr = 1;
        }
        Params_Refuse_Duplicates(m, &here);
    }
}

// Value ranges of the fields. Words of arrays and tables go out as signed 32-bit integers and
// scalars as unsigned ones, so a word takes either reading of its 32 bits.
struct params_range_t {
    double lo;
    double hi;
    const char *type;
};
static constexpr params_range_t k_rangeU8 = {0.0, 255.0, "u8"};
static constexpr params_range_t k_rangeU16 = {0.0, 65535.0, "u16"};
static constexpr params_range_t k_rangeU32 = {0.0, 4294967295.0, "u32"};
static constexpr params_range_t k_rangeWord = {-2147483648.0, 4294967295.0, "32-bit word"};

// The value of a number item that is a whole number inside the range, as its 32 bits, in *out;
// anything else (text, object, array, boolean, null, a fraction, a value outside the field's type)
// is reported by name (with [index] when index >= 0) and refuses the file. An absent item reads 0
// (reported where it was looked up). True when a value was read.
static bool Params_Item_Word(const cJSON *item, const std::string &name, s32 index, const params_range_t &range,
                             u32 *out)
{
    *out = 0;
    if (item == nullptr) return false;
    auto full = [&] { return index >= 0 ? Params_Index_Path(name, static_cast<u32>(index)) : name; };
    if (!cJSON_IsNumber(item)) {
        Params_Report_Not(full(), "a number");
        return false;
    }
    const double v = item->valuedouble;
    if (!(v >= range.lo && v <= range.hi) || v != static_cast<double>(static_cast<s64>(v))) {
        printf("Error: %s value %.17g is not a %s (%.0f to %.0f) \n", full().c_str(), v, range.type, range.lo, range.hi);
        g_parseErr = 1;
        return false;
    }
    *out = static_cast<u32>(static_cast<s64>(v));
    return true;
}

// The member key of the object at where, in *out; true when a value was read.
static bool Params_Read_Word(const cJSON *object, const std::string &where, const char *key,
                             const params_range_t &range, u32 *out)
{
    *out = 0;
    if (object == nullptr || key == nullptr) return false;
    return Params_Item_Word(Json_Get_Item(object, key), Params_Path(where, key), -1, range, out);
}

static u32 Params_Get_Word(const cJSON *object, const std::string &where, const char *key, const params_range_t &range)
{
    u32 value = 0;
    Params_Read_Word(object, where, key, range, &value);
    return value;
}

// Copies the integers of an array item into words (the caller has checked the count); name is
// the array's path.
static u32 Params_Copy_Words(const cJSON *array, u32 *words, u32 count, const std::string &name)
{
    u32 n = 0;
    for (const cJSON *e = array->child; e != nullptr && n < count; e = e->next) {
        Params_Item_Word(e, name, static_cast<s32>(n), k_rangeWord, &words[n]);
        n++;
    }
    return n;
}

static bool Params_Is_Array(const cJSON *item, const std::string &name)
{
    if (item == nullptr) return false;
    if (!cJSON_IsArray(item)) {
        Params_Report_Not(name, "an array");
        return false;
    }
    return true;
}

// An array that must hold exactly count words: a shorter one would leave the rest of the field
// unset, a longer one does not fit. what names the count in the message (nullptr: the field's).
static u32 Parse_Fixed_Array_At(const cJSON *object, const std::string &where, u32 *words, u32 capacity, u32 count,
                                const char *key, const char *what = nullptr)
{
    if (object == nullptr || words == nullptr || key == nullptr) return 0;
    const cJSON *array = Json_Get_Item(object, key);
    const std::string name = Params_Path(where, key);
    if (!Params_Is_Array(array, name)) return 0;
    u32 size = static_cast<u32>(Json_Get_Array_Size(array));
    if (size > capacity) {
        Params_Report_Capacity(name, size, capacity);
        return 0;
    }
    if (size != count) {
        if (what != nullptr) {
            printf("Error: %s has %u values for %s %u \n", name.c_str(), size, what, count);
        } else {
            printf("Error: %s has %u values, %u expected \n", name.c_str(), size, count);
        }
        g_parseErr = 1;
        return 0;
    }
    return Params_Copy_Words(array, words, size, name);
}

static u32 Parse_Array_At(const cJSON *object, const std::string &where, u32 *words, u32 capacity, const char *key)
{
    if (object == nullptr || words == nullptr || key == nullptr) return 0;
    const cJSON *array = Json_Get_Item(object, key);
    const std::string name = Params_Path(where, key);
    if (!Params_Is_Array(array, name)) return 0;
    u32 size = static_cast<u32>(Json_Get_Array_Size(array));
    if (size > capacity) {
        Params_Report_Capacity(name, size, capacity);
        return 0;
    }
    return Params_Copy_Words(array, words, size, name);
}

u32 Parse_Array(const cJSON *object, u32 *words, u32 capacity, const char *key)
{
    return Parse_Array_At(object, "", words, capacity, key);
}

static u32 Parse_Version_At(const cJSON *object, const std::string &where, version_t *version, const char *key)
{
    if (version == nullptr) return 0;
    u32 words[4] = {version->major, version->minor, version->debug, version->check};
    u32 n = Parse_Fixed_Array_At(object, where, words, 4, 4, key);
    *version = {words[0], words[1], words[2], words[3]};
    return n;
}

u32 Parse_Version(const cJSON *object, version_t *version, const char *key)
{
    return Parse_Version_At(object, "", version, key);
}

static void Parse_Roi_At(const cJSON *object, const std::string &where, roi_t *roi, const char *key)
{
    if (object == nullptr || roi == nullptr || key == nullptr) return;
    const cJSON *item = Json_Get_Item(object, key);
    const std::string name = Params_Path(where, key);
    if (item != nullptr && !cJSON_IsObject(item)) {
        Params_Report_Not(name, "an object");
        return;
    }
    roi->left = Params_Get_Word(item, name, "left", k_rangeU32);
    roi->top = Params_Get_Word(item, name, "top", k_rangeU32);
    roi->width = Params_Get_Word(item, name, "width", k_rangeU32);
    roi->height = Params_Get_Word(item, name, "height", k_rangeU32);
    Params_Refuse_Unknown(item, name, {"left", "top", "width", "height"});
}

void Parse_Roi(const cJSON *object, roi_t *roi, const char *key) { Parse_Roi_At(object, "", roi, key); }

// A two-dimensional array of up to rows rows of exactly columns words. wantRows >= 0: exactly that
// many rows, the capacity of a plain matrix (byRowCount false) or the validRowSize read before a
// row-counted one (byRowCount true): a matrix short of its row count would leave rows in use
// unset, one beyond it would hold rows nothing writes back.
static u32 Parse_Array2_At(const cJSON *object, const std::string &where, u32 *words, u32 rows, u32 columns,
                           const char *key, s64 wantRows, bool byRowCount)
{
    if (object == nullptr || words == nullptr || key == nullptr) return 0;
    const cJSON *array = Json_Get_Item(object, key);
    const std::string name = Params_Path(where, key);
    if (!Params_Is_Array(array, name)) return 0;
    u32 size = static_cast<u32>(Json_Get_Array_Size(array));
    if (size > rows) {
        Params_Report_Capacity(name, size, rows);
        return 0;
    }
    if (wantRows >= 0 && size != static_cast<u64>(wantRows)) {
        if (byRowCount) {
            printf("Error: %s has %u rows for validRowSize %u \n", name.c_str(), size, static_cast<u32>(wantRows));
        } else {
            printf("Error: %s has %u rows, %u expected \n", name.c_str(), size, static_cast<u32>(wantRows));
        }
        g_parseErr = 1;
        return 0;
    }
    u32 line = 0;
    for (const cJSON *row = array->child; row != nullptr && line < size; row = row->next, line++) {
        s32 found = cJSON_IsArray(row) ? Json_Get_Array_Size(row) : -1;
        if (found != static_cast<s32>(columns)) {
            Params_Report_Col_Mismatch(key, line, found, columns);
            return line;
        }
        Params_Copy_Words(row, words + static_cast<size_t>(line) * columns, columns, Params_Index_Path(name, line));
    }
    return line;
}

u32 Parse_Array2(const cJSON *object, u32 *words, u32 rows, u32 columns, const char *key)
{
    return Parse_Array2_At(object, "", words, rows, columns, key, -1, false);
}

static s32 Parse_Dynamic_Table_At(const cJSON *object, const std::string &where, u32 *table, u32 P, const char *key)
{
    if (object == nullptr || table == nullptr || key == nullptr || P == 0) return RET_BAD_VALUE;
    const cJSON *tableObject = Json_Get_Item(object, key);
    const std::string name = Params_Path(where, key);
    if (tableObject != nullptr && !cJSON_IsObject(tableObject)) {
        Params_Report_Not(name, "an object");
        return RET_BAD_VALUE;
    }
    Params_Refuse_Unknown(tableObject, name, {"validSize", "tab"});
    u32 validSize = 0;
    const bool sized = Params_Read_Word(tableObject, name, "validSize", k_rangeU32, &validSize);
    if (validSize > DYNAMIC_TABLE_ROWS) {
        Params_Report_Capacity(name, validSize, DYNAMIC_TABLE_ROWS);
        return RET_BAD_VALUE;
    }
    table[0] = validSize;
    const cJSON *tab = Json_Get_Item(tableObject, "tab");
    const std::string tabName = name + ".tab";
    if (tab != nullptr && !Params_Is_Array(tab, tabName)) return RET_BAD_VALUE;
    const u32 rows = static_cast<u32>(Json_Get_Array_Size(tab));
    if (rows > DYNAMIC_TABLE_ROWS) {
        Params_Report_Capacity(name, rows, DYNAMIC_TABLE_ROWS);
        return RET_BAD_VALUE;
    }
    // Rows beyond validSize are not in use: read, they would be dropped without a word.
    if (sized && rows > validSize) {
        printf("Error: %s has %u rows for validSize %u \n", tabName.c_str(), rows, validSize);
        g_parseErr = 1;
        return RET_BAD_VALUE;
    }
    for (u32 i = 0; i < validSize; i++) {
        u32 *row = table + 1 + static_cast<size_t>(i) * (P + 1);
        const cJSON *rowObject = Json_Get_Array_Item(tab, static_cast<s32>(i));
        const std::string rowName = Params_Index_Path(tabName, i);
        if (rowObject != nullptr && !cJSON_IsObject(rowObject)) {
            Params_Report_Not(rowName, "an object");
            return RET_BAD_VALUE;
        }
        Params_Refuse_Unknown(rowObject, rowName, {"region", "params"});
        row[0] = Params_Get_Word(rowObject, rowName, "region", k_rangeU32);
        const cJSON *params = Json_Get_Item(rowObject, "params");
        s32 found = cJSON_IsArray(params) ? Json_Get_Array_Size(params) : (params != nullptr ? -1 : 0);
        if (found != static_cast<s32>(P)) {
            Params_Report_Col_Mismatch(key, i, found, P);
            return RET_BAD_VALUE;
        }
        Params_Copy_Words(params, row + 1, P, rowName + ".params");
    }
    return tableObject != nullptr ? RET_OK : RET_BAD_VALUE;
}

s32 Parse_Dynamic_Table(const cJSON *object, u32 *table, u32 P, const char *key)
{
    return Parse_Dynamic_Table_At(object, "", table, P, key);
}

void Parse_Resv_Params(const cJSON *root, u32 *reserved)
{
    if (root == nullptr || reserved == nullptr) return;
    Parse_Array_At(Json_Get_Item(root, "reserved"), "reserved", reserved, TUNE_PARAMS_RESERVED_WORDS, "reserved");
}

// ------------------------------------------------------------------ field writers


s32 Dynamic_Tab_To_Json(cJSON *parent, const char *key, const u32 *table, u32 stride)
{
    if (parent == nullptr || key == nullptr || table == nullptr || stride < 2) return RET_BAD_VALUE;
    u32 validSize = table[0];
    if (validSize > DYNAMIC_TABLE_ROWS) {
        // Rows beyond the field do not exist: never read past it.
        Params_Report_Capacity(key, validSize, DYNAMIC_TABLE_ROWS);
        return RET_BAD_VALUE;
    }
    cJSON *object = Json_Create_Object_To_Object(parent, key);
    if (object == nullptr || !Json_Add_Int_To_Object(object, "validSize", validSize)) return RET_NO_MEMORY;
    cJSON *tab = Json_Create_Array_To_Object(object, "tab");
    if (tab == nullptr) return RET_NO_MEMORY;
    for (u32 i = 0; i < validSize; i++) {
        const u32 *row = table + 1 + static_cast<size_t>(i) * stride;
        cJSON *rowObject = Json_Create_Object_To_Array(tab);
        if (rowObject == nullptr || !Json_Add_Int_To_Object(rowObject, "region", Params_Load_Shared(row)) ||
            !Json_Add_Int_Array_To_Object(rowObject, "params", row + 1, stride - 1))
            return RET_NO_MEMORY;
    }
    return RET_OK;
}

s32 Int_Array2_To_Json(cJSON *parent, const char *key, const u32 *words, u32 rows, u32 columns)
{
    if (parent == nullptr || key == nullptr || words == nullptr) return RET_BAD_VALUE;
    cJSON *array = Json_Create_Array_To_Object(parent, key);
    if (array == nullptr) return RET_NO_MEMORY;
    for (u32 r = 0; r < rows; r++) {
        if (!Json_Add_Int_Array_To_Array(array, words + static_cast<size_t>(r) * columns, columns))
            return RET_NO_MEMORY;
    }
    return RET_OK;
}

// ------------------------------------------------------------------ member-table walks

static void Params_Read_Fields_Of(const cJSON *object, const std::string &where, void *record,
                                  const params_record_desc_t *desc);

// where: the path of object. *validRows carries the record's validRowSize (-1 until one was read)
// to the matrix and arrays that follow it.
static void Params_Read_One(const cJSON *object, const std::string &where, void *record, const params_field_t *f,
                            s64 *validRows)
{
    u8 *p = static_cast<u8 *>(Params_Field_Ptr(record, f));
    const cJSON *holder = object;
    std::string at = where;  // the path of holder
    if (f->flags & PARAMS_FLAG_WRAPPED) {
        holder = Json_Get_Item(object, f->key);
        at = Params_Path(where, f->key);
        if (holder != nullptr && !cJSON_IsObject(holder)) {
            Params_Report_Not(at, "an object");
            return;
        }
        const char *key = f->key;
        Params_Refuse_Unknown(holder, at, [key](const char *k) { return strcasecmp(k, key) == 0; });
    }
    switch (f->kind) {
    case PARAMS_FIELD_U8:
        *p = static_cast<u8>(Params_Get_Word(holder, at, f->key, k_rangeU8));
        break;
    case PARAMS_FIELD_U16:
        *reinterpret_cast<u16 *>(p) = static_cast<u16>(Params_Get_Word(holder, at, f->key, k_rangeU16));
        break;
    case PARAMS_FIELD_U32:
        *reinterpret_cast<u32 *>(p) = Params_Get_Word(holder, at, f->key, k_rangeU32);
        break;
    case PARAMS_FIELD_ROW_COUNT: {
        u32 rows = 0;
        if (!Params_Read_Word(holder, at, f->key, k_rangeU32, &rows)) break;
        if (rows > f->count) {
            Params_Report_Capacity(at, rows, f->count);
            break;
        }
        *reinterpret_cast<u32 *>(p) = rows;
        *validRows = rows;
        break;
    }
    case PARAMS_FIELD_VERSION:
        Parse_Version_At(holder, at, reinterpret_cast<version_t *>(p), f->key);
        break;
    case PARAMS_FIELD_ROI:
        Parse_Roi_At(holder, at, reinterpret_cast<roi_t *>(p), f->key);
        break;
    case PARAMS_FIELD_ARRAY:
        // Arrays written whole must come back whole, those written to the row count with exactly
        // validRowSize values (fewer would leave positions of rows in use unset, more would hold
        // values nothing writes back).
        if (!(f->flags & PARAMS_FLAG_WRITE_VALID)) {
            Parse_Fixed_Array_At(holder, at, reinterpret_cast<u32 *>(p), f->count, f->count, f->key);
        } else if (*validRows >= 0) {
            Parse_Fixed_Array_At(holder, at, reinterpret_cast<u32 *>(p), f->count, static_cast<u32>(*validRows),
                                 f->key, "validRowSize");
        } else {
            Parse_Array_At(holder, at, reinterpret_cast<u32 *>(p), f->count, f->key);
        }
        break;
    case PARAMS_FIELD_ARRAY2:
        if (f->flags & PARAMS_FLAG_VALID_ROWS) {
            Parse_Array2_At(holder, at, reinterpret_cast<u32 *>(p), f->count, f->columns, f->key, *validRows, true);
        } else {
            Parse_Array2_At(holder, at, reinterpret_cast<u32 *>(p), f->count, f->columns, f->key, f->count, false);
        }
        break;
    case PARAMS_FIELD_TABLE:
        if (holder != nullptr) Parse_Dynamic_Table_At(holder, at, reinterpret_cast<u32 *>(p), f->count, f->key);
        break;
    case PARAMS_FIELD_RECORD: {
        const cJSON *item = Json_Get_Item(holder, f->key);
        const std::string name = Params_Path(at, f->key);
        if (item != nullptr && !cJSON_IsObject(item)) {
            Params_Report_Not(name, "an object");
            break;
        }
        Params_Read_Fields_Of(item, name, p, f->record);
        break;
    }
    }
}

static void Params_Read_Fields_Of(const cJSON *object, const std::string &where, void *record,
                                  const params_record_desc_t *desc)
{
    s64 validRows = -1;
    for (u32 i = 0; i < desc->fieldCount; i++) Params_Read_One(object, where, record, &desc->fields[i], &validRows);
    Params_Refuse_Unknown(object, where, [desc](const char *key) {
        for (u32 i = 0; i < desc->fieldCount; i++)
            if (strcasecmp(desc->fields[i].key, key) == 0) return true;
        return false;
    });
}

void Params_Read_Fields(const cJSON *object, void *record, const params_record_desc_t *desc)
{
    if (record == nullptr || desc == nullptr) return;
    Params_Read_Fields_Of(object, "", record, desc);
}

void Params_Read_Field(const cJSON *object, void *record, const params_field_t *field)
{
    if (record == nullptr || field == nullptr) return;
    s64 validRows = -1;
    Params_Read_One(object, "", record, field, &validRows);
}

void Params_Read_Record(const cJSON *parent, const char *key, void *record, const params_record_desc_t *desc)
{
    if (record == nullptr || desc == nullptr || key == nullptr) return;
    const cJSON *object = Json_Get_Item(parent, key);
    if (object != nullptr && !cJSON_IsObject(object)) {
        Params_Report_Not(key, "an object");
        return;
    }
    Params_Read_Fields_Of(object, key, record, desc);
}

static s32 Params_Write_Fields_Of(cJSON *object, void *record, const params_record_desc_t *desc,
                                  const char *recordKey);

// *validRows carries the record's validRowSize to the matrix and arrays that follow it.
static s32 Params_Write_One(cJSON *object, void *record, const params_field_t *f, u32 *validRows,
                            const char *recordKey)
{
    u8 *p = static_cast<u8 *>(Params_Field_Ptr(record, f));
    cJSON *holder = object;
    if (f->flags & PARAMS_FLAG_WRAPPED) {
        holder = Json_Create_Object_To_Object(object, f->key);
        if (holder == nullptr) return RET_NO_MEMORY;
    }
    s32 added = 1;
    switch (f->kind) {
    case PARAMS_FIELD_U8:
        added = Json_Add_Int_To_Object(holder, f->key, Params_Load_Shared(p));
        break;
    case PARAMS_FIELD_U16:
        added = Json_Add_Int_To_Object(holder, f->key, *reinterpret_cast<const u16 *>(p));
        break;
    case PARAMS_FIELD_U32:
        added = Json_Add_Int_To_Object(holder, f->key, Params_Load_Shared(reinterpret_cast<const u32 *>(p)));
        break;
    case PARAMS_FIELD_ROW_COUNT: {
        u32 rows = *reinterpret_cast<const u32 *>(p);
        if (rows > f->count) {
            Params_Report_Capacity(recordKey, rows, f->count);
            *validRows = 0;
            return RET_BAD_VALUE;
        }
        *validRows = rows;
        added = Json_Add_Int_To_Object(holder, f->key, rows);
        break;
    }
    case PARAMS_FIELD_VERSION: {
        auto *version = reinterpret_cast<version_t *>(p);
        if (f->flags & PARAMS_FLAG_SET_CHECK) version->check = f->check;
        const u32 words[4] = {version->major, version->minor, version->debug, version->check};
        added = Json_Add_Int_Array_To_Object(holder, f->key, words, 4);
        break;
    }
    case PARAMS_FIELD_ROI: {
        const auto *roi = reinterpret_cast<const roi_t *>(p);
        cJSON *item = Json_Create_Object_To_Object(holder, f->key);
        added = item != nullptr && Json_Add_Int_To_Object(item, "left", roi->left) &&
                Json_Add_Int_To_Object(item, "top", roi->top) && Json_Add_Int_To_Object(item, "width", roi->width) &&
                Json_Add_Int_To_Object(item, "height", roi->height);
        break;
    }
    case PARAMS_FIELD_ARRAY: {
        u32 count = (f->flags & PARAMS_FLAG_WRITE_VALID) ? *validRows : f->count;
        added = Json_Add_Int_Array_To_Object(holder, f->key, reinterpret_cast<const u32 *>(p), count);
        break;
    }
    case PARAMS_FIELD_ARRAY2: {
        u32 rows = (f->flags & PARAMS_FLAG_VALID_ROWS) ? *validRows : f->count;
        return Int_Array2_To_Json(holder, f->key, reinterpret_cast<const u32 *>(p), rows, f->columns);
    }
    case PARAMS_FIELD_TABLE:
        return Dynamic_Tab_To_Json(holder, f->key, reinterpret_cast<const u32 *>(p), f->count + 1);
    case PARAMS_FIELD_RECORD: {
        cJSON *item = Json_Create_Object_To_Object(holder, f->key);
        if (item == nullptr) return RET_NO_MEMORY;
        return Params_Write_Fields_Of(item, p, f->record, f->key);
    }
    }
    return added ? RET_OK : RET_NO_MEMORY;
}

static s32 Params_Write_Fields_Of(cJSON *object, void *record, const params_record_desc_t *desc,
                                  const char *recordKey)
{
    s32 result = RET_OK;
    u32 validRows = 0;
    for (u32 i = 0; i < desc->fieldCount; i++) {
        s32 ret = Params_Write_One(object, record, &desc->fields[i], &validRows, recordKey);
        if (ret == RET_NO_MEMORY) return ret;
        if (ret != RET_OK) result = ret;  // keep going: report every field out of bounds
    }
    return result;
}

s32 Params_Write_Fields(cJSON *object, void *record, const params_record_desc_t *desc)
{
    if (object == nullptr || record == nullptr || desc == nullptr) return RET_BAD_VALUE;
    return Params_Write_Fields_Of(object, record, desc, desc->name);
}

s32 Params_Write_Record(cJSON *parent, const char *key, void *record, const params_record_desc_t *desc)
{
    if (parent == nullptr || key == nullptr || record == nullptr || desc == nullptr) return RET_BAD_VALUE;
    cJSON *object = Json_Create_Object_To_Object(parent, key);
    if (object == nullptr) return RET_NO_MEMORY;
    return Params_Write_Fields_Of(object, record, desc, key);
}

// ------------------------------------------------------------------ files and whole sets

// As Read_Data_From_File, with the number of bytes read in *length.
static s32 Read_Data_And_Length(const char *path, char **text, size_t *length)
{
    if (path == nullptr || text == nullptr) return RET_BAD_VALUE;
    *length = 0;
    FILE *file = FS_OS_Open(path, "rb");
    if (file == nullptr) return RET_NOTHING_TO_DO;

    s32 ret = RET_OK;
    char *data = nullptr;
    s64 size = FS_OS_Size(file);
    if (size <= 0) {
        printf("Get file size failed ");
        ret = RET_NOTHING_TO_DO;
    } else if (FS_OS_Seek(file, 0) != RET_OK) {
        printf("Failed to seek ");
        ret = RET_FAILED;
    } else if ((data = static_cast<char *>(Mem_OS_Malloc(static_cast<size_t>(size) + 4))) == nullptr) {
        printf("ERROR: Allocate memory fail ");
        ret = RET_NO_MEMORY;
    } else {
        size_t got = FS_OS_Read(file, data, static_cast<size_t>(size));
        if (got == 0) {
            printf("Read failed ");
            Mem_OS_Free(&data);
            ret = RET_NOTHING_TO_DO;
        } else {
            data[got] = '\0';
            *length = got;
        }
    }
    FS_OS_Close(file);
    *text = data;
    return ret;
}

s32 Read_Data_From_File(const char *path, char **text)
{
    size_t length = 0;
    return Read_Data_And_Length(path, text, &length);
}

s32 Json_To_Params_From_File(const char *path, u32 kind, void *params)
{
    if (path == nullptr || params == nullptr) return RET_BAD_VALUE;
    char *text = nullptr;
    size_t length = 0;
    if (Read_Data_And_Length(path, &text, &length) != RET_OK) {
        printf("WARN: No available json %s to load \n", path);
        return RET_NOTHING_TO_DO;
    }
    // The text ends at its first NUL byte: whatever a file holds after one would be ignored.
    const size_t textLength = strlen(text);
    s32 ret = RET_BAD_VALUE;
    if (textLength != length) {
        printf("Error: %s holds a NUL byte at byte %zu \n", path, textLength);
    } else {
        ret = Json_Str_To_Params(text, kind, params);
    }
    if (ret == RET_OK) {
        printf("Parse json %s success! \n", path);
    } else {
        printf("ERROR: Parse json %s failed! \n", path);
    }
    Mem_OS_Free(&text);
    return ret;
}

s32 Json_Str_To_Params(const char *text, u32 kind, void *params)
{
    if (text == nullptr || params == nullptr) return RET_BAD_VALUE;
    g_parseErr = 0;
    cJSON *root = Json_Parse(text);
    if (root == nullptr) {
        Json_Get_Error_String(nullptr);
        return RET_BAD_VALUE;
    }
    const params_record_desc_t *desc = Params_Get_Desc(kind);
    if (desc == nullptr) {
        Json_Delete(&root);
        return RET_OK;
    }
    Params_Refuse_Duplicates(root, nullptr);
    // The whole set is read into a scratch copy so a bad field never leaves a half-updated record.
    void *scratch = Mem_OS_Malloc(desc->size);
    if (scratch == nullptr) {
        Json_Delete(&root);
        return RET_NO_MEMORY;
    }
    if (kind == PARAMS_KIND_TUNING) {
        Json_Str_To_Tune_Params(root, static_cast<tune_params_t *>(scratch));
    } else {
        Json_Str_To_Calibration_Params(root, static_cast<calibration_params_t *>(scratch));
    }
    s32 ret = Json_Get_Error_String(root) != nullptr ? RET_BAD_VALUE : RET_OK;
    if (ret == RET_OK) memcpy(params, scratch, desc->size);
    Mem_OS_Free(&scratch);
    Json_Delete(&root);
    return ret;
}

s32 Json_Str_To_Tune_Params(const cJSON *root, tune_params_t *tune)
{
    if (root == nullptr || tune == nullptr) return RET_BAD_VALUE;
    memset(tune, 0, sizeof(*tune));
    Params_Read_Fields(root, tune, &g_tuneParamsDesc);
    return g_parseErr ? RET_BAD_VALUE : RET_OK;
}

s32 Json_Str_To_Calibration_Params(const cJSON *root, calibration_params_t *cal)
{
    if (root == nullptr || cal == nullptr) return RET_BAD_VALUE;
    memset(cal, 0, sizeof(*cal));
    Params_Read_Fields(root, cal, &g_calibrationParamsDesc);
    return g_parseErr ? RET_BAD_VALUE : RET_OK;
}

s32 Params_To_Json(void *params, u32 kind, cJSON **root)
{
    if (params == nullptr || root == nullptr) return RET_BAD_VALUE;
    *root = nullptr;
    if (kind == PARAMS_KIND_TUNING) return Tune_Params_To_Json(static_cast<tune_params_t *>(params), root);
    if (kind == PARAMS_KIND_CALIBRATION)
        return Calibration_Params_To_Json(static_cast<calibration_params_t *>(params), root);
    return RET_OK;
}

s32 Tune_Params_To_Json(tune_params_t *params, cJSON **root)
{
    if (params == nullptr || root == nullptr) return RET_BAD_VALUE;
    *root = Json_Create_Object();
    if (*root == nullptr) return RET_NO_MEMORY;
    return Params_Write_Fields(*root, params, &g_tuneParamsDesc);
}

s32 Calibration_Params_To_Json(calibration_params_t *params, cJSON **root)
{
    if (params == nullptr || root == nullptr) return RET_BAD_VALUE;
    *root = Json_Create_Object();
    if (*root == nullptr) return RET_NO_MEMORY;
    return Params_Write_Fields(*root, params, &g_calibrationParamsDesc);
}

s32 Params_To_Json_File(const char *path, u32 kind, void *params)
{
    if (path == nullptr || params == nullptr) return RET_BAD_VALUE;
    cJSON *root = nullptr;
    s32 ret = Params_To_Json(params, kind, &root);
    // Also refuses while a failed text parse of this process is on record.
    if (Json_Get_Error_String(root) != nullptr) {
        Json_Delete(&root);
        return RET_BAD_VALUE;
    }
    if (ret != RET_OK) {
        Json_Delete(&root);
        return ret;
    }
    char *text = Json_Print(root);
    const char *start = text != nullptr ? strchr(text, '{') : nullptr;
    if (start == nullptr) {
        Json_Free_Text(&text);
        Json_Delete(&root);
        return RET_FAILED;
    }
    FILE *file = FS_OS_Open(path, "wb");
    if (file == nullptr) {
        ret = RET_NOTHING_TO_DO;
    } else {
        size_t len = strlen(start);
        size_t written = FS_OS_Write(file, start, len);
        // A full disk shows in the write or only when the buffer is flushed at close.
        bool flushed = fflush(file) == 0 && !ferror(file);
        s32 closed = FS_OS_Close(file);
        if (written == len && flushed && closed == 0) {
            printf("save %s successs \n", path);
            ret = RET_OK;
        } else {
            ret = RET_FAILED;
        }
    }
    Json_Free_Text(&text);
    Json_Delete(&root);
    return ret;
}
