/*
 * Exports SQLMoreResults, which moves a statement to its next result through drda_more_results
 * inside odbc_call.
 */
#include "engine/statement.h"
#include "odbc_entry.h"

namespace {

const EntryPoint entry{"SQLMoreResults", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLMORERESULTS};

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLMoreResults(SQLHSTMT StatementHandle) {
    return odbc_call(entry, __LINE__, StatementHandle, [&](CallFrame&) -> SQLRETURN {
        // The engine's status is cast to SQLRETURN unchanged, so every return code comes from
        // drda_more_results.
        return static_cast<SQLRETURN>(drda_more_results(static_cast<DrdaStatement*>(StatementHandle)));
    }, "SQLMoreResults: statement_handle=%p", StatementHandle);
}
