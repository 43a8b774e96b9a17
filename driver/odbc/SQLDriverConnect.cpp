#include "odbc_entry.h"

#include "engine/settings.h"

namespace {

const EntryPoint narrow_entry{"SQLDriverConnect", DRDA_CONNECTION_HANDLE, ApiLock::Own, true, 0, true};
const EntryPoint wide_entry{"SQLDriverConnectW", DRDA_CONNECTION_HANDLE, ApiLock::Own, true, 0, true,
                          "SQLDriverConnect"};

// The input string is traced after parsing, with its password masked.
constexpr const char* narrow_format =
    "SQLDriverConnect: connection_handle=%p, window_handle=%p, in_connection_string=%p, string_length1=%d, "
    "out_connection_string=%p, buffer_length=%d, string_length2_ptr=%p, driver_completion=%d";
constexpr const char* wide_format =
    "SQLDriverConnectW: connection_handle=%p, window_handle=%p, in_connection_string=%p, string_length1=%d, "
    "out_connection_string=%p, buffer_length=%d, string_length2_ptr=%p, driver_completion=%d";

SQLRETURN driver_connect(DrdaConnection* conn, SQLHWND window, TextValue* in, SQLSMALLINT in_length, void* out,
                         SQLSMALLINT out_chars, SQLSMALLINT* out_length, SQLUSMALLINT completion, bool wide) {
    if (!in) {
        if (in_length < 0 && in_length != SQL_NTS) drda_post_error(conn, "HY090", __LINE__, "invalid string length");
        else drda_post_error(conn, "HY001", __LINE__, nullptr);
        return SQL_ERROR;
    }
    int rc = sql_driver_connect_run(conn, window, in, out, out_chars, out_length, completion, wide,
                                    default_connect_hooks());
    text_free(in);
    return static_cast<SQLRETURN>(rc);
}

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLDriverConnect(SQLHDBC ConnectionHandle, SQLHWND WindowHandle,
                                               SQLCHAR* InConnectionString, SQLSMALLINT StringLength1,
                                               SQLCHAR* OutConnectionString, SQLSMALLINT BufferLength,
                                               SQLSMALLINT* StringLength2Ptr, SQLUSMALLINT DriverCompletion) {
    return odbc_call(narrow_entry, __LINE__, ConnectionHandle, [&](CallFrame&) -> SQLRETURN {
        DrdaConnection* conn = static_cast<DrdaConnection*>(ConnectionHandle);
        TextValue* in = text_from_app_narrow(conn, reinterpret_cast<const char*>(InConnectionString), StringLength1);
        return driver_connect(conn, WindowHandle, in, StringLength1, OutConnectionString, BufferLength, StringLength2Ptr,
                              DriverCompletion, false);
    }, narrow_format, ConnectionHandle, static_cast<void*>(WindowHandle), static_cast<void*>(InConnectionString),
       static_cast<int32_t>(StringLength1), static_cast<void*>(OutConnectionString),
       static_cast<int32_t>(BufferLength), static_cast<void*>(StringLength2Ptr), static_cast<int32_t>(DriverCompletion));
}

ODBC_EXPORT SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC ConnectionHandle, SQLHWND WindowHandle,
                                                SQLWCHAR* InConnectionString, SQLSMALLINT StringLength1,
                                                SQLWCHAR* OutConnectionString, SQLSMALLINT BufferLength,
                                                SQLSMALLINT* StringLength2Ptr, SQLUSMALLINT DriverCompletion) {
    return odbc_call(wide_entry, __LINE__, ConnectionHandle, [&](CallFrame&) -> SQLRETURN {
        DrdaConnection* conn = static_cast<DrdaConnection*>(ConnectionHandle);
        // A null string is an empty one, as for the narrow form.
        TextValue* in = InConnectionString
                            ? text_from_wide(reinterpret_cast<const uint16_t*>(InConnectionString), StringLength1)
                            : text_new(0);
        return driver_connect(conn, WindowHandle, in, StringLength1, OutConnectionString, BufferLength, StringLength2Ptr,
                              DriverCompletion, true);
    }, wide_format, ConnectionHandle, static_cast<void*>(WindowHandle), static_cast<void*>(InConnectionString),
       static_cast<int32_t>(StringLength1), static_cast<void*>(OutConnectionString),
       static_cast<int32_t>(BufferLength), static_cast<void*>(StringLength2Ptr), static_cast<int32_t>(DriverCompletion));
}
