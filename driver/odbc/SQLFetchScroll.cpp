/*
 * Scrolling fetch that forwards orientation and offset unchanged to drda_fetch_scroll under the
 * statement's own api lock.
 */
#include "engine/fetch.h"
#include "odbc_entry.h"

namespace {
const EntryPoint entry{"SQLFetchScroll", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLFETCHSCROLL};
}

ODBC_EXPORT SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT StatementHandle, SQLSMALLINT FetchOrientation,
                                             SQLLEN FetchOffset) {
    return odbc_call(entry, __LINE__, StatementHandle, [&](CallFrame&) -> SQLRETURN {
        // FetchOffset is a signed SQLLEN; it is cast to long long only for the %L trace
        // conversion, and the engine gets it as passed.
        return static_cast<SQLRETURN>(
            drda_fetch_scroll(static_cast<DrdaStatement*>(StatementHandle), FetchOrientation, FetchOffset));
    }, "SQLFetchScroll: statement_handle=%p, orientation=%d, offset=%L", StatementHandle,
       static_cast<int>(FetchOrientation), static_cast<long long>(FetchOffset));
}
