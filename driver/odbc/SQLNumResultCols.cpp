#include "engine/exec.h"
#include "engine/sql_text.h"
#include "odbc_entry.h"

#define DRDA_MODULE "SQLNumResultCols"

namespace {
const EntryPoint entry{"SQLNumResultCols", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLNUMRESULTCOLS};
}

ODBC_EXPORT SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT StatementHandle, SQLSMALLINT* ColumnCountPtr) {
    return odbc_call(entry, __LINE__, StatementHandle, [&](CallFrame&) -> SQLRETURN {
        DrdaStatement* stmt = static_cast<DrdaStatement*>(StatementHandle);
        if (stmt->async_op != 0) {
            drda_post_error(stmt, "HY010", 0, nullptr);
            return SQL_ERROR;
        }
        StatementState* st = drda_state(stmt);
        if (!st) {
            drda_post_error(stmt, "HY001", __LINE__, nullptr);
            return SQL_ERROR;
        }
        int rc = SQL_SUCCESS;
        if (!st->executed && !st->prepared_on_server && !st->described && stmt->sql.prepared_sql &&
            stmt->stmt_kind == STMT_SELECT) {
            rc = prepare_stmt(stmt);
            if (rc == SQL_ERROR) return SQL_ERROR;
        }
        int32_t count = stmt->ird ? stmt->ird->count : 0;
        if (st->visible_columns > 0 && st->visible_columns < count) count = st->visible_columns;
        DRDA_TRACE(stmt, LOG_DETAIL, "SQLNumResultCols: column count=%d", count);
        if (ColumnCountPtr) *ColumnCountPtr = static_cast<SQLSMALLINT>(count);
        return static_cast<SQLRETURN>(rc == SQL_SUCCESS_WITH_INFO ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS);
    }, "SQLNumResultCols: statement_handle=%p, pccol=%p", StatementHandle, ColumnCountPtr);
}
