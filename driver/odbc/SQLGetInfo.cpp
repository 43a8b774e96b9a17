/*
 * Exports the narrow and wide SQLGetInfo calls, which read one item of driver or data source
 * information for a connection. Both hand off to get_info, which calls drda_get_info inside
 * odbc_call and writes into the caller's InfoValuePtr, BufferLength and StringLengthPtr. The wide
 * flag selects the trace text and is forwarded, so one engine routine serves both forms.
 */
#include "odbc_entry.h"

#include "engine/driver_info.h"

namespace {

const EntryPoint narrow_entry{"SQLGetInfo", DRDA_CONNECTION_HANDLE, ApiLock::Own};
// The descriptor spells out the intermediate fields so that the narrow name can be given as the
// last one.
const EntryPoint wide_entry{"SQLGetInfoW", DRDA_CONNECTION_HANDLE, ApiLock::Own, true, 0, false, "SQLGetInfo"};

// The two forms have identical parameter types, because InfoValuePtr is untyped, so the helper
// needs no casts between them.
SQLRETURN get_info(const EntryPoint& entry, int line, SQLHDBC ConnectionHandle, SQLUSMALLINT InfoType,
                   SQLPOINTER InfoValuePtr, SQLSMALLINT BufferLength, SQLSMALLINT* StringLengthPtr, bool wide) {
    return odbc_call(entry, line, ConnectionHandle, [&](CallFrame&) -> SQLRETURN {
        // The connection handle is cast to DrdaConnection* without a check here, so any check of
        // the handle's kind must happen in odbc_call before the lambda runs.
        return static_cast<SQLRETURN>(drda_get_info(static_cast<DrdaConnection*>(ConnectionHandle), InfoType,
                                                    InfoValuePtr, BufferLength, StringLengthPtr, wide));
    }, wide ? "SQLGetInfoW: connection_handle=%p, info_type=%d, info_value=%p, buffer_length=%d, string_length=%p"
            : "SQLGetInfo: connection_handle=%p, info_type=%d, info_value=%p, buffer_length=%d, string_length=%p",
       ConnectionHandle, static_cast<int>(InfoType), InfoValuePtr, static_cast<int>(BufferLength),
       static_cast<void*>(StringLengthPtr));
}

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLGetInfo(SQLHDBC ConnectionHandle, SQLUSMALLINT InfoType, SQLPOINTER InfoValuePtr,
                                         SQLSMALLINT BufferLength, SQLSMALLINT* StringLengthPtr) {
    // Passing __LINE__ from each exported function lets the trace tell the two forms apart by
    // source position as well as by name.
    return get_info(narrow_entry, __LINE__, ConnectionHandle, InfoType, InfoValuePtr, BufferLength, StringLengthPtr,
                    false);
}

ODBC_EXPORT SQLRETURN SQL_API SQLGetInfoW(SQLHDBC ConnectionHandle, SQLUSMALLINT InfoType, SQLPOINTER InfoValuePtr,
                                          SQLSMALLINT BufferLength, SQLSMALLINT* StringLengthPtr) {
    // The same as SQLGetInfo apart from the descriptor and wide being true.
    return get_info(wide_entry, __LINE__, ConnectionHandle, InfoType, InfoValuePtr, BufferLength, StringLengthPtr,
                    true);
}
