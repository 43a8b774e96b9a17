/*
 * Exports SQLCloseCursor: odbc_call passes the statement to drda_close_cursor under the
 * statement's own API lock, and the trace records only the handle.
 */
#include "engine/statement.h"
#include "odbc_entry.h"

namespace {
const EntryPoint entry{"SQLCloseCursor", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLCLOSECURSOR};
}

ODBC_EXPORT SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT StatementHandle) {
    return odbc_call(entry, __LINE__, StatementHandle, [&](CallFrame&) -> SQLRETURN {
        return static_cast<SQLRETURN>(drda_close_cursor(static_cast<DrdaStatement*>(StatementHandle)));
    }, "SQLCloseCursor: statement_handle=%p", StatementHandle);
}
