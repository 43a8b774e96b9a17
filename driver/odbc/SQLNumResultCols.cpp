/*
 * Exports SQLNumResultCols, which returns the column count of a statement's result through
 * drda_num_result_cols inside odbc_call.
 */
#include "engine/statement.h"
#include "odbc_entry.h"

namespace {
const EntryPoint entry{"SQLNumResultCols", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLNUMRESULTCOLS};
}

ODBC_EXPORT SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT StatementHandle, SQLSMALLINT* ColumnCountPtr) {
    return odbc_call(entry, __LINE__, StatementHandle, [&](CallFrame&) -> SQLRETURN {
        // The count is written by drda_num_result_cols through ColumnCountPtr, and its status
        // becomes the SQLRETURN.
        return static_cast<SQLRETURN>(
            drda_num_result_cols(static_cast<DrdaStatement*>(StatementHandle), ColumnCountPtr));
    }, "SQLNumResultCols: statement_handle=%p, pccol=%p", StatementHandle, ColumnCountPtr);
}
