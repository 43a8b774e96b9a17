#include "engine/exec.h"
#include "odbc_entry.h"

#define DRDA_MODULE "SQLRowCount"

namespace {
const EntryPoint entry{"SQLRowCount", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLROWCOUNT};
}

ODBC_EXPORT SQLRETURN SQL_API SQLRowCount(SQLHSTMT StatementHandle, SQLLEN* RowCountPtr) {
    return odbc_call(entry, __LINE__, StatementHandle, [&](CallFrame&) -> SQLRETURN {
        DrdaStatement* stmt = static_cast<DrdaStatement*>(StatementHandle);
        if (stmt->async_op != 0) {
            drda_post_error(stmt, "HY010", 0, nullptr);
            return SQL_ERROR;
        }
        const StatementState* st = stmt->state;
        int32_t count = st && st->row_count_valid ? static_cast<int32_t>(st->row_count) : -1;
        DRDA_TRACE(stmt, LOG_DETAIL, "SQLRowCount: count=%d", count);
        if (RowCountPtr) *RowCountPtr = count;
        return SQL_SUCCESS;
    }, "SQLRowCount: statement_handle=%p, pcrow=%p", StatementHandle, RowCountPtr);
}
