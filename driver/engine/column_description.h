// Column description and type mapping: a server column description becomes
// a descriptor record (ODBC types, sizes, names, flags), and the per-column
// calls SQLDescribeCol, SQLColAttribute and SQLColAttributes read them back.
#pragma once

#include <cstdint>

#include "engine/handles.h"

struct ColumnDescription;

// Fills record `rec` (1-based) of `desc` from a server description. The
// connection's LimitVarchar and the environment's ODBC version are read
// through `stmt`. Returns 0, or -6 after posting 08S01 "type not supported
// (%d)" for a type the driver does not know (or -1 after HY001).
int drda_describe_column(DrdaStatement* stmt, DrdaDescriptor* desc, int32_t rec, const ColumnDescription& col);

// The constant bookmark record for a SQL_ATTR_USE_BOOKMARKS setting
// (SQL_UB_ON: INTEGER; any other non-zero value: VARBINARY(8)).
void drda_bookmark_record(DescRecord* r, int32_t use_bookmarks);

// Obtains the result description of a prepared SELECT that has not been
// described yet (statement flows; weak until they are linked in). Returns an
// ODBC result.
int prepare_stmt(DrdaStatement* stmt);

// Which entry point reads a column attribute.
enum class ColAttrCall {
    Attr,     // SQLColAttribute: narrow strings, lengths in bytes of UTF-8
    AttrW,    // SQLColAttributeW: UTF-16, BufferLength and lengths in bytes
    Attrs,    // SQLColAttributes (ODBC 2)
    AttrsW,   // SQLColAttributesW
};

// Bodies of the entry points (the frame has run: lock held, diagnostics
// cleared, async check done). `name` is the function name used in messages.
// Return ODBC return codes with diagnostics posted on the statement.
int16_t drda_describe_col(DrdaStatement* stmt, const char* name, uint16_t column, void* column_name,
                          int16_t buffer_length, int16_t* name_length, int16_t* data_type, uint64_t* column_size,
                          int16_t* decimal_digits, int16_t* nullable, bool wide);
int16_t drda_col_attribute(DrdaStatement* stmt, const char* name, uint16_t column, uint16_t field,
                           void* character_attribute, int16_t buffer_length, int16_t* string_length,
                           int64_t* numeric_attribute, ColAttrCall call);
