// SQLGetTypeInfo through the unixODBC Driver Manager: the type rows are
// fetched with SQLFetch/SQLGetData (and bound columns) in ODBC 3 and ODBC 2
// environments, with LimitVarchar, for a type without rows, followed by an
// ordinary query on the same statement, and as pyodbc reads them. Every row
// is a type the server takes, and a column of it is described as the row
// says; a BOOLEAN column is ODBC's SQL_BIT in every C type, and the
// precision and length of dates and LOBs follow ODBC 2 and ODBC 3.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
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
        ASSERT_EQ(20u, rows.size());
        EXPECT_EQ("BOOLEAN", rows.front()[0]);
        // By DATA_TYPE: ODBC 3's date codes are the largest, ODBC 2's sort
        // before VARCHAR.
        EXPECT_EQ(c.version == SQL_OV_ODBC3 ? "TIMESTAMP" : "VARCHAR", rows.back()[0]);
        auto m = by_name(rows);
        EXPECT_EQ(1u, m.count(c.date_key));
        EXPECT_EQ(0u, m.count(c.other_date_key));

        // Key rows, every column as an application reads it.
        const std::map<std::string, std::string> want = {
            {"BOOLEAN/-7", "BOOLEAN|-7|1|NULL|NULL|NULL|1|0|2|NULL|0|NULL|NULL|NULL|NULL|-7|NULL|NULL|NULL"},
            {"BLOB/-4", "BLOB|-4|2147483647|CAST(X'|' AS BLOB)|length|1|0|0|NULL|0|NULL|NULL|NULL|NULL|-4|NULL|NULL|NULL"},
            {"CLOB/-1", "CLOB|-1|2147483647|'|'|length|1|1|1|NULL|0|NULL|NULL|NULL|NULL|-1|NULL|NULL|NULL"},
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
        ASSERT_EQ(20u, sizes.size());
        const SQLINTEGER varchar = limit ? limit : 32672, long_varchar = limit ? limit : 32700;
        EXPECT_EQ(varchar, sizes["VARCHAR"]);
        EXPECT_EQ(varchar, sizes["VARCHAR () FOR BIT DATA"]);
        EXPECT_EQ(long_varchar, sizes["LONG VARCHAR"]);
        EXPECT_EQ(long_varchar, sizes["LONG VARCHAR FOR BIT DATA"]);
        EXPECT_EQ(254, sizes["CHAR"]);
        EXPECT_EQ(2147483647, sizes["CLOB"]);
        EXPECT_EQ(2147483647, sizes["BLOB"]);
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
    EXPECT_EQ(0u, out.rfind("20\n", 0)) << out;
    EXPECT_NE(std::string::npos, out.find("\nBLOB|-4|2147483647|CAST(X'\n")) << out;
    EXPECT_NE(std::string::npos, out.find("\nDATE|91|10|'\n")) << out;
    EXPECT_NE(std::string::npos, out.find("\nINTEGER|4|10|None\n")) << out;
    EXPECT_NE(std::string::npos, out.find("\none 1 INTEGER\n")) << out;
}

// ---- Types as the server has them ---------------------------------------------------

// Runs a statement on its own handle; its failure is returned, not asserted.
SQLRETURN run(SQLHDBC dbc, const std::string& sql, std::string* diags = nullptr)
{
    SQLHSTMT h = SQL_NULL_HSTMT;
    if (!dm_ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h)))
        return SQL_ERROR;
    SQLRETURN rc = SQLExecDirect(h, (SQLCHAR*)sql.c_str(), SQL_NTS);
    if (diags)
        *diags = dm_diag_dump(SQL_HANDLE_STMT, h);
    SQLFreeHandle(SQL_HANDLE_STMT, h);
    return rc;
}

SQLLEN attr_number(SQLHSTMT s, SQLUSMALLINT col, SQLUSMALLINT field)
{
    SQLLEN v = -12345;
    EXPECT_EQ(SQL_SUCCESS, SQLColAttribute(s, col, field, nullptr, 0, nullptr, &v))
        << "field " << field << "\n" << dm_diag_dump(SQL_HANDLE_STMT, s);
    return v;
}

std::string attr_text(SQLHSTMT s, SQLUSMALLINT col, SQLUSMALLINT field)
{
    char buf[128] = {0};
    SQLSMALLINT len = 0;
    EXPECT_EQ(SQL_SUCCESS, SQLColAttribute(s, col, field, buf, sizeof buf, &len, nullptr))
        << "field " << field << "\n" << dm_diag_dump(SQL_HANDLE_STMT, s);
    return buf;
}

std::string upper(std::string t)
{
    for (char& c : t)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return t;
}

// Each row of the type information: a column of it, declared at the largest
// size the row gives (CREATE_PARAMS filled with COLUMN_SIZE), is accepted by
// the server, takes a literal built with the row's prefix and suffix, and a
// query of it is described with the row's DATA_TYPE, TYPE_NAME, size,
// SEARCHABLE and CASE_SENSITIVE. Derby itself makes a NUMERIC a DECIMAL and
// a FLOAT a DOUBLE.
TEST(TypeInfo, EveryRowIsAServerTypeDescribedAsListed)
{
    Session s(SQL_OV_ODBC3);
    ASSERT_NE(nullptr, s.stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLGetTypeInfo(s.stmt, SQL_ALL_TYPES)) << dm_diag_dump(SQL_HANDLE_STMT, s.stmt);
    const std::vector<Row> rows = fetch_rows(s.stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(s.stmt));
    ASSERT_EQ(20u, rows.size());

    const std::map<std::string, std::pair<int, std::string>> synonyms = {{"NUMERIC", {SQL_DECIMAL, "DECIMAL"}},
                                                                         {"FLOAT", {SQL_DOUBLE, "DOUBLE"}}};
    const std::map<int, std::string> samples = {
        {SQL_LONGVARBINARY, "0AFF"}, {SQL_VARBINARY, "0AFF"},     {SQL_BINARY, "0AFF"},
        {SQL_LONGVARCHAR, "ab"},     {SQL_CHAR, "ab"},            {SQL_VARCHAR, "ab"},
        {SQL_TYPE_DATE, "2024-02-29"}, {SQL_TYPE_TIME, "13:45:56"}, {SQL_TYPE_TIMESTAMP, "2024-02-29 13:45:56.123456789"},
    };
    std::set<std::string> names;
    for (const Row& r : rows) {
        const std::string& name = r[0];
        SCOPED_TRACE(name);
        names.insert(name);
        const int data_type = std::stoi(r[1]);
        std::string decl = name;
        if (r[5] != "NULL") {
            const std::string args = "(" + r[2] + (r[5] == "precision,scale" ? ",5)" : ")");
            const size_t at = decl.find("()");
            decl = at == std::string::npos ? decl + args : decl.replace(at, 2, args);
        }
        run(s.dbc, "DROP TABLE TYPEINFO_T");
        std::string why;
        ASSERT_TRUE(dm_ok(run(s.dbc, "CREATE TABLE TYPEINFO_T (C " + decl + ")", &why))) << decl << "\n" << why;
        if (r[3] != "NULL") {
            ASSERT_EQ(1u, samples.count(data_type)) << "no sample literal";
            const std::string literal = r[3] + samples.at(data_type) + r[4];
            EXPECT_TRUE(dm_ok(run(s.dbc, "INSERT INTO TYPEINFO_T VALUES (" + literal + ")", &why))) << literal << "\n"
                                                                                                    << why;
        }

        SQLHSTMT q = SQL_NULL_HSTMT;
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &q));
        ASSERT_TRUE(dm_ok(SQLExecDirect(q, (SQLCHAR*)"SELECT C FROM TYPEINFO_T", SQL_NTS)))
            << dm_diag_dump(SQL_HANDLE_STMT, q);
        SQLSMALLINT type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(q, 1, nullptr, 0, nullptr, &type, &size, &digits, &nullable));
        const auto synonym = synonyms.find(name);
        const bool same = synonym == synonyms.end();
        EXPECT_EQ(same ? data_type : synonym->second.first, type);
        EXPECT_EQ(same ? name : synonym->second.second, upper(attr_text(q, 1, SQL_DESC_TYPE_NAME)));
        EXPECT_EQ(r[8], std::to_string(attr_number(q, 1, SQL_DESC_SEARCHABLE)));
        EXPECT_EQ(r[7], std::to_string(attr_number(q, 1, SQL_DESC_CASE_SENSITIVE)));
        // Numbers are sized by their precision, everything else by its
        // column size (FLOAT's bits are a DOUBLE's precision).
        const bool number = data_type >= SQL_NUMERIC && data_type <= SQL_DOUBLE;
        if (name != "FLOAT") {
            EXPECT_EQ(r[2], std::to_string(number || data_type == SQL_BIGINT ? attr_number(q, 1, SQL_DESC_PRECISION)
                                                                               : static_cast<SQLLEN>(size)));
        }
        SQLFreeHandle(SQL_HANDLE_STMT, q);

        // The row's own code finds it.
        ASSERT_EQ(SQL_SUCCESS, SQLGetTypeInfo(s.stmt, static_cast<SQLSMALLINT>(data_type)));
        bool found = false;
        for (const Row& same_type : fetch_rows(s.stmt))
            found = found || same_type[0] == name;
        EXPECT_TRUE(found);
        ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(s.stmt));
    }
    run(s.dbc, "DROP TABLE TYPEINFO_T");
    // The types Derby has no column of are not offered.
    for (const char* absent : {"GRAPHIC", "VARGRAPHIC", "LONG VARGRAPHIC", "TINYINT"})
        EXPECT_EQ(0u, names.count(absent)) << absent;
}

// A BOOLEAN column is ODBC's SQL_BIT: described so in every attribute and
// converted as SQL_BIT is, into each C type, in SQLGetData and bound columns.
TEST(TypeInfo, BooleanColumnIsSqlBit)
{
    Session s(SQL_OV_ODBC3);
    ASSERT_NE(nullptr, s.stmt);
    run(s.dbc, "DROP TABLE TYPEINFO_BOOL");
    ASSERT_TRUE(dm_ok(run(s.dbc, "CREATE TABLE TYPEINFO_BOOL (ID INT, B BOOLEAN)")));
    ASSERT_TRUE(dm_ok(run(s.dbc, "INSERT INTO TYPEINFO_BOOL VALUES (1, TRUE), (2, FALSE), (3, NULL)")));
    // The column once for each C type below, and once more for a date.
    ASSERT_TRUE(dm_ok(SQLExecDirect(s.stmt, (SQLCHAR*)"SELECT B, B, B, B, B, B, B, B FROM TYPEINFO_BOOL ORDER BY ID",
                                    SQL_NTS)))
        << dm_diag_dump(SQL_HANDLE_STMT, s.stmt);

    SQLSMALLINT type = 0, digits = -1, nullable = 0;
    SQLULEN size = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(s.stmt, 1, nullptr, 0, nullptr, &type, &size, &digits, &nullable));
    EXPECT_EQ(SQL_BIT, type);
    EXPECT_EQ(1u, size);
    EXPECT_EQ(0, digits);
    EXPECT_EQ("BOOLEAN", attr_text(s.stmt, 1, SQL_DESC_TYPE_NAME));
    EXPECT_EQ("BOOLEAN", attr_text(s.stmt, 1, SQL_DESC_LOCAL_TYPE_NAME));
    for (SQLUSMALLINT field : {SQL_DESC_CONCISE_TYPE, SQL_DESC_TYPE})
        EXPECT_EQ(SQL_BIT, attr_number(s.stmt, 1, field)) << field;
    for (SQLUSMALLINT field : {SQL_DESC_DISPLAY_SIZE, SQL_DESC_LENGTH, SQL_DESC_OCTET_LENGTH, SQL_DESC_PRECISION})
        EXPECT_EQ(1, attr_number(s.stmt, 1, field)) << field;

    // Each C type, read from TRUE, FALSE and NULL; the bytes that arrive.
    struct Case {
        SQLSMALLINT c_type;
        std::string when_true, when_false;
    };
    const std::vector<Case> cases = {
        {SQL_C_BIT, std::string(1, '\1'), std::string(1, '\0')},
        {SQL_C_DEFAULT, std::string(1, '\1'), std::string(1, '\0')},
        {SQL_C_BINARY, std::string(1, '\1'), std::string(1, '\0')},
        {SQL_C_CHAR, "1", "0"},
        {SQL_C_WCHAR, std::string("1\0", 2), std::string("0\0", 2)},
        {SQL_C_SLONG, std::string("\1\0\0\0", 4), std::string(4, '\0')},
        {SQL_C_UTINYINT, std::string(1, '\1'), std::string(1, '\0')},
    };
    std::vector<std::vector<std::string>> got(cases.size());
    for (int row = 0; row < 3; ++row) {
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(s.stmt)) << dm_diag_dump(SQL_HANDLE_STMT, s.stmt);
        for (size_t i = 0; i < cases.size(); ++i) {
            unsigned char buf[16];
            std::memset(buf, 0x55, sizeof buf);
            SQLLEN ind = 0;
            const SQLUSMALLINT col = static_cast<SQLUSMALLINT>(i + 1);
            ASSERT_EQ(SQL_SUCCESS, SQLGetData(s.stmt, col, cases[i].c_type, buf, sizeof buf, &ind))
                << "C type " << cases[i].c_type << "\n" << dm_diag_dump(SQL_HANDLE_STMT, s.stmt);
            got[i].push_back(ind == SQL_NULL_DATA ? "NULL" : std::string(reinterpret_cast<char*>(buf), ind));
        }
        // A date is no conversion of a boolean (a NULL is one of anything).
        SQL_DATE_STRUCT d;
        SQLLEN ind = 0;
        if (row < 2) {
            EXPECT_EQ(SQL_ERROR, SQLGetData(s.stmt, 8, SQL_C_TYPE_DATE, &d, sizeof d, &ind));
            const std::vector<DiagRec> recs = dm_diags(SQL_HANDLE_STMT, s.stmt);
            EXPECT_EQ("07006", recs.empty() ? "" : recs[0].state);
        }
    }
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ((std::vector<std::string>{cases[i].when_true, cases[i].when_false, "NULL"}), got[i])
            << "C type " << cases[i].c_type;
    ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(s.stmt));

    // Bound with SQL_C_DEFAULT: one byte per row.
    unsigned char bits[3] = {0x55, 0x55, 0x55};
    SQLLEN inds[3] = {0, 0, 0};
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s.stmt, 1, SQL_C_DEFAULT, bits, 1, inds));
    ASSERT_TRUE(dm_ok(SQLExecDirect(s.stmt, (SQLCHAR*)"SELECT B FROM TYPEINFO_BOOL ORDER BY ID", SQL_NTS)));
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(s.stmt)) << dm_diag_dump(SQL_HANDLE_STMT, s.stmt);
    EXPECT_EQ(1, bits[0]);
    EXPECT_EQ(0, bits[1]);
    EXPECT_EQ((std::vector<SQLLEN>{1, 1, SQL_NULL_DATA}), std::vector<SQLLEN>(inds, inds + 3));
    SQLCloseCursor(s.stmt);
    SQLFreeStmt(s.stmt, SQL_UNBIND);
    run(s.dbc, "DROP TABLE TYPEINFO_BOOL");
}

// Through the Driver Manager, for an ODBC 2 and an ODBC 3 application: the
// ODBC 2 precision of a date or time is its column size and its length the
// transfer size; ODBC 3's precision is the digits of the seconds' fraction;
// LOBs are sized by their declared length, a BOOLEAN as one bit.
TEST(TypeInfo, PrecisionAndLengthOfDatesAndLobs)
{
    struct Col {
        const char* name;
        SQLLEN odbc2_precision, odbc2_length, precision, length;
    };
    const Col cols[] = {
        {"D", 10, 6, 0, 10},
        {"T", 8, 6, 0, 8},
        {"TS", 29, 16, 9, 29},
        {"C", 1024, 1024, 1024, 1024},
        {"B", 2048, 2048, 2048, 2048},
        {"BO", 1, 1, 1, 1},
    };
    Session owner(SQL_OV_ODBC3);
    ASSERT_TRUE(owner.connected);
    run(owner.dbc, "DROP TABLE TYPEINFO_SIZES");
    ASSERT_TRUE(dm_ok(run(owner.dbc, "CREATE TABLE TYPEINFO_SIZES (D DATE, T TIME, TS TIMESTAMP, C CLOB(1K), "
                                     "B BLOB(2K), BO BOOLEAN)")));
    for (SQLINTEGER version : {SQL_OV_ODBC2, SQL_OV_ODBC3}) {
        SCOPED_TRACE(version == SQL_OV_ODBC3 ? "ODBC 3" : "ODBC 2");
        Session s(version);
        ASSERT_NE(nullptr, s.stmt);
        ASSERT_TRUE(dm_ok(SQLExecDirect(s.stmt, (SQLCHAR*)"SELECT D, T, TS, C, B, BO FROM TYPEINFO_SIZES", SQL_NTS)))
            << dm_diag_dump(SQL_HANDLE_STMT, s.stmt);
        for (SQLUSMALLINT i = 1; i <= 6; ++i) {
            const Col& c = cols[i - 1];
            SCOPED_TRACE(c.name);
            SQLLEN v = -1;
            if (version == SQL_OV_ODBC2) {
                ASSERT_EQ(SQL_SUCCESS, SQLColAttributes(s.stmt, i, SQL_COLUMN_PRECISION, nullptr, 0, nullptr, &v));
                EXPECT_EQ(c.odbc2_precision, v);
                ASSERT_EQ(SQL_SUCCESS, SQLColAttributes(s.stmt, i, SQL_COLUMN_LENGTH, nullptr, 0, nullptr, &v));
                EXPECT_EQ(c.odbc2_length, v);
            } else {
                EXPECT_EQ(c.precision, attr_number(s.stmt, i, SQL_DESC_PRECISION));
                EXPECT_EQ(c.length, attr_number(s.stmt, i, SQL_DESC_LENGTH));
            }
        }
        SQLCloseCursor(s.stmt);
    }
    run(owner.dbc, "DROP TABLE TYPEINFO_SIZES");
}

// pyodbc: Python's True and False go in through parameters (single
// executes and parameter arrays) and come back as True and False.
TEST(TypeInfo, PyodbcBooleanRoundTrip)
{
    std::string out;
    if (testenv_run("/usr/bin/python3 -c 'import pyodbc' 2>/dev/null", out) != 0)
        GTEST_SKIP() << "pyodbc is not installed for /usr/bin/python3";
    const std::string script = std::string(ORVIK_SOURCE_DIR) + "/tests/integration/scripts/pyodbc_boolean.py";
    const int rc = testenv_run("timeout 120 /usr/bin/python3 " + shell_quote(script) + " " +
                                   shell_quote(testenv().dsn) + " 2>&1",
                               out);
    EXPECT_EQ(0, rc) << out;
    EXPECT_NE(std::string::npos, out.find("boolean ok")) << out;
}

}  // namespace
