/*
 * Reads a connection option in narrow and wide forms. Both reuse attr_get_conn with the Option or
 * OptionW kind under the connection's own api lock.
 */
#include "odbc_entry.h"

#include "engine/attributes.h"

namespace {

const EntryPoint narrow_entry{"SQLGetConnectOption", DRDA_CONNECTION_HANDLE, ApiLock::Own};
const EntryPoint wide_entry{"SQLGetConnectOptionW", DRDA_CONNECTION_HANDLE, ApiLock::Own, true, 0, false,
                          "SQLGetConnectOption"};

// Takes the caller's entry and line so both exported forms share one body yet trace their own name
// and line.
SQLRETURN get_connect_option(const EntryPoint& entry, int line, SQLHDBC ConnectionHandle, SQLUSMALLINT Option,
                             SQLPOINTER ValuePtr, bool wide) {
    return odbc_call(entry, line, ConnectionHandle, [&](CallFrame&) -> SQLRETURN {
        // This call has no buffer length or length pointer, so 0 and nullptr go in their place.
        // The unsigned 16-bit option number is passed as the attribute.
        return static_cast<SQLRETURN>(attr_get_conn(static_cast<DrdaConnection*>(ConnectionHandle), Option, ValuePtr,
                                                    0, nullptr, wide ? AttrCall::OptionW : AttrCall::Option));
    }, wide ? "SQLGetConnectOptionW: connection_handle=%p, option=%d, value=%p"
            : "SQLGetConnectOption: connection_handle=%p, option=%d, value=%p",
       ConnectionHandle, static_cast<int>(Option), ValuePtr);
}

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLGetConnectOption(SQLHDBC ConnectionHandle, SQLUSMALLINT Option, SQLPOINTER ValuePtr) {
    return get_connect_option(narrow_entry, __LINE__, ConnectionHandle, Option, ValuePtr, false);
}

ODBC_EXPORT SQLRETURN SQL_API SQLGetConnectOptionW(SQLHDBC ConnectionHandle, SQLUSMALLINT Option,
                                                   SQLPOINTER ValuePtr) {
    return get_connect_option(wide_entry, __LINE__, ConnectionHandle, Option, ValuePtr, true);
}
