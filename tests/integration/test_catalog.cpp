// The catalog functions through the unixODBC Driver Manager against a real
// Derby server, over a schema of their own (two tables joined by a foreign
// key, an index, a table keyed by a BOOLEAN, a procedure; BOOLEAN, CLOB and
// BLOB columns): the rows each function returns, the ODBC column shapes
// (five columns of SQLTables, eighteen of SQLColumns, in every way a result
// is read), the ODBC type codes where Derby reports JDBC ones, the special
// enumerations of SQLTables, the current schema as default, and the
// statement rules around a catalog call; then pyodbc and Perl DBI as
// applications.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dm_util.h"
#include "stmt_util.h"
#include "testenv.h"

namespace {

const std::string kSchema = "ORVIK_CAT";

class CatalogEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        const TestEnv& env = testenv();
        ASSERT_TRUE(env.loaded) << env.error;
        ASSERT_TRUE(testenv_apply());
    }
};

const auto* const catalog_environment = ::testing::AddGlobalTestEnvironment(new CatalogEnvironment);

const char* const kDrop[] = {
    "DROP PROCEDURE ORVIK_CAT.ABSVAL", "DROP TABLE ORVIK_CAT.CHILD", "DROP TABLE ORVIK_CAT.PARENT",
    "DROP TABLE ORVIK_CAT.FLAGS",      "DROP TABLE ORVIK_CAT.WIDE",  "DROP TABLE ORVIK_CAT.KINDS",
    "DROP SCHEMA ORVIK_CAT RESTRICT",
};

// The schema every test reads; created once, dropped at the end.
class Catalog : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Session c;
        ASSERT_TRUE(dm_ok(c.connect())) << c.diags();
        for (const char* d : kDrop)
            exec_quietly(c.dbc, d);
        Stmt s(c.dbc);
        const char* ddl[] = {
            "CREATE SCHEMA ORVIK_CAT",
            "CREATE TABLE ORVIK_CAT.PARENT (ID INT NOT NULL CONSTRAINT PARENT_PK PRIMARY KEY, NAME VARCHAR(20), "
            "FLAG BOOLEAN)",
            "CREATE TABLE ORVIK_CAT.CHILD (CID INT NOT NULL CONSTRAINT CHILD_PK PRIMARY KEY, "
            "PID INT CONSTRAINT CHILD_PARENT_FK REFERENCES ORVIK_CAT.PARENT (ID), NOTE CLOB(1K), DATA BLOB(1K), "
            "V DECIMAL(10,2))",
            "CREATE INDEX ORVIK_CAT.CHILD_V ON ORVIK_CAT.CHILD (V)",
            "CREATE TABLE ORVIK_CAT.FLAGS (F BOOLEAN NOT NULL CONSTRAINT FLAGS_PK PRIMARY KEY, LABEL VARCHAR(10))",
            // Never called: a built-in method serves as its external name.
            "CREATE PROCEDURE ORVIK_CAT.ABSVAL(IN X INT, IN B BOOLEAN, IN C CLOB(1K)) LANGUAGE JAVA "
            "PARAMETER STYLE JAVA NO SQL EXTERNAL NAME 'java.lang.Math.abs'",
        };
        for (const char* d : ddl)
            ASSERT_TRUE(dm_ok(exec(s, d))) << d << "\n" << s.diags();
    }

    static void TearDownTestSuite()
    {
        Session c;
        if (!dm_ok(c.connect()))
            return;
        for (const char* d : kDrop)
            exec_quietly(c.dbc, d);
    }

    Session c;

    void SetUp() override { ASSERT_TRUE(dm_ok(c.connect())) << c.diags(); }
};

using Row = std::vector<std::string>;

std::string text_or_null(const char* buf, SQLLEN ind)
{
    return ind == SQL_NULL_DATA ? "NULL" : std::string(buf);
}

// Every remaining row, each column read with SQLGetData as SQL_C_CHAR.
std::vector<Row> fetch_rows(SQLHSTMT s)
{
    std::vector<Row> rows;
    const SQLSMALLINT n = result_cols(s);
    for (int guard = 0; guard < 1000; ++guard) {
        SQLRETURN rc = SQLFetch(s);
        if (rc == SQL_NO_DATA)
            break;
        EXPECT_TRUE(dm_ok(rc)) << dm_diag_dump(SQL_HANDLE_STMT, s);
        if (!dm_ok(rc))
            break;
        Row r;
        for (SQLSMALLINT c = 1; c <= n; ++c) {
            char buf[512] = {0};
            SQLLEN ind = 0;
            EXPECT_TRUE(dm_ok(SQLGetData(s, c, SQL_C_CHAR, buf, sizeof buf, &ind))) << dm_diag_dump(SQL_HANDLE_STMT, s);
            r.push_back(text_or_null(buf, ind));
        }
        rows.push_back(r);
    }
    // The Driver Manager keeps the cursor open until it is closed.
    SQLFreeStmt(s, SQL_CLOSE);
    return rows;
}

std::vector<std::string> column_names(SQLHSTMT s)
{
    std::vector<std::string> out;
    const SQLSMALLINT n = result_cols(s);
    for (SQLSMALLINT c = 1; c <= n; ++c) {
        SQLCHAR name[128] = {0};
        SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        EXPECT_EQ(SQL_SUCCESS, SQLDescribeCol(s, c, name, sizeof name, &len, &type, &size, &digits, &nullable));
        out.emplace_back(reinterpret_cast<char*>(name));
    }
    return out;
}

// The chosen columns (1-based) of each row.
std::vector<Row> project(const std::vector<Row>& rows, const std::vector<int>& cols)
{
    std::vector<Row> out;
    for (const Row& r : rows) {
        Row p;
        for (int c : cols)
            p.push_back(c <= static_cast<int>(r.size()) ? r[static_cast<size_t>(c - 1)] : "<missing>");
        out.push_back(p);
    }
    return out;
}

SQLCHAR* sz(const std::string& s) { return (SQLCHAR*)s.c_str(); }

const std::vector<std::string> kTablesColumns = {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE", "REMARKS"};

TEST_F(Catalog, TablesShowsFiveColumns)
{
    Stmt s(c.dbc);
    ASSERT_EQ(SQL_SUCCESS, SQLTables(s, nullptr, 0, sz(kSchema), SQL_NTS, sz("%"), SQL_NTS, nullptr, 0)) << s.diags();
    EXPECT_EQ(kTablesColumns, column_names(s));
    // The descriptors agree: five records, nothing beyond them.
    SQLLEN count = 0;
    EXPECT_EQ(SQL_SUCCESS, SQLColAttribute(s, 0, SQL_DESC_COUNT, nullptr, 0, nullptr, &count));
    EXPECT_EQ(5, count);
    SQLHDESC ird = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(s, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr));
    SQLSMALLINT desc_count = 0;
    EXPECT_EQ(SQL_SUCCESS, SQLGetDescField(ird, 0, SQL_DESC_COUNT, &desc_count, 0, nullptr));
    EXPECT_EQ(5, desc_count);
    SQLCHAR name[64];
    SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    EXPECT_EQ(SQL_ERROR, SQLDescribeCol(s, 6, name, sizeof name, &len, &type, &size, &digits, &nullable));
    EXPECT_EQ("07009", first_state(s));

    ASSERT_EQ(SQL_SUCCESS, SQLFetch(s));
    char buf[64];
    SQLLEN ind = 0;
    EXPECT_EQ(SQL_ERROR, SQLGetData(s, 6, SQL_C_CHAR, buf, sizeof buf, &ind));
    EXPECT_EQ("07009", first_state(s));
    Row first;
    for (SQLUSMALLINT col = 1; col <= 5; ++col) {
        ASSERT_TRUE(dm_ok(SQLGetData(s, col, SQL_C_CHAR, buf, sizeof buf, &ind))) << s.diags();
        first.push_back(text_or_null(buf, ind));
    }
    std::vector<Row> rows = fetch_rows(s);
    rows.insert(rows.begin(), first);
    const std::vector<Row> expected = {
        {"", "ORVIK_CAT", "CHILD", "TABLE", ""},
        {"", "ORVIK_CAT", "FLAGS", "TABLE", ""},
        {"", "ORVIK_CAT", "PARENT", "TABLE", ""},
    };
    EXPECT_EQ(expected, rows);

    // The wide form, a table type filter.
    SQLWCHAR schema[16] = {0}, pattern[] = {'%', 0}, views[] = {'V', 'I', 'E', 'W', 0};
    for (size_t i = 0; i < kSchema.size(); ++i)
        schema[i] = static_cast<SQLWCHAR>(kSchema[i]);
    ASSERT_EQ(SQL_SUCCESS, SQLTablesW(s, nullptr, 0, schema, SQL_NTS, pattern, SQL_NTS, nullptr, 0)) << s.diags();
    EXPECT_EQ(expected, fetch_rows(s));
    ASSERT_EQ(SQL_SUCCESS, SQLTablesW(s, nullptr, 0, schema, SQL_NTS, pattern, SQL_NTS, views, SQL_NTS)) << s.diags();
    EXPECT_EQ(5, result_cols(s));
    EXPECT_TRUE(fetch_rows(s).empty());
}

TEST_F(Catalog, TablesEnumerationsHaveOdbcsFiveColumns)
{
    Stmt s(c.dbc);
    // SQL_ALL_CATALOGS: Derby has none.
    ASSERT_EQ(SQL_SUCCESS, SQLTables(s, sz("%"), SQL_NTS, sz(""), 0, sz(""), 0, nullptr, 0)) << s.diags();
    EXPECT_EQ(kTablesColumns, column_names(s));
    EXPECT_TRUE(fetch_rows(s).empty());

    // SQL_ALL_SCHEMAS: the schemas in TABLE_SCHEM, every other column null.
    ASSERT_EQ(SQL_SUCCESS, SQLTables(s, sz(""), 0, sz("%"), SQL_NTS, sz(""), 0, nullptr, 0)) << s.diags();
    EXPECT_EQ(kTablesColumns, column_names(s));
    std::map<std::string, Row> schemas;
    for (const Row& r : fetch_rows(s))
        schemas[r.at(1)] = r;
    for (const char* name : {"APP", "ORVIK_CAT", "SYS", "SYSIBM"}) {
        ASSERT_TRUE(schemas.count(name)) << name;
        EXPECT_EQ((Row{"NULL", name, "NULL", "NULL", "NULL"}), schemas[name]);
    }

    // SQL_ALL_TABLE_TYPES, read through bound columns this time.
    ASSERT_EQ(SQL_SUCCESS, SQLTables(s, sz(""), 0, sz(""), 0, sz(""), 0, sz("%"), 1)) << s.diags();
    EXPECT_EQ(kTablesColumns, column_names(s));
    char cat[32], type[32];
    SQLLEN cat_ind = 0, type_ind = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s, 1, SQL_C_CHAR, cat, sizeof cat, &cat_ind));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s, 4, SQL_C_CHAR, type, sizeof type, &type_ind));
    std::vector<std::string> types;
    while (SQLFetch(s) == SQL_SUCCESS) {
        EXPECT_EQ(SQL_NULL_DATA, cat_ind);
        types.push_back(type);
    }
    EXPECT_EQ((std::vector<std::string>{"SYNONYM", "SYSTEM TABLE", "TABLE", "VIEW"}), types);
    SQLFreeStmt(s, SQL_UNBIND);
}

// DATA_TYPE (column 5) and SQL_DATA_TYPE (14) of the schema's columns are
// the types SQLDescribeCol gives the same columns in a query.
TEST_F(Catalog, ColumnsShowEighteenColumnsWithOdbcTypeCodes)
{
    Stmt s(c.dbc);
    ASSERT_EQ(SQL_SUCCESS, SQLColumns(s, nullptr, 0, sz(kSchema), SQL_NTS, sz("%"), SQL_NTS, nullptr, 0)) << s.diags();
    const std::vector<std::string> names = column_names(s);
    ASSERT_EQ(18u, names.size());
    EXPECT_EQ("DATA_TYPE", names[4]);
    EXPECT_EQ("SQL_DATA_TYPE", names[13]);
    EXPECT_EQ("IS_NULLABLE", names[17]);
    const std::vector<Row> rows = fetch_rows(s);
    const std::vector<Row> expected = {
        {"CHILD", "CID", "4", "INTEGER", "4", "1"},   {"CHILD", "PID", "4", "INTEGER", "4", "2"},
        {"CHILD", "NOTE", "-1", "CLOB", "-1", "3"},   {"CHILD", "DATA", "-4", "BLOB", "-4", "4"},
        {"CHILD", "V", "3", "DECIMAL", "3", "5"},     {"FLAGS", "F", "-7", "BOOLEAN", "-7", "1"},
        {"FLAGS", "LABEL", "12", "VARCHAR", "12", "2"}, {"PARENT", "ID", "4", "INTEGER", "4", "1"},
        {"PARENT", "NAME", "12", "VARCHAR", "12", "2"}, {"PARENT", "FLAG", "-7", "BOOLEAN", "-7", "3"},
    };
    EXPECT_EQ(expected, project(rows, {3, 4, 5, 6, 14, 17}));

    // What a query says of the same columns.
    for (const Row& r : project(rows, {3, 4, 5})) {
        Stmt q(c.dbc);
        ASSERT_TRUE(dm_ok(exec(q, "SELECT " + r[1] + " FROM " + kSchema + "." + r[0]))) << q.diags();
        SQLCHAR name[64];
        SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(q, 1, name, sizeof name, &len, &type, &size, &digits, &nullable));
        EXPECT_EQ(r[2], std::to_string(type)) << r[0] << "." << r[1];
    }
}

// The type codes come out the same whatever C type SQLGetData asks for, in
// bound columns and in a rowset of bound arrays.
TEST_F(Catalog, ColumnsTypeCodesInEveryWayOfReading)
{
    Stmt s(c.dbc);
    // DATA_TYPE and SQL_DATA_TYPE of the BOOLEAN column, in each C type.
    for (SQLSMALLINT c_type : {SQL_C_SSHORT, SQL_C_SLONG, SQL_C_SBIGINT, SQL_C_DOUBLE, SQL_C_CHAR, SQL_C_WCHAR}) {
        SCOPED_TRACE(c_type);
        ASSERT_EQ(SQL_SUCCESS, SQLColumns(s, nullptr, 0, sz(kSchema), SQL_NTS, sz("FLAGS"), SQL_NTS, sz("F"), SQL_NTS));
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(s)) << s.diags();
        for (SQLUSMALLINT col : {5, 14}) {
            union {
                SQLSMALLINT small;
                SQLINTEGER integer;
                SQLBIGINT big;
                double dbl;
                char text[16];
                SQLWCHAR wide[16];
            } v;
            std::memset(&v, 0, sizeof v);
            SQLLEN ind = 0;
            ASSERT_EQ(SQL_SUCCESS, SQLGetData(s, col, c_type, &v, sizeof v, &ind)) << s.diags();
            double got = c_type == SQL_C_SSHORT    ? v.small
                         : c_type == SQL_C_SLONG   ? v.integer
                         : c_type == SQL_C_SBIGINT ? static_cast<double>(v.big)
                         : c_type == SQL_C_DOUBLE  ? v.dbl
                         : c_type == SQL_C_CHAR    ? std::atof(v.text)
                                                   : (v.wide[0] == '-' ? -(v.wide[1] - '0') : -100.0);
            EXPECT_EQ(SQL_BIT, got) << "column " << col;
        }
        ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(s));
    }

    // Column-wise arrays of four rows: CHILD's five columns.
    const SQLULEN kRows = 4;
    SQLSMALLINT data_type[kRows] = {0}, sql_data_type[kRows] = {0};
    char column[kRows][32] = {{0}};
    SQLLEN ind1[kRows], ind2[kRows], ind3[kRows];
    SQLULEN fetched = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRows), 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLColumns(s, nullptr, 0, sz(kSchema), SQL_NTS, sz("CHILD"), SQL_NTS, nullptr, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s, 4, SQL_C_CHAR, column, sizeof column[0], ind1));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s, 5, SQL_C_SSHORT, data_type, 0, ind2));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s, 14, SQL_C_SSHORT, sql_data_type, 0, ind3));
    std::map<std::string, std::pair<int, int>> seen;
    for (SQLRETURN rc; (rc = SQLFetch(s)) != SQL_NO_DATA;) {
        ASSERT_TRUE(dm_ok(rc)) << s.diags();
        for (SQLULEN i = 0; i < fetched; ++i)
            seen[column[i]] = {data_type[i], sql_data_type[i]};
    }
    const std::map<std::string, std::pair<int, int>> expected = {
        {"CID", {SQL_INTEGER, SQL_INTEGER}},
        {"PID", {SQL_INTEGER, SQL_INTEGER}},
        {"NOTE", {SQL_LONGVARCHAR, SQL_LONGVARCHAR}},
        {"DATA", {SQL_LONGVARBINARY, SQL_LONGVARBINARY}},
        {"V", {SQL_DECIMAL, SQL_DECIMAL}},
    };
    EXPECT_EQ(expected, seen);
    SQLFreeStmt(s, SQL_CLOSE);
    SQLFreeStmt(s, SQL_UNBIND);
    SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);

    // An ordinary query on the same statement keeps its values.
    ASSERT_TRUE(dm_ok(exec(s, "SELECT CAST(16 AS SMALLINT) AS DATA_TYPE, CAST(2005 AS SMALLINT) AS SQL_DATA_TYPE "
                              "FROM SYSIBM.SYSDUMMY1")));
    EXPECT_EQ((std::vector<Row>{{"16", "2005"}}), fetch_rows(s));
}

// A result of several query blocks: the columns of a table of 500 BOOLEAN
// columns, each row whole and with its code mapped.
TEST_F(Catalog, ColumnsOfAWideTableSpanSeveralBlocks)
{
    Stmt s(c.dbc);
    std::string ddl = "CREATE TABLE ORVIK_CAT.WIDE (";
    for (int i = 1; i <= 500; ++i)
        ddl += (i > 1 ? ", C" : "C") + std::to_string(i) + " BOOLEAN";
    EXEC_OK(s, ddl + ")");
    ASSERT_EQ(SQL_SUCCESS, SQLColumns(s, nullptr, 0, sz(kSchema), SQL_NTS, sz("WIDE"), SQL_NTS, nullptr, 0))
        << s.diags();
    const std::vector<Row> rows = fetch_rows(s);
    EXEC_OK(s, "DROP TABLE ORVIK_CAT.WIDE");
    ASSERT_EQ(500u, rows.size());
    for (int i = 1; i <= 500; ++i) {
        const Row& r = rows[static_cast<size_t>(i - 1)];
        ASSERT_EQ(18u, r.size());
        EXPECT_EQ((Row{"WIDE", "C" + std::to_string(i), "-7", "-7", std::to_string(i), "YES"}),
                  project({r}, {3, 4, 5, 14, 17, 18})[0]);
    }
}

// What SQLColumns says of a column is what a query of it is described
// with: type code, type name, size, fraction digits, verbose type and
// date/time subcode, for the types Derby's catalog names otherwise than
// JDBC's result columns (BOOLEAN, the LOBs) and the dates and times.
TEST_F(Catalog, ColumnsAgreeWithTheDescriptionOfAQuery)
{
    Stmt s(c.dbc);
    EXEC_OK(s, "CREATE TABLE ORVIK_CAT.KINDS (B BOOLEAN, C CLOB(1K), L BLOB(2K), TS TIMESTAMP, D DATE, T TIME, "
               "LV LONG VARCHAR, VB VARCHAR(7) FOR BIT DATA)");
    struct Drop {
        SQLHDBC dbc;
        ~Drop() { exec_quietly(dbc, "DROP TABLE ORVIK_CAT.KINDS"); }
    } drop{c.dbc};
    // COLUMN_NAME, DATA_TYPE, TYPE_NAME, COLUMN_SIZE, DECIMAL_DIGITS, SQL_DATA_TYPE, SQL_DATETIME_SUB
    ASSERT_EQ(SQL_SUCCESS, SQLColumns(s, nullptr, 0, sz(kSchema), SQL_NTS, sz("KINDS"), SQL_NTS, nullptr, 0))
        << s.diags();
    std::vector<Row> listed = project(fetch_rows(s), {4, 5, 6, 7, 9, 14, 15});
    ASSERT_EQ(8u, listed.size());
    // No fraction digits are listed as none (a DATE's NULL, a TIME's 0).
    for (Row& r : listed)
        r[4] = r[4] == "NULL" ? "0" : r[4];

    EXEC_OK(s, "SELECT B, C, L, TS, D, T, LV, VB FROM ORVIK_CAT.KINDS");
    SQLHDESC ird = SQL_NULL_HDESC;
    ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(s, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr));
    std::vector<Row> described;
    for (SQLUSMALLINT col = 1; col <= 8; ++col) {
        SQLCHAR name[64] = {0};
        char type_name[64] = {0};
        SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        SQLLEN verbose = 0;
        SQLSMALLINT sub = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(s, col, name, sizeof name, &len, &type, &size, &digits, &nullable));
        ASSERT_EQ(SQL_SUCCESS, SQLColAttribute(s, col, SQL_DESC_TYPE_NAME, type_name, sizeof type_name, &len, nullptr));
        ASSERT_EQ(SQL_SUCCESS, SQLColAttribute(s, col, SQL_DESC_TYPE, nullptr, 0, nullptr, &verbose));
        ASSERT_EQ(SQL_SUCCESS, SQLGetDescField(ird, static_cast<SQLSMALLINT>(col), SQL_DESC_DATETIME_INTERVAL_CODE,
                                               &sub, 0, nullptr));
        // The catalog gives no subcode where a type has none.
        described.push_back({reinterpret_cast<char*>(name), std::to_string(type), type_name, std::to_string(size),
                             std::to_string(digits), std::to_string(verbose), sub ? std::to_string(sub) : "NULL"});
    }
    SQLFreeStmt(s, SQL_CLOSE);
    EXPECT_EQ(listed, described);
    EXPECT_EQ((Row{"B", "-7", "BOOLEAN", "1", "0", "-7", "NULL"}), listed[0]);
    EXPECT_EQ((Row{"TS", "93", "TIMESTAMP", "29", "9", "9", "3"}), listed[3]);
}

TEST(CatalogOdbc2, ColumnsStillShowEighteenColumns)
{
    Session c(SQL_OV_ODBC2);
    ASSERT_TRUE(dm_ok(c.connect())) << c.diags();
    Stmt s(c.dbc);
    ASSERT_EQ(SQL_SUCCESS, SQLColumns(s, nullptr, 0, sz("SYS"), SQL_NTS, sz("SYSTABLES"), SQL_NTS, nullptr, 0))
        << s.diags();
    EXPECT_EQ(18, result_cols(s));
    EXPECT_FALSE(fetch_rows(s).empty());
    // DATA_TYPE of a timestamp is ODBC 2's code; SQL_DATA_TYPE (an ODBC 3
    // column) stays the verbose SQL_DATETIME.
    ASSERT_EQ(SQL_SUCCESS, SQLColumns(s, nullptr, 0, sz("SYS"), SQL_NTS, sz("SYSSTATISTICS"), SQL_NTS,
                                      sz("CREATIONTIMESTAMP"), SQL_NTS))
        << s.diags();
    EXPECT_EQ((std::vector<Row>{{"11", "9"}}), project(fetch_rows(s), {5, 14}));
}

TEST_F(Catalog, PrimaryAndForeignKeys)
{
    Stmt s(c.dbc);
    ASSERT_EQ(SQL_SUCCESS, SQLPrimaryKeys(s, nullptr, 0, sz(kSchema), SQL_NTS, sz("PARENT"), SQL_NTS)) << s.diags();
    EXPECT_EQ((std::vector<Row>{{"", "ORVIK_CAT", "PARENT", "ID", "1", "PARENT_PK"}}), fetch_rows(s));

    // PKTABLE_SCHEM, PKTABLE_NAME, PKCOLUMN_NAME, FKTABLE_SCHEM,
    // FKTABLE_NAME, FKCOLUMN_NAME, KEY_SEQ, FK_NAME, PK_NAME
    const std::vector<Row> link = {
        {"ORVIK_CAT", "PARENT", "ID", "ORVIK_CAT", "CHILD", "PID", "1", "CHILD_PARENT_FK", "PARENT_PK"}};
    const std::vector<int> cols = {2, 3, 4, 6, 7, 8, 9, 12, 13};
    ASSERT_EQ(SQL_SUCCESS, SQLForeignKeys(s, nullptr, 0, sz(kSchema), SQL_NTS, sz("PARENT"), SQL_NTS, nullptr, 0,
                                          nullptr, 0, nullptr, 0))
        << s.diags();
    EXPECT_EQ(14, result_cols(s));
    EXPECT_EQ(link, project(fetch_rows(s), cols));
    ASSERT_EQ(SQL_SUCCESS, SQLForeignKeys(s, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, sz(kSchema), SQL_NTS,
                                          sz("CHILD"), SQL_NTS))
        << s.diags();
    EXPECT_EQ(link, project(fetch_rows(s), cols));
    ASSERT_EQ(SQL_SUCCESS, SQLForeignKeys(s, nullptr, 0, sz(kSchema), SQL_NTS, sz("PARENT"), SQL_NTS, nullptr, 0,
                                          sz(kSchema), SQL_NTS, sz("CHILD"), SQL_NTS))
        << s.diags();
    EXPECT_EQ(link, project(fetch_rows(s), cols));
    ASSERT_EQ(SQL_SUCCESS, SQLForeignKeys(s, nullptr, 0, sz(kSchema), SQL_NTS, sz("CHILD"), SQL_NTS, nullptr, 0,
                                          nullptr, 0, nullptr, 0))
        << s.diags();
    EXPECT_TRUE(fetch_rows(s).empty()) << "nothing refers to CHILD";
}

// Without a schema the functions that default to it look in the current
// schema, as the server reports it after SET SCHEMA.
TEST_F(Catalog, CurrentSchemaIsTheDefault)
{
    Stmt s(c.dbc);
    ASSERT_EQ(SQL_SUCCESS, SQLPrimaryKeys(s, nullptr, 0, nullptr, 0, sz("PARENT"), SQL_NTS)) << s.diags();
    EXPECT_TRUE(fetch_rows(s).empty()) << "APP has no PARENT";
    EXEC_OK(s, "SET SCHEMA ORVIK_CAT");
    ASSERT_EQ(SQL_SUCCESS, SQLPrimaryKeys(s, nullptr, 0, nullptr, 0, sz("PARENT"), SQL_NTS)) << s.diags();
    EXPECT_EQ((std::vector<Row>{{"", "ORVIK_CAT", "PARENT", "ID", "1", "PARENT_PK"}}), fetch_rows(s));
    ASSERT_EQ(SQL_SUCCESS, SQLForeignKeys(s, nullptr, 0, nullptr, 0, sz("PARENT"), SQL_NTS, nullptr, 0, nullptr, 0,
                                          nullptr, 0))
        << s.diags();
    EXPECT_EQ((std::vector<Row>{{"CHILD", "PID"}}), project(fetch_rows(s), {7, 8}));
    ASSERT_EQ(SQL_SUCCESS, SQLStatistics(s, nullptr, 0, nullptr, 0, sz("FLAGS"), SQL_NTS, SQL_INDEX_UNIQUE, SQL_QUICK))
        << s.diags();
    EXPECT_EQ((std::vector<Row>{{"FLAGS", "F"}}), project(fetch_rows(s), {3, 9}));
    EXEC_OK(s, "SET SCHEMA APP");
}

TEST_F(Catalog, StatisticsListTheIndexes)
{
    Stmt s(c.dbc);
    ASSERT_EQ(SQL_SUCCESS,
              SQLStatistics(s, nullptr, 0, sz(kSchema), SQL_NTS, sz("CHILD"), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK))
        << s.diags();
    EXPECT_EQ(13, result_cols(s));
    // TABLE_NAME, NON_UNIQUE, INDEX_NAME, COLUMN_NAME; the key indexes have
    // names of the server's choosing.
    std::map<std::string, Row> by_column;
    for (const Row& r : project(fetch_rows(s), {3, 4, 6, 9}))
        by_column[r[3]] = r;
    ASSERT_EQ(3u, by_column.size());
    EXPECT_EQ((Row{"CHILD", "1", "CHILD_V", "V"}), by_column["V"]);
    EXPECT_EQ("0", by_column["CID"][1]);
    EXPECT_EQ("1", by_column["PID"][1]);

    ASSERT_EQ(SQL_SUCCESS,
              SQLStatistics(s, nullptr, 0, sz(kSchema), SQL_NTS, sz("CHILD"), SQL_NTS, SQL_INDEX_UNIQUE, SQL_ENSURE))
        << s.diags();
    std::vector<Row> unique = project(fetch_rows(s), {4, 9});
    EXPECT_EQ((std::vector<Row>{{"0", "CID"}}), unique);
}

TEST_F(Catalog, SpecialColumnsGiveTheKey)
{
    Stmt s(c.dbc);
    // SCOPE, COLUMN_NAME, DATA_TYPE, TYPE_NAME
    ASSERT_EQ(SQL_SUCCESS, SQLSpecialColumns(s, SQL_BEST_ROWID, nullptr, 0, sz(kSchema), SQL_NTS, sz("PARENT"), SQL_NTS,
                                             SQL_SCOPE_CURROW, SQL_NULLABLE))
        << s.diags();
    EXPECT_EQ(8, result_cols(s));
    EXPECT_EQ((std::vector<Row>{{"ID", "4", "INTEGER"}}), project(fetch_rows(s), {2, 3, 4}));
    ASSERT_EQ(SQL_SUCCESS, SQLSpecialColumns(s, SQL_BEST_ROWID, nullptr, 0, sz(kSchema), SQL_NTS, sz("FLAGS"), SQL_NTS,
                                             SQL_SCOPE_CURROW, SQL_NULLABLE))
        << s.diags();
    EXPECT_EQ((std::vector<Row>{{"F", "-7", "BOOLEAN"}}), project(fetch_rows(s), {2, 3, 4}));
    ASSERT_EQ(SQL_SUCCESS, SQLSpecialColumns(s, SQL_ROWVER, nullptr, 0, sz(kSchema), SQL_NTS, sz("PARENT"), SQL_NTS,
                                             SQL_SCOPE_CURROW, SQL_NULLABLE))
        << s.diags();
    EXPECT_TRUE(fetch_rows(s).empty());
}

TEST_F(Catalog, ProceduresAndTheirColumns)
{
    Stmt s(c.dbc);
    ASSERT_EQ(SQL_SUCCESS, SQLProcedures(s, nullptr, 0, sz(kSchema), SQL_NTS, sz("%"), SQL_NTS)) << s.diags();
    EXPECT_EQ(8, result_cols(s));
    // PROCEDURE_SCHEM, PROCEDURE_NAME, PROCEDURE_TYPE
    EXPECT_EQ((std::vector<Row>{{"ORVIK_CAT", "ABSVAL", std::to_string(SQL_PT_PROCEDURE)}}),
              project(fetch_rows(s), {2, 3, 8}));

    ASSERT_EQ(SQL_SUCCESS, SQLProcedureColumns(s, nullptr, 0, sz(kSchema), SQL_NTS, sz("ABSVAL"), SQL_NTS, nullptr, 0))
        << s.diags();
    // COLUMN_NAME, COLUMN_TYPE, DATA_TYPE, TYPE_NAME, SQL_DATA_TYPE, ORDINAL_POSITION
    const std::vector<Row> expected = {
        {"X", "1", "4", "INTEGER", "4", "1"},
        {"B", "1", "-7", "BOOLEAN", "-7", "2"},
        {"C", "1", "-1", "CLOB", "-1", "3"},
    };
    EXPECT_EQ(expected, project(fetch_rows(s), {4, 5, 6, 7, 15, 18}));
}

// The test database runs without SQL authorization, where Derby keeps no
// grants (GRANT is refused): the privilege functions answer with their
// columns and no rows.
TEST_F(Catalog, PrivilegesAnswerWithTheirColumns)
{
    Stmt s(c.dbc);
    EXPECT_EQ(SQL_ERROR, exec(s, "GRANT SELECT ON ORVIK_CAT.PARENT TO PUBLIC"));
    ASSERT_EQ(SQL_SUCCESS, SQLTablePrivileges(s, nullptr, 0, sz(kSchema), SQL_NTS, sz("%"), SQL_NTS)) << s.diags();
    EXPECT_EQ((std::vector<std::string>{"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "GRANTOR", "GRANTEE", "PRIVILEGE",
                                        "IS_GRANTABLE"}),
              column_names(s));
    EXPECT_TRUE(fetch_rows(s).empty());
    ASSERT_EQ(SQL_SUCCESS, SQLColumnPrivileges(s, nullptr, 0, sz(kSchema), SQL_NTS, sz("PARENT"), SQL_NTS, sz("%"),
                                               SQL_NTS))
        << s.diags();
    EXPECT_EQ((std::vector<std::string>{"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME", "GRANTOR", "GRANTEE",
                                        "PRIVILEGE", "IS_GRANTABLE"}),
              column_names(s));
    EXPECT_TRUE(fetch_rows(s).empty());
}

// A catalog call leaves no further result, turns a scrollable cursor into
// a forward-only one, and the statement goes on to ordinary work
// afterwards. (The Driver Manager refuses a catalog call while a cursor is
// open, so the driver's own close of an open result is not reached here.)
TEST_F(Catalog, StatementRulesAroundACatalogCall)
{
    Stmt s(c.dbc);
    ASSERT_EQ(SQL_SUCCESS, SQLPrimaryKeys(s, nullptr, 0, sz(kSchema), SQL_NTS, sz("CHILD"), SQL_NTS)) << s.diags();
    EXPECT_EQ((std::vector<Row>{{"CID"}}), project(fetch_rows(s), {4}));
    EXPECT_EQ(SQL_NO_DATA, SQLMoreResults(s));

    ASSERT_EQ(SQL_SUCCESS,
              SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0));
    ASSERT_EQ(SQL_SUCCESS_WITH_INFO, SQLProcedures(s, nullptr, 0, sz(kSchema), SQL_NTS, nullptr, 0)) << s.diags();
    EXPECT_EQ("01S02", first_state(s));
    SQLULEN cursor_type = 0;
    EXPECT_EQ(SQL_SUCCESS, SQLGetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, &cursor_type, 0, nullptr));
    EXPECT_EQ(static_cast<SQLULEN>(SQL_CURSOR_FORWARD_ONLY), cursor_type);
    EXPECT_EQ(1u, fetch_rows(s).size());

    EXEC_OK(s, "SELECT COUNT(*) FROM ORVIK_CAT.PARENT");
    EXPECT_EQ((std::vector<Row>{{"0"}}), fetch_rows(s));
}

// ---- Applications ----------------------------------------------------------------------

std::string script(const std::string& name)
{
    return std::string(ORVIK_SOURCE_DIR) + "/tests/integration/scripts/" + name;
}

// pyodbc's catalog calls over the schema (the script reports each mismatch).
TEST_F(Catalog, PyodbcReadsTheCatalog)
{
    std::string out;
    int rc = testenv_run("timeout 120 /usr/bin/python3 " + shell_quote(script("pyodbc_catalog.py")) + " " +
                             shell_quote(testenv().dsn) + " " + kSchema + " 2>&1",
                         out);
    EXPECT_EQ(0, rc) << out;
    EXPECT_NE(std::string::npos, out.find("catalog ok")) << out;
}

// Perl DBI (DBD::ODBC) over the schema.
TEST_F(Catalog, PerlDbiReadsTheCatalog)
{
    std::string out;
    int rc = testenv_run("timeout 120 /usr/bin/perl " + shell_quote(script("dbi_catalog.pl")) + " " +
                             shell_quote(testenv().dsn) + " " + kSchema + " 2>&1",
                         out);
    EXPECT_EQ(0, rc) << out;
    EXPECT_NE(std::string::npos, out.find("catalog ok")) << out;
}

}  // namespace
