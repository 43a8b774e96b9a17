#include "odbc_handles.h"

// The frame of the free calls: the EXIT line goes where drda_free_handle
// says, since the handle itself may be gone by then.
SQLRETURN odbc_free_handle(const char* name, int line, SQLSMALLINT type, SQLHANDLE handle) noexcept {
    if (!handle) return SQL_INVALID_HANDLE;
    if (!tag_is_valid(handle_tag(handle))) return SQL_INVALID_HANDLE;
    return odbc_guarded(handle, line, [&]() -> SQLRETURN {
        drda_clear_errors(handle);
        if (static_cast<HandleHeader*>(handle)->log_flags) {
            drda_log(handle, name, line, LOG_ENTRY, "SQLFreeHandle: input_handle=%p, handle type=%d", handle,
                     static_cast<int>(type));
        }
        void* exit_handle = nullptr;
        SQLRETURN rc = static_cast<SQLRETURN>(drda_free_handle(type, handle, &exit_handle));
        if (exit_handle && static_cast<HandleHeader*>(exit_handle)->log_flags)
            drda_log(exit_handle, name, line, LOG_EXIT, "SQLFreeHandle: return value=%d", static_cast<int>(rc));
        return rc;
    });
}

ODBC_EXPORT SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT HandleType, SQLHANDLE Handle) {
    return odbc_free_handle("SQLFreeHandle", __LINE__, HandleType, Handle);
}
