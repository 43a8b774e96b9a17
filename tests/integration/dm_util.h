// Small helpers for the integration tests that talk to the driver through the
// unixODBC Driver Manager: diagnostics, handle owners and info strings.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

struct DiagRec {
    std::string state;
    SQLINTEGER native = 0;
    std::string text;  // the driver's text (see dm_diags)
};

// When SQLConnect fails, unixODBC copies the driver's records into its own
// list before unloading the driver and puts "[unixODBC]" in front of each
// text (SQLDriverConnect does not). That prefix is the Driver Manager's, so
// it is removed here.
inline std::string dm_strip_prefix(const std::string& text)
{
    const std::string dm = "[unixODBC][Quorvane]";
    if (text.rfind(dm, 0) == 0)
        return text.substr(std::string("[unixODBC]").size());
    return text;
}

// Every diagnostic record of a handle, record 1 first.
inline std::vector<DiagRec> dm_diags(SQLSMALLINT type, SQLHANDLE h)
{
    std::vector<DiagRec> out;
    for (SQLSMALLINT i = 1; i < 50; ++i) {
        SQLCHAR state[6] = {0};
        SQLCHAR msg[2048] = {0};
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        SQLRETURN rc = SQLGetDiagRec(type, h, i, state, &native, msg, sizeof msg, &len);
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)
            break;
        out.push_back({reinterpret_cast<char*>(state), native, dm_strip_prefix(reinterpret_cast<char*>(msg))});
    }
    return out;
}

// The records as text, for assertion messages.
inline std::string dm_diag_dump(SQLSMALLINT type, SQLHANDLE h)
{
    std::string s;
    for (const DiagRec& d : dm_diags(type, h))
        s += "[" + d.state + "] native " + std::to_string(d.native) + ": " + d.text + "\n";
    return s.empty() ? "(no diagnostics)" : s;
}

inline bool dm_ok(SQLRETURN rc)
{
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// An ODBC 3 environment and one connection handle on it, freed in order.
struct DmConn {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    bool connected = false;

    DmConn()
    {
        if (!dm_ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
            return;
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    }
    ~DmConn()
    {
        if (connected)
            SQLDisconnect(dbc);
        if (dbc != SQL_NULL_HDBC)
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        if (env != SQL_NULL_HENV)
            SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    DmConn(const DmConn&) = delete;
    DmConn& operator=(const DmConn&) = delete;

    SQLRETURN connect(const std::string& dsn, const char* user = nullptr, const char* password = nullptr)
    {
        SQLRETURN rc = SQLConnect(dbc, (SQLCHAR*)dsn.c_str(), SQL_NTS, (SQLCHAR*)user, user ? SQL_NTS : 0,
                                  (SQLCHAR*)password, password ? SQL_NTS : 0);
        connected = dm_ok(rc);
        return rc;
    }

    // SQLDriverConnect without prompting; `out` receives the output string.
    SQLRETURN driver_connect(const std::string& in, std::string* out = nullptr)
    {
        SQLCHAR buf[1024] = {0};
        SQLSMALLINT len = 0;
        SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, buf, sizeof buf, &len,
                                        SQL_DRIVER_NOPROMPT);
        connected = dm_ok(rc);
        if (out)
            *out = reinterpret_cast<char*>(buf);
        return rc;
    }

    SQLRETURN disconnect()
    {
        SQLRETURN rc = SQLDisconnect(dbc);
        if (dm_ok(rc))
            connected = false;
        return rc;
    }

    std::string diags() const { return dm_diag_dump(SQL_HANDLE_DBC, dbc); }
    std::vector<DiagRec> records() const { return dm_diags(SQL_HANDLE_DBC, dbc); }
};

// A text answer of SQLGetInfo ("<error>" when the call fails).
inline std::string dm_info(SQLHDBC dbc, SQLUSMALLINT type)
{
    SQLCHAR buf[512] = {0};
    SQLSMALLINT len = 0;
    if (!dm_ok(SQLGetInfo(dbc, type, buf, sizeof buf, &len)))
        return "<error>";
    return std::string(reinterpret_cast<char*>(buf));
}

// The SQL_ATTR_CONNECTION_DEAD answer, or -1 when the call fails.
inline SQLINTEGER dm_connection_dead(SQLHDBC dbc)
{
    // ODBC defines the value as 32-bit; a wider buffer keeps a wider write harmless.
    SQLULEN v = 0;
    SQLRETURN rc = SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &v, 0, nullptr);
    return dm_ok(rc) ? static_cast<SQLINTEGER>(static_cast<SQLUINTEGER>(v)) : -1;
}
