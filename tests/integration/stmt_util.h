// Helpers for the integration tests that run statements through the unixODBC
// Driver Manager: a connection of a chosen ODBC version, a statement handle,
// execution shortcuts and the Java procedures of tests/fixtures/procs.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <string>
#include <vector>

#include "dm_util.h"
#include "testenv.h"

// An environment of the given ODBC version with one connection on it.
struct Session {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    bool connected = false;

    explicit Session(SQLINTEGER version = SQL_OV_ODBC3)
    {
        if (!dm_ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
            return;
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(version)), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    }
    ~Session()
    {
        if (connected && !dm_ok(SQLDisconnect(dbc))) {
            // A transaction left open by a failed test: end it, then leave.
            SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
            SQLDisconnect(dbc);
        }
        if (dbc != SQL_NULL_HDBC)
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        if (env != SQL_NULL_HENV)
            SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The plain server's DSN.
    SQLRETURN connect()
    {
        const std::string& dsn = testenv().dsn;
        SQLRETURN rc = SQLConnect(dbc, (SQLCHAR*)dsn.c_str(), SQL_NTS, nullptr, 0, nullptr, 0);
        connected = dm_ok(rc);
        return rc;
    }

    SQLRETURN set_autocommit(bool on)
    {
        return SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT,
                                 reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);
    }

    std::string diags() const { return dm_diag_dump(SQL_HANDLE_DBC, dbc); }
    std::vector<DiagRec> records() const { return dm_diags(SQL_HANDLE_DBC, dbc); }
};

// A statement handle, freed at the end of the scope.
struct Stmt {
    SQLHSTMT h = SQL_NULL_HSTMT;
    explicit Stmt(SQLHDBC dbc) { SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h); }
    ~Stmt()
    {
        if (h != SQL_NULL_HSTMT)
            SQLFreeHandle(SQL_HANDLE_STMT, h);
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    operator SQLHSTMT() const { return h; }

    std::string diags() const { return dm_diag_dump(SQL_HANDLE_STMT, h); }
    std::vector<DiagRec> records() const { return dm_diags(SQL_HANDLE_STMT, h); }
};

inline SQLRETURN exec(SQLHSTMT s, const std::string& sql)
{
    return SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
}

inline SQLRETURN prepare(SQLHSTMT s, const std::string& sql)
{
    return SQLPrepare(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
}

// SQLRowCount's answer (-2 when the call itself fails).
inline SQLLEN row_count(SQLHSTMT s)
{
    SQLLEN n = -2;
    if (!dm_ok(SQLRowCount(s, &n)))
        return -2;
    return n;
}

// SQLNumResultCols's answer (-1 when the call fails).
inline SQLSMALLINT result_cols(SQLHSTMT s)
{
    SQLSMALLINT n = -1;
    if (!dm_ok(SQLNumResultCols(s, &n)))
        return -1;
    return n;
}

// Runs a statement whose failure does not matter (DROP of what may not exist).
inline void exec_quietly(SQLHDBC dbc, const std::string& sql)
{
    Stmt s(dbc);
    exec(s, sql);
}

// The first record's SQLSTATE, or "" without records.
inline std::string first_state(SQLHSTMT s)
{
    auto recs = dm_diags(SQL_HANDLE_STMT, s);
    return recs.empty() ? "" : recs[0].state;
}

#define EXEC_OK(stmt, sql)                                                                   \
    do {                                                                                     \
        SQLRETURN rc_ = exec((stmt), (sql));                                                 \
        ASSERT_TRUE(dm_ok(rc_)) << "rc " << rc_ << " for " << (sql) << "\n"                  \
                                << dm_diag_dump(SQL_HANDLE_STMT, (stmt));                    \
    } while (0)

// True when the loaded driver has the function (it reports only what it has).
inline bool driver_has(SQLHDBC dbc, SQLUSMALLINT function)
{
    SQLUSMALLINT exists = SQL_FALSE;
    return dm_ok(SQLGetFunctions(dbc, function, &exists)) && exists == SQL_TRUE;
}

inline double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Installs the procedure jar of the test environment into the plain
// server's database (once per process) and declares
//   TWO_SETS(IN N INT): two result sets, N = 1..n (one column), then
//     (N, 'row N', N * 10) for N = 1..n+1 (columns N, LABEL, TENFOLD);
//   NAP(IN SECONDS INT): sleeps that long (the server's statement timeout
//     does not interrupt a procedure);
//   function NAP_MS(MS INT) RETURNS INT: sleeps MS milliseconds, returns MS.
// Returns "" when they are ready, else why not.
inline std::string stmt_install_procedures()
{
    static const std::string result = []() -> std::string {
        const TestEnv& env = testenv();
        const std::string jar = env.get("PROCS_JAR");
        if (jar.empty())
            return "no procedure jar in the test environment: " + env.get("PROCS_ERROR", "(PROCS_JAR unset)");
        if (!testenv_file_exists(jar))
            return "procedure jar " + jar + " does not exist";
        Session c;
        if (!dm_ok(c.connect()))
            return "connect failed: " + c.diags();
        Stmt s(c.dbc);
        // A database of an earlier run of this program has it already.
        if (!dm_ok(exec(s, "CALL SQLJ.INSTALL_JAR('" + jar + "', 'APP.ORVIKPROCS', 0)"))) {
            const std::string install = s.diags();
            if (!dm_ok(exec(s, "CALL SQLJ.REPLACE_JAR('" + jar + "', 'APP.ORVIKPROCS')")))
                return "installing the jar failed:\n" + install + "replacing it failed:\n" + s.diags();
        }
        if (!dm_ok(exec(s, "CALL SYSCS_UTIL.SYSCS_SET_DATABASE_PROPERTY('derby.database.classpath', "
                           "'APP.ORVIKPROCS')")))
            return "setting derby.database.classpath failed:\n" + s.diags();
        const char* ddl[] = {
            "CREATE PROCEDURE TWO_SETS(IN N INT) LANGUAGE JAVA PARAMETER STYLE JAVA READS SQL DATA "
            "DYNAMIC RESULT SETS 2 EXTERNAL NAME 'OrvikProcs.twoSets'",
            "CREATE PROCEDURE NAP(IN SECONDS INT) LANGUAGE JAVA PARAMETER STYLE JAVA NO SQL "
            "EXTERNAL NAME 'OrvikProcs.nap'",
            "CREATE FUNCTION NAP_MS(MS INT) RETURNS INT LANGUAGE JAVA PARAMETER STYLE JAVA NO SQL "
            "EXTERNAL NAME 'OrvikProcs.napMs'",
        };
        exec_quietly(c.dbc, "DROP PROCEDURE TWO_SETS");
        exec_quietly(c.dbc, "DROP PROCEDURE NAP");
        exec_quietly(c.dbc, "DROP FUNCTION NAP_MS");
        for (const char* d : ddl) {
            if (!dm_ok(exec(s, d)))
                return std::string("creating a procedure failed: ") + d + "\n" + s.diags();
        }
        return "";
    }();
    return result;
}
