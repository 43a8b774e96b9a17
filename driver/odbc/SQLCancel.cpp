#include "odbc_entry.h"

#include "engine/cancel.h"

namespace {
// No api lock: SQLCancel must run while another thread executes on the
// statement. Diagnostics are cleared below, only when that is safe.
const EntryPoint entry{"SQLCancel", DRDA_STATEMENT_HANDLE, ApiLock::None, false};
}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLCancel(SQLHSTMT StatementHandle) {
    return odbc_call(entry, __LINE__, StatementHandle, [&](CallFrame&) -> SQLRETURN {
        DrdaStatement* stmt = static_cast<DrdaStatement*>(StatementHandle);
        DrdaConnection* conn = conn_of(stmt);
        // While another thread runs a call on the statement, that call owns
        // the statement's diagnostics: they are neither cleared nor posted
        // to here (the trace still records the outcome). Otherwise the
        // statement is held for the short cancel exchange so that no call
        // starts on it meanwhile.
        std::unique_lock<std::recursive_mutex> idle(stmt->api_lock.m, std::try_to_lock);
        const bool own_diagnostics = idle.owns_lock();
        if (own_diagnostics) drda_clear_errors(stmt);
        if (drda_note_cancel(stmt)) return SQL_SUCCESS;
        if (!conn || !conn->in_unit_of_work) {
            if (stmt->hdr.log_flags)
                drda_log(stmt, entry.name, __LINE__, LOG_DETAIL, "SQLCancel: no unit of work open, nothing to cancel");
            return SQL_SUCCESS;
        }
        return drda_cancel(stmt, own_diagnostics) == 0 ? SQL_SUCCESS : SQL_ERROR;
    }, "SQLCancel: statement_handle=%p", StatementHandle);
}
