/*
 * Exposes SQLSetEnvAttr, which runs the shared entry frame on an environment handle and passes the
 * attribute and value to attr_set_env; StringLength only reaches the trace.
 */
#include "odbc_entry.h"

#include "engine/attributes.h"

namespace {
// No async id is given, so the frame skips the asynchronous-operation check for this call.
const EntryPoint entry{"SQLSetEnvAttr", DRDA_ENVIRONMENT_HANDLE, ApiLock::Own};
}

ODBC_EXPORT SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV EnvironmentHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                            SQLINTEGER StringLength) {
    return odbc_call(entry, __LINE__, EnvironmentHandle, [&](CallFrame&) -> SQLRETURN {
        return static_cast<SQLRETURN>(attr_set_env(static_cast<DrdaEnvironment*>(EnvironmentHandle), Attribute, Value));
    }, "SQLSetEnvAttr: environment_handle=%p, attribute=%d, value=%p, string_length=%d", EnvironmentHandle,
       static_cast<int>(Attribute), Value, static_cast<int>(StringLength));
}
