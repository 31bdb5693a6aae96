// Parameter-set header generator: the record walk over the member tables and the text pieces.
#include "params_header.h"

#include <cstdarg>
#include <cstring>

#include "os_utils.h"

// State of the one header being written, shared by all the print functions. While isOpen is 0
// their text goes to standard output. There is no locking, so two headers must not be generated at
// the same time.
params_save_info_t g_paramsSaveInfo;
// Current brace depth. Print_Struct does not reset it, so each Add_Alignment needs its
// Dec_Alignment, or the next header starts out indented.
u8 g_alignDepth = 0;

// Depths 0 to 9 have an indent string. Deeper levels still print, but without indentation.
#define ALIGN_DEPTH_MAX 10
static const char *const s_alignStr[ALIGN_DEPTH_MAX] = {
    "",
    "    ",
    "        ",
    "            ",
    "                ",
    "                    ",
    "                        ",
    "                            ",
    "                                ",
    "                                    ",
};

// Values per line of the rows of an expanded table.
#define EXPANDED_ROW_PER_LINE 16
// A gain region prints as "N * 1024" only when that is the exact value and N fits an int.
#define GAIN_REGION_UNIT 1024u
// The generated text is an int multiplication. The limit itself would print as 2097152 * 1024,
// which is 2^31 and overflows int; the largest multiple below it, 2097151 * 1024, still fits.
#define GAIN_REGION_LIMIT 0x80000000u

// ------------------------------------------------------------------ output

static void Params_Write(const void *data, size_t len)
{
    params_save_info_t &info = g_paramsSaveInfo;
    if (info.writeFailed || len == 0) return;  // the file is incomplete already: stop writing
    info.lastWrite = FS_OS_Write(info.file, data, len);
    // A short write is remembered, not retried. The flag stays set until the next Print_Struct,
    // which is how a failure deep in the walk reaches the return value.
    if (info.lastWrite != len) info.writeFailed = 1;
}

static void Print_Line_V(const char *prefix, const char *format, va_list args)
{
    params_save_info_t &info = g_paramsSaveInfo;
    if (!info.isOpen) {
        if (prefix != nullptr) printf("%s", prefix);
        vprintf(format, args);
        return;
    }
    if (prefix != nullptr) Params_Write(prefix, strlen(prefix));
    va_list again;
    // The first vsnprintf uses up args, so a second formatting pass needs its own copy, taken
    // beforehand.
    va_copy(again, args);
    int len = vsnprintf(info.lineBuf, sizeof info.lineBuf, format, args);
    // The returned length leaves out the terminator, so a length equal to the buffer size is
    // already cut. The cast keeps the comparison signed; otherwise a negative error return would
    // turn into a huge length and take the heap path.
    if (len >= static_cast<int>(sizeof info.lineBuf)) {
        // A piece longer than the line buffer is formatted on the heap, never cut.
        char *text = static_cast<char *>(Mem_OS_Malloc(static_cast<size_t>(len) + 1));
        if (text == nullptr) {
            info.writeFailed = 1;
        } else {
            vsnprintf(text, static_cast<size_t>(len) + 1, format, again);
            Params_Write(text, static_cast<size_t>(len));
            Mem_OS_Free(&text);
        }
    } else if (len > 0) {
        Params_Write(info.lineBuf, static_cast<size_t>(len));
    }
    // Reached on each path after va_copy, including a failed allocation. The standard-output
    // branch returns before the copy is made.
    va_end(again);
}

// The prefix is written as plain text, never as a format. Pass nullptr to carry on with the line
// already begun.
void Print_Line(const char *prefix, const char *format, ...)
{
    if (format == nullptr) return;
    va_list args;
    va_start(args, format);
    Print_Line_V(prefix, format, args);
    va_end(args);
}

// ------------------------------------------------------------------ braces and comments

const char *Get_Align_Str(void) { return g_alignDepth < ALIGN_DEPTH_MAX ? s_alignStr[g_alignDepth] : ""; }

// Prints the brace at the current depth and returns the indent for the contents: at depth 1 the
// brace gets 4 spaces and the caller gets 8. The returned string is constant, so it keeps its
// level while nested blocks open and close.
const char *Add_Alignment(void)
{
    Print_Line(Get_Align_Str(), "{\n");
    // Stops at 255 so that the u8 cannot wrap to 0.
    if (g_alignDepth < UINT8_MAX) g_alignDepth++;
    return Get_Align_Str();
}

// Steps back before printing, so the closing brace lines up with the one Add_Alignment wrote. A
// non-zero comma lets another initialiser follow.
void Dec_Alignment(u8 comma)
{
    if (g_alignDepth > 0) g_alignDepth--;
    Print_Line(Get_Align_Str(), comma ? "},\n" : "}\n");
}

void Print_Comment_Multi_Lines(const char *name)
{
    const char *align = Get_Align_Str();
    Print_Line(align, "/*\n");
    Print_Line(align, "*\n");
    Print_Line(align, "* %s\n", name != nullptr ? name : "");
    Print_Line(align, "*\n");
    Print_Line(align, "*/\n");
}

// ------------------------------------------------------------------ values

void Print_Version(const char *name, const version_t *version, u32 check)
{
    if (version == nullptr) return;
    // A null name leaves out only the comment block; the values are still printed.
    if (name != nullptr) Print_Comment_Multi_Lines(name);
    const char *align = Add_Alignment();
    // A non-zero check replaces the stored word, so callers pass the size of the record the
    // version heads. Zero prints what the set holds.
    Print_Line(align, "%u, %u, %u, %u, /// major, minor, debug, check\n", version->major, version->minor,
               version->debug, check != 0 ? check : version->check);
    Dec_Alignment(1);
}

void Print_Array(const u32 *words, u32 count, u32 perLine)
{
    // A null pointer with count 0 still prints an empty pair of braces, which keeps the member's
    // place in the positional initialiser.
    if (words == nullptr && count != 0) return;
    const char *align = Add_Alignment();
    for (u32 i = 0; i < count; i++) {
        // With 33 words at 16 per line, lines start at 0, 16 and 32 and end at 15, 31 and 32. Zero
        // is tested first because it means a single line and must not reach the modulo.
        bool lineStart = perLine == 0 ? i == 0 : i % perLine == 0;
        bool lineEnd = i + 1 == count || (perLine != 0 && (i + 1) % perLine == 0);
        Print_Line(lineStart ? align : nullptr, lineEnd ? "%-4u,\n" : "%-4u, ", words[i]);
    }
    Dec_Alignment(1);
}

void Print_Array2(const u32 *words, u32 rows, u32 columns, u32 perLine)
{
    if (words == nullptr && rows != 0) return;
    Add_Alignment();
    for (u32 r = 0; r < rows; r++) Print_Array(words + static_cast<size_t>(r) * columns, columns, perLine);
    Dec_Alignment(1);
}

static bool Is_Gain_Styled(const char *name)
{
    // The style depends on the member's name alone and is case-sensitive. calBlcGainTab contains
    // neither word, so its regions print as plain numbers.
    return name != nullptr && (strstr(name, "GainInterp") != nullptr || strstr(name, "GainSwitch") != nullptr);
}

static bool Gain_Region_Prints_Scaled(bool gainStyled, u32 region)
{
    // 2048 prints as 2 * 1024 and 0 as 0 * 1024, while 1500 is no multiple and prints as it is, so
    // the value survives exactly.
    return gainStyled && region % GAIN_REGION_UNIT == 0 && region < GAIN_REGION_LIMIT;
}

void Print_Dynamic_Tab(const u32 *table, const char *name, const dynamic_tab_desc_t *desc)
{
    // Fewer than two columns would leave no parameter, and with 0 the subtraction below would wrap
    // to a huge P.
    if (table == nullptr || desc == nullptr || desc->colNum < 2) return;
    const u32 P = desc->colNum - 1;
    const bool gainStyled = Is_Gain_Styled(name);
    // Read once through the atomic load, so the printed count and the row limit come from the same
    // value.
    const u32 validSize = Params_Load_Shared(table);
    const u32 rows = validSize < DYNAMIC_TABLE_ROWS ? validSize : DYNAMIC_TABLE_ROWS;  // never past the field

    Print_Comment_Multi_Lines(name);
    const char *align = Add_Alignment();
    Print_Line(align, "%-6u,  /// validSize\n", validSize);
    align = Add_Alignment();
    if (desc->expanded) {
        for (u32 r = 0; r < rows; r++) {
            // Skips the count word, then whole rows of region plus P words. For P = 3 and r = 2
            // that is word 9, with the parameters in words 10 to 12.
            const u32 *row = table + 1 + static_cast<size_t>(r) * (P + 1);
            const u32 region = Params_Load_Shared(row);
            const char *rowAlign = Add_Alignment();
            if (Gain_Region_Prints_Scaled(gainStyled, region)) {
                Print_Line(rowAlign, "%4d * 1024,  /// region\n", static_cast<s32>(region / GAIN_REGION_UNIT));
            } else {
                Print_Line(rowAlign, "%-6u,  /// region\n", region);
            }
            Print_Array(row + 1, P, EXPANDED_ROW_PER_LINE);
            Dec_Alignment(1);
        }
    } else {
        // Only the legend is limited to the text slots of the descriptor. The number line and the
        // rows below still cover all the columns.
        const u32 columns = desc->colNum < DYNAMIC_TAB_MAX_COLUMNS ? desc->colNum : DYNAMIC_TAB_MAX_COLUMNS;
        for (u32 c = 0; c < columns; c++) {
            Print_Line(align, "/// [%u]%s\n", c, desc->colText[c] != nullptr ? desc->colText[c] : "");
        }
        // Starts a line of column numbers, itself a comment in the generated header. The first
        // field is wider for gain tables because their regions print as a product.
        Print_Line(align, gainStyled ? "/// %-8u   " : "/// %-3u   ", 0u);
        for (u32 c = 1; c < desc->colNum; c++) Print_Line(nullptr, c + 1 == desc->colNum ? "%u\n" : "%-5u  ", c);
        for (u32 r = 0; r < rows; r++) {
            const u32 *row = table + 1 + static_cast<size_t>(r) * (P + 1);
            const u32 region = Params_Load_Shared(row);
            if (Gain_Region_Prints_Scaled(gainStyled, region)) {
                Print_Line(align, "{%4d * 1024, {", static_cast<s32>(region / GAIN_REGION_UNIT));
            } else {
                Print_Line(align, "{%-6u, {", region);
            }
            // The cast gives negative parameters of the compact tables their sign back. The last
            // value gets no comma because the braces close right after it.
            for (u32 k = 1; k <= P; k++) Print_Line(nullptr, k == P ? "%-5d" : "%-5d, ", static_cast<s32>(row[k]));
            Print_Line(nullptr, "}},\n");
        }
    }
    // Two levels close here: the row array first, then the table that also holds validSize.
    Dec_Alignment(1);
    Dec_Alignment(1);
}

// ------------------------------------------------------------------ banner and guard

void Print_Liscense(void)
{
    Print_Line(nullptr, "/*\n");
    Print_Line(nullptr, " * lumacam parameter set, written by the lumacam header generator.\n");
    Print_Line(nullptr, " *\n");
    Print_Line(nullptr, " * The initialiser of one tuning or calibration parameter set, without its outermost\n");
    Print_Line(nullptr, " * braces: include it between the braces of the record's definition. The values come\n");
    Print_Line(nullptr, " * from the set's JSON file; change that file and generate this text again.\n");
    Print_Line(nullptr, " */\n");
}

// From the file's base name, letters upper-cased and every other character that cannot stand in
// an identifier turned "_": a guard taken from the whole path ("/mnt/tuning.h") is no identifier
// and fails to compile.
std::string Params_Header_Guard(const char *path)
{
    // "/mnt/tuning.h" becomes TUNING_H, and Print_Ifndef adds two underscores on each side. A path
    // without a slash is used whole.
    std::string guard = path != nullptr ? path : "";
    const size_t slash = guard.find_last_of('/');
    if (slash != std::string::npos) guard.erase(0, slash + 1);
    for (char &c : guard) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) {
            c = '_';
        }
    }
    return guard;
}

void Print_Ifndef(const char *path)
{
    std::string guard = Params_Header_Guard(path);
    Print_Line(nullptr, "#ifndef __%s__\n", guard.c_str());
    Print_Line(nullptr, "#define __%s__\n", guard.c_str());
}

void Print_Endif(void) { Print_Line(nullptr, "#endif\n"); }

// ------------------------------------------------------------------ record walk

// Words in use: at least minimum, and on to the last non-zero word, so the text never drops a
// value the record holds (the colour-matrix positions beyond validRowSize are written to JSON too).
static u32 Words_In_Use(const u32 *words, u32 capacity, u32 minimum)
{
    // Shrinks from the end but never below minimum: capacity 10, minimum 3 and a last non-zero
    // word at index 6 give 7. The words left out are all zero, and a shorter initialiser sets them
    // to zero again.
    u32 used = capacity;
    while (used > minimum && words[used - 1] == 0) used--;
    return used;
}

static u32 Rows_In_Use(const u32 *words, u32 capacity, u32 columns, u32 minimum)
{
    u32 used = capacity;
    while (used > minimum) {
        const u32 *row = words + static_cast<size_t>(used - 1) * columns;
        // A row counts as used if any of its words is non-zero. Zero rows within the minimum are
        // kept, because the loop stops there.
        if (Words_In_Use(row, columns, 0) != 0) break;
        used--;
    }
    return used;
}

static void Print_Table_Field(const void *table, const params_field_t &f)
{
    dynamic_tab_desc_t desc{};
    desc.colNum = f.count + 1;
    desc.expanded = (f.flags & PARAMS_FLAG_EXPANDED) ? 1 : 0;
    // Bounded by both counts: a look-up table with 128 parameters has 129 columns but no texts, so
    // its slots just stay null.
    for (u32 c = 0; c < desc.colNum && c < DYNAMIC_TAB_MAX_COLUMNS; c++) {
        desc.colText[c] = f.columnTexts != nullptr ? f.columnTexts[c] : nullptr;
    }
    // The key doubles as the name from which the gain style is decided, so renaming a member can
    // change how its regions print.
    Print_Dynamic_Tab(static_cast<const u32 *>(table), f.key, &desc);
}

static void Print_Field(const void *record, const params_field_t &f, u32 validRows)
{
    const void *p = Params_Field_Ptr(record, &f);
    const bool comment = !(f.flags & PARAMS_FLAG_NO_COMMENT);
    const char *text = f.comment != nullptr ? f.comment : f.key;
    switch (f.kind) {
    case PARAMS_FIELD_U8:
        Print_Line(Get_Align_Str(), "%-6u,  /// %s\n", static_cast<u32>(Params_Load_Shared(static_cast<const u8 *>(p))),
                   text);
        break;
    case PARAMS_FIELD_U16: {
        u16 v;
        memcpy(&v, p, sizeof v);
        Print_Line(Get_Align_Str(), "%-6u,  /// %s\n", static_cast<u32>(v), text);
        break;
    }
    case PARAMS_FIELD_U32:
    case PARAMS_FIELD_ROW_COUNT: {
        const u32 v = Params_Load_Shared(static_cast<const u32 *>(p));
        Print_Line(Get_Align_Str(), "%-6u,  /// %s\n", v, text);
        break;
    }
    case PARAMS_FIELD_VERSION:
        Print_Version(comment ? f.key : nullptr, static_cast<const version_t *>(p), f.check);
        break;
    case PARAMS_FIELD_ROI: {
        const auto *roi = static_cast<const roi_t *>(p);
        Print_Line(Get_Align_Str(), "{%-4u, %-4u, %-4u, %-4u},  /// roi left top width height\n", roi->left, roi->top,
                   roi->width, roi->height);
        break;
    }
    case PARAMS_FIELD_ARRAY: {
        const auto *words = static_cast<const u32 *>(p);
        // validRows belongs to the record that encloses this array, which is why a companion must
        // sit in the same record as its row count.
        u32 count = (f.flags & PARAMS_FLAG_COMPANION) ? Words_In_Use(words, f.count, validRows) : f.count;
        if (comment) Print_Comment_Multi_Lines(f.key);
        Print_Array(words, count, f.perLine);
        break;
    }
    case PARAMS_FIELD_ARRAY2: {
        const auto *words = static_cast<const u32 *>(p);
        u32 rows = (f.flags & PARAMS_FLAG_VALID_ROWS) ? Rows_In_Use(words, f.count, f.columns, validRows) : f.count;
        if (comment) Print_Comment_Multi_Lines(f.key);
        Print_Array2(words, rows, f.columns, f.perLine);
        break;
    }
    case PARAMS_FIELD_TABLE:
        Print_Table_Field(p, f);
        break;
    case PARAMS_FIELD_RECORD:
        if (comment) Print_Comment_Multi_Lines(f.key);
        Add_Alignment();
        // Recursion starts afresh for the nested record, which works out its own validRows; the
        // parent's value is not handed down.
        Print_Record_Fields(p, f.record);
        Dec_Alignment(1);
        break;
    }
}

void Print_Record_Fields(const void *record, const params_record_desc_t *desc)
{
    if (record == nullptr || desc == nullptr) return;
    const u32 validRows = Params_Valid_Rows(record, desc);
    // The generated text names no members, so the values must come in layout order, which the
    // member tables guarantee at compile time.
    for (u32 i = 0; i < desc->fieldCount; i++) Print_Field(record, desc->fields[i], validRows);
}

// ------------------------------------------------------------------ set printers

static const params_field_t *Tune_Field(const char *key) { return Params_Find_Field(&g_tuneParamsDesc, key); }

// record is the nested member itself, not its parent: f supplies only the key and the member
// table, and its offset is not added.
static void Print_Nested(const void *record, const params_field_t *f)
{
    if (record == nullptr || f == nullptr) return;
    Print_Comment_Multi_Lines(f->key);
    Add_Alignment();
    Print_Record_Fields(record, f->record);
    Dec_Alignment(1);
}

void Print_Sw3a_Struct(const tune_sw3a_params_t *sw3a) { Print_Nested(sw3a, Tune_Field("sw3aParams")); }

static const params_field_t *Isp_Module_Field(const char *key)
{
    // Two look-ups: ispParams in the tuning set, then the module inside it. An unknown key gives
    // nullptr, and Print_Nested then prints nothing.
    const params_field_t *isp = Tune_Field("ispParams");
    return isp != nullptr ? Params_Find_Field(isp->record, key) : nullptr;
}

// Makes one printer per module. The address comes from the real member and the table from its name
// as a string, so the list entry must use the member's exact name.
#define PRINT_ISP_MODULE_DEFINE(Name, member, type)                               \
    void Print_Isp_##Name##_Struct(const tune_isp_params_t *isp)                  \
    {                                                                             \
        if (isp == nullptr) return;                                               \
        Print_Nested(&isp->member, Isp_Module_Field(#member));                   \
    }
TUNE_ISP_MODULES(PRINT_ISP_MODULE_DEFINE)
#undef PRINT_ISP_MODULE_DEFINE

void Print_Isp_M4_Struct(const tune_isp_params_t *isp)
{
    if (isp == nullptr) return;
    Print_Comment_Multi_Lines("ispParams");
    Add_Alignment();
    // The version comes first, then the modules in list order. As the text is positional, that
    // order has to match the members of tune_isp_params_t.
    Print_Version("ispTuneVersion", &isp->ispTuneVersion, sizeof(tune_isp_params_t));
#define PRINT_ISP_MODULE_CALL(Name, member, type) Print_Isp_##Name##_Struct(isp);
    TUNE_ISP_MODULES(PRINT_ISP_MODULE_CALL)
#undef PRINT_ISP_MODULE_CALL
    Dec_Alignment(1);
}

void Print_Resv_Struct(const u32 *reserved)
{
    if (reserved == nullptr) return;
    Print_Comment_Multi_Lines("reserved");
    Print_Array(reserved, TUNE_PARAMS_RESERVED_WORDS, 0);
}

void Print_Tune_Struct(const tune_params_t *tune)
{
    if (tune == nullptr) return;
    // Goes to standard output even while a file is open, so the sizes do not end up in the header.
    printf("tune_params_t %u, tune_sw3a_params_t %u, tune_isp_params_t %u \n", static_cast<u32>(sizeof(tune_params_t)),
           static_cast<u32>(sizeof(tune_sw3a_params_t)), static_cast<u32>(sizeof(tune_isp_params_t)));
    Print_Version("tuneVersion", &tune->tuneVersion, sizeof(tune_params_t));
    Print_Sw3a_Struct(&tune->sw3aParams);
    Print_Isp_M4_Struct(&tune->ispParams);
    Print_Resv_Struct(tune->reserved);
}

void Print_Calibration_Struct(const calibration_params_t *cal)
{
    if (cal == nullptr) return;
    printf("calibration_params_t %u \n", static_cast<u32>(sizeof(calibration_params_t)));
    // The walk starts without outer braces, as the banner promises, because the including
    // definition supplies them.
    Print_Record_Fields(cal, &g_calibrationParamsDesc);
}

// ------------------------------------------------------------------ whole header

s32 Print_Struct(const void *params, u32 kind, const char *path)
{
    if (params == nullptr || path == nullptr) return RET_BAD_VALUE;

    params_save_info_t &info = g_paramsSaveInfo;
    // Must come before the open: it clears the failure flag of an earlier run, which would
    // otherwise suppress all output.
    memset(&info, 0, sizeof info);
    s32 ret = RET_OK;
    info.file = FS_OS_Open(path, "wb");
    if (info.file != nullptr) {
        info.isOpen = 1;
        // Keeps the caller's pointer, not a copy of the string.
        info.path = path;
    } else {
        ret = RET_NOTHING_TO_DO;  // the text goes to standard output
    }

    Print_Liscense();
    Print_Ifndef(path);
    if (kind == PARAMS_KIND_TUNING) {
        Print_Tune_Struct(static_cast<const tune_params_t *>(params));
    } else if (kind == PARAMS_KIND_CALIBRATION) {
        Print_Calibration_Struct(static_cast<const calibration_params_t *>(params));
    }
    Print_Endif();

    if (info.isOpen) {
        // A full disk shows in a short write or only when the buffer is flushed at close.
        s32 closed = FS_OS_Close(info.file);
        info.file = nullptr;
        // From here on a direct call to a print function writes to standard output again, not to
        // the closed file.
        info.isOpen = 0;
        // Both are needed: the flag covers short writes and failed allocations on the way, the
        // close result covers data that was still buffered.
        if (info.writeFailed || closed != 0) {
            ret = RET_FAILED;
        } else {
            printf("save %s successs \n", path);
        }
    }
    return ret;
}
