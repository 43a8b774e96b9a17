/*
 * ODBC 2 statement allocation under a connection, through odbc_alloc_handle with behaviour 2
 * requested.
 */
#include "odbc_handles.h"

ODBC_EXPORT SQLRETURN SQL_API SQLAllocStmt(SQLHDBC ConnectionHandle, SQLHSTMT* StatementHandle) {
    return odbc_alloc_handle("SQLAllocStmt", __LINE__, SQL_HANDLE_STMT, ConnectionHandle, StatementHandle, 2);
}
