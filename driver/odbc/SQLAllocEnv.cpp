/*
 * ODBC 2 environment allocation: no parent handle, behaviour 2 requested from odbc_alloc_handle.
 */
#include "odbc_handles.h"

ODBC_EXPORT SQLRETURN SQL_API SQLAllocEnv(SQLHENV* EnvironmentHandle) {
    return odbc_alloc_handle("SQLAllocEnv", __LINE__, SQL_HANDLE_ENV, SQL_NULL_HANDLE, EnvironmentHandle, 2);
}
