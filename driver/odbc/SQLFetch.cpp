#include "engine/fetch.h"
#include "odbc_entry.h"

#define DRDA_MODULE "SQLFetch"

namespace {
const EntryPoint entry{"SQLFetch", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLFETCH};
}

ODBC_EXPORT SQLRETURN SQL_API SQLFetch(SQLHSTMT StatementHandle) {
    return odbc_call(entry, __LINE__, StatementHandle, [&](CallFrame&) -> SQLRETURN {
        DrdaStatement* stmt = static_cast<DrdaStatement*>(StatementHandle);
        if (stmt->async_op != 0) {
            drda_post_error(stmt, "HY010", 0, nullptr);
            return SQL_ERROR;
        }
        int rc = stmt->attrs.cursor_type != SQL_CURSOR_FORWARD_ONLY ? drda_fetch_scroll(stmt, SQL_FETCH_NEXT, 0)
                                                                    : drda_fetch(stmt);
        return static_cast<SQLRETURN>(rc);
    }, "SQLFetch: statement_handle=%p", StatementHandle);
}
