/*
 * Exports SQLRowCount, which reports a statement's affected row count through drda_row_count
 * inside odbc_call.
 */
#include "engine/statement.h"
#include "odbc_entry.h"

namespace {
const EntryPoint entry{"SQLRowCount", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLROWCOUNT};
}

ODBC_EXPORT SQLRETURN SQL_API SQLRowCount(SQLHSTMT StatementHandle, SQLLEN* RowCountPtr) {
    return odbc_call(entry, __LINE__, StatementHandle, [&](CallFrame&) -> SQLRETURN {
        // Reinterpreting SQLLEN* as int64_t* relies on SQLLEN being 64 bits wide, so that the
        // engine's int64_t write fills exactly the caller's variable.
        return static_cast<SQLRETURN>(
            drda_row_count(static_cast<DrdaStatement*>(StatementHandle), reinterpret_cast<int64_t*>(RowCountPtr)));
    }, "SQLRowCount: statement_handle=%p, pcrow=%p", StatementHandle, RowCountPtr);
}
