#pragma once
// Parameter-set header generator: writes a tuning or calibration set as C header text, the
// brace-enclosed initialiser of the record (without its outermost braces), one member per line with
// a comment, guarded against double inclusion. The built-in tables of lumacam are compiled from this
// text, so its brace structure mirrors the records exactly and every value it prints must compile
// back to the same bits. Like the JSON layer it reports on standard output, and it is not reentrant:
// one output state and one brace depth per process.
#include <cstdio>
#include <string>

#include "params_json.h"

#define PARAMS_LINE_BUF_SIZE 2048

// The output state, cleared at the start of every Print_Struct.
typedef struct {
    u8 isOpen;        // 1 while the output file is open
    u8 writeFailed;   // a write to the file came up short (a full disk): the file is not complete
    FILE *file;
    const char *path;
    size_t lastWrite;  // bytes the last file write reported
    char lineBuf[PARAMS_LINE_BUF_SIZE];  // one formatted piece of text
} params_save_info_t;

extern params_save_info_t g_paramsSaveInfo;
// Current brace depth; 0 at program start, back to its start after every complete header.
extern u8 g_alignDepth;

// Column descriptor of a dynamic table: P + 1 columns (the region first), the expanded flag (a
// look-up table printed row by row, without column texts) and one text per column of a compact one.
#define DYNAMIC_TAB_MAX_COLUMNS 64
typedef struct {
    u32 colNum;
    u8 expanded;
    const char *colText[DYNAMIC_TAB_MAX_COLUMNS];
} dynamic_tab_desc_t;

// 0 when the text was written to the file and the file closed complete ("save %s successs \n");
// RET_NOTHING_TO_DO when the file could not be opened (the whole text went to standard output);
// -38 when a write or the close failed (no "save" line); -22 for an absent record or path.
// Kind 0 prints a tune_params_t, kind 1 a calibration_params_t, any other kind only the banner and
// the guard.
s32 Print_Struct(const void *params, u32 kind, const char *path);

// ------------------------------------------------------------------ building blocks

// Writes the prefix (when given) and the formatted text to the open file, else to standard output.
void Print_Line(const char *prefix, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Indentation of the current depth: 4 blanks per level up to depth 9, none from depth 10 on.
const char *Get_Align_Str(void);
// Prints the indentation and "{\n", goes one level deeper and returns the new indentation.
const char *Add_Alignment(void);
// Goes one level up (not below 0) and prints the indentation and "},\n" (comma) or "}\n".
void Dec_Alignment(u8 comma);
// "/*", "*", "* name", "*", "*/" at the current indentation.
void Print_Comment_Multi_Lines(const char *name);
// The comment block (when a name is given) and {major, minor, debug, check}; check 0 prints the
// stored check word.
void Print_Version(const char *name, const version_t *version, u32 check);
// count words "%-4u," each, perLine to a line (0: all on one line), inside one brace level.
void Print_Array(const u32 *words, u32 count, u32 perLine);
// rows arrays of columns words inside one brace level.
void Print_Array2(const u32 *words, u32 rows, u32 columns, u32 perLine);
// A dynamic table (its words, validSize first) with its comment block.
void Print_Dynamic_Tab(const u32 *table, const char *name, const dynamic_tab_desc_t *desc);
// The banner that opens every generated header.
void Print_Liscense(void);
// "#ifndef __GUARD__" and "#define __GUARD__": the path with a-z upper-cased and "." turned "_".
void Print_Ifndef(const char *path);
void Print_Endif(void);

// The guard name Print_Ifndef derives from a path's base name, an identifier whatever the path
// (exposed for tests).
std::string Params_Header_Guard(const char *path);

// ------------------------------------------------------------------ set printers

void Print_Tune_Struct(const tune_params_t *tune);
void Print_Sw3a_Struct(const tune_sw3a_params_t *sw3a);
void Print_Isp_M4_Struct(const tune_isp_params_t *isp);
void Print_Resv_Struct(const u32 *reserved);
void Print_Calibration_Struct(const calibration_params_t *cal);

// One printer per ISP module, in module order: comment block, "{", members, "},".
#define PRINT_ISP_MODULE_DECLARE(Name, member, type) void Print_Isp_##Name##_Struct(const tune_isp_params_t *isp);
TUNE_ISP_MODULES(PRINT_ISP_MODULE_DECLARE)
#undef PRINT_ISP_MODULE_DECLARE

// Prints any record of a set through its member table: the members in order, each with its comment
// (the walk the set printers share; exposed for tests of single records).
void Print_Record_Fields(const void *record, const params_record_desc_t *desc);
