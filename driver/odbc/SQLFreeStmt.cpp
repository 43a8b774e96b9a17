/*
 * Applies a free option to a statement through drda_free_stmt_option, with odbc_call taking no api
 * lock.
 */
#include "odbc_entry.h"

namespace {
const EntryPoint entry{"SQLFreeStmt", DRDA_STATEMENT_HANDLE, ApiLock::None};
}

ODBC_EXPORT SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT StatementHandle, SQLUSMALLINT Option) {
    return odbc_call(entry, __LINE__, StatementHandle, [&](CallFrame& frame) -> SQLRETURN {
        // Passes the frame's exit_handle slot so the engine can set which handle the frame holds
        // there.
        return static_cast<SQLRETURN>(
            drda_free_stmt_option(static_cast<DrdaStatement*>(StatementHandle), Option, &frame.exit_handle));
    }, "SQLFreeStmt: statement_handle=%p, option=%d", StatementHandle, static_cast<int>(Option));
}
