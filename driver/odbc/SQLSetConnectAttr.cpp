/*
 * Exports the narrow and wide SQLSetConnectAttr calls, which store one attribute on a connection
 * through attr_set_conn with AttrCall::Attr. Both share set_connect_attr. The engine call is
 * identical for the two forms, and the trace name is selected from the descriptor.
 */
#include "odbc_entry.h"

#include "engine/attributes.h"

namespace {

const EntryPoint narrow_entry{"SQLSetConnectAttr", DRDA_CONNECTION_HANDLE, ApiLock::Own};
// The narrow name in this extra last field is what makes this descriptor differ from narrow_entry.
const EntryPoint wide_entry{"SQLSetConnectAttrW", DRDA_CONNECTION_HANDLE, ApiLock::Own, true, 0, false,
                          "SQLSetConnectAttr"};

// The attribute values of both forms are integers or pointers the driver
// stores as they are, so the two forms share one body.
SQLRETURN set_connect_attr(const EntryPoint& entry, int line, SQLHDBC ConnectionHandle, SQLINTEGER Attribute,
                           SQLPOINTER Value, SQLINTEGER StringLength) {
    // If entry.module is non-null, the trace uses the SQLSetConnectAttrW text. This mirrors
    // get_stmt_attr, which also has no wide flag.
    return odbc_call(entry, line, ConnectionHandle, [&](CallFrame&) -> SQLRETURN {
        // StringLength appears only in the trace list and is not passed to attr_set_conn.
        return static_cast<SQLRETURN>(
            attr_set_conn(static_cast<DrdaConnection*>(ConnectionHandle), Attribute, Value, AttrCall::Attr));
    }, entry.module ? "SQLSetConnectAttrW: connection_handle=%p, attribute=%d, value=%p, string_length=%d"
                   : "SQLSetConnectAttr: connection_handle=%p, attribute=%d, value=%p, string_length=%d",
       ConnectionHandle, static_cast<int>(Attribute), Value, static_cast<int>(StringLength));
}

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                                SQLINTEGER StringLength) {
    return set_connect_attr(narrow_entry, __LINE__, ConnectionHandle, Attribute, Value, StringLength);
}

ODBC_EXPORT SQLRETURN SQL_API SQLSetConnectAttrW(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                                 SQLINTEGER StringLength) {
    // The wide form differs from the narrow one only in the descriptor it passes.
    return set_connect_attr(wide_entry, __LINE__, ConnectionHandle, Attribute, Value, StringLength);
}
