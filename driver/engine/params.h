// Parameters: SQLBindParameter, SQLDescribeParam, the check that every
// marker is bound, the data-at-execution exchange (SQLParamData,
// SQLPutData), and the SQLDTA of a parameter-set row (FDODSC and
// FDODTA) with the EXTDTA objects of its long values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/param_convert.h"

struct DrdaStatement;
struct DescRecord;
struct SqldtaBuild;
class Request;

// SQLBindParameter. ODBC result, diagnostics on the statement.
int drda_bind_parameter(DrdaStatement* stmt, int32_t number, int32_t direction, int32_t c_type, int32_t sql_type,
                        uint64_t column_size, int32_t decimal_digits, void* value, int64_t buffer_length,
                        SQLLEN* indicator);

// SQLDescribeParam. ODBC result.
int drda_describe_param(DrdaStatement* stmt, int32_t number, int16_t* sql_type, uint64_t* size, int16_t* digits,
                        int16_t* nullable);

// True when the APD has a binding (value or indicator) for every marker of
// the current statement; otherwise 07002 is posted unless `quiet`.
bool drda_check_params(DrdaStatement* stmt, bool quiet);

// SQLParamData: the token of the parameter whose data is wanted next
// (SQL_NEED_DATA), or the outcome of the execution once every value has
// come. ODBC result.
int drda_param_data(DrdaStatement* stmt, void** token);
// SQLPutData: one piece of the awaited parameter's value. ODBC result.
int drda_put_data(DrdaStatement* stmt, const void* data, int64_t length);

// The EXTDTA objects of the SQLDTA just added to `r` (its long values, in
// parameter order, with the request's current correlation id). 0 or -1.
int drda_append_extdta(DrdaStatement* stmt, Request& r);

// The SQLDTA payload of a row built in `b` (its FDODSC and FDODTA objects,
// each with a short length) into *out. False when a part is too long for a
// short length.
bool drda_sqldta_bytes(const SqldtaBuild& b, std::vector<unsigned char>* out);

// The bound value of an APD record for parameter-set row `row`, addresses
// resolved for the row, the bind type and the bind offset.
ParamSource param_row_source(const DrdaStatement* stmt, const DescRecord* rec, int64_t row, int32_t param_number);

// The SQL type a C type is sent as when SQLBindParameter is given
// SQL_DEFAULT; 0 when there is none.
int32_t default_sql_type(int32_t c_type);

// Packs decimal text (an optional '-', digits, an optional point and
// fraction) as a packed decimal of `precision` digits with `scale` fraction
// digits into precision/2 + 1 bytes at `out`. Fraction digits beyond the
// scale are dropped (truncation toward zero, as the server does for a
// literal). False when the integer part does not fit.
bool pack_decimal(const char* text, int precision, int scale, unsigned char* out);
