#include "odbc_entry.h"

#include "core/attributes.h"

namespace {

const EntrySpec narrow_spec{"SQLGetConnectOption", DRDA_CONNECTION_HANDLE, ApiLock::Own};
const EntrySpec wide_spec{"SQLGetConnectOptionW", DRDA_CONNECTION_HANDLE, ApiLock::Own, true, 0, false,
                          "SQLGetConnectOption"};

SQLRETURN get_connect_option(const EntrySpec& spec, int line, SQLHDBC ConnectionHandle, SQLUSMALLINT Option,
                             SQLPOINTER ValuePtr, bool wide) {
    return odbc_call(spec, line, ConnectionHandle, [&](CallFrame&) -> SQLRETURN {
        return static_cast<SQLRETURN>(attr_get_conn(static_cast<DrdaConnection*>(ConnectionHandle), Option, ValuePtr,
                                                    0, nullptr, wide ? AttrCall::OptionW : AttrCall::Option));
    }, wide ? "SQLGetConnectOptionW: connection_handle=%p, option=%d, value=%p"
            : "SQLGetConnectOption: connection_handle=%p, option=%d, value=%p",
       ConnectionHandle, static_cast<int>(Option), ValuePtr);
}

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLGetConnectOption(SQLHDBC ConnectionHandle, SQLUSMALLINT Option, SQLPOINTER ValuePtr) {
    return get_connect_option(narrow_spec, __LINE__, ConnectionHandle, Option, ValuePtr, false);
}

ODBC_EXPORT SQLRETURN SQL_API SQLGetConnectOptionW(SQLHDBC ConnectionHandle, SQLUSMALLINT Option,
                                                   SQLPOINTER ValuePtr) {
    return get_connect_option(wide_spec, __LINE__, ConnectionHandle, Option, ValuePtr, true);
}
