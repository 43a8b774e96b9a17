#include "drda/transport.h"
#include "drda/dss.h"
#include "drda/logon.h"
#include "engine/settings.h"
#include "engine/tran.h"
#include "odbc_entry.h"

#define DRDA_MODULE "SQLDisconnect"

namespace {

const EntryPoint entry{"SQLDisconnect", DRDA_CONNECTION_HANDLE, ApiLock::Own, true, 0, true};

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLDisconnect(SQLHDBC ConnectionHandle) {
    return odbc_call(entry, __LINE__, ConnectionHandle, [&](CallFrame&) -> SQLRETURN {
        DrdaConnection* conn = static_cast<DrdaConnection*>(ConnectionHandle);
        // A connection whose stream broke off has no transaction left: the
        // server rolled it back when the connection went.
        const bool broken = drda_conn_is_broken(conn);
        if (conn->in_unit_of_work && !broken) {
            DRDA_TRACE(conn, LOG_ERROR, "unit of work open");
            drda_post_error(conn, "25000", __LINE__, nullptr);
            return SQL_ERROR;
        }
        if (conn->connected) {
            if (!broken) drda_final_rollback(conn);
            drda_conn_close(conn);
            conn->connected = 0;
        }
        drda_close(conn);
        settings_reset_after_disconnect(conn);
        server_info_reset(&conn->server);
        conn->in_unit_of_work = 0;
        conn->attrs.login_timeout = 0;
        return SQL_SUCCESS;
    }, "SQLDisconnect: connection_handle=%p", ConnectionHandle);
}
