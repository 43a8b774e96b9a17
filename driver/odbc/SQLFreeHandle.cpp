#include "odbc_handles.h"

SQLRETURN odbc_free_handle(const char* name, int line, SQLSMALLINT type, SQLHANDLE handle) noexcept {
    if (!handle) return SQL_INVALID_HANDLE;
    if (!tag_is_valid(handle_tag(handle))) return SQL_INVALID_HANDLE;
    return odbc_guarded(handle, line, [&]() -> SQLRETURN {
        drda_clear_errors(handle);
        HandleHeader* h = static_cast<HandleHeader*>(handle);
        if (h->log_flags) {
            drda_log(handle, name, line, LOG_ENTRY, "SQLFreeHandle: input_handle=%p, handle type=%d", handle,
                     static_cast<int>(type));
        }
        static const int32_t expected[] = {0, DRDA_ENVIRONMENT_HANDLE, DRDA_CONNECTION_HANDLE, DRDA_STATEMENT_HANDLE,
                                           DRDA_DESCRIPTOR_HANDLE};
        if (type < SQL_HANDLE_ENV || type > SQL_HANDLE_DESC) {
            if (h->log_flags)
                drda_log(handle, name, line, LOG_ERROR, "SQLFreeHandle: unexpeceted handle type %d",
                         static_cast<int>(type));
            return SQL_ERROR;
        }
        if (h->tag != expected[type]) {
            if (h->log_flags) drda_log(handle, name, line, LOG_ERROR, "SQLFreeHandle: invalid handle");
            return SQL_INVALID_HANDLE;
        }
        void* exit_handle = nullptr;
        SQLRETURN rc = SQL_SUCCESS;
        switch (type) {
        case SQL_HANDLE_ENV:
            drda_free_env(static_cast<DrdaEnvironment*>(handle));
            return SQL_SUCCESS;
        case SQL_HANDLE_DBC:
            exit_handle = env_of(handle);
            drda_free_conn(static_cast<DrdaConnection*>(handle), false);
            break;
        case SQL_HANDLE_STMT: {
            DrdaStatement* stmt = static_cast<DrdaStatement*>(handle);
            exit_handle = conn_of(handle);
            drda_close_stmt(stmt);
            drda_free_stmt(stmt, false);
            break;
        }
        case SQL_HANDLE_DESC: {
            DrdaDescriptor* desc = static_cast<DrdaDescriptor*>(handle);
            if (desc->implicit) {
                drda_post_error(handle, "HY017", line, nullptr);
                exit_handle = handle;
                rc = SQL_ERROR;
                break;
            }
            exit_handle = conn_of(handle);
            drda_free_desc(desc, false);
            break;
        }
        }
        if (exit_handle && static_cast<HandleHeader*>(exit_handle)->log_flags)
            drda_log(exit_handle, name, line, LOG_EXIT, "SQLFreeHandle: return value=%d", static_cast<int>(rc));
        return rc;
    });
}

ODBC_EXPORT SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT HandleType, SQLHANDLE Handle) {
    return odbc_free_handle("SQLFreeHandle", __LINE__, HandleType, Handle);
}
