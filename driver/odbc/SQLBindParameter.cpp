/*
 * Exports SQLBindParameter through odbc_call. The lambda passes all ten arguments to
 * drda_bind_parameter, casting only the handle, and narrows the int result to SQLRETURN.
 */
#include "engine/params.h"
#include "odbc_entry.h"

namespace {

// Asks for ApiLock::Connection, where SQLBindCol and SQLCloseCursor ask for ApiLock::Own.
const EntryPoint entry{"SQLBindParameter", DRDA_STATEMENT_HANDLE, ApiLock::Connection, true,
                       SQL_API_SQLBINDPARAMETER};

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLBindParameter(SQLHSTMT StatementHandle, SQLUSMALLINT ParameterNumber,
                                               SQLSMALLINT InputOutputType, SQLSMALLINT ValueType,
                                               SQLSMALLINT ParameterType, SQLULEN ColumnSize,
                                               SQLSMALLINT DecimalDigits, SQLPOINTER ParameterValuePtr,
                                               SQLLEN BufferLength, SQLLEN* StrLen_or_IndPtr) {
    // Every argument after the format string feeds only the trace line, one per conversion and in
    // order.
    return odbc_call(entry, __LINE__, StatementHandle, [&](CallFrame&) -> SQLRETURN {
        // StrLen_or_IndPtr stays SQLLEN* here, unlike the int64_t* cast in SQLBindCol. In the
        // trace, sizes and lengths are cast to int and pointers to void*.
        return static_cast<SQLRETURN>(drda_bind_parameter(static_cast<DrdaStatement*>(StatementHandle),
                                                          ParameterNumber, InputOutputType, ValueType, ParameterType,
                                                          ColumnSize, DecimalDigits, ParameterValuePtr, BufferLength,
                                                          StrLen_or_IndPtr));
    }, "SQLBindParameter: statement_handle=%p, param_num=%d, param_type=%d, c_type=%d, sql_type=%d, col_def=%d, "
       "scale=%d, value=%p, buffer_len=%d, ind_ptr=%p",
       StatementHandle, static_cast<int>(ParameterNumber), static_cast<int>(InputOutputType),
       static_cast<int>(ValueType), static_cast<int>(ParameterType), static_cast<int>(ColumnSize),
       static_cast<int>(DecimalDigits), ParameterValuePtr, static_cast<int>(BufferLength),
       static_cast<void*>(StrLen_or_IndPtr));
}
