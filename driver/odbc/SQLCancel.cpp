#include "odbc_entry.h"

#include "engine/cancel.h"

namespace {
// No api lock: SQLCancel must run while another thread executes on the
// statement. Diagnostics are cleared by drda_cancel_stmt, only when that is
// safe.
const EntryPoint entry{"SQLCancel", DRDA_STATEMENT_HANDLE, ApiLock::None, false};
}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLCancel(SQLHSTMT StatementHandle) {
    return odbc_call(entry, __LINE__, StatementHandle, [&](CallFrame&) -> SQLRETURN {
        return static_cast<SQLRETURN>(drda_cancel_stmt(static_cast<DrdaStatement*>(StatementHandle)));
    }, "SQLCancel: statement_handle=%p", StatementHandle);
}
