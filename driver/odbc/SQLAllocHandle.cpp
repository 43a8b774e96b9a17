#include "odbc_handles.h"

namespace {

const char* const MODULE = "SQLAllocHandle";

SQLRETURN wrong_parent(void* input, int line, const char* expected) {
    if (static_cast<HandleHeader*>(input)->log_flags) {
        drda_log(input, MODULE, line, LOG_ERROR, "SQLAllocHandle: input handle %p is not of type %s, its %d", input,
                 expected, handle_tag(input));
    }
    drda_post_error(input, "HY000", line, "Invalid input handle passed to SQLAllocHandle");
    return SQL_ERROR;
}

}  // namespace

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
        if (!output) {
            if (!input) return SQL_ERROR;
            if (traced) drda_log(input, name, line, LOG_ERROR, "SQLAllocHandle: output handle NULL");
            drda_post_error(input, "HY009", line, nullptr);
            return SQL_ERROR;
        }
        *output = SQL_NULL_HANDLE;
        void* made = nullptr;
        switch (type) {
        case SQL_HANDLE_ENV:
            made = drda_alloc_env();
            if (made && traced)
                drda_log(input, name, line, LOG_DETAIL, "SQLAllocHandle: allocated new environment %p", made);
            break;
        case SQL_HANDLE_DBC:
            if (handle_tag(input) != DRDA_ENVIRONMENT_HANDLE)
                return wrong_parent(input, line, "DRDA_ENVIRONMENT_HANDLE");
            made = drda_alloc_conn(static_cast<DrdaEnvironment*>(input), requested_behaviour);
            if (made && traced)
                drda_log(input, name, line, LOG_DETAIL, "SQLAllocHandle: allocated new connection %p", made);
            break;
        case SQL_HANDLE_STMT:
            if (handle_tag(input) != DRDA_CONNECTION_HANDLE)
                return wrong_parent(input, line, "DRDA_CONNECTION_HANDLE");
            made = drda_alloc_stmt(static_cast<DrdaConnection*>(input));
            if (made && traced)
                drda_log(input, name, line, LOG_DETAIL, "SQLAllocHandle: allocated new statement %p", made);
            break;
        case SQL_HANDLE_DESC:
            if (handle_tag(input) != DRDA_CONNECTION_HANDLE)
                return wrong_parent(input, line, "DRDA_CONNECTION_HANDLE");
            made = drda_alloc_desc(static_cast<DrdaConnection*>(input), 0, 1, nullptr);
            if (made && traced)
                drda_log(input, name, line, LOG_DETAIL, "SQLAllocHandle: allocated new descriptor %p", made);
            break;
        default:
            if (traced)
                drda_log(input, name, line, LOG_ERROR, "SQLAllocHandle: unexpected handle type %d",
                         static_cast<int>(type));
            return SQL_ERROR;
        }
        if (!made) {
            if (input) drda_post_error(input, "HY001", line, nullptr);
            return SQL_ERROR;
        }
        *output = made;
        if (traced) drda_log(input, name, line, LOG_EXIT, "SQLAllocHandle: return value=%d", SQL_SUCCESS);
        return SQL_SUCCESS;
    });
}

ODBC_EXPORT SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT HandleType, SQLHANDLE InputHandle, SQLHANDLE* OutputHandlePtr) {
    return odbc_alloc_handle(MODULE, __LINE__, HandleType, InputHandle, OutputHandlePtr, 3);
}
