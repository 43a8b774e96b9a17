// Parameter value conversion: a bound C value (or the bytes collected by
// SQLPutData for a data-at-execution parameter) turned into the form its SQL
// type is sent in: a 32-bit integer, a 64-bit integer, a double, text
// (UTF-8), bytes, a numeric structure or a timestamp structure. Also the
// parser of date/time texts used when text is sent as a date, time or
// timestamp.
//
// Every converter returns PARAM_OK with the value stored, PARAM_NULL when
// the indicator says SQL_NULL_DATA (nothing read), or PARAM_FAILED after
// posting its diagnostic on `handle`. Nothing here talks to the server.
//
// Text converted to a number must be a numeric literal (spaces, sign,
// digits, fraction; an exponent for doubles only; a fraction is cut off for
// the integer targets): 22018 otherwise, 22003 beyond the target's range.
// Numeric targets keep the scale of the text (padded to the parameter's
// scale, never rounded to it) and an SQL_C_NUMERIC's own precision and
// scale. Date/time results are checked field by field (22007).
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <string>

constexpr int PARAM_OK = 0;
constexpr int PARAM_NULL = 1;
constexpr int PARAM_FAILED = -1;

// One bound value of one parameter-set row, its addresses already resolved
// for the row and the bind offset (see param_row_source in params.h).
struct ParamSource {
    int32_t c_type = SQL_C_DEFAULT;   // the APD record's concise C type
    int32_t sql_type = 0;             // the parameter's SQL type (decides SQL_C_DEFAULT)
    const void* data = nullptr;       // value address, null when only an indicator is bound
    int64_t buffer_length = 0;        // APD octet length / buffer length
    const SQLLEN* indicator = nullptr;
    const SQLLEN* octet_length = nullptr;  // equal to indicator unless set apart
    int32_t precision = 0;            // column size of the parameter
    int32_t scale = 0;                // decimal digits of the parameter
    int32_t param_number = 0;         // 1-based, for messages
    bool narrow_utf8 = true;          // SQL_C_CHAR text is UTF-8 (else Latin-1)
};

// The bytes collected for a data-at-execution parameter.
struct DaeSource {
    int32_t c_type = SQL_C_DEFAULT;
    int32_t sql_type = 0;
    const unsigned char* bytes = nullptr;
    int64_t length = 0;
    int32_t precision = 0;
    int32_t scale = 0;
    bool narrow_utf8 = true;
};

// The length in bytes of a character or binary source: the octet length
// when its pointer is set apart from the indicator's, else the indicator;
// SQL_NTS, or no length at all, means terminated (with SQL_NTS wherever the
// terminator is, without a length within the buffer length when that is
// positive). Wide sources count bytes, an odd count losing its last byte.
// -1 for NULL; -2 for a binary source without a length (octet length or
// indicator of 0 or more). Fixed C types give their size (see
// param_fixed_c_size); SQL_C_DEFAULT is resolved from the SQL type.
int64_t param_source_length(const ParamSource& src);

// Bound-buffer converters.
int get_integer_from_param(void* handle, const ParamSource& src, int32_t* out);
int get_bigint_from_param(void* handle, const ParamSource& src, int64_t* out);
int get_double_from_param(void* handle, const ParamSource& src, double* out);
int get_char_from_param(void* handle, const ParamSource& src, std::string* out);    // UTF-8
int get_binary_from_param(void* handle, const ParamSource& src, std::string* out);  // raw bytes
int get_numeric_from_param(void* handle, const ParamSource& src, SQL_NUMERIC_STRUCT* out);
// *category receives the parser's category for text sources (1 timestamp,
// 2 date, 3 time, 4 timestamp with offset) and the C type's kind otherwise
// (2 for a date, 3 for a time, 1 for a timestamp).
int get_timestamp_from_param(void* handle, const ParamSource& src, SQL_TIMESTAMP_STRUCT* out, int* category);

// Data-at-execution converters (a NULL never reaches them).
int get_integer_from_dae_param(void* handle, const DaeSource& src, int32_t* out);
int get_bigint_from_dae_param(void* handle, const DaeSource& src, int64_t* out);
int get_double_from_dae_param(void* handle, const DaeSource& src, double* out);
int get_char_from_dae_param(void* handle, const DaeSource& src, std::string* out);
int get_binary_from_dae_param(void* handle, const DaeSource& src, std::string* out);
int get_numeric_from_dae_param(void* handle, const DaeSource& src, SQL_NUMERIC_STRUCT* out);
int get_timestamp_from_dae_param(void* handle, const DaeSource& src, SQL_TIMESTAMP_STRUCT* out, int* category);

// The date/time text parser: within spaces, an escape {d '...'}, {t '...'}
// or {ts '...'} (quotes optional), or a bare y-m-d, yyyymmdd, h:m[:s] or
// y-m-d h:m:s[.fraction] (up to nine digits, nanoseconds), a timestamp
// perhaps followed by an offset [+|-]h:m. Returns the category (1..4) with
// *out filled (a time gets today's local date; the offset is not applied),
// or 0 with *error set to the parser's message ("invalid character in
// date/time string", "unexpected end of string", "invalid ODBC date/time
// introducer"). Fields are not range-checked here. `handle` only traces.
int parse_timestamp_text(const void* handle, const char* text, size_t length, SQL_TIMESTAMP_STRUCT* out,
                         const char** error);

// The fixed size of a C type for data at execution: true with *size for
// fixed types (intervals: 0), false for variable ones (character, binary).
bool param_fixed_c_size(int32_t c_type, int32_t* size);
