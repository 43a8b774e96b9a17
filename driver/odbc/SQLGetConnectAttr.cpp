/*
 * Reads a connection attribute in narrow and wide forms, both through attr_get_conn inside
 * odbc_call. get_connect_attr picks the trace format and the AttrCall kind from the wide flag. The
 * narrow entry takes the connection's own api lock.
 */
#include "odbc_entry.h"

#include "engine/attributes.h"

namespace {

const EntryPoint narrow_entry{"SQLGetConnectAttr", DRDA_CONNECTION_HANDLE, ApiLock::Own};
// The wide form takes no api lock.
const EntryPoint wide_entry{"SQLGetConnectAttrW", DRDA_CONNECTION_HANDLE, ApiLock::None, true, 0, false,
                          "SQLGetConnectAttr"};

// The caller's __LINE__ arrives as line, so the trace records the exported function rather than
// this helper.
SQLRETURN get_connect_attr(const EntryPoint& entry, int line, SQLHDBC ConnectionHandle, SQLINTEGER Attribute,
                           SQLPOINTER ValuePtr, SQLINTEGER BufferLength, SQLINTEGER* StringLengthPtr, bool wide) {
    return odbc_call(entry, line, ConnectionHandle, [&](CallFrame&) -> SQLRETURN {
        // AttrW or Attr tells attr_get_conn which call it serves. ValuePtr, BufferLength and
        // StringLengthPtr pass through untouched, so any wide-string sizing is handled there.
        return static_cast<SQLRETURN>(attr_get_conn(static_cast<DrdaConnection*>(ConnectionHandle), Attribute, ValuePtr,
                                                    BufferLength, StringLengthPtr,
                                                    wide ? AttrCall::AttrW : AttrCall::Attr));
    }, wide ? "SQLGetConnectAttrW: connection_handle=%p, attribute=%d, value=%p, buffer_length=%d, string_length=%p"
            : "SQLGetConnectAttr: connection_handle=%p, attribute=%d, value=%p, buffer_length=%d, string_length=%p",
       ConnectionHandle, static_cast<int>(Attribute), ValuePtr, static_cast<int>(BufferLength),
       static_cast<void*>(StringLengthPtr));
}

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER ValuePtr,
                                                SQLINTEGER BufferLength, SQLINTEGER* StringLengthPtr) {
    return get_connect_attr(narrow_entry, __LINE__, ConnectionHandle, Attribute, ValuePtr, BufferLength,
                            StringLengthPtr, false);
}

ODBC_EXPORT SQLRETURN SQL_API SQLGetConnectAttrW(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER ValuePtr,
                                                 SQLINTEGER BufferLength, SQLINTEGER* StringLengthPtr) {
    // Same helper, with the wide entry and true.
    return get_connect_attr(wide_entry, __LINE__, ConnectionHandle, Attribute, ValuePtr, BufferLength,
                            StringLengthPtr, true);
}
