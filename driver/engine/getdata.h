// Conversion of decoded values into the application's C types: SQLGetData,
// the bound columns of a fetch, and output parameters all go through here.
//
// A value is converted from its held type (column_value::held_type) into a
// target (C type, buffer, buffer length, indicator, octet length). Character,
// wide, binary and LOB values are returned piecewise: each call returns the
// next piece and the value remembers how far it got; formatted values
// (numbers, dates, times) are formatted again on every call.
//
// Nothing here allocates on the common paths (numbers, dates, times,
// character and binary values held in the row); numbers are formatted
// without printf and without the C locale.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "drda/query_data.h"

struct DrdaStatement;
struct DrdaDescriptor;
struct DescRecord;

// Where a converted value goes. `indicator` receives SQL_NULL_DATA or the
// length; `octet_length` the length only. Either may be null; when both are
// the same address only the indicator is written.
struct GetDataTarget {
    int32_t c_type = SQL_C_DEFAULT;
    void* buffer = nullptr;
    SQLLEN buffer_length = 0;
    SQLLEN* indicator = nullptr;
    SQLLEN* octet_length = nullptr;
};

// The conversion of one value. `sql_type` is the column's ODBC SQL type (the
// IRD record's concise type), used to resolve SQL_C_DEFAULT; `ard_record`
// (may be null) resolves SQL_ARD_TYPE. Diagnostics are posted on `stmt`
// (which also supplies the connection's DPREC/FPREC and wchar_default_c).
// A value already returned completely gives SQL_NO_DATA. Updates the value's
// piecewise state and its returned flag. Fixed-size targets ignore the
// buffer length; a call that can move no data (null buffer, or a buffer
// length below 1 for character, wide and binary targets) reports the length
// only, returns SQL_SUCCESS and leaves the value readable. Returns an ODBC
// result: SQL_SUCCESS, SQL_SUCCESS_WITH_INFO, SQL_NO_DATA or SQL_ERROR.
//
// This is the function the fetch calls for each bound column of the current
// row (fetched_row::column(n)); it allocates nothing on the hot path.
int drda_convert_value(DrdaStatement* stmt, column_value* value, int32_t sql_type, const DescRecord* ard_record,
                       const GetDataTarget& target);

// The bound-column shortcut of drda_convert_value for a target whose C type
// is already resolved (neither SQL_C_DEFAULT nor SQL_ARD_TYPE): the common
// pairs that need no diagnostic (convert_fast's), and a null value with an
// indicator. Same effect as drda_convert_value where it handles the value;
// DRDA_CONVERT_NOT_HANDLED (nothing touched) sends the value through
// drda_convert_value.
constexpr int DRDA_CONVERT_NOT_HANDLED = -100;
int drda_convert_bound_fast(column_value* value, const GetDataTarget& target);

// SQLGetData's engine entry: column `column` of the statement's current row
// (0: the bookmark held for the row). `ird` supplies the SQL types and `ard`
// the C types for SQL_ARD_TYPE (SQL_NO_DATA when the column has no ARD
// record). HY010 when there is no current row; 07009 for a column outside
// the row.
int drda_get_data(DrdaStatement* stmt, int column, int target_type, void* target, SQLLEN buffer_length,
                  SQLLEN* indicator, SQLLEN* octet_length, DrdaDescriptor* ird, DrdaDescriptor* ard);

// The body of SQLGetData: HY010 while an asynchronous call is outstanding or
// without a current row; column 0 needs bookmarks on (07009) and a
// bookmark C type (HY003); 07009 for a column beyond the IRD's count and
// HY090 for a negative buffer length; then drda_get_data with the
// statement's IRD and ARD.
int drda_get_column_data(DrdaStatement* stmt, int column, int target_type, void* target, SQLLEN buffer_length,
                         SQLLEN* indicator);
// Output parameters: the same conversion over the value held for parameter
// `param` in its IPD record (DescRecord::value_state is a column_value*
// placed there by the output-parameter decoder). No returned flag: the value
// can be read again from the start; target type -5 is taken as
// SQL_C_SBIGINT. `ipd` supplies the SQL types, `apd` the C type for
// SQL_ARD_TYPE. SQL_NO_DATA when the record holds no value.
int drda_get_param_data(DrdaStatement* stmt, int param, int target_type, void* target, SQLLEN buffer_length,
                        SQLLEN* indicator, SQLLEN* octet_length, DrdaDescriptor* ipd, DrdaDescriptor* apd);

// LOB data held behind a locator (column_value::lob_storage ==
// LOB_STORAGE_LOCATOR) is read through the LOB module; a failed read makes
// SQLGetData fail with 08S01 "unexpected end of packet".
//   drda_lob_read_buffer: copies up to `length` bytes and consumes them;
//     returns the count (0 at the end) or -1.
//   drda_peek_read_buffer: copies exactly `length` bytes without consuming
//     them; returns `length`, or -1 when fewer remain or the read failed.
//   drda_lob_remaining: bytes not yet consumed.
//   drda_lob_held: the bytes not yet consumed when the handle holds all of
//     them (drda_lob_remaining of them), otherwise null.
// A null destination of drda_lob_read_buffer consumes without copying.
int64_t drda_lob_read_buffer(LobHandle* handle, void* destination, int64_t length);
const unsigned char* drda_lob_held(const LobHandle* handle);
int64_t drda_peek_read_buffer(LobHandle* handle, void* destination, int64_t length);
int64_t drda_lob_remaining(const LobHandle* handle);

// Number formatting used by the conversions (exposed for tests). Each writes
// the text into out (room for 24 bytes for integers) and returns its length.
int drda_format_int64(int64_t value, char* out);
int drda_format_uint64(uint64_t value, char* out);
// "%.*G" with `digits` significant digits (0 or less means 7, more than 17 means 17), in the
// C locale: exponent form when the exponent is below -4 or at least digits.
// out needs 32 bytes.
int drda_format_double_g(double value, int digits, char* out);
