#pragma once
// Member tables of the parameter sets. One table per record drives the JSON reader, the JSON
// writer and the header printer, so layout order, JSON order and header order cannot drift.
//
// A record is described by a params_record_desc_t: its byte size and its members in layout order.
// Each member (params_field_t) carries its JSON key (= member name), byte offset and size, its kind
// and shape, and what the header printer needs (values per line, comment, column texts). The tables
// are built at compile time from the records themselves (offsetof, decltype), and a compile-time
// check proves that each table covers every byte of its record except alignment padding.
//
// Walking a set: start at g_tuneParamsDesc or g_calibrationParamsDesc; for each field, the member
// lives at (u8 *)record + field->offset; a PARAMS_FIELD_RECORD field's members are described by
// field->record. Row-counted matrices are records whose PARAMS_FIELD_ROW_COUNT member (validRowSize)
// bounds the rows of the PARAMS_FLAG_VALID_ROWS matrix and the values of the PARAMS_FLAG_COMPANION
// arrays that follow it in the same record (Params_Valid_Rows).
#include <atomic>
#include <cstddef>
#include <iterator>
#include <type_traits>

#include "calibration_params.h"
#include "tune_params.h"

typedef enum : u8 {
    PARAMS_FIELD_U8 = 0,      // unsigned scalars of 8, 16 and 32 bits
    PARAMS_FIELD_U16,
    PARAMS_FIELD_U32,
    PARAMS_FIELD_ROW_COUNT,   // u32 validRowSize of a row-counted matrix; count = row capacity
    PARAMS_FIELD_VERSION,     // version_t; JSON array of 4
    PARAMS_FIELD_ROI,         // roi_t; JSON object "left", "top", "width", "height"
    PARAMS_FIELD_ARRAY,       // count 32-bit words
    PARAMS_FIELD_ARRAY2,      // count rows x columns 32-bit words
    PARAMS_FIELD_TABLE,       // dynamic_table_t with count parameters per row
    PARAMS_FIELD_RECORD,      // nested record described by record
} params_field_kind_t;

enum : u16 {
    // The value sits in an object of the same key: {"reserved": {"reserved": [...]}}.
    PARAMS_FLAG_WRAPPED = 0x01,
    // VERSION: the tuning writer stores check (the size of the record it heads) before writing.
    PARAMS_FLAG_SET_CHECK = 0x02,
    // ARRAY2: only the first validRowSize rows are in use (written and printed).
    PARAMS_FLAG_VALID_ROWS = 0x04,
    // ARRAY beside a row-counted matrix: the header prints validRowSize values.
    PARAMS_FLAG_COMPANION = 0x08,
    // COMPANION whose JSON holds only validRowSize values (the RGB-IR colour matrices); without it
    // the writer writes every value.
    PARAMS_FLAG_WRITE_VALID = 0x10,
    // The header prints no comment block before this member.
    PARAMS_FLAG_NO_COMMENT = 0x20,
    // TABLE: an expanded look-up table (u32 parameters, no column texts, printed row by row).
    PARAMS_FLAG_EXPANDED = 0x40,
};

typedef struct params_record_desc params_record_desc_t;

typedef struct params_field {
    const char *key;          // JSON key = member name
    u32 offset;               // byte offset in the enclosing record
    u32 size;                 // byte size of the member
    params_field_kind_t kind;
    u16 flags;                // PARAMS_FLAG_*
    u16 perLine;              // header values per line, 0 = all on one line
    u32 count;                // ARRAY words, ARRAY2 and ROW_COUNT rows, TABLE parameters per row
    u32 columns;              // ARRAY2 words per row
    u32 check;                // VERSION: size of the record it heads, 0 = print the stored word
    const params_record_desc_t *record;  // RECORD: the nested record's members
    const char *comment;      // header comment; nullptr = the key
    const char *const *columnTexts;  // TABLE: header legend texts, region first; nullptr = none
} params_field_t;

struct params_record_desc {
    const char *name;  // C type name of the record
    const void *type;  // identity of the described type (Params_Type_Tag), checked at compile time
    u32 size;
    const params_field_t *fields;
    u32 fieldCount;
};

// The two sets.
extern const params_record_desc_t g_tuneParamsDesc;
extern const params_record_desc_t g_calibrationParamsDesc;
// The set of a kind (PARAMS_KIND_TUNING or PARAMS_KIND_CALIBRATION), nullptr for any other kind.
const params_record_desc_t *Params_Get_Desc(u32 kind);

// The member of a record by key (exact match), nullptr when it has none.
const params_field_t *Params_Find_Field(const params_record_desc_t *desc, const char *key);
// The member's storage inside a record.
inline void *Params_Field_Ptr(void *record, const params_field_t *field)
{
    return static_cast<u8 *>(record) + field->offset;
}
inline const void *Params_Field_Ptr(const void *record, const params_field_t *field)
{
    return static_cast<const u8 *>(record) + field->offset;
}
// The validRowSize of a row-counted record (0 when it has none), clipped to its capacity.
u32 Params_Valid_Rows(const void *record, const params_record_desc_t *desc);

// ------------------------------------------------------------------ building the tables

// One object per record type: its address identifies the type in a member table.
template <typename T>
inline constexpr char params_type_tag = 0;
template <typename T>
constexpr const void *Params_Type_Tag()
{
    return &params_type_tag<T>;
}

template <typename T>
consteval params_field_t Params_Field(const char *key, u32 offset, u16 perLine = 0, u16 flags = 0,
                                      const params_record_desc_t *record = nullptr, u32 check = 0)
{
    params_field_t f{};
    f.key = key;
    f.offset = offset;
    f.size = sizeof(T);
    f.perLine = perLine;
    f.flags = flags;
    f.check = check;
    if constexpr (std::is_same_v<T, u8>) {
        f.kind = PARAMS_FIELD_U8;
    } else if constexpr (std::is_same_v<T, u16>) {
        f.kind = PARAMS_FIELD_U16;
    } else if constexpr (std::is_same_v<T, u32>) {
        f.kind = PARAMS_FIELD_U32;
    } else if constexpr (std::is_same_v<T, version_t>) {
        f.kind = PARAMS_FIELD_VERSION;
        f.count = 4;
    } else if constexpr (std::is_same_v<T, roi_t>) {
        f.kind = PARAMS_FIELD_ROI;
        f.count = 4;
    } else if constexpr (std::rank_v<T> == 1) {
        static_assert(sizeof(std::remove_all_extents_t<T>) == 4);
        f.kind = PARAMS_FIELD_ARRAY;
        f.count = std::extent_v<T, 0>;
    } else if constexpr (std::rank_v<T> == 2) {
        static_assert(sizeof(std::remove_all_extents_t<T>) == 4);
        f.kind = PARAMS_FIELD_ARRAY2;
        f.count = std::extent_v<T, 0>;
        f.columns = std::extent_v<T, 1>;
    } else if constexpr (is_dynamic_table<T>::value) {
        static_assert(sizeof(T) == Dynamic_Table_Size(T::paramCount), "a dynamic table is 64 + 60P bytes");
        f.kind = PARAMS_FIELD_TABLE;
        f.count = T::paramCount;
        if (std::is_same_v<typename T::word_t, u32>) f.flags |= PARAMS_FLAG_EXPANDED;
    } else {
        static_assert(std::is_class_v<T>);
        f.kind = PARAMS_FIELD_RECORD;
        f.record = record;
        if (record == nullptr || record->type != Params_Type_Tag<T>() || record->size != sizeof(T))
            throw "a nested record needs the member table of its own type";
    }
    return f;
}

// validRowSize of a row-counted matrix whose rows are the member `matrix` of the same record.
template <typename T, typename M>
consteval params_field_t Params_Row_Count_Field(const char *key, u32 offset)
{
    static_assert(std::is_same_v<T, u32> && std::rank_v<M> == 2);
    params_field_t f{};
    f.key = key;
    f.offset = offset;
    f.size = sizeof(T);
    f.kind = PARAMS_FIELD_ROW_COUNT;
    f.count = std::extent_v<M, 0>;
    return f;
}

// Number of direct members of a record: the most braced initialisers {x} it accepts (each one
// braced, so an array or nested record takes exactly one).
struct params_any_member {
    template <typename U>
    constexpr operator U() const noexcept;  // never called: unevaluated use only
};
template <typename T, typename... A>
consteval u32 Params_Member_Count()
{
    if constexpr (requires { T{{A{}}..., {params_any_member{}}}; }) {
        return Params_Member_Count<T, A..., params_any_member>();
    } else {
        return sizeof...(A);
    }
}

// The field with its own header comment.
consteval params_field_t Params_With_Comment(params_field_t f, const char *comment)
{
    f.comment = comment;
    return f;
}

// A compact table with its header legend: one text per column, the region column first.
template <size_t N>
consteval params_field_t Params_With_Columns(params_field_t f, const char *const (&texts)[N])
{
    if (f.kind != PARAMS_FIELD_TABLE || (f.flags & PARAMS_FLAG_EXPANDED) || N != f.count + 1)
        throw "a compact table needs one column text per column, the region first";
    f.columnTexts = texts;
    return f;
}

// PARAMS_FIELD(record type, member [, perLine [, flags [, &nested desc [, check]]]])
#define PARAMS_FIELD(rec, m, ...) Params_Field<decltype(rec::m)>(#m, offsetof(rec, m) __VA_OPT__(, ) __VA_ARGS__)
#define PARAMS_ROW_COUNT(rec, m, matrix) \
    Params_Row_Count_Field<decltype(rec::m), decltype(rec::matrix)>(#m, offsetof(rec, m))
#define PARAMS_RECORD_DESC(name, type, fields)                                                     \
    static_assert(Params_Member_Count<type>() == std::size(fields), "every member of " #type " listed"); \
    constexpr params_record_desc_t name = {#type, Params_Type_Tag<type>(), sizeof(type), fields, \
                                           static_cast<u32>(std::size(fields))}

constexpr u32 Params_Field_Align(const params_field_t &f)
{
    switch (f.kind) {
    case PARAMS_FIELD_U8:
        return 1;
    case PARAMS_FIELD_U16:
        return 2;
    case PARAMS_FIELD_RECORD: {
        u32 align = 1;
        for (u32 i = 0; i < f.record->fieldCount; i++) {
            u32 a = Params_Field_Align(f.record->fields[i]);
            if (a > align) align = a;
        }
        return align;
    }
    default:
        return 4;
    }
}

// True when the members lie in order, each at its natural alignment right after the previous one
// (only padding between), and cover the record up to its final padding; nested records likewise.
constexpr bool Params_Desc_Covers_Record(const params_record_desc_t &desc)
{
    u32 end = 0;
    u32 align = 1;
    for (u32 i = 0; i < desc.fieldCount; i++) {
        const params_field_t &f = desc.fields[i];
        u32 a = Params_Field_Align(f);
        u32 expected = (end + a - 1) / a * a;
        if (f.offset != expected) return false;
        if (f.kind == PARAMS_FIELD_RECORD && (f.record->size != f.size || !Params_Desc_Covers_Record(*f.record)))
            return false;
        end = f.offset + f.size;
        if (a > align) align = a;
    }
    return (end + align - 1) / align * align == desc.size;
}

// True when every compact table of the record (nested records included) has its column texts, so
// the header legend is never missing a column.
constexpr bool Params_Desc_Has_Column_Texts(const params_record_desc_t &desc)
{
    for (u32 i = 0; i < desc.fieldCount; i++) {
        const params_field_t &f = desc.fields[i];
        if (f.kind == PARAMS_FIELD_TABLE && !(f.flags & PARAMS_FLAG_EXPANDED) && f.columnTexts == nullptr) return false;
        if (f.kind == PARAMS_FIELD_RECORD && !Params_Desc_Has_Column_Texts(*f.record)) return false;
    }
    return true;
}

// A loaded set is shared by the cameras of one sensor model, and a few of its words are written
// while they stream (through std::atomic_ref: the tone-mapping loop's curve regions, the filter
// time); a dump or header taken meanwhile reads the scalars and regions the same way.
template <typename T>
T Params_Load_Shared(const T *word)
{
    return std::atomic_ref<T>(*const_cast<T *>(word)).load(std::memory_order_relaxed);
}
