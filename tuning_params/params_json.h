#pragma once
// Parameter-set files: the thin JSON access layer over cJSON, the field readers and writers, and
// the whole-set reader and writer of the tuning set (kind 0) and the calibration set (kind 1).
// Everything reports on standard output with plain printing (these routines also run in tunegen,
// which has no log), and nothing here is guarded: the error state is one per process.
#include <cjson/cJSON.h>

#include "calibration_params.h"
#include "params_desc.h"
#include "tune_params.h"

// Set when a key or an array element the reader asked for is missing, when a row has the wrong
// length, when a count exceeds its field or disagrees with its validSize or validRowSize, when a key
// is given twice or is none the reader reads, or when a value is not one of its field's type;
// cleared at the start of every text parse, by Json_Set_Err_Status(0) and by every Json_Delete.
extern u8 g_parseErr;

// ------------------------------------------------------------------ JSON access layer
// Every function tolerates absent arguments: it then does nothing and returns 0 or no item.

// Clears g_parseErr and parses the text, which must end with its value (white space aside): text
// after it fails the parse. A failed parse keeps a copy of the text around the place where it
// stopped (up to 300 characters) until the next parse.
cJSON *Json_Parse(const char *text);
// Member lookup, letter case not significant; prints "failed to find %s \n" for a missing member.
cJSON *Json_Get_Item(const cJSON *object, const char *key);
// The member's integer value (saturated to s32); 0 for an absent object, a missing member or a
// value that is not a number.
s32 Json_Get_Int_Val(const cJSON *object, const char *key);
// The element; prints "failed to find obj from %s[%d] \n" with the array's own key when missing.
cJSON *Json_Get_Array_Item(const cJSON *array, s32 index);
s32 Json_Get_Array_Int_Val(const cJSON *array, s32 index);
s32 Json_Get_Array_Size(const cJSON *array);
// Reports the error state: the kept parse-error context ("Error before: %300.300s \n"), else the
// flag ("Error: failed to parse property \n"); returns the text printed, nullptr without error.
const char *Json_Get_Error_String(const cJSON *item);
void Json_Set_Err_Status(u8 value);

cJSON *Json_Create_Object(void);
cJSON *Json_Create_Array(void);
// Create a child and attach it; a child that cannot be attached is deleted and nullptr returned.
cJSON *Json_Create_Object_To_Object(cJSON *parent, const char *key);
cJSON *Json_Create_Array_To_Object(cJSON *parent, const char *key);
cJSON *Json_Create_Object_To_Array(cJSON *array);
// Scalars are written as unsigned 32-bit numbers; 1 on success.
s32 Json_Add_Int_To_Object(cJSON *object, const char *key, u32 value);
// Arrays are written as signed 32-bit integers (the words' bits); 1 on success.
s32 Json_Add_Int_Array_To_Object(cJSON *object, const char *key, const u32 *words, u32 count);
s32 Json_Add_Int_Array_To_Array(cJSON *array, const u32 *words, u32 count);
s32 Json_Add_Item_To_Object(cJSON *object, const char *key, cJSON *item);
s32 Json_Add_Item_To_Array(cJSON *array, cJSON *item);
// Formatted text of the tree (free it with Json_Free_Text), or nullptr.
char *Json_Print(const cJSON *item);
void Json_Free_Text(char **text);
// Clears g_parseErr, frees the tree and clears the caller's pointer.
void Json_Delete(cJSON **item);

// Test only: clears the process-wide error state (flag and kept parse-error context).
void Json_Test_Reset_Error_State(void);

// ------------------------------------------------------------------ field readers and writers
// Readers take the object that holds the key and write into the caller's words. A count from the
// file beyond the field's capacity prints "Error: %s exceeds capacity! size(%d), capacity(%d)\n",
// sets g_parseErr and writes nothing; a row of the wrong length prints
// "Error: %s col mismatch! line (%d), colSize(%d:%d)\n", sets g_parseErr and stops that field.
// Their own messages name a member by its dotted path ("sw3aParams.ae.aeEnable", table rows and
// array elements by index: "...aecLuxTargetTab.tab[1].params[16]"); read on their own, by its key.

// Every element of the array under the key, from the first word on; returns the count read.
u32 Parse_Array(const cJSON *object, u32 *words, u32 capacity, const char *key);
u32 Parse_Version(const cJSON *object, version_t *version, const char *key);
void Parse_Roi(const cJSON *object, roi_t *roi, const char *key);
// A two-dimensional array of up to rows rows of exactly columns words; returns the rows read.
u32 Parse_Array2(const cJSON *object, u32 *words, u32 rows, u32 columns, const char *key);
// A dynamic table (table: its words, validSize first) with P parameters per row; 0 or -22. "tab"
// holds exactly validSize rows: rows beyond it would be dropped unread.
s32 Parse_Dynamic_Table(const cJSON *object, u32 *table, u32 P, const char *key);
// "reserved": {"reserved": [10]} under the root.
void Parse_Resv_Params(const cJSON *root, u32 *reserved);

// A dynamic table whose rows are stride words long (region + stride - 1 parameters); a validSize
// beyond 15 is refused like a count from a file. 0, -22, or -12 when the tree cannot grow.
s32 Dynamic_Tab_To_Json(cJSON *parent, const char *key, const u32 *table, u32 stride);
// rows arrays of columns words under the key, stopping at the first failure; 0 or -12.
s32 Int_Array2_To_Json(cJSON *parent, const char *key, const u32 *words, u32 rows, u32 columns);

// Member-table walks shared by the set readers and writers (and usable for any record of a set).
// Reading continues after a missing item: every missing member is reported once by its own key,
// members under a missing object read as 0 silently. A member no field names is refused by path
// ("Error: unknown key %s \n"). A row-counted matrix holds exactly validRowSize rows, and the
// RGB-IR position arrays written to the row count exactly validRowSize values.
void Params_Read_Fields(const cJSON *object, void *record, const params_record_desc_t *desc);
void Params_Read_Field(const cJSON *object, void *record, const params_field_t *field);
// The record under the key of parent (a missing key is reported, its members read as 0).
void Params_Read_Record(const cJSON *parent, const char *key, void *record, const params_record_desc_t *desc);
// Writes every member into the object; 0, -22 (a count beyond capacity) or -12. A version marked
// PARAMS_FLAG_SET_CHECK gets its check word stored in the record first.
s32 Params_Write_Fields(cJSON *object, void *record, const params_record_desc_t *desc);
// Creates the object under the key of parent and writes the record into it.
s32 Params_Write_Record(cJSON *parent, const char *key, void *record, const params_record_desc_t *desc);

// ------------------------------------------------------------------ files and whole sets

// 0 when the file was read and parsed and the record replaced; RET_NOTHING_TO_DO when the file
// could not be read ("WARN: No available json %s to load \n"); -22 when the text or a field was
// bad (the record untouched), a file holding a NUL byte included.
s32 Json_To_Params_From_File(const char *path, u32 kind, void *params);
// 0 and a new zero-terminated copy of the whole file (free with Mem_OS_Free); -22, -12, -38 or
// RET_NOTHING_TO_DO.
s32 Read_Data_From_File(const char *path, char **text);
// Parses into a zeroed scratch copy and replaces the caller's record only when no error was seen;
// 0 or -22 (other kinds parse nothing and return 0). A key given twice in any object of the text
// (letter case aside) is refused by path ("Error: %s given twice \n").
s32 Json_Str_To_Params(const char *text, u32 kind, void *params);
s32 Json_Str_To_Tune_Params(const cJSON *root, tune_params_t *tune);
s32 Json_Str_To_Calibration_Params(const cJSON *root, calibration_params_t *cal);

// 0 written ("save %s successs \n"); -22 bad arguments or error state set; -38 no text or a short
// write or close; RET_NOTHING_TO_DO when the file cannot be opened. The file is opened only when
// there is text to write.
s32 Params_To_Json_File(const char *path, u32 kind, void *params);
// Builds the tree of a set; the root is the caller's to delete whatever the result (0 or -22,
// -12 when the tree cannot grow); another kind builds nothing.
s32 Params_To_Json(void *params, u32 kind, cJSON **root);
// The tuning writer stores the sizes in the check words of tuneVersion, sw3aTuneVersion and
// ispTuneVersion of the caller's record; the calibration writer leaves calVersion as it is.
s32 Tune_Params_To_Json(tune_params_t *params, cJSON **root);
s32 Calibration_Params_To_Json(calibration_params_t *params, cJSON **root);

// ------------------------------------------------------------------ tuning set by parts

// "sw3aParams" under the root into the 3A block.
void Parse_Sw3a_Params(const cJSON *root, tune_sw3a_params_t *sw3a);
// Sets sw3aTuneVersion's check word and writes "sw3aParams" under the root.
s32 Tune_Sw3A_Params_To_Json(tune_sw3a_params_t *sw3a, cJSON *root);
// "ispParams" under the root: ispTuneVersion, then the module readers in order.
void Parse_Isp_Params_M4(const cJSON *root, tune_isp_params_t *isp);
// Sets ispTuneVersion's check word and writes "ispParams" under the root.
s32 Tune_Isp_M4_Params_To_Json(tune_isp_params_t *isp, cJSON *root);

// The ISP module readers and writers, in module order: each reads or writes its own module object
// under the "ispParams" object.
#define TUNE_ISP_MODULES(X)              \
    X(Gain_Range, gainRange, gain_range) \
    X(Blc_V0, blc, blc_v0)               \
    X(Lsc_V0, lsc, lsc_v0)               \
    X(Ltm_V1, ltm, ltm_v1)               \
    X(Ccm_V0, ccm, ccm_v0)               \
    X(Ggc_V1, ggc, ggc_v1)               \
    X(Dgn_V1, dgn, dgn_v1)               \
    X(Dpc_V1, dpc, dpc_v1)               \
    X(Rnr_V1, rnr, rnr_v1)               \
    X(Np_V0, np, np_v0)                  \
    X(Dms_V1, dms, dms_v1)               \
    X(Dpf_V0, dpf, dpf_v0)               \
    X(Csp_V0, csp, csp_v0)               \
    X(Mvd_V1, mvd, mvd_v1)               \
    X(Tnr_V1, tnr, tnr_v1)               \
    X(Ynr_V1, ynr, ynr_v1)               \
    X(Lsh_V1, lsh, lsh_v1)               \
    X(Cnr_V1, cnr, cnr_v1)               \
    X(Cmb_V1, cmb, cmb_v1)               \
    X(Sde_V0, sde, sde_v0)               \
    X(Rir_V0, rir, rir_v0)               \
    X(Pce_V1, pce, pce_v1)

#define TUNE_ISP_MODULE_DECLARE(Name, member, type)                               \
    void Parse_Isp_##Name(const cJSON *ispObject, tune_isp_params_t *isp); \
    s32 Tune_Isp_##Name##_To_Json(tune_isp_params_t *isp, cJSON *ispObject);
TUNE_ISP_MODULES(TUNE_ISP_MODULE_DECLARE)
#undef TUNE_ISP_MODULE_DECLARE
