// SQLGetTypeInfo through the unixODBC Driver Manager: the type rows are
// fetched with SQLFetch/SQLGetData (and bound columns) in ODBC 3 and ODBC 2
// environments, with LimitVarchar, for a type without rows, followed by an
// ordinary query on the same statement, and as pyodbc reads them.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "dm_util.h"
#include "testenv.h"

namespace {

class TypeInfoEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        const TestEnv& env = testenv();
        ASSERT_TRUE(env.loaded) << env.error;
        ASSERT_TRUE(testenv_apply());
    }
};

const auto* const type_info_environment = ::testing::AddGlobalTestEnvironment(new TypeInfoEnvironment);

// One fetched row: the nineteen columns as text, "NULL" for SQL NULL.
using Row = std::vector<std::string>;

std::string get_text(SQLHSTMT s, SQLUSMALLINT col)
{
    char buf[256] = {0};
    SQLLEN ind = 0;
    SQLRETURN rc = SQLGetData(s, col, SQL_C_CHAR, buf, sizeof buf, &ind);
    EXPECT_EQ(SQL_SUCCESS, rc) << "column " << col << "\n" << dm_diag_dump(SQL_HANDLE_STMT, s);
    if (!dm_ok(rc))
        return "<error>";
    return ind == SQL_NULL_DATA ? "NULL" : std::string(buf);
}

std::string get_number(SQLHSTMT s, SQLUSMALLINT col)
{
    SQLINTEGER v = 0;
    SQLLEN ind = 0;
    SQLRETURN rc = SQLGetData(s, col, SQL_C_SLONG, &v, sizeof v, &ind);
    EXPECT_EQ(SQL_SUCCESS, rc) << "column " << col << "\n" << dm_diag_dump(SQL_HANDLE_STMT, s);
    if (!dm_ok(rc))
        return "<error>";
    return ind == SQL_NULL_DATA ? "NULL" : std::to_string(v);
}

// Fetches every row with SQLGetData, texts as SQL_C_CHAR and numbers as
// SQL_C_SLONG.
std::vector<Row> fetch_rows(SQLHSTMT s)
{
    std::vector<Row> rows;
    for (int guard = 0; guard < 100; ++guard) {
        SQLRETURN rc = SQLFetch(s);
        if (rc == SQL_NO_DATA)
            break;
        EXPECT_EQ(SQL_SUCCESS, rc) << dm_diag_dump(SQL_HANDLE_STMT, s);
        if (!dm_ok(rc))
            break;
        Row r;
        for (SQLUSMALLINT c = 1; c <= 19; ++c) {
            const bool text = c == 1 || c == 4 || c == 5 || c == 6 || c == 13;
            r.push_back(text ? get_text(s, c) : get_number(s, c));
        }
        rows.push_back(r);
    }
    return rows;
}

// The rows keyed by "TYPE_NAME/DATA_TYPE".
std::map<std::string, Row> by_name(const std::vector<Row>& rows)
{
    std::map<std::string, Row> m;
    for (const Row& r : rows)
        m[r[0] + "/" + r[1]] = r;
    return m;
}

std::string column_name(SQLHSTMT s, SQLUSMALLINT col)
{
    SQLCHAR name[64] = {0};
    SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    EXPECT_EQ(SQL_SUCCESS, SQLDescribeCol(s, col, name, sizeof name, &len, &type, &size, &digits, &nullable))
        << dm_diag_dump(SQL_HANDLE_STMT, s);
    return reinterpret_cast<char*>(name);
}

// A connected statement in an environment of the given ODBC version.
struct Session {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    bool connected = false;

    Session(SQLINTEGER version, const std::string& extra = "")
    {
        if (!dm_ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
            return;
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(version)), 0);
        if (!dm_ok(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)))
            return;
        const std::string in = testenv_plain_connstr() + extra;
        SQLCHAR out[1024];
        SQLSMALLINT len = 0;
        SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, out, sizeof out, &len,
                                        SQL_DRIVER_NOPROMPT);
        EXPECT_TRUE(dm_ok(rc)) << dm_diag_dump(SQL_HANDLE_DBC, dbc);
        connected = dm_ok(rc);
        if (connected) {
            EXPECT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
        }
    }
    ~Session()
    {
        if (stmt != SQL_NULL_HSTMT)
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        if (connected)
            SQLDisconnect(dbc);
        if (dbc != SQL_NULL_HDBC)
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        if (env != SQL_NULL_HENV)
            SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
};

TEST(TypeInfo, AllTypesInOdbc3AndOdbc2Environments)
{
    struct Case {
        SQLINTEGER version;
        const char* col3;
        const char* date_key;
        const char* other_date_key;
    };
    for (const Case& c : {Case{SQL_OV_ODBC3, "COLUMN_SIZE", "DATE/91", "DATE/9"},
                          Case{SQL_OV_ODBC2, "PRECISION", "DATE/9", "DATE/91"}}) {
        SCOPED_TRACE(c.version == SQL_OV_ODBC3 ? "ODBC 3" : "ODBC 2");
        Session s(c.version);
        ASSERT_NE(nullptr, s.stmt);
        ASSERT_EQ(SQL_SUCCESS, SQLGetTypeInfo(s.stmt, SQL_ALL_TYPES)) << dm_diag_dump(SQL_HANDLE_STMT, s.stmt);
        SQLSMALLINT count = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(s.stmt, &count));
        EXPECT_EQ(19, count);
        EXPECT_EQ("TYPE_NAME", column_name(s.stmt, 1));
        EXPECT_EQ(c.col3, column_name(s.stmt, 3));

        const std::vector<Row> rows = fetch_rows(s.stmt);
        ASSERT_EQ(22u, rows.size());
        EXPECT_EQ("CLOB", rows.front()[0]);
        EXPECT_EQ("BIGINT", rows.back()[0]);
        auto m = by_name(rows);
        EXPECT_EQ(1u, m.count(c.date_key));
        EXPECT_EQ(0u, m.count(c.other_date_key));

        // Key rows, every column as an application reads it.
        const std::map<std::string, std::string> want = {
            {"BLOB/-98", "BLOB|-98|2147483647|BLOB(X'|')|NULL|1|0|1|NULL|0|NULL|NULL|NULL|NULL|-98|NULL|NULL|NULL"},
            {"VARCHAR/12", "VARCHAR|12|32672|'|'|max length|1|1|3|NULL|0|NULL|NULL|NULL|NULL|12|NULL|NULL|NULL"},
            {"DECIMAL/3", "DECIMAL|3|31|NULL|NULL|precision,scale|1|0|2|0|0|0|NULL|0|31|3|NULL|10|NULL"},
            {"INTEGER/4", "INTEGER|4|10|NULL|NULL|NULL|1|0|2|0|1|0|NULL|0|0|4|NULL|10|NULL"},
            {"DOUBLE/8", "DOUBLE|8|53|NULL|NULL|NULL|1|0|2|0|0|0|NULL|NULL|NULL|8|NULL|2|NULL"},
            {c.date_key, std::string("DATE|") + (c.version == SQL_OV_ODBC3 ? "91" : "9") +
                             "|10|'|'|NULL|1|0|2|NULL|0|NULL|NULL|NULL|NULL|9|1|NULL|NULL"},
        };
        for (const auto& [key, fields] : want) {
            ASSERT_EQ(1u, m.count(key)) << key;
            std::string got;
            for (size_t i = 0; i < m[key].size(); ++i)
                got += (i ? "|" : "") + m[key][i];
            EXPECT_EQ(fields, got) << key;
        }
        EXPECT_EQ(SQL_SUCCESS, SQLCloseCursor(s.stmt));
    }
}

TEST(TypeInfo, LimitVarcharWithBoundColumns)
{
    for (int limit : {255, 0}) {
        SCOPED_TRACE("LimitVarchar=" + std::to_string(limit));
        Session s(SQL_OV_ODBC3, limit ? "LimitVarchar=" + std::to_string(limit) + ";" : "");
        ASSERT_NE(nullptr, s.stmt);
        char name[64] = {0};
        SQLINTEGER size = 0;
        SQLLEN name_ind = 0, size_ind = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s.stmt, 1, SQL_C_CHAR, name, sizeof name, &name_ind));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s.stmt, 3, SQL_C_SLONG, &size, sizeof size, &size_ind));
        ASSERT_EQ(SQL_SUCCESS, SQLGetTypeInfo(s.stmt, SQL_ALL_TYPES)) << dm_diag_dump(SQL_HANDLE_STMT, s.stmt);
        std::map<std::string, SQLINTEGER> sizes;
        SQLRETURN rc;
        while ((rc = SQLFetch(s.stmt)) == SQL_SUCCESS)
            sizes[name] = size;
        EXPECT_EQ(SQL_NO_DATA, rc) << dm_diag_dump(SQL_HANDLE_STMT, s.stmt);
        ASSERT_EQ(22u, sizes.size());
        const SQLINTEGER varchar = limit ? limit : 32672, long_varchar = limit ? limit : 32700;
        EXPECT_EQ(varchar, sizes["VARCHAR"]);
        EXPECT_EQ(varchar, sizes["VARCHAR () FOR BIT DATA"]);
        EXPECT_EQ(long_varchar, sizes["LONG VARCHAR"]);
        EXPECT_EQ(long_varchar, sizes["LONG VARCHAR FOR BIT DATA"]);
        EXPECT_EQ(254, sizes["CHAR"]);
        EXPECT_EQ(2147483647, sizes["CLOB"]);
    }
}

TEST(TypeInfo, SingleTypesThenAnOrdinaryQueryOnTheSameStatement)
{
    Session s(SQL_OV_ODBC3);
    ASSERT_NE(nullptr, s.stmt);

    ASSERT_EQ(SQL_SUCCESS, SQLGetTypeInfo(s.stmt, SQL_WCHAR)) << dm_diag_dump(SQL_HANDLE_STMT, s.stmt);
    EXPECT_EQ(SQL_NO_DATA, SQLFetch(s.stmt)) << dm_diag_dump(SQL_HANDLE_STMT, s.stmt);
    EXPECT_EQ(SQL_SUCCESS, SQLCloseCursor(s.stmt));

    ASSERT_EQ(SQL_SUCCESS, SQLGetTypeInfo(s.stmt, SQL_TYPE_TIMESTAMP)) << dm_diag_dump(SQL_HANDLE_STMT, s.stmt);
    std::vector<Row> rows = fetch_rows(s.stmt);
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("TIMESTAMP", rows[0][0]);
    EXPECT_EQ("93", rows[0][1]);
    EXPECT_EQ(SQL_SUCCESS, SQLCloseCursor(s.stmt));

    // The statement runs a server query afterwards as if nothing had been.
    ASSERT_TRUE(dm_ok(SQLExecDirect(s.stmt, (SQLCHAR*)"VALUES 42", SQL_NTS))) << dm_diag_dump(SQL_HANDLE_STMT, s.stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(s.stmt)) << dm_diag_dump(SQL_HANDLE_STMT, s.stmt);
    EXPECT_EQ("42", get_number(s.stmt, 1));
    EXPECT_EQ(SQL_NO_DATA, SQLFetch(s.stmt));
    EXPECT_EQ(SQL_SUCCESS, SQLCloseCursor(s.stmt));
}

// The Driver Manager lets SQLGetTypeInfo replace a result whose query is
// still open at the server (executed, nothing fetched yet). That query must
// be closed: a server cursor left open keeps its table in use, so that even
// DROP TABLE on another statement of the connection is refused.
TEST(TypeInfo, ClosesTheOpenServerQueryItReplaces)
{
    Session s(SQL_OV_ODBC3);
    ASSERT_NE(nullptr, s.stmt);
    SQLHSTMT ddl = SQL_NULL_HSTMT;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &ddl));
    auto run = [&](const std::string& sql) {
        SQLRETURN rc = SQLExecDirect(ddl, (SQLCHAR*)sql.c_str(), SQL_NTS);
        SQLFreeStmt(ddl, SQL_CLOSE);
        return rc;
    };
    run("DROP TABLE TYPEINFO_OPEN");
    ASSERT_TRUE(dm_ok(run("CREATE TABLE TYPEINFO_OPEN (C VARCHAR(1000))"))) << dm_diag_dump(SQL_HANDLE_STMT, ddl);
    ASSERT_TRUE(dm_ok(run("INSERT INTO TYPEINFO_OPEN VALUES ('" + std::string(1000, 'x') + "')")))
        << dm_diag_dump(SQL_HANDLE_STMT, ddl);
    for (int i = 0; i < 6; ++i)  // 64 rows: far more than one query block
        ASSERT_TRUE(dm_ok(run("INSERT INTO TYPEINFO_OPEN SELECT C FROM TYPEINFO_OPEN")))
            << dm_diag_dump(SQL_HANDLE_STMT, ddl);

    ASSERT_TRUE(dm_ok(SQLExecDirect(s.stmt, (SQLCHAR*)"SELECT C FROM TYPEINFO_OPEN", SQL_NTS)))
        << dm_diag_dump(SQL_HANDLE_STMT, s.stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLGetTypeInfo(s.stmt, SQL_INTEGER)) << dm_diag_dump(SQL_HANDLE_STMT, s.stmt);
    const std::vector<Row> rows = fetch_rows(s.stmt);
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("INTEGER", rows[0][0]);
    EXPECT_EQ(SQL_SUCCESS, SQLCloseCursor(s.stmt));

    EXPECT_TRUE(dm_ok(run("DROP TABLE TYPEINFO_OPEN"))) << dm_diag_dump(SQL_HANDLE_STMT, ddl);
    SQLFreeHandle(SQL_HANDLE_STMT, ddl);
}

TEST(TypeInfo, PyodbcReadsTheTypes)
{
    std::string out;
    int rc = testenv_run("/usr/bin/python3 -c 'import pyodbc' 2>/dev/null", out);
    if (rc != 0)
        GTEST_SKIP() << "pyodbc is not installed for /usr/bin/python3";
    const std::string script =
        "import pyodbc, sys\n"
        "c = pyodbc.connect(sys.argv[1], autocommit=True)\n"
        "rows = c.cursor().getTypeInfo().fetchall()\n"
        "print(len(rows))\n"
        "for r in rows:\n"
        "    print('%s|%s|%s|%s' % (r.type_name, r.data_type, r.column_size, r.literal_prefix))\n"
        "one = c.cursor().getTypeInfo(pyodbc.SQL_INTEGER).fetchall()\n"
        "print('one', len(one), one[0].type_name)\n";
    const std::string dir = testenv_private_dir("it_type_info");
    ASSERT_FALSE(dir.empty());
    {
        std::ofstream f(dir + "/type_info.py");
        f << script;
    }
    rc = testenv_run("/usr/bin/python3 " + dir + "/type_info.py '" + testenv_plain_connstr() + "'", out);
    ASSERT_EQ(0, rc) << out;
    EXPECT_EQ(0u, out.rfind("22\n", 0)) << out;
    EXPECT_NE(std::string::npos, out.find("\nBLOB|-98|2147483647|BLOB(X'\n")) << out;
    EXPECT_NE(std::string::npos, out.find("\nDATE|91|10|'\n")) << out;
    EXPECT_NE(std::string::npos, out.find("\nINTEGER|4|10|None\n")) << out;
    EXPECT_NE(std::string::npos, out.find("\none 1 INTEGER\n")) << out;
}

}  // namespace
