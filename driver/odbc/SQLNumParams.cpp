#include "engine/sql_text.h"
#include "odbc_entry.h"

#define DRDA_MODULE "SQLNumParams"

namespace {
const EntryPoint entry{"SQLNumParams", DRDA_STATEMENT_HANDLE, ApiLock::Connection, true, SQL_API_SQLNUMPARAMS};
}

ODBC_EXPORT SQLRETURN SQL_API SQLNumParams(SQLHSTMT StatementHandle, SQLSMALLINT* ParameterCountPtr) {
    return odbc_call(entry, __LINE__, StatementHandle, [&](CallFrame&) -> SQLRETURN {
        DrdaStatement* stmt = static_cast<DrdaStatement*>(StatementHandle);
        if (stmt->async_op != 0) {
            drda_post_error(stmt, "HY010", 0, nullptr);
            return SQL_ERROR;
        }
        DRDA_TRACE(stmt, LOG_DETAIL, "SQLNumParams: found_param_count=%d", stmt->sql.param_count);
        if (ParameterCountPtr) *ParameterCountPtr = static_cast<SQLSMALLINT>(stmt->sql.param_count);
        return SQL_SUCCESS;
    }, "SQLNumParams: statement_handle=%p, pcpar=%p", StatementHandle, ParameterCountPtr);
}
