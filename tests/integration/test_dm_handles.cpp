// Handles, diagnostics and the trace log as an application sees them through
// the unixODBC Driver Manager (which loads the driver at connect time).
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <regex>
#include <string>

#include "dm_util.h"
#include "testenv.h"

namespace {

struct Paths {
    std::string dir;
    std::string trace_on;   // LogFile of orvik_trace_on (Logging=yes)
    std::string trace_off;  // LogFile of orvik_trace_off (Logging=no)
};

Paths& paths()
{
    static Paths p;
    return p;
}

// Two extra DSNs on the plain server, one traced and one not, in a private
// odbc.ini written before the first ODBC call.
class HandlesEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        const TestEnv& env = testenv();
        ASSERT_TRUE(env.loaded) << env.error;
        Paths& p = paths();
        p.dir = testenv_private_dir("it_dm_handles");
        ASSERT_FALSE(p.dir.empty());
        p.trace_on = p.dir + "/on.log";
        p.trace_off = p.dir + "/off.log";
        std::string extra =
            testenv_dsn_section("orvik_trace_on", env.plain_port, env.plain_db, "", "", "yes", p.trace_on) +
            testenv_dsn_section("orvik_trace_off", env.plain_port, env.plain_db, "", "", "no", p.trace_off);
        ASSERT_TRUE(testenv_use_private_odbcini(p.dir + "/odbc.ini", extra));
    }
};

const auto* const handles_environment = ::testing::AddGlobalTestEnvironment(new HandlesEnvironment);

SQLHSTMT alloc_stmt(SQLHDBC dbc)
{
    SQLHSTMT s = SQL_NULL_HSTMT;
    EXPECT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s)) << dm_diag_dump(SQL_HANDLE_DBC, dbc);
    return s;
}

SQLHDESC alloc_desc(SQLHDBC dbc)
{
    SQLHDESC d = SQL_NULL_HDESC;
    EXPECT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DESC, dbc, &d)) << dm_diag_dump(SQL_HANDLE_DBC, dbc);
    return d;
}

SQLHDESC current_ard(SQLHSTMT s)
{
    SQLHDESC d = SQL_NULL_HDESC;
    EXPECT_EQ(SQL_SUCCESS, SQLGetStmtAttr(s, SQL_ATTR_APP_ROW_DESC, &d, 0, nullptr));
    return d;
}

SQLSMALLINT desc_count(SQLHDESC d)
{
    SQLSMALLINT n = -1;
    EXPECT_EQ(SQL_SUCCESS, SQLGetDescField(d, 0, SQL_DESC_COUNT, &n, 0, nullptr))
        << dm_diag_dump(SQL_HANDLE_DESC, d);
    return n;
}

// Binds column `col` of `s` to an integer buffer (through the current ARD).
void bind_int(SQLHSTMT s, SQLUSMALLINT col, SQLINTEGER* value, SQLLEN* ind)
{
    EXPECT_EQ(SQL_SUCCESS, SQLBindCol(s, col, SQL_C_SLONG, value, sizeof *value, ind))
        << dm_diag_dump(SQL_HANDLE_STMT, s);
}

// Statements and explicit descriptors freed in every order, the connection
// dropped with children still allocated, the environment freed last.
TEST(DmHandles, FreeInEveryOrder)
{
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env));
    ASSERT_EQ(SQL_SUCCESS, SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0));
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc));
    ASSERT_TRUE(dm_ok(SQLConnect(dbc, (SQLCHAR*)testenv().dsn.c_str(), SQL_NTS, nullptr, 0, nullptr, 0)))
        << dm_diag_dump(SQL_HANDLE_DBC, dbc);

    SQLHSTMT s1 = alloc_stmt(dbc), s2 = alloc_stmt(dbc), s3 = alloc_stmt(dbc);
    SQLHDESC d1 = alloc_desc(dbc), d2 = alloc_desc(dbc), d3 = alloc_desc(dbc);
    SQLHDESC implicit1 = current_ard(s1), implicit3 = current_ard(s3);
    ASSERT_NE(nullptr, implicit1);

    // An implicit descriptor cannot be freed and stays usable.
    EXPECT_EQ(SQL_ERROR, SQLFreeHandle(SQL_HANDLE_DESC, implicit1));
    auto refused = dm_diags(SQL_HANDLE_DESC, implicit1);
    ASSERT_FALSE(refused.empty());
    EXPECT_EQ("HY017", refused[0].state) << refused[0].text;
    EXPECT_EQ(0, desc_count(implicit1));

    SQLINTEGER v = 0;
    SQLLEN ind = 0;

    // Descriptor freed before its statement: the statement falls back to its
    // implicit ARD, and a later binding lands there (not in freed memory).
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s1, SQL_ATTR_APP_ROW_DESC, d1, 0));
    EXPECT_EQ(d1, current_ard(s1));
    bind_int(s1, 1, &v, &ind);
    EXPECT_EQ(1, desc_count(d1));
    EXPECT_EQ(0, desc_count(implicit1));
    EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_DESC, d1));
    EXPECT_EQ(implicit1, current_ard(s1));
    bind_int(s1, 2, &v, &ind);
    EXPECT_EQ(2, desc_count(implicit1));

    // Statement freed before its explicit descriptor: the descriptor keeps
    // its records and can serve another statement.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s2, SQL_ATTR_APP_ROW_DESC, d2, 0));
    bind_int(s2, 3, &v, &ind);
    EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_STMT, s2));
    EXPECT_EQ(3, desc_count(d2));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s3, SQL_ATTR_APP_ROW_DESC, d2, 0));
    bind_int(s3, 4, &v, &ind);
    EXPECT_EQ(4, desc_count(d2));
    EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_DESC, d2));
    EXPECT_EQ(implicit3, current_ard(s3));
    EXPECT_EQ(0, desc_count(implicit3));

    // SQL_DROP through SQLFreeStmt is the other way to free a statement.
    SQLHSTMT s4 = alloc_stmt(dbc);
    EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(s4, SQL_DROP));

    // Disconnect with s1, s3 and d3 still allocated, then free the
    // connection (the driver frees the children) and the environment.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s3, SQL_ATTR_APP_ROW_DESC, d3, 0));
    EXPECT_EQ(SQL_SUCCESS, SQLDisconnect(dbc)) << dm_diag_dump(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_DBC, dbc));
    EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_ENV, env));
}

// Two connections on one environment, each with children: tearing one down
// leaves the other working.
TEST(DmHandles, TwoConnectionsTornDownIndependently)
{
    SQLHENV env = SQL_NULL_HENV;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env));
    ASSERT_EQ(SQL_SUCCESS, SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0));
    SQLHDBC a = SQL_NULL_HDBC, b = SQL_NULL_HDBC;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &a));
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &b));
    ASSERT_TRUE(dm_ok(SQLConnect(a, (SQLCHAR*)testenv().dsn.c_str(), SQL_NTS, nullptr, 0, nullptr, 0)))
        << dm_diag_dump(SQL_HANDLE_DBC, a);
    ASSERT_TRUE(dm_ok(SQLConnect(b, (SQLCHAR*)testenv().dsn.c_str(), SQL_NTS, nullptr, 0, nullptr, 0)))
        << dm_diag_dump(SQL_HANDLE_DBC, b);
    SQLHSTMT sa = alloc_stmt(a);
    SQLHDESC da = alloc_desc(a);
    SQLHSTMT sb = alloc_stmt(b);
    (void)sa;
    (void)da;

    EXPECT_EQ(SQL_SUCCESS, SQLDisconnect(a));
    EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_DBC, a));

    // The other connection is untouched by the first one's teardown.
    EXPECT_EQ("Apache Derby", dm_info(b, SQL_DBMS_NAME));
    EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_STMT, sb));
    EXPECT_EQ(SQL_SUCCESS, SQLDisconnect(b));
    EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_DBC, b));
    EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_ENV, env));
}

// Records the driver posts come back through the Driver Manager unchanged:
// state, native error (the driver's source line) and the prefixed text.
TEST(DmHandles, DriverDiagnosticsReadBackThroughTheDriverManager)
{
    const TestEnv& env = testenv();
    DmConn c;
    int port = testenv_closed_port();
    ASSERT_GT(port, 0);
    std::string in = "DRIVER={" + env.driver_name + "};SERVER=127.0.0.1;PORT=" + std::to_string(port) +
                     ";DATABASE=" + env.plain_db + ";";
    ASSERT_EQ(SQL_ERROR, c.driver_connect(in));

    auto recs = c.records();
    ASSERT_EQ(1u, recs.size()) << c.diags();
    EXPECT_EQ("08001", recs[0].state);
    EXPECT_GT(recs[0].native, 0);
    EXPECT_EQ("[Quorvane][Lindrel][DRDA]Client unable to establish connection: OS Error: 'Connection refused'",
              recs[0].text);

    // The same record field by field.
    SQLINTEGER count = 0, native = 0;
    EXPECT_EQ(SQL_SUCCESS, SQLGetDiagField(SQL_HANDLE_DBC, c.dbc, 0, SQL_DIAG_NUMBER, &count, 0, nullptr));
    EXPECT_EQ(1, count);
    EXPECT_EQ(SQL_SUCCESS, SQLGetDiagField(SQL_HANDLE_DBC, c.dbc, 1, SQL_DIAG_NATIVE, &native, 0, nullptr));
    EXPECT_EQ(recs[0].native, native);
    SQLCHAR state[6] = {0};
    SQLSMALLINT len = 0;
    EXPECT_EQ(SQL_SUCCESS, SQLGetDiagField(SQL_HANDLE_DBC, c.dbc, 1, SQL_DIAG_SQLSTATE, state, sizeof state, &len));
    EXPECT_STREQ("08001", reinterpret_cast<char*>(state));

    // A short buffer: the text is cut, the full length reported.
    SQLCHAR small[11] = {0};
    SQLINTEGER n2 = 0;
    SQLSMALLINT full = 0;
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLGetDiagRec(SQL_HANDLE_DBC, c.dbc, 1, state, &n2, small, sizeof small, &full));
    EXPECT_STREQ("[Quorvane]", reinterpret_cast<char*>(small));
    EXPECT_EQ(static_cast<SQLSMALLINT>(recs[0].text.size()), full);

    // The handle is usable after the failure, and the next call clears the
    // records.
    ASSERT_TRUE(dm_ok(c.connect(env.dsn))) << c.diags();
    EXPECT_TRUE(c.records().empty()) << c.diags();

    // An information type the driver does not know reaches the driver.
    SQLCHAR buf[64];
    EXPECT_EQ(SQL_ERROR, SQLGetInfo(c.dbc, 4321, buf, sizeof buf, &len));
    recs = c.records();
    ASSERT_EQ(1u, recs.size()) << c.diags();
    EXPECT_EQ("HY096", recs[0].state);
    EXPECT_GT(recs[0].native, 0);
    EXPECT_EQ("[Quorvane][Lindrel][DRDA]Information type out of range", recs[0].text);
}

// The trace file of a DSN with Logging=yes, and none with Logging=no.
TEST(DmHandles, TraceFileFollowsTheDsnLoggingSetting)
{
    const Paths& p = paths();
    std::remove(p.trace_on.c_str());
    std::remove(p.trace_off.c_str());
    const time_t before = time(nullptr);

    SQLPOINTER driver_dbc = nullptr, driver_stmt = nullptr;
    {
        DmConn c;
        ASSERT_TRUE(dm_ok(c.connect("orvik_trace_on"))) << c.diags();
        SQLHSTMT s = alloc_stmt(c.dbc);
        SQLHDESC d = alloc_desc(c.dbc);
        EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_DESC, d));
        // The Driver Manager answers these with the driver's own handles.
        ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(c.dbc, SQL_DRIVER_HDBC, &driver_dbc, sizeof driver_dbc, nullptr));
        driver_stmt = s;
        ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(c.dbc, SQL_DRIVER_HSTMT, &driver_stmt, sizeof driver_stmt, nullptr));
        EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_STMT, s));
        EXPECT_EQ(SQL_SUCCESS, c.disconnect());
    }
    const time_t after = time(nullptr);

    std::string trace = testenv_read_file(p.trace_on);
    ASSERT_FALSE(trace.empty()) << "no trace written to " << p.trace_on;

    char conn_addr[32], stmt_addr[32], tid[16];
    snprintf(conn_addr, sizeof conn_addr, "%p", driver_dbc);
    snprintf(stmt_addr, sizeof stmt_addr, "%p", driver_stmt);
    snprintf(tid, sizeof tid, "%X", static_cast<unsigned>(syscall(SYS_gettid)));

    // Every identification line has the fixed shape and is followed by the
    // label line; the thread is this one and the time lies within the test.
    const std::regex header(
        R"(ORVIKODBC:\[TID=([0-9A-F]+)\]\[TIME=([0-9]+)\.000000\]\[([A-Za-z_]+):([0-9]+)\]\[(0x[0-9a-f]+|\(nil\))(\((ENV|CONN|STMT|DESC)\))?\])");
    const std::regex label(R"(\t\t(ENTRY|EXIT|DETAIL|ERROR|PKTDUMP):\t .*)");
    size_t headers = 0;
    size_t pos = 0;
    while ((pos = trace.find("ORVIKODBC:", pos)) != std::string::npos) {
        size_t eol = trace.find('\n', pos);
        ASSERT_NE(std::string::npos, eol);
        std::string line = trace.substr(pos, eol - pos);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, header)) << line;
        EXPECT_EQ(tid, m[1].str()) << line;
        time_t t = static_cast<time_t>(std::stoll(m[2].str()));
        EXPECT_TRUE(t >= before && t <= after) << line;
        size_t eol2 = trace.find('\n', eol + 1);
        std::string next = trace.substr(eol + 1, eol2 == std::string::npos ? std::string::npos : eol2 - eol - 1);
        EXPECT_TRUE(std::regex_match(next, label)) << line << "\n" << next;
        ++headers;
        pos = eol;
    }
    EXPECT_GT(headers, 10u);

    // Allocations on the driver's connection: ENTRY and EXIT on (CONN). The
    // Driver Manager allocates statements through SQLAllocStmt or
    // SQLAllocHandle (its choice); descriptors only through SQLAllocHandle.
    const std::string conn_re = "\\[" + std::string(conn_addr) + "\\(CONN\\)\\]\n\t\t";
    const std::regex desc_entry(
        "ORVIKODBC:\\[TID=[0-9A-F]+\\]\\[TIME=[0-9]+\\.000000\\]\\[SQLAllocHandle:[0-9]+\\]" +
                                conn_re + "ENTRY:\t SQLAllocHandle: input_handle=" + conn_addr +
                                ", handle type=4\n");
    EXPECT_TRUE(std::regex_search(trace, desc_entry)) << trace.substr(0, 3000);
    const std::regex stmt_entry("\\[(SQLAllocHandle|SQLAllocStmt):[0-9]+\\]" + conn_re +
                                "ENTRY:\t SQLAllocHandle: input_handle=" + conn_addr + ", handle type=3\n");
    EXPECT_TRUE(std::regex_search(trace, stmt_entry));
    const std::regex alloc_exit("\\[(SQLAllocHandle|SQLAllocStmt):[0-9]+\\]" + conn_re +
                                "EXIT:\t SQLAllocHandle: return value=0\n");
    EXPECT_TRUE(std::regex_search(trace, alloc_exit));
    EXPECT_NE(std::string::npos, trace.find("SQLAllocHandle: allocated new statement " + std::string(stmt_addr)));

    // Freeing: ENTRY on the freed handle, EXIT on its connection.
    const std::regex free_stmt("\\[SQLFreeHandle:[0-9]+\\]\\[" + std::string(stmt_addr) +
                               "\\(STMT\\)\\]\n\t\tENTRY:\t SQLFreeHandle: input_handle=" + stmt_addr +
                               ", handle type=3\n[\\s\\S]{0,800}?\\[SQLFreeHandle:[0-9]+\\]" + conn_re +
                               "EXIT:\t SQLFreeHandle: return value=0\n");
    EXPECT_TRUE(std::regex_search(trace, free_stmt));
    EXPECT_TRUE(std::regex_search(trace, std::regex("\\[SQLDisconnect:[0-9]+\\]" + conn_re +
                                                    "ENTRY:\t SQLDisconnect: connection_handle=" + conn_addr + "\n")));
    EXPECT_TRUE(std::regex_search(trace, std::regex("\\[SQLDisconnect:[0-9]+\\]" + conn_re +
                                                    "EXIT:\t SQLDisconnect: return value=SQL_SUCCESS\n")));

    // Logging=no writes nothing, not even an empty file.
    {
        DmConn c;
        ASSERT_TRUE(dm_ok(c.connect("orvik_trace_off"))) << c.diags();
        SQLHSTMT s = alloc_stmt(c.dbc);
        EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_STMT, s));
        EXPECT_EQ(SQL_SUCCESS, c.disconnect());
    }
    EXPECT_FALSE(testenv_file_exists(p.trace_off));
}

}  // namespace
