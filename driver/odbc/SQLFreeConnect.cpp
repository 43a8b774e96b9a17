/*
 * Frees a connection through odbc_free_handle with SQL_HANDLE_DBC.
 */
#include "odbc_handles.h"

ODBC_EXPORT SQLRETURN SQL_API SQLFreeConnect(SQLHDBC ConnectionHandle) {
    return odbc_free_handle("SQLFreeConnect", __LINE__, SQL_HANDLE_DBC, ConnectionHandle);
}
