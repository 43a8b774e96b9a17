/*
 * Frees an environment through odbc_free_handle with SQL_HANDLE_ENV.
 */
#include "odbc_handles.h"

ODBC_EXPORT SQLRETURN SQL_API SQLFreeEnv(SQLHENV EnvironmentHandle) {
    return odbc_free_handle("SQLFreeEnv", __LINE__, SQL_HANDLE_ENV, EnvironmentHandle);
}
