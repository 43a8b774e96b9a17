// The DRDA SQL types: the type numbers a server puts in a column
// description (SQLDA) and that decide the layout of the column's data in a
// row. A type's own number is even; the next odd number is its nullable form,
// whose data is preceded by a null-indicator byte.
//
// This header stands below every other one of the driver (the wire layer,
// the column description, the type information and the cursor include it)
// and includes none of them.
#pragma once

#include <cstdint>

enum class DrdaType : int32_t {
    Date = 384,            // "yyyy-mm-dd", 10 characters
    Time = 388,            // "hh.mm.ss", 8 characters
    Timestamp = 392,       // "yyyy-mm-dd-hh.mm.ss.ffffff[fff]", the declared length
    Blob = 404,
    Clob = 408,
    Dbclob = 412,
    Varchar = 448,         // 2-byte length, then the bytes (FOR BIT DATA: CCSID 0 or 65535)
    Char = 452,
    LongVarchar = 456,
    Vargraphic = 464,      // 2-byte length in characters, then UTF-16BE
    Graphic = 468,         // the declared length in characters of UTF-16BE
    LongVargraphic = 472,
    Float = 480,           // IEEE, 4 or 8 bytes by the declared length
    Decimal = 484,         // packed; the declared length is precision * 256 + scale
    Bigint = 492,
    Integer = 496,         // 1, 2, 4 or 8 bytes by the declared length
    Smallint = 500,
    Xml = 988,
    Decfloat = 996,        // IEEE decimal64 or decimal128 by the declared length
    UserDefined = 2000,    // a Java object, serialized: 2-byte length, then the bytes
    Boolean = 2436,        // one byte
};

// Every named type, in increasing order.
inline constexpr DrdaType DRDA_TYPES[] = {
    DrdaType::Date,        DrdaType::Time,       DrdaType::Timestamp, DrdaType::Blob,
    DrdaType::Clob,        DrdaType::Dbclob,     DrdaType::Varchar,   DrdaType::Char,
    DrdaType::LongVarchar, DrdaType::Vargraphic, DrdaType::Graphic,   DrdaType::LongVargraphic,
    DrdaType::Float,       DrdaType::Decimal,    DrdaType::Bigint,    DrdaType::Integer,
    DrdaType::Smallint,    DrdaType::Xml,        DrdaType::Decfloat,  DrdaType::UserDefined,
    DrdaType::Boolean,
};

// The number sent for a type, in its nullable form when asked.
constexpr int32_t drda_code(DrdaType type, bool nullable = false) {
    return static_cast<int32_t>(type) | (nullable ? 1 : 0);
}

// The type of a number as received, nullable or not. A number the driver
// does not know yields an unnamed value that matches none of the names.
constexpr DrdaType drda_base_type(int32_t code) { return static_cast<DrdaType>(code & ~1); }

constexpr bool drda_is_nullable(int32_t code) { return (code & 1) != 0; }

// BLOB, CLOB and DBCLOB: the large objects, which a locator can stand for.
// (XML data comes in EXTDTA objects too, but never through a locator.)
constexpr bool drda_is_lob(int32_t code) {
    const DrdaType t = drda_base_type(code);
    return t == DrdaType::Blob || t == DrdaType::Clob || t == DrdaType::Dbclob;
}
