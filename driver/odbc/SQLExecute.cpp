/*
 * Executes a prepared statement. It runs drda_execute inside odbc_call under the statement's own
 * api lock and returns its code as SQLRETURN.
 */
#include "engine/statement.h"
#include "odbc_entry.h"

namespace {

const EntryPoint entry{"SQLExecute", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLEXECUTE};

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLExecute(SQLHSTMT StatementHandle) {
    return odbc_call(entry, __LINE__, StatementHandle, [&](CallFrame&) -> SQLRETURN {
        return static_cast<SQLRETURN>(drda_execute(static_cast<DrdaStatement*>(StatementHandle)));
    }, "SQLExecute: statement_handle=%p", StatementHandle);
}
