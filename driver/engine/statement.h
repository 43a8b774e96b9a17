// The statement calls: preparing, executing and executing directly, moving on
// to the next result (SQLMoreResults), closing the cursor, and what a
// statement tells of its current statement and result (row count, result
// columns, parameter markers).
//
// These are the bodies behind the entry frame (handle checked, api lock held,
// diagnostics cleared). Each returns an ODBC return code with its diagnostics
// posted on the statement. Statement texts arrive as the application passed
// them: UTF-8 or Latin-1 bytes (narrow, per the connection's SBUTF8) or
// UTF-16 (wide), with their length or SQL_NTS.
#pragma once

#include <cstdint>

struct DrdaStatement;

// SQLPrepare: the text is processed only; the server sees the statement at
// its first execution or description.
int drda_prepare(DrdaStatement* stmt, const void* text, int32_t length, bool wide);
// SQLExecDirect: closes what is open and runs the text at once; an
// asynchronous call is resumed with the text it started with.
int drda_exec_direct(DrdaStatement* stmt, const void* text, int32_t length, bool wide);
// SQLExecute: runs the prepared text, preparing it at the server first when
// that has not happened yet; a multi-statement text starts again from its
// first statement.
int drda_execute(DrdaStatement* stmt);
// SQLMoreResults: the next parameter set of a SELECT run with a parameter
// array, the next procedure result set, then the next statement of a
// multi-statement text; SQL_NO_DATA when none is left.
int drda_more_results(DrdaStatement* stmt);

// SQLCloseCursor: 24000 when no cursor is open.
int drda_close_cursor(DrdaStatement* stmt);
// SQLRowCount: the row count of the last statement, -1 when it has none.
int drda_row_count(DrdaStatement* stmt, int64_t* row_count);
// SQLNumResultCols: a SELECT that was prepared only is described at the
// server first.
int drda_num_result_cols(DrdaStatement* stmt, int16_t* column_count);
// SQLNumParams: the parameter markers of the current statement.
int drda_num_params(DrdaStatement* stmt, int16_t* param_count);
