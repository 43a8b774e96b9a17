#include "odbc_entry.h"

#include "engine/settings.h"

namespace {

const EntryPoint narrow_entry{"SQLConnect", DRDA_CONNECTION_HANDLE, ApiLock::Own, true, 0, true};
const EntryPoint wide_entry{"SQLConnectW", DRDA_CONNECTION_HANDLE, ApiLock::Own, true, 0, true, "SQLConnect"};

// A null argument stays absent; a bad length is posted and gives false.
bool narrow_arg(DrdaConnection* conn, const SQLCHAR* s, SQLSMALLINT n, TextValue** out) {
    *out = nullptr;
    if (!s) return true;
    *out = text_from_app_narrow(conn, reinterpret_cast<const char*>(s), n);
    return *out != nullptr;
}

bool wide_arg(const SQLWCHAR* s, SQLSMALLINT n, TextValue** out) {
    *out = nullptr;
    if (!s) return true;
    *out = text_from_wide(reinterpret_cast<const uint16_t*>(s), n);
    return *out != nullptr;
}

bool bad_length(SQLSMALLINT a, SQLSMALLINT b, SQLSMALLINT c) {
    for (SQLSMALLINT n : {a, b, c}) {
        if (n < 0 && n != SQL_NTS) return true;
    }
    return false;
}

struct Args {
    TextValue* dsn = nullptr;
    TextValue* user = nullptr;
    TextValue* password = nullptr;
    ~Args() {
        text_free(dsn);
        text_free(user);
        text_free(password);
    }
};

// A conversion fails on a negative length other than SQL_NTS, or when
// memory runs out.
SQLRETURN connect_with(DrdaConnection* conn, Args& a, bool converted, bool length_invalid, bool wide) {
    if (!converted) {
        if (length_invalid) drda_post_error(conn, "HY090", __LINE__, "invalid string length");
        else drda_post_error(conn, "HY001", __LINE__, nullptr);
        return SQL_ERROR;
    }
    return static_cast<SQLRETURN>(sql_connect_run(conn, a.dsn, a.user, a.password, wide, default_connect_hooks()));
}

}  // namespace

// The password never appears in the trace: only whether one was given.
ODBC_EXPORT SQLRETURN SQL_API SQLConnect(SQLHDBC ConnectionHandle, SQLCHAR* ServerName, SQLSMALLINT NameLength1,
                                         SQLCHAR* UserName, SQLSMALLINT NameLength2, SQLCHAR* Authentication,
                                         SQLSMALLINT NameLength3) {
    return odbc_call(narrow_entry, __LINE__, ConnectionHandle, [&](CallFrame&) -> SQLRETURN {
        DrdaConnection* conn = static_cast<DrdaConnection*>(ConnectionHandle);
        Args a;
        bool ok = narrow_arg(conn, ServerName, NameLength1, &a.dsn) && narrow_arg(conn, UserName, NameLength2, &a.user) &&
                  narrow_arg(conn, Authentication, NameLength3, &a.password);
        return connect_with(conn, a, ok, bad_length(NameLength1, NameLength2, NameLength3), false);
    }, "SQLConnect: connection_handle=%p, server_name=%q, user_name=%q, authentication=%s", ConnectionHandle,
       reinterpret_cast<const char*>(ServerName), static_cast<int32_t>(NameLength1),
       reinterpret_cast<const char*>(UserName), static_cast<int32_t>(NameLength2), Authentication ? "****" : "(nul)");
}

ODBC_EXPORT SQLRETURN SQL_API SQLConnectW(SQLHDBC ConnectionHandle, SQLWCHAR* ServerName, SQLSMALLINT NameLength1,
                                          SQLWCHAR* UserName, SQLSMALLINT NameLength2, SQLWCHAR* Authentication,
                                          SQLSMALLINT NameLength3) {
    return odbc_call(wide_entry, __LINE__, ConnectionHandle, [&](CallFrame&) -> SQLRETURN {
        DrdaConnection* conn = static_cast<DrdaConnection*>(ConnectionHandle);
        Args a;
        bool ok = wide_arg(ServerName, NameLength1, &a.dsn) && wide_arg(UserName, NameLength2, &a.user) &&
                  wide_arg(Authentication, NameLength3, &a.password);
        return connect_with(conn, a, ok, bad_length(NameLength1, NameLength2, NameLength3), true);
    }, "SQLConnectW: connection_handle=%p, server_name=%Q, user_name=%Q, authentication=%s", ConnectionHandle,
       static_cast<const void*>(ServerName), static_cast<int32_t>(NameLength1), static_cast<const void*>(UserName),
       static_cast<int32_t>(NameLength2), Authentication ? "****" : "(nul)");
}
