#include "engine/tran.h"
#include "odbc_entry.h"

#define DRDA_MODULE "SQLEndTran"

namespace {
const EntryPoint entry{"SQLEndTran", 0, ApiLock::None, true};
}

ODBC_EXPORT SQLRETURN SQL_API SQLEndTran(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT CompletionType) {
    return odbc_call(entry, __LINE__, Handle, [&](CallFrame& frame) -> SQLRETURN {
        if (HandleType != SQL_HANDLE_DBC || handle_tag(Handle) != DRDA_CONNECTION_HANDLE) {
            DRDA_TRACE(static_cast<HandleHeader*>(Handle), LOG_ERROR, "connection type not SQL_HANDLE_DBC");
            drda_post_error(Handle, "HY000", __LINE__, "connection type not SQL_HANDLE_DBC");
            return SQL_ERROR;
        }
        DrdaConnection* conn = static_cast<DrdaConnection*>(Handle);
        LockGuard lock(&conn->api_lock);
        frame.exit_handle = conn;
        SQLRETURN rc;
        if (conn->attrs.autocommit == SQL_AUTOCOMMIT_ON) {
            DRDA_TRACE(conn, LOG_DETAIL, "Autocommit on, no work to do");
            rc = SQL_SUCCESS;
        } else if (CompletionType == SQL_COMMIT) {
            rc = static_cast<SQLRETURN>(drda_commit(conn));
        } else if (CompletionType == SQL_ROLLBACK) {
            rc = static_cast<SQLRETURN>(drda_rollback(conn));
        } else {
            drda_post_error(conn, "HY000", __LINE__, "completion type not SQL_COMMIT/SQL_ROLLBACK");
            rc = SQL_ERROR;
        }
        DRDA_TRACE(conn, LOG_DETAIL, "SQLEndTran: return value=%d", static_cast<int>(rc));
        return rc;
    }, "SQLEndTran: handle_type=%d, handle=%p, completion_type=%d", static_cast<int>(HandleType), Handle,
       static_cast<int>(CompletionType));
}
