/*
 * Exports SQLGetEnvAttr, which reads one environment attribute through attr_get_env inside
 * odbc_call. The descriptor names the environment handle kind and takes ApiLock::Own.
 */
#include "odbc_entry.h"

#include "engine/attributes.h"

namespace {
const EntryPoint entry{"SQLGetEnvAttr", DRDA_ENVIRONMENT_HANDLE, ApiLock::Own};
}

ODBC_EXPORT SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV EnvironmentHandle, SQLINTEGER Attribute, SQLPOINTER ValuePtr,
                                            SQLINTEGER BufferLength, SQLINTEGER* StringLengthPtr) {
    // The handle is cast straight to DrdaEnvironment*, so odbc_call must receive an environment
    // handle of that kind before the lambda runs.
    return odbc_call(entry, __LINE__, EnvironmentHandle, [&](CallFrame&) -> SQLRETURN {
        // The value that attr_get_env returns is cast to SQLRETURN and becomes the result of the
        // ODBC call.
        return static_cast<SQLRETURN>(
            attr_get_env(static_cast<DrdaEnvironment*>(EnvironmentHandle), Attribute, ValuePtr, StringLengthPtr));
    }, "SQLGetEnvAttr: environment_handle=%p, attribute=%d, value=%p, buffer_length=%d, string_length=%p",
       EnvironmentHandle, static_cast<int>(Attribute), ValuePtr, static_cast<int>(BufferLength),
       static_cast<void*>(StringLengthPtr));
}
