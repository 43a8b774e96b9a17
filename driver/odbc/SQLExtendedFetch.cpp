/*
 * Fetches a block of rows by passing the fetch type, row number and both output arrays straight to
 * drda_extended_fetch under the statement's own api lock.
 */
#include "engine/fetch.h"
#include "odbc_entry.h"

namespace {

const EntryPoint entry{"SQLExtendedFetch", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLEXTENDEDFETCH};

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLExtendedFetch(SQLHSTMT StatementHandle, SQLUSMALLINT FetchType, SQLLEN Row,
                                               SQLULEN* RowCount, SQLUSMALLINT* RowStatus) {
    // Row is widened to long long only for the trace's %L. RowCount and RowStatus reach the engine
    // as the caller's own pointers.
    return odbc_call(entry, __LINE__, StatementHandle, [&](CallFrame&) -> SQLRETURN {
        return static_cast<SQLRETURN>(
            drda_extended_fetch(static_cast<DrdaStatement*>(StatementHandle), FetchType, Row, RowCount, RowStatus));
    }, "SQLExtendedFetch: statement_handle=%p, fetch_type=%d, row=%L, row_count=%p, row_status=%p", StatementHandle,
       static_cast<int>(FetchType), static_cast<long long>(Row), static_cast<void*>(RowCount),
       static_cast<void*>(RowStatus));
}
