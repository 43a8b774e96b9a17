/*
 * Ends a connection by running drda_disconnect on it inside odbc_call under the connection's own
 * api lock, returning its code unchanged.
 */
#include "engine/tran.h"
#include "odbc_entry.h"

namespace {

const EntryPoint entry{"SQLDisconnect", DRDA_CONNECTION_HANDLE, ApiLock::Own, true, 0, true};

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLDisconnect(SQLHDBC ConnectionHandle) {
    return odbc_call(entry, __LINE__, ConnectionHandle, [&](CallFrame&) -> SQLRETURN {
        return drda_disconnect(static_cast<DrdaConnection*>(ConnectionHandle));
    }, "SQLDisconnect: connection_handle=%p", ConnectionHandle);
}
