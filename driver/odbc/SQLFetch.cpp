/*
 * Fetches the next row by calling drda_fetch_next on the statement inside odbc_call, under the
 * statement's own api lock.
 */
#include "engine/fetch.h"
#include "odbc_entry.h"

namespace {
const EntryPoint entry{"SQLFetch", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLFETCH};
}

ODBC_EXPORT SQLRETURN SQL_API SQLFetch(SQLHSTMT StatementHandle) {
    return odbc_call(entry, __LINE__, StatementHandle, [&](CallFrame&) -> SQLRETURN {
        return static_cast<SQLRETURN>(drda_fetch_next(static_cast<DrdaStatement*>(StatementHandle)));
    }, "SQLFetch: statement_handle=%p", StatementHandle);
}
