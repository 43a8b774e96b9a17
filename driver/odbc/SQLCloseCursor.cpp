#include "engine/exec.h"
#include "odbc_entry.h"

#define DRDA_MODULE "SQLCloseCursor"

namespace {
const EntryPoint entry{"SQLCloseCursor", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLCLOSECURSOR};
}

ODBC_EXPORT SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT StatementHandle) {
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
        if (drda_has_query_data(&st->rows) || stmt->query_open) {
            drda_close_stmt(stmt);
            drda_free_query_data(&st->rows);
            return SQL_SUCCESS;
        }
        DRDA_TRACE(stmt, LOG_ERROR, "SQLCloseCursor: No current packet, no work todo");
        drda_post_error(stmt, "24000", __LINE__, nullptr);
        return SQL_ERROR;
    }, "SQLCloseCursor: statement_handle=%p", StatementHandle);
}
