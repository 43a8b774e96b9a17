/*
 * Exports SQLConnect and SQLConnectW. Both pass the connection handle and the three name/length
 * pairs to sql_connect, whose last argument is false for narrow text and true for wide text. Both
 * narrow its int result to SQLRETURN.
 */
#include "odbc_entry.h"

#include "engine/settings.h"

namespace {

// Connection-handle entry with the connection's own API lock. The id slot is 0 and the next flag
// is true, as in the wide entry.
const EntryPoint narrow_entry{"SQLConnect", DRDA_CONNECTION_HANDLE, ApiLock::Own, true, 0, true};
// Wide entry: same settings, plus "SQLConnect" as its trailing name.
const EntryPoint wide_entry{"SQLConnectW", DRDA_CONNECTION_HANDLE, ApiLock::Own, true, 0, true, "SQLConnect"};

}  // namespace

// The password never appears in the trace: only whether one was given.
ODBC_EXPORT SQLRETURN SQL_API SQLConnect(SQLHDBC ConnectionHandle, SQLCHAR* ServerName, SQLSMALLINT NameLength1,
                                         SQLCHAR* UserName, SQLSMALLINT NameLength2, SQLCHAR* Authentication,
                                         SQLSMALLINT NameLength3) {
    // The trace shows the server name and user name as text/length pairs. NameLength3 goes to
    // sql_connect but is not traced.
    return odbc_call(narrow_entry, __LINE__, ConnectionHandle, [&](CallFrame&) -> SQLRETURN {
        // false: all three strings are narrow SQLCHAR.
        return static_cast<SQLRETURN>(sql_connect(static_cast<DrdaConnection*>(ConnectionHandle), ServerName,
                                                  NameLength1, UserName, NameLength2, Authentication, NameLength3,
                                                  false));
    }, "SQLConnect: connection_handle=%p, server_name=%q, user_name=%q, authentication=%s", ConnectionHandle,
       reinterpret_cast<const char*>(ServerName), static_cast<int32_t>(NameLength1),
       reinterpret_cast<const char*>(UserName), static_cast<int32_t>(NameLength2), Authentication ? "****" : "(nul)");
}

ODBC_EXPORT SQLRETURN SQL_API SQLConnectW(SQLHDBC ConnectionHandle, SQLWCHAR* ServerName, SQLSMALLINT NameLength1,
                                          SQLWCHAR* UserName, SQLSMALLINT NameLength2, SQLWCHAR* Authentication,
                                          SQLSMALLINT NameLength3) {
    // %Q takes the SQLWCHAR names as const void* together with their lengths.
    return odbc_call(wide_entry, __LINE__, ConnectionHandle, [&](CallFrame&) -> SQLRETURN {
        // true: all three strings are SQLWCHAR.
        return static_cast<SQLRETURN>(sql_connect(static_cast<DrdaConnection*>(ConnectionHandle), ServerName,
                                                  NameLength1, UserName, NameLength2, Authentication, NameLength3,
                                                  true));
    }, "SQLConnectW: connection_handle=%p, server_name=%Q, user_name=%Q, authentication=%s", ConnectionHandle,
       static_cast<const void*>(ServerName), static_cast<int32_t>(NameLength1), static_cast<const void*>(UserName),
       static_cast<int32_t>(NameLength2), Authentication ? "****" : "(nul)");
}
