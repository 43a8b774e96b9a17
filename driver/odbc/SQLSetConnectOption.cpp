/*
 * Exports the narrow and wide SQLSetConnectOption calls, which set a connection option through the
 * same attr_set_conn that SQLSetConnectAttr uses. A flag tells attr_set_conn which of the two
 * calls it is serving.
 */
#include "odbc_entry.h"

#include "engine/attributes.h"

namespace {

const EntryPoint narrow_entry{"SQLSetConnectOption", DRDA_CONNECTION_HANDLE, ApiLock::Own};
const EntryPoint wide_entry{"SQLSetConnectOptionW", DRDA_CONNECTION_HANDLE, ApiLock::Own, true, 0, false,
                          "SQLSetConnectOption"};

// Value is an unsigned integer of pointer width, not a pointer, in both forms.
SQLRETURN set_connect_option(const EntryPoint& entry, int line, SQLHDBC ConnectionHandle, SQLUSMALLINT Option,
                             SQLULEN Value, bool wide) {
    // The trace prints Value as long long through %l, which is how this format logs the full
    // SQLULEN width.
    return odbc_call(entry, line, ConnectionHandle, [&](CallFrame&) -> SQLRETURN {
        // reinterpret_cast carries the integer to attr_set_conn in its void* slot unchanged.
        // AttrCall::OptionW or AttrCall::Option tells the engine which of the two calls produced
        // it, since both paths pass the same integer.
        return static_cast<SQLRETURN>(attr_set_conn(static_cast<DrdaConnection*>(ConnectionHandle), Option,
                                                    reinterpret_cast<void*>(Value),
                                                    wide ? AttrCall::OptionW : AttrCall::Option));
    }, wide ? "SQLSetConnectOptionW: connection_handle=%p, option=%d, value=%l"
            : "SQLSetConnectOption: connection_handle=%p, option=%d, value=%l",
       ConnectionHandle, static_cast<int>(Option), static_cast<long long>(Value));
}

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLSetConnectOption(SQLHDBC ConnectionHandle, SQLUSMALLINT Option, SQLULEN Value) {
    return set_connect_option(narrow_entry, __LINE__, ConnectionHandle, Option, Value, false);
}

ODBC_EXPORT SQLRETURN SQL_API SQLSetConnectOptionW(SQLHDBC ConnectionHandle, SQLUSMALLINT Option, SQLULEN Value) {
    // wide being true changes both the AttrCall tag and the trace text, not only the descriptor.
    return set_connect_option(wide_entry, __LINE__, ConnectionHandle, Option, Value, true);
}
