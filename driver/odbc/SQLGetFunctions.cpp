/*
 * Exports SQLGetFunctions, which reports through SupportedPtr whether the driver implements a
 * function ID, by way of drda_get_functions inside odbc_call.
 */
#include "odbc_entry.h"

#include "engine/driver_info.h"

namespace {
// Uses ApiLock::None, unlike the ApiLock::Own of SQLGetInfo on the same kind of handle.
const EntryPoint entry{"SQLGetFunctions", DRDA_CONNECTION_HANDLE, ApiLock::None, true, 0, true};
}

ODBC_EXPORT SQLRETURN SQL_API SQLGetFunctions(SQLHDBC ConnectionHandle, SQLUSMALLINT FunctionId,
                                              SQLUSMALLINT* SupportedPtr) {
    return odbc_call(entry, __LINE__, ConnectionHandle, [&](CallFrame&) -> SQLRETURN {
        // FunctionId is SQLUSMALLINT and is widened to int only for the trace. drda_get_functions
        // receives it unchanged.
        return static_cast<SQLRETURN>(
            drda_get_functions(static_cast<DrdaConnection*>(ConnectionHandle), FunctionId, SupportedPtr));
    }, "SQLGetFunctions: function_id=%d, supported=%p", static_cast<int>(FunctionId),
       static_cast<void*>(SupportedPtr));
}
