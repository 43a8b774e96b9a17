#include "odbc_entry.h"

namespace {
const EntryPoint entry{"SQLFreeStmt", DRDA_STATEMENT_HANDLE, ApiLock::None};
}

ODBC_EXPORT SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT StatementHandle, SQLUSMALLINT Option) {
    return odbc_call(entry, __LINE__, StatementHandle, [&](CallFrame& frame) -> SQLRETURN {
        DrdaStatement* stmt = static_cast<DrdaStatement*>(StatementHandle);
        switch (Option) {
        case SQL_CLOSE:
            return drda_close_stmt(stmt) == SQL_ERROR ? SQL_ERROR : SQL_SUCCESS;
        case SQL_DROP:
            frame.exit_handle = conn_of(stmt);
            drda_close_stmt(stmt);
            drda_free_stmt(stmt, false);
            return SQL_SUCCESS;
        case SQL_UNBIND:
            shrink_records(stmt->ard, 0);
            stmt->ard->count = 0;
            return SQL_SUCCESS;
        case SQL_RESET_PARAMS:
            shrink_records(stmt->apd, 0);
            stmt->apd->count = 0;
            stmt->params_described = 0;
            return SQL_SUCCESS;
        default:
            if (stmt->hdr.log_flags)
                drda_log(stmt, entry.name, __LINE__, LOG_ERROR, "SQLFreeStmt: unexpected option=%d",
                         static_cast<int>(Option));
            drda_post_error(stmt, "HY000", __LINE__, "unexpected option %d supplied to SQLFreeStmt",
                            static_cast<int>(Option));
            return SQL_ERROR;
        }
    }, "SQLFreeStmt: statement_handle=%p, option=%d", StatementHandle, static_cast<int>(Option));
}
