/*
 * ODBC 2 connection allocation: odbc_alloc_handle with the environment as parent, asking for
 * behaviour 2.
 */
#include "odbc_handles.h"

ODBC_EXPORT SQLRETURN SQL_API SQLAllocConnect(SQLHENV EnvironmentHandle, SQLHDBC* ConnectionHandle) {
    return odbc_alloc_handle("SQLAllocConnect", __LINE__, SQL_HANDLE_DBC, EnvironmentHandle, ConnectionHandle, 2);
}
