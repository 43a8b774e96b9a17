/*
 * Exports SQLNumParams, which returns a statement's parameter count through drda_num_params inside
 * odbc_call.
 */
#include "engine/statement.h"
#include "odbc_entry.h"

namespace {
// Takes ApiLock::Connection, whereas SQLNumResultCols takes ApiLock::Own on the same kind of
// handle.
const EntryPoint entry{"SQLNumParams", DRDA_STATEMENT_HANDLE, ApiLock::Connection, true, SQL_API_SQLNUMPARAMS};
}

ODBC_EXPORT SQLRETURN SQL_API SQLNumParams(SQLHSTMT StatementHandle, SQLSMALLINT* ParameterCountPtr) {
    return odbc_call(entry, __LINE__, StatementHandle, [&](CallFrame&) -> SQLRETURN {
        // ParameterCountPtr is passed to the engine as it is. The trace logs it by address.
        return static_cast<SQLRETURN>(drda_num_params(static_cast<DrdaStatement*>(StatementHandle), ParameterCountPtr));
    }, "SQLNumParams: statement_handle=%p, pcpar=%p", StatementHandle, ParameterCountPtr);
}
