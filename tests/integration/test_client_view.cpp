// What applications see of the server through the Driver Manager: the
// server's condition as the first (and only) record in the ODBC 3 and the
// ODBC 2 diagnostic calls, doubles and reals as text that reads back exactly,
// narrow UTF-8 text without SBUTF8, and the transaction a failed statement
// leaves open.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>
#include <vector>

#include "stmt_util.h"

namespace {

class ClientViewEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        const TestEnv& env = testenv();
        ASSERT_TRUE(env.loaded) << env.error;
        ASSERT_TRUE(testenv_apply());
    }
};

const auto* const client_view_environment = ::testing::AddGlobalTestEnvironment(new ClientViewEnvironment);

// The first record of SQLError (ODBC 2) on a statement.
DiagRec odbc2_error(SQLHENV env, SQLHDBC dbc, SQLHSTMT s)
{
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR text[1024] = {};
    SQLSMALLINT len = 0;
    DiagRec r;
    if (dm_ok(SQLError(env, dbc, s, state, &native, text, sizeof text, &len))) {
        r.state = reinterpret_cast<char*>(state);
        r.native = native;
        r.text = reinterpret_cast<char*>(text);
    }
    return r;
}

TEST(ClientView, TheServersConditionComesFirstInEveryDiagnosticCall)
{
    for (SQLINTEGER version : {SQL_OV_ODBC3, SQL_OV_ODBC2}) {
        SCOPED_TRACE(version == SQL_OV_ODBC3 ? "ODBC 3" : "ODBC 2");
        Session c(version);
        ASSERT_EQ(SQL_SUCCESS, c.connect()) << c.diags();
        // A failed prepare (SQLERRRM) and a failed query (ABNUOWRM) each
        // bring a reply message besides the server's condition.
        const struct {
            const char* sql;
            const char* state;
            const char* text;
        } cases[] = {
            {"SELECT * FROM CV_NO_SUCH_TABLE", "42X05", "Table/View 'CV_NO_SUCH_TABLE' does not exist."},
            {"VALUES 1/0", "22012", "Attempt to divide by zero."},
        };
        for (const auto& k : cases) {
            SCOPED_TRACE(k.sql);
            Stmt s(c.dbc);
            ASSERT_EQ(SQL_ERROR, exec(s, k.sql));
            if (version == SQL_OV_ODBC3) {
                auto recs = s.records();
                ASSERT_EQ(1u, recs.size()) << s.diags();
                EXPECT_EQ(k.state, recs[0].state);
                EXPECT_NE(std::string::npos, recs[0].text.find(k.text)) << recs[0].text;
            } else {
                // What PHP's odbc_errormsg and every ODBC 2 application read.
                DiagRec r = odbc2_error(c.env, c.dbc, s);
                EXPECT_EQ(k.state, r.state);
                EXPECT_EQ(-20001, r.native);
                EXPECT_NE(std::string::npos, r.text.find(k.text)) << r.text;
                EXPECT_EQ("", odbc2_error(c.env, c.dbc, s).state) << "a second record";
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Doubles and reals as text.

std::string fetch_text(SQLHSTMT s, SQLUSMALLINT col)
{
    char buf[64] = {};
    SQLLEN ind = 0;
    if (!dm_ok(SQLGetData(s, col, SQL_C_CHAR, buf, sizeof buf, &ind)))
        return "error: " + dm_diag_dump(SQL_HANDLE_STMT, s);
    return ind == SQL_NULL_DATA ? "NULL" : std::string(buf);
}

TEST(ClientView, DoublesAndRealsAsTextReadBackExactly)
{
    Session c;
    ASSERT_EQ(SQL_SUCCESS, c.connect()) << c.diags();
    Stmt s(c.dbc);
    exec(s, "DROP TABLE CV_FLOATS");
    EXEC_OK(s, "CREATE TABLE CV_FLOATS (ID INT, D DOUBLE, R REAL)");
    // Derby keeps doubles within 2.225E-307 .. 1.797E+308 and reals within
    // 1.175E-37 .. 3.402E+38; -0.0 is stored as 0.
    const struct {
        double d;
        float r;
        const char* d_text;  // the text of the default (no DPREC) and of DPREC=7
        const char* d7;
        const char* r_text;
    } values[] = {
        {3.141592653589793, 3.1415927f, "3.141592653589793", "3.141593", "3.1415927"},
        {0.1, 0.1f, "0.1", "0.1", "0.1"},
        {1e300, 1e30f, "1E+300", "1E+300", "1E+30"},
        {123456789.125, 123456.79f, "123456789.125", "1.234568E+08", "123456.79"},
        {1.7976931348623157e308, 3.4028235e38f, "1.7976931348623157E+308", "1.797693E+308", "3.4028235E+38"},
        {-2.2250738585072014e-307, -1.17549435e-37f, "-2.2250738585072014E-307", "-2.225074E-307",
         "-1.1754944E-37"},
        {100.0, -0.5f, "100", "100", "-0.5"},
    };
    Stmt ins(c.dbc);
    ASSERT_EQ(SQL_SUCCESS, prepare(ins, "INSERT INTO CV_FLOATS VALUES (?, ?, ?)")) << ins.diags();
    for (size_t i = 0; i < std::size(values); ++i) {
        SQLINTEGER id = static_cast<SQLINTEGER>(i);
        double d = values[i].d;
        float r = values[i].r;
        SQLBindParameter(ins, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr);
        SQLBindParameter(ins, 2, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &d, 0, nullptr);
        SQLBindParameter(ins, 3, SQL_PARAM_INPUT, SQL_C_FLOAT, SQL_REAL, 0, 0, &r, 0, nullptr);
        ASSERT_EQ(SQL_SUCCESS, SQLExecute(ins)) << ins.diags();
    }
    auto check = [&](SQLHDBC dbc, bool seven) {
        Stmt q(dbc);
        ASSERT_EQ(SQL_SUCCESS, exec(q, "SELECT ID, D, R FROM CV_FLOATS ORDER BY ID")) << q.diags();
        for (const auto& v : values) {
            ASSERT_EQ(SQL_SUCCESS, SQLFetch(q)) << q.diags();
            const std::string d = fetch_text(q, 2);
            const std::string r = fetch_text(q, 3);
            if (seven) {
                EXPECT_EQ(v.d7, d);
                continue;
            }
            EXPECT_EQ(v.d_text, d);
            EXPECT_EQ(v.r_text, r);
            EXPECT_EQ(v.d, std::strtod(d.c_str(), nullptr)) << d;
            EXPECT_EQ(v.r, std::strtof(r.c_str(), nullptr)) << r;
        }
    };
    check(c.dbc, false);
    // A precision the user sets keeps its meaning: DPREC=7 significant digits.
    Session p;
    const std::string in = "DSN=" + testenv().dsn + ";DPREC=7";
    ASSERT_TRUE(dm_ok(SQLDriverConnect(p.dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                       SQL_DRIVER_NOPROMPT)))
        << p.diags();
    p.connected = true;
    check(p.dbc, true);
    EXEC_OK(s, "DROP TABLE CV_FLOATS");
}

// ---------------------------------------------------------------------------
// Narrow text without SBUTF8 follows the application's locale.

TEST(ClientView, NarrowTextWithoutSbutf8IsUtf8UnderUtf8AndCLocales)
{
    const std::string zoe = "Zo\xC3\xAB \xF0\x9F\x98\x80";  // 'Zoë 😀'
    {
        Session c;
        ASSERT_EQ(SQL_SUCCESS, c.connect()) << c.diags();
        Stmt s(c.dbc);
        exec(s, "DROP TABLE CV_TEXT");
        EXEC_OK(s, "CREATE TABLE CV_TEXT (LOC VARCHAR(10), V VARCHAR(20))");
    }
    for (const char* name : {"C.UTF-8", "C"}) {
        SCOPED_TRACE(name);
        locale_t loc = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
        ASSERT_NE(static_cast<locale_t>(nullptr), loc);
        locale_t old = uselocale(loc);
        {
            Session c;
            // The test DSN sets no SBUTF8.
            ASSERT_EQ(SQL_SUCCESS, c.connect()) << c.diags();
            Stmt s(c.dbc);
            const std::string ins = "INSERT INTO CV_TEXT VALUES ('" + std::string(name) + "', '" + zoe + "')";
            ASSERT_EQ(SQL_SUCCESS, exec(s, ins)) << s.diags();
            Stmt q(c.dbc);
            const std::string sel = "SELECT V FROM CV_TEXT WHERE LOC = '" + std::string(name) + "' AND V = '" + zoe + "'";
            ASSERT_EQ(SQL_SUCCESS, exec(q, sel)) << q.diags();
            ASSERT_EQ(SQL_SUCCESS, SQLFetch(q)) << q.diags();
            char buf[64] = {};
            SQLLEN ind = 0;
            ASSERT_EQ(SQL_SUCCESS, SQLGetData(q, 1, SQL_C_CHAR, buf, sizeof buf, &ind)) << q.diags();
            EXPECT_EQ(zoe, std::string(buf, static_cast<size_t>(ind)));
            // What the server stored: five characters, the last outside the BMP.
            SQLCloseCursor(q);
            ASSERT_EQ(SQL_SUCCESS, exec(q, "SELECT V FROM CV_TEXT WHERE LOC = '" + std::string(name) + "'"));
            ASSERT_EQ(SQL_SUCCESS, SQLFetch(q)) << q.diags();
            SQLWCHAR w[32] = {};
            ASSERT_EQ(SQL_SUCCESS, SQLGetData(q, 1, SQL_C_WCHAR, w, sizeof w, &ind)) << q.diags();
            const std::vector<SQLWCHAR> want = {u'Z', u'o', 0x00EB, u' ', 0xD83D, 0xDE00};
            EXPECT_EQ(want, std::vector<SQLWCHAR>(w, w + ind / 2));
        }
        uselocale(old);
        freelocale(loc);
    }
    Session c;
    ASSERT_EQ(SQL_SUCCESS, c.connect()) << c.diags();
    Stmt s(c.dbc);
    EXEC_OK(s, "DROP TABLE CV_TEXT");
}

// ---------------------------------------------------------------------------
// A failed statement ends the statement, not the transaction.

TEST(ClientView, AFailedQueryLeavesTheTransactionOpen)
{
    {
        Session c;
        ASSERT_EQ(SQL_SUCCESS, c.connect()) << c.diags();
        Stmt s(c.dbc);
        exec(s, "DROP TABLE CV_TX");
        EXEC_OK(s, "CREATE TABLE CV_TX (ID INT)");
    }
    Session c;
    ASSERT_EQ(SQL_SUCCESS, c.connect()) << c.diags();
    ASSERT_EQ(SQL_SUCCESS, c.set_autocommit(false));
    {
        Stmt s(c.dbc);
        EXEC_OK(s, "INSERT INTO CV_TX VALUES (1)");
        // 22012 comes with ABNUOWRM, yet Derby rolled nothing back.
        ASSERT_EQ(SQL_ERROR, exec(s, "SELECT 1/0 FROM CV_TX"));
        EXPECT_EQ("22012", s.records().at(0).state);
    }
    EXPECT_EQ(SQL_ERROR, SQLDisconnect(c.dbc));
    auto recs = c.records();
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ("25000", recs[0].state) << c.diags();
    ASSERT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, c.dbc, SQL_COMMIT)) << c.diags();
    ASSERT_EQ(SQL_SUCCESS, SQLDisconnect(c.dbc)) << c.diags();
    c.connected = false;

    Session d;
    ASSERT_EQ(SQL_SUCCESS, d.connect()) << d.diags();
    Stmt q(d.dbc);
    ASSERT_EQ(SQL_SUCCESS, exec(q, "SELECT COUNT(*) FROM CV_TX")) << q.diags();
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(q));
    SQLINTEGER n = 0;
    SQLGetData(q, 1, SQL_C_SLONG, &n, 0, nullptr);
    EXPECT_EQ(1, n);
    SQLCloseCursor(q);
    EXEC_OK(q, "DROP TABLE CV_TX");
}

// Under autocommit a cursor left open (partly read) is all that keeps a unit
// of work open: disconnecting closes it and succeeds, as Perl DBI, PHP and
// others expect when they disconnect with an active statement.
TEST(ClientView, DisconnectUnderAutocommitWithACursorLeftOpen)
{
    {
        Session c;
        ASSERT_EQ(SQL_SUCCESS, c.connect()) << c.diags();
        Stmt s(c.dbc);
        exec(s, "DROP TABLE CV_OPEN");
        EXEC_OK(s, "CREATE TABLE CV_OPEN (ID INT, C CLOB(1M))");
        EXEC_OK(s, "INSERT INTO CV_OPEN VALUES (1, 'abc'), (2, 'def'), (3, 'ghi')");
    }
    Session c;
    ASSERT_EQ(SQL_SUCCESS, c.connect()) << c.diags();
    SQLHSTMT s = SQL_NULL_HSTMT;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, c.dbc, &s));
    ASSERT_EQ(SQL_SUCCESS, exec(s, "SELECT ID, C FROM CV_OPEN ORDER BY ID"));
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(s));
    EXPECT_EQ(SQL_SUCCESS, SQLDisconnect(c.dbc)) << c.diags();
    c.connected = false;

    Session d;
    ASSERT_EQ(SQL_SUCCESS, d.connect()) << d.diags();
    Stmt q(d.dbc);
    EXEC_OK(q, "DROP TABLE CV_OPEN");  // no lock of the first session is left
}

}  // namespace
