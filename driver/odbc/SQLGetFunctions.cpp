#include "odbc_entry.h"

#include "engine/driver_info.h"

namespace {
const EntryPoint entry{"SQLGetFunctions", DRDA_CONNECTION_HANDLE, ApiLock::None, true, 0, true};
}

ODBC_EXPORT SQLRETURN SQL_API SQLGetFunctions(SQLHDBC ConnectionHandle, SQLUSMALLINT FunctionId,
                                              SQLUSMALLINT* SupportedPtr) {
    return odbc_call(entry, __LINE__, ConnectionHandle, [&](CallFrame&) -> SQLRETURN {
        if (!SupportedPtr) {
            drda_post_error(ConnectionHandle, "HY009", __LINE__, nullptr);
            return SQL_ERROR;
        }
        if (FunctionId == SQL_API_ODBC3_ALL_FUNCTIONS) {
            driver_functions_odbc3(SupportedPtr);
        } else if (FunctionId == SQL_API_ALL_FUNCTIONS) {
            driver_functions_odbc2(SupportedPtr);
        } else {
            *SupportedPtr = driver_function_supported(FunctionId) ? SQL_TRUE : SQL_FALSE;
        }
        return SQL_SUCCESS;
    }, "SQLGetFunctions: function_id=%d, supported=%p", static_cast<int>(FunctionId),
       static_cast<void*>(SupportedPtr));
}
