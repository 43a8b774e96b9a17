#include "odbc_handles.h"

// The frame of the allocation calls: the parent may be null (an
// environment has none), so the ENTRY and EXIT lines go on the parent when
// there is one, and the EXIT line only after a handle was made.
SQLRETURN odbc_alloc_handle(const char* name, int line, SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output,
                            int32_t requested_behaviour) noexcept {
    if (input && !tag_is_valid(handle_tag(input))) return SQL_INVALID_HANDLE;
    if (!input && type != SQL_HANDLE_ENV) {
        if (type != SQL_HANDLE_DBC && type != SQL_HANDLE_STMT && type != SQL_HANDLE_DESC) return SQL_ERROR;
        if (output) *output = SQL_NULL_HANDLE;
        return SQL_INVALID_HANDLE;
    }
    return odbc_guarded(input, line, [&]() -> SQLRETURN {
        bool traced = input && static_cast<HandleHeader*>(input)->log_flags;
        if (traced) {
            drda_log(input, name, line, LOG_ENTRY, "SQLAllocHandle: input_handle=%p, handle type=%d", input,
                     static_cast<int>(type));
        }
        SQLRETURN rc = static_cast<SQLRETURN>(drda_alloc_handle(type, input, output, requested_behaviour));
        if (rc == SQL_SUCCESS && traced) drda_log(input, name, line, LOG_EXIT, "SQLAllocHandle: return value=%d", rc);
        return rc;
    });
}

ODBC_EXPORT SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT HandleType, SQLHANDLE InputHandle, SQLHANDLE* OutputHandlePtr) {
    return odbc_alloc_handle("SQLAllocHandle", __LINE__, HandleType, InputHandle, OutputHandlePtr, 3);
}
