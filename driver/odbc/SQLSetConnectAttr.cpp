#include "odbc_entry.h"

#include "core/attributes.h"

namespace {

const EntrySpec narrow_spec{"SQLSetConnectAttr", DRDA_CONNECTION_HANDLE, ApiLock::Own};
const EntrySpec wide_spec{"SQLSetConnectAttrW", DRDA_CONNECTION_HANDLE, ApiLock::Own, true, 0, false,
                          "SQLSetConnectAttr"};

// The attribute values of both forms are integers or pointers the driver
// stores as they are, so the two forms share one body.
SQLRETURN set_connect_attr(const EntrySpec& spec, int line, SQLHDBC ConnectionHandle, SQLINTEGER Attribute,
                           SQLPOINTER Value, SQLINTEGER StringLength) {
    return odbc_call(spec, line, ConnectionHandle, [&](CallFrame&) -> SQLRETURN {
        return static_cast<SQLRETURN>(
            attr_set_conn(static_cast<DrdaConnection*>(ConnectionHandle), Attribute, Value, AttrCall::Attr));
    }, spec.module ? "SQLSetConnectAttrW: connection_handle=%p, attribute=%d, value=%p, string_length=%d"
                   : "SQLSetConnectAttr: connection_handle=%p, attribute=%d, value=%p, string_length=%d",
       ConnectionHandle, static_cast<int>(Attribute), Value, static_cast<int>(StringLength));
}

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                                SQLINTEGER StringLength) {
    return set_connect_attr(narrow_spec, __LINE__, ConnectionHandle, Attribute, Value, StringLength);
}

ODBC_EXPORT SQLRETURN SQL_API SQLSetConnectAttrW(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                                 SQLINTEGER StringLength) {
    return set_connect_attr(wide_spec, __LINE__, ConnectionHandle, Attribute, Value, StringLength);
}
