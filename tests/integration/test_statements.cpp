// Running statements through the unixODBC Driver Manager against a real
// Derby server: DDL and DML with their row counts, server errors with the
// catalog texts, lazy preparation and describing before execution,
// multi-statement texts, procedure result sets, transactions seen from a
// second connection, asynchronous execution, escape clauses, the query
// timeout, SQLCancel, and pyodbc as an application.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "dm_util.h"
#include "stmt_util.h"
#include "testenv.h"

namespace {

constexpr const char* kPrefix = "[Quorvane][Lindrel][DRDA]";

class StatementsEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        const TestEnv& env = testenv();
        ASSERT_TRUE(env.loaded) << env.error;
        ASSERT_TRUE(testenv_apply());
    }
};

const auto* const statements_environment = ::testing::AddGlobalTestEnvironment(new StatementsEnvironment);

// A connected ODBC 3 session on the plain server.
class Statements : public ::testing::Test {
protected:
    Session c;
    void SetUp() override { ASSERT_EQ(SQL_SUCCESS, c.connect()) << c.diags(); }
};

// The whole text of a server error: prefix, SQLnnnn from the SQLCODE, two
// blanks, the catalog text with its tokens, SQLSTATE=.
std::string server_text(SQLINTEGER sqlcode, const std::string& text, const std::string& state)
{
    char code[16];
    snprintf(code, sizeof code, "SQL%04d", sqlcode < 0 ? -sqlcode : sqlcode);
    return std::string(kPrefix) + " " + code + "  " + text + " SQLSTATE=" + state;
}

// Checks a failed statement's records: the server's error with the whole
// text is the only record. Derby also sends a DDM reply message with it
// (SQLERRRM with a failed prepare, ABNUOWRM with a failed query), which says
// nothing of its own and is not reported beside the server's condition.
// `text_state` is the SQLSTATE in the server's text when the record reports
// another (a timeout: XCL52 in the text, HYT00 for ODBC).
void expect_server_error(SQLHSTMT s, const std::string& state, const std::string& text,
                         const std::string& text_state = "")
{
    auto recs = dm_diags(SQL_HANDLE_STMT, s);
    ASSERT_EQ(1u, recs.size()) << dm_diag_dump(SQL_HANDLE_STMT, s);
    EXPECT_EQ(state, recs[0].state) << dm_diag_dump(SQL_HANDLE_STMT, s);
    // Derby's SQLCODE for statement errors is -20001 (-(severity)-1), for
    // transaction errors -30001.
    EXPECT_TRUE(recs[0].native == -20001 || recs[0].native == -30001) << recs[0].native;
    EXPECT_EQ(server_text(recs[0].native, text, text_state.empty() ? state : text_state), recs[0].text);
    SQLINTEGER native = 0;
    EXPECT_EQ(SQL_SUCCESS, SQLGetDiagField(SQL_HANDLE_STMT, s, 1, SQL_DIAG_NATIVE, &native, 0, nullptr));
    EXPECT_EQ(recs[0].native, native);
}

// ---------------------------------------------------------------------------
// DDL and DML with row counts.

TEST_F(Statements, DdlAndDmlReportTheirRowCounts)
{
    Stmt s(c.dbc);
    exec_quietly(c.dbc, "DROP TABLE ST_ROWS");
    ASSERT_EQ(SQL_SUCCESS, exec(s, "CREATE TABLE ST_ROWS (ID INT NOT NULL PRIMARY KEY, V VARCHAR(20))")) << s.diags();
    EXPECT_EQ(0, result_cols(s));

    struct Step {
        const char* sql;
        SQLRETURN rc;
        SQLLEN rows;
    };
    const Step steps[] = {
        {"INSERT INTO ST_ROWS VALUES (1, 'one'), (2, 'two'), (3, 'three')", SQL_SUCCESS, 3},
        {"INSERT INTO ST_ROWS VALUES (4, 'four')", SQL_SUCCESS, 1},
        {"INSERT INTO ST_ROWS SELECT ID + 10, V FROM ST_ROWS WHERE ID <= 2", SQL_SUCCESS, 2},
        {"UPDATE ST_ROWS SET V = 'x' WHERE ID > 1", SQL_SUCCESS, 5},
        {"UPDATE ST_ROWS SET V = 'y'", SQL_SUCCESS, 6},
        // A searched UPDATE or DELETE that touches nothing: no data for ODBC 3.
        {"UPDATE ST_ROWS SET V = 'z' WHERE ID = 99", SQL_NO_DATA, 0},
        {"DELETE FROM ST_ROWS WHERE ID >= 10", SQL_SUCCESS, 2},
        {"DELETE FROM ST_ROWS WHERE ID >= 10", SQL_NO_DATA, 0},
        {"DELETE FROM ST_ROWS", SQL_SUCCESS, 4},
    };
    for (const Step& k : steps) {
        SCOPED_TRACE(k.sql);
        EXPECT_EQ(k.rc, exec(s, k.sql)) << s.diags();
        EXPECT_EQ(k.rows, row_count(s));
        EXPECT_EQ(0, result_cols(s));
    }

    // A prepared statement executed several times reports each execution.
    ASSERT_EQ(SQL_SUCCESS, exec(s, "INSERT INTO ST_ROWS VALUES (1, 'a'), (2, 'b')")) << s.diags();
    ASSERT_EQ(SQL_SUCCESS, prepare(s, "UPDATE ST_ROWS SET ID = ID + 100 WHERE ID < 100")) << s.diags();
    EXPECT_EQ(SQL_SUCCESS, SQLExecute(s)) << s.diags();
    EXPECT_EQ(2, row_count(s));
    EXPECT_EQ(SQL_NO_DATA, SQLExecute(s)) << s.diags();
    EXPECT_EQ(0, row_count(s));

    EXPECT_EQ(SQL_SUCCESS, exec(s, "DROP TABLE ST_ROWS")) << s.diags();
}

// The no-data outcome of a searched UPDATE/DELETE depends on the version the
// application asked for: ODBC 2 applications get SQL_SUCCESS.
TEST(StatementsVersion, NoRowTouchedIsNoDataOnlyForOdbc3)
{
    struct Case {
        SQLINTEGER version;
        SQLRETURN expected;
    };
    for (const Case& k : {Case{SQL_OV_ODBC3, SQL_NO_DATA}, Case{SQL_OV_ODBC2, SQL_SUCCESS}}) {
        SCOPED_TRACE(k.version);
        Session c(k.version);
        ASSERT_EQ(SQL_SUCCESS, c.connect()) << c.diags();
        Stmt s(c.dbc);
        exec_quietly(c.dbc, "DROP TABLE ST_VERSION");
        EXEC_OK(s, "CREATE TABLE ST_VERSION (ID INT)");
        EXEC_OK(s, "INSERT INTO ST_VERSION VALUES (1)");
        for (const char* sql : {"UPDATE ST_VERSION SET ID = 2 WHERE ID = 5", "DELETE FROM ST_VERSION WHERE ID = 5"}) {
            SCOPED_TRACE(sql);
            EXPECT_EQ(k.expected, exec(s, sql)) << s.diags();
            EXPECT_EQ(0, row_count(s));
            // Prepared and executed: the same outcome.
            ASSERT_EQ(SQL_SUCCESS, prepare(s, sql)) << s.diags();
            EXPECT_EQ(k.expected, SQLExecute(s)) << s.diags();
        }
        EXPECT_EQ(SQL_SUCCESS, exec(s, "UPDATE ST_VERSION SET ID = 2 WHERE ID = 1")) << s.diags();
        EXPECT_EQ(1, row_count(s));
        EXEC_OK(s, "DROP TABLE ST_VERSION");
    }
}

// ---------------------------------------------------------------------------
// Server errors: native error = SQLCODE, the catalog text with its tokens.

TEST_F(Statements, ServerErrorsCarryTheCatalogTextAndSqlcode)
{
    Stmt s(c.dbc);
    exec_quietly(c.dbc, "DROP TABLE ST_ERRORS");
    EXEC_OK(s, "CREATE TABLE ST_ERRORS (ID INT CONSTRAINT ST_ERRORS_PK PRIMARY KEY, D INT)");
    EXEC_OK(s, "INSERT INTO ST_ERRORS VALUES (1, 0)");

    struct Case {
        const char* sql;
        const char* state;
        const char* text;
    };
    const Case cases[] = {
        {"SELECT * FROM ST_NO_SUCH_TABLE", "42X05", "Table/View 'ST_NO_SUCH_TABLE' does not exist."},
        {"INSERT INTO ST_NO_SUCH_TABLE VALUES (1)", "42X05", "Table/View 'ST_NO_SUCH_TABLE' does not exist."},
        {"INSERT INTO ST_ERRORS VALUES (1, 5)", "23505",
         "The statement was aborted because it would have caused a duplicate key value in a unique or primary key "
         "constraint or unique index identified by 'ST_ERRORS_PK' defined on 'ST_ERRORS'."},
        {"UPDATE ST_ERRORS SET D = 10 / D", "22012", "Attempt to divide by zero."},
        {"VALUES 1 / 0", "22012", "Attempt to divide by zero."},
        {"SELEC 1", "42X01", "Syntax error: Encountered \"SELEC\" at line 1, column 1."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.sql);
        for (bool prepared : {false, true}) {
            SCOPED_TRACE(prepared ? "SQLPrepare + SQLExecute" : "SQLExecDirect");
            SQLRETURN rc;
            if (prepared) {
                ASSERT_EQ(SQL_SUCCESS, prepare(s, k.sql)) << s.diags();
                rc = SQLExecute(s);
            } else {
                rc = exec(s, k.sql);
            }
            ASSERT_EQ(SQL_ERROR, rc);
            expect_server_error(s, k.state, k.text);
            EXPECT_EQ(-20001, s.records()[0].native);
        }
    }

    // The failed statements left the data and the connection as they were.
    EXPECT_EQ(SQL_SUCCESS, exec(s, "UPDATE ST_ERRORS SET D = 1 WHERE ID = 1 AND D = 0")) << s.diags();
    EXPECT_EQ(1, row_count(s));
    EXPECT_TRUE(s.records().empty()) << s.diags();
    EXEC_OK(s, "DROP TABLE ST_ERRORS");
}

// ---------------------------------------------------------------------------
// Lazy preparation and describing a prepared SELECT before its execution.

TEST_F(Statements, PrepareIsLazyTheServerReportsAtExecution)
{
    Stmt s(c.dbc);
    // Nothing reaches the server at SQLPrepare: even nonsense is accepted.
    ASSERT_EQ(SQL_SUCCESS, prepare(s, "THIS IS NOT SQL")) << s.diags();
    EXPECT_EQ(0, result_cols(s));  // not a SELECT: no server traffic, no columns
    EXPECT_EQ(SQL_ERROR, SQLExecute(s));
    EXPECT_EQ("42X01", first_state(s)) << s.diags();

    ASSERT_EQ(SQL_SUCCESS, prepare(s, "INSERT INTO ST_NOT_THERE VALUES (1)")) << s.diags();
    EXPECT_EQ(SQL_ERROR, SQLExecute(s));
    EXPECT_EQ("42X05", first_state(s)) << s.diags();

    // A SELECT is described on demand: its error comes with SQLNumResultCols.
    ASSERT_EQ(SQL_SUCCESS, prepare(s, "SELECT X FROM ST_NOT_THERE")) << s.diags();
    SQLSMALLINT n = -7;
    EXPECT_EQ(SQL_ERROR, SQLNumResultCols(s, &n));
    EXPECT_EQ(-7, n);  // not written on error
    EXPECT_EQ("42X05", first_state(s)) << s.diags();

    // The handle is fine afterwards.
    ASSERT_EQ(SQL_SUCCESS, prepare(s, "VALUES 1")) << s.diags();
    EXPECT_EQ(SQL_SUCCESS, SQLExecute(s)) << s.diags();
}

TEST_F(Statements, DescribeAPreparedSelectBeforeExecution)
{
    Stmt s(c.dbc);
    exec_quietly(c.dbc, "DROP TABLE ST_DESCRIBE");
    EXEC_OK(s, "CREATE TABLE ST_DESCRIBE (I INT NOT NULL, V VARCHAR(20), D DECIMAL(10,2), DT DATE, "
               "DB DOUBLE, C CHAR(5) NOT NULL, TS TIMESTAMP, B BIGINT, S SMALLINT NOT NULL, T TIME)");

    struct Col {
        const char* name;
        SQLSMALLINT type;
        SQLULEN size;
        SQLSMALLINT digits;
        SQLSMALLINT nullable;
    };
    const Col cols[] = {
        {"I", SQL_INTEGER, 11, 0, SQL_NO_NULLS},
        {"V", SQL_VARCHAR, 20, 0, SQL_NULLABLE},
        {"D", SQL_DECIMAL, 10, 2, SQL_NULLABLE},
        {"DT", SQL_TYPE_DATE, 10, 0, SQL_NULLABLE},
        {"DB", SQL_DOUBLE, 24, 0, SQL_NULLABLE},
        {"C", SQL_CHAR, 5, 0, SQL_NO_NULLS},
        {"TS", SQL_TYPE_TIMESTAMP, 29, 9, SQL_NULLABLE},
        {"B", SQL_BIGINT, 20, 0, SQL_NULLABLE},
        {"S", SQL_SMALLINT, 6, 0, SQL_NO_NULLS},
        {"T", SQL_TYPE_TIME, 8, 0, SQL_NULLABLE},
        {"TWICE", SQL_INTEGER, 11, 0, SQL_NO_NULLS},
    };
    ASSERT_EQ(SQL_SUCCESS, prepare(s, "SELECT I, V, D, DT, DB, C, TS, B, S, T, I * 2 AS TWICE FROM ST_DESCRIBE"))
        << s.diags();
    const SQLSMALLINT count = static_cast<SQLSMALLINT>(sizeof cols / sizeof cols[0]);
    ASSERT_EQ(count, result_cols(s)) << s.diags();
    for (SQLSMALLINT i = 1; i <= count; ++i) {
        const Col& k = cols[i - 1];
        SCOPED_TRACE(k.name);
        SQLCHAR name[64] = {0};
        SQLSMALLINT name_len = 0, type = 0, digits = -1, nullable = -1;
        SQLULEN size = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(s, i, name, sizeof name, &name_len, &type, &size, &digits, &nullable))
            << s.diags();
        EXPECT_STREQ(k.name, reinterpret_cast<char*>(name));
        EXPECT_EQ(static_cast<SQLSMALLINT>(strlen(k.name)), name_len);
        EXPECT_EQ(k.type, type);
        EXPECT_EQ(k.size, size);
        EXPECT_EQ(k.digits, digits);
        EXPECT_EQ(k.nullable, nullable);
    }
    SQLCHAR name[8];
    SQLSMALLINT type = 0;
    EXPECT_EQ(SQL_ERROR, SQLDescribeCol(s, count + 1, name, sizeof name, nullptr, &type, nullptr, nullptr, nullptr));
    EXPECT_EQ("07009", first_state(s));

    // Describing executed nothing: the same statement still runs and then
    // reports the same columns.
    EXPECT_EQ(SQL_SUCCESS, SQLExecute(s)) << s.diags();
    EXPECT_EQ(count, result_cols(s));
    EXPECT_EQ(SQL_SUCCESS, SQLCloseCursor(s)) << s.diags();
    EXEC_OK(s, "DROP TABLE ST_DESCRIBE");
}

// ---------------------------------------------------------------------------
// Multi-statement texts.

TEST_F(Statements, MultiStatementTextsStepWithMoreResults)
{
    Stmt s(c.dbc);
    exec_quietly(c.dbc, "DROP TABLE ST_MULTI");
    EXEC_OK(s, "CREATE TABLE ST_MULTI (ID INT, V VARCHAR(10))");

    // INSERT then SELECT: the INSERT runs at SQLExecDirect, the SELECT at
    // SQLMoreResults.
    ASSERT_EQ(SQL_SUCCESS, exec(s, "INSERT INTO ST_MULTI VALUES (1, 'a'), (2, 'b'); SELECT ID, V FROM ST_MULTI"))
        << s.diags();
    EXPECT_EQ(2, row_count(s));
    EXPECT_EQ(0, result_cols(s));
    ASSERT_EQ(SQL_SUCCESS, SQLMoreResults(s)) << s.diags();
    EXPECT_EQ(2, result_cols(s));
    EXPECT_EQ(SQL_NO_DATA, SQLMoreResults(s)) << s.diags();

    // An UPDATE touching no row in the middle is a result with row count 0;
    // it does not end the batch, so the DELETE after it still runs.
    ASSERT_EQ(SQL_SUCCESS, exec(s, "INSERT INTO ST_MULTI VALUES (3, 'c'); UPDATE ST_MULTI SET V = 'z' WHERE ID = 99; "
                                   "DELETE FROM ST_MULTI WHERE ID <= 2"))
        << s.diags();
    EXPECT_EQ(1, row_count(s));
    ASSERT_EQ(SQL_SUCCESS, SQLMoreResults(s)) << s.diags();
    EXPECT_EQ(0, row_count(s));
    ASSERT_EQ(SQL_SUCCESS, SQLMoreResults(s)) << s.diags();
    EXPECT_EQ(2, row_count(s));
    EXPECT_EQ(SQL_NO_DATA, SQLMoreResults(s));
    // Only row 3 is left.
    EXPECT_EQ(SQL_SUCCESS, exec(s, "DELETE FROM ST_MULTI")) << s.diags();
    EXPECT_EQ(1, row_count(s));

    // An error in a later statement is reported by the SQLMoreResults that
    // runs it; statements before it have run.
    ASSERT_EQ(SQL_SUCCESS, exec(s, "INSERT INTO ST_MULTI VALUES (5, 'e'); INSERT INTO ST_NO_SUCH VALUES (1)"))
        << s.diags();
    EXPECT_EQ(SQL_ERROR, SQLMoreResults(s));
    EXPECT_EQ("42X05", first_state(s)) << s.diags();
    EXPECT_EQ(SQL_NO_DATA, SQLMoreResults(s));

    // A prepared batch executed again starts from its first statement.
    ASSERT_EQ(SQL_SUCCESS, prepare(s, "INSERT INTO ST_MULTI VALUES (6, 'f'); UPDATE ST_MULTI SET V = 'g' WHERE ID = 6"))
        << s.diags();
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(SQL_SUCCESS, SQLExecute(s)) << s.diags();
        EXPECT_EQ(1, row_count(s));
        ASSERT_EQ(SQL_SUCCESS, SQLMoreResults(s)) << s.diags();
        EXPECT_EQ(round, row_count(s));  // one row 6 per round
        EXPECT_EQ(SQL_NO_DATA, SQLMoreResults(s));
    }
    EXEC_OK(s, "DROP TABLE ST_MULTI");
}

// ---------------------------------------------------------------------------
// A Java procedure with two dynamic result sets.

TEST_F(Statements, ProcedureWithTwoResultSets)
{
    const std::string why = stmt_install_procedures();
    ASSERT_EQ("", why);

    for (const char* call : {"CALL TWO_SETS(2)", "{call TWO_SETS(2)}"}) {
        SCOPED_TRACE(call);
        Stmt s(c.dbc);
        ASSERT_EQ(SQL_SUCCESS, exec(s, call)) << s.diags();
        ASSERT_EQ(1, result_cols(s)) << s.diags();
        SQLCHAR name[32] = {0};
        SQLSMALLINT type = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(s, 1, name, sizeof name, nullptr, &type, nullptr, nullptr, nullptr))
            << s.diags();
        EXPECT_STREQ("N", reinterpret_cast<char*>(name));
        EXPECT_EQ(SQL_INTEGER, type);

        ASSERT_EQ(SQL_SUCCESS, SQLMoreResults(s)) << s.diags();
        ASSERT_EQ(3, result_cols(s)) << s.diags();
        const char* names[] = {"N", "LABEL", "TENFOLD"};
        const SQLSMALLINT types[] = {SQL_INTEGER, SQL_VARCHAR, SQL_INTEGER};
        for (SQLUSMALLINT i = 1; i <= 3; ++i) {
            ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(s, i, name, sizeof name, nullptr, &type, nullptr, nullptr, nullptr))
                << s.diags();
            EXPECT_STREQ(names[i - 1], reinterpret_cast<char*>(name));
            EXPECT_EQ(types[i - 1], type);
        }
        EXPECT_EQ(SQL_NO_DATA, SQLMoreResults(s)) << s.diags();

        // The statement runs the next text normally.
        EXPECT_EQ(SQL_SUCCESS, exec(s, "VALUES 1")) << s.diags();
    }
}

// Under autocommit a procedure call ends its unit of work like any other
// statement, whichever way it is run: disconnecting afterwards is allowed.
TEST(StatementsProcedures, CallsUnderAutocommitLeaveNoUnitOfWorkOpen)
{
    ASSERT_EQ("", stmt_install_procedures());
    struct Case {
        const char* name;
        bool prepared;
        int executions;
    };
    for (const Case& k : {Case{"SQLExecDirect", false, 1}, Case{"SQLPrepare + one SQLExecute", true, 1},
                          Case{"SQLPrepare + two SQLExecute", true, 2}}) {
        SCOPED_TRACE(k.name);
        Session c;
        ASSERT_EQ(SQL_SUCCESS, c.connect()) << c.diags();
        Stmt s(c.dbc);
        if (k.prepared) {
            ASSERT_EQ(SQL_SUCCESS, prepare(s, "CALL NAP(0)")) << s.diags();
        }
        for (int i = 0; i < k.executions; ++i)
            ASSERT_EQ(SQL_SUCCESS, k.prepared ? SQLExecute(s) : exec(s, "CALL NAP(0)")) << s.diags();
        EXPECT_EQ(SQL_SUCCESS, SQLDisconnect(c.dbc)) << c.diags();
        c.connected = false;
        s.h = SQL_NULL_HSTMT;  // the Driver Manager released it with the connection
    }
}

// The rows of both result sets; needs SQLFetch.
TEST_F(Statements, ProcedureResultSetRows)
{
    if (!driver_has(c.dbc, SQL_API_SQLFETCH))
        GTEST_SKIP() << "the driver has no SQLFetch yet: the rows of the procedure's result sets are not checked";
    ASSERT_EQ("", stmt_install_procedures());
    Stmt s(c.dbc);
    ASSERT_EQ(SQL_SUCCESS, exec(s, "CALL TWO_SETS(3)")) << s.diags();
    SQLINTEGER n = 0, tenfold = 0;
    SQLCHAR label[16] = {0};
    SQLLEN ind1 = 0, ind2 = 0, ind3 = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s, 1, SQL_C_SLONG, &n, 0, &ind1)) << s.diags();
    std::vector<int> first;
    SQLRETURN rc;
    while ((rc = SQLFetch(s)) == SQL_SUCCESS)
        first.push_back(n);
    EXPECT_EQ(SQL_NO_DATA, rc) << s.diags();
    EXPECT_EQ((std::vector<int>{1, 2, 3}), first);

    ASSERT_EQ(SQL_SUCCESS, SQLMoreResults(s)) << s.diags();
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s, 2, SQL_C_CHAR, label, sizeof label, &ind2)) << s.diags();
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s, 3, SQL_C_SLONG, &tenfold, 0, &ind3)) << s.diags();
    std::vector<std::string> second;
    while ((rc = SQLFetch(s)) == SQL_SUCCESS)
        second.push_back(std::to_string(n) + "|" + reinterpret_cast<char*>(label) + "|" + std::to_string(tenfold));
    EXPECT_EQ(SQL_NO_DATA, rc) << s.diags();
    EXPECT_EQ((std::vector<std::string>{"1|row 1|10", "2|row 2|20", "3|row 3|30", "4|row 4|40"}), second);
    EXPECT_EQ(SQL_NO_DATA, SQLMoreResults(s));
}

// ---------------------------------------------------------------------------
// Transactions seen from a second connection.

// Rows of ST_TXN a separate autocommit connection can touch (UPDATE row count).
SQLLEN rows_seen_by_other(Session& other)
{
    Stmt s(other.dbc);
    SQLRETURN rc = exec(s, "UPDATE ST_TXN SET V = V");
    if (rc == SQL_NO_DATA)
        return 0;
    if (rc != SQL_SUCCESS) {
        ADD_FAILURE() << "second connection: rc " << rc << "\n" << s.diags();
        return -1;
    }
    return row_count(s);
}

TEST_F(Statements, CommitAndRollbackSeenFromASecondConnection)
{
    Session other;
    ASSERT_EQ(SQL_SUCCESS, other.connect()) << other.diags();
    {
        Stmt s(c.dbc);
        exec_quietly(c.dbc, "DROP TABLE ST_TXN");
        EXEC_OK(s, "CREATE TABLE ST_TXN (ID INT, V INT)");
    }
    // With autocommit on, SQLEndTran has nothing to do.
    EXPECT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, c.dbc, SQL_COMMIT)) << c.diags();

    ASSERT_EQ(SQL_SUCCESS, c.set_autocommit(false)) << c.diags();
    Stmt s(c.dbc);
    EXPECT_EQ(SQL_SUCCESS, exec(s, "INSERT INTO ST_TXN VALUES (1, 1), (2, 2)")) << s.diags();
    EXPECT_EQ(2, row_count(s));

    // An open unit of work: disconnecting is refused and changes nothing.
    EXPECT_EQ(SQL_ERROR, SQLDisconnect(c.dbc));
    auto recs = c.records();
    ASSERT_EQ(1u, recs.size()) << c.diags();
    EXPECT_EQ("25000", recs[0].state);
    EXPECT_EQ(std::string(kPrefix) + "Invalid transaction state", recs[0].text);

    // Rolled back: the other connection finds nothing.
    ASSERT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, c.dbc, SQL_ROLLBACK)) << c.diags();
    EXPECT_EQ(0, rows_seen_by_other(other));

    // Committed: the other connection sees both rows.
    EXPECT_EQ(SQL_SUCCESS, exec(s, "INSERT INTO ST_TXN VALUES (1, 1), (2, 2)")) << s.diags();
    ASSERT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, c.dbc, SQL_COMMIT)) << c.diags();
    EXPECT_EQ(2, rows_seen_by_other(other));

    // Work of several statements, then switching autocommit on commits it.
    EXPECT_EQ(SQL_SUCCESS, exec(s, "INSERT INTO ST_TXN VALUES (3, 3)")) << s.diags();
    EXPECT_EQ(SQL_SUCCESS, exec(s, "DELETE FROM ST_TXN WHERE ID = 1")) << s.diags();
    ASSERT_EQ(SQL_SUCCESS, c.set_autocommit(true)) << c.diags();
    EXPECT_EQ(2, rows_seen_by_other(other));  // rows 2 and 3

    // After the last unit of work ended, disconnecting is allowed.
    ASSERT_EQ(SQL_SUCCESS, c.set_autocommit(false)) << c.diags();
    EXPECT_EQ(SQL_SUCCESS, exec(s, "DELETE FROM ST_TXN")) << s.diags();
    EXPECT_EQ(SQL_ERROR, SQLDisconnect(c.dbc));
    EXPECT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, c.dbc, SQL_COMMIT)) << c.diags();
    EXPECT_EQ(0, rows_seen_by_other(other));
    EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_STMT, s.h));
    s.h = SQL_NULL_HSTMT;
    EXPECT_EQ(SQL_SUCCESS, SQLDisconnect(c.dbc)) << c.diags();
    c.connected = false;

    Stmt o(other.dbc);
    EXEC_OK(o, "DROP TABLE ST_TXN");
}

// Uncommitted rows are not visible to another connection: Derby has no
// snapshot reads, so its reader waits for the writer's lock and gives up
// after the lock wait timeout (shortened here to one second).
TEST_F(Statements, UncommittedRowsAreNotVisibleToASecondConnection)
{
    Stmt s(c.dbc);
    exec_quietly(c.dbc, "DROP TABLE ST_TXN2");
    EXEC_OK(s, "CREATE TABLE ST_TXN2 (ID INT, V INT)");
    EXEC_OK(s, "CALL SYSCS_UTIL.SYSCS_SET_DATABASE_PROPERTY('derby.locks.waitTimeout', '1')");
    // Back to the default however the test ends (a database property).
    struct RestoreWaitTimeout {
        ~RestoreWaitTimeout()
        {
            Session fresh;
            if (dm_ok(fresh.connect()))
                exec_quietly(fresh.dbc, "CALL SYSCS_UTIL.SYSCS_SET_DATABASE_PROPERTY('derby.locks.waitTimeout', NULL)");
        }
    } restore;

    ASSERT_EQ(SQL_SUCCESS, c.set_autocommit(false)) << c.diags();
    EXPECT_EQ(SQL_SUCCESS, exec(s, "INSERT INTO ST_TXN2 VALUES (1, 1)")) << s.diags();
    {
        Session other;
        ASSERT_EQ(SQL_SUCCESS, other.connect()) << other.diags();
        Stmt o(other.dbc);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(SQL_ERROR, exec(o, "UPDATE ST_TXN2 SET V = 2"));
        const double elapsed = seconds_since(start);
        expect_server_error(o, "40XL1", "A lock could not be obtained within the time requested");
        EXPECT_LT(elapsed, 10.0);
    }
    ASSERT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, c.dbc, SQL_COMMIT)) << c.diags();
    ASSERT_EQ(SQL_SUCCESS, c.set_autocommit(true)) << c.diags();
    EXEC_OK(s, "DROP TABLE ST_TXN2");
}

// ---------------------------------------------------------------------------
// Asynchronous execution.

// Calls `call` until it stops returning SQL_STILL_EXECUTING; counts the polls.
template <typename F>
SQLRETURN poll_until_done(F call, int* polls, double limit_seconds = 30)
{
    const auto start = std::chrono::steady_clock::now();
    SQLRETURN rc;
    *polls = 0;
    while ((rc = call()) == SQL_STILL_EXECUTING && seconds_since(start) < limit_seconds) {
        ++*polls;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return rc;
}

TEST_F(Statements, AsynchronousExecutionIsPolled)
{
    ASSERT_EQ("", stmt_install_procedures());
    Stmt s(c.dbc);
    ASSERT_EQ(SQL_SUCCESS,
              SQLSetStmtAttr(s, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0))
        << s.diags();

    const std::string nap = "CALL NAP(1)";
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(SQL_STILL_EXECUTING, exec(s, nap)) << s.diags();
    // Another function on the statement meanwhile: function sequence error.
    EXPECT_EQ(SQL_ERROR, prepare(s, "VALUES 1"));
    EXPECT_EQ("HY010", first_state(s)) << s.diags();
    int polls = 0;
    EXPECT_EQ(SQL_SUCCESS, poll_until_done([&] { return exec(s, nap); }, &polls)) << s.diags();
    EXPECT_GE(seconds_since(start), 0.9);
    EXPECT_GT(polls, 0);

    // SQLExecute of a prepared statement, the same way; the result of the
    // asynchronous call is the statement's (row count of the INSERT).
    exec_quietly(c.dbc, "DROP TABLE ST_ASYNC");
    {
        Stmt d(c.dbc);
        EXEC_OK(d, "CREATE TABLE ST_ASYNC (ID INT)");
    }
    ASSERT_EQ(SQL_SUCCESS, prepare(s, "CALL NAP(1)")) << s.diags();
    ASSERT_EQ(SQL_STILL_EXECUTING, SQLExecute(s)) << s.diags();
    EXPECT_EQ(SQL_ERROR, exec(s, "VALUES 1"));
    EXPECT_EQ("HY010", first_state(s)) << s.diags();
    EXPECT_EQ(SQL_SUCCESS, poll_until_done([&] { return SQLExecute(s); }, &polls)) << s.diags();
    EXPECT_GT(polls, 0);

    // A quick statement may be done by the first poll; it ends the same way.
    const std::string insert = "INSERT INTO ST_ASYNC VALUES (1), (2), (3)";
    EXPECT_EQ(SQL_SUCCESS, poll_until_done([&] { return exec(s, insert); }, &polls)) << s.diags();
    EXPECT_EQ(3, row_count(s));

    // SQLCancel of a running asynchronous call: the call is polled to its
    // end (Derby cannot interrupt it), and the next text is run, not the old
    // one's result returned again.
    ASSERT_EQ(SQL_STILL_EXECUTING, exec(s, nap)) << s.diags();
    EXPECT_TRUE(dm_ok(SQLCancel(s))) << s.diags();
    SQLRETURN rc = poll_until_done([&] { return exec(s, nap); }, &polls);
    EXPECT_TRUE(rc == SQL_SUCCESS || (rc == SQL_ERROR && first_state(s) == "HY008")) << rc << s.diags();
    const std::string del = "DELETE FROM ST_ASYNC WHERE ID >= 2";
    EXPECT_EQ(SQL_SUCCESS, poll_until_done([&] { return exec(s, del); }, &polls)) << s.diags();
    EXPECT_EQ(2, row_count(s));

    ASSERT_EQ(SQL_SUCCESS,
              SQLSetStmtAttr(s, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_OFF), 0))
        << s.diags();
    EXEC_OK(s, "DROP TABLE ST_ASYNC");
}

// ---------------------------------------------------------------------------
// Escape clauses, rewritten by the driver and executed by the server. Each
// case inserts a row through the escape and finds it again with plain SQL.

TEST_F(Statements, EscapeClausesRunOnTheServer)
{
    Stmt s(c.dbc);
    exec_quietly(c.dbc, "DROP TABLE ST_ESC");
    EXEC_OK(s, "CREATE TABLE ST_ESC (K INT, C VARCHAR(40), D DATE, T TIME, TS TIMESTAMP, I INT, F DOUBLE)");

    struct Case {
        const char* insert;  // values of (K, C, D, T, TS, I, F)
        const char* check;   // a WHERE condition true only for the row inserted
    };
    const Case cases[] = {
        {"1, {fn UCASE('abc')}, NULL, NULL, NULL, NULL, NULL", "C = 'ABC'"},
        {"2, {fn LCASE('ABC')}, {d '2024-01-02'}, NULL, NULL, NULL, NULL", "C = 'abc' AND D = DATE('2024-01-02')"},
        {"3, NULL, NULL, {t '13:14:15'}, {ts '2024-01-02 03:04:05'}, NULL, NULL",
         "T = TIME('13:14:15') AND TS = TIMESTAMP('2024-01-02 03:04:05')"},
        {"4, {fn SUBSTRING('abcdef', 2, 3)}, {fn CURDATE()}, NULL, NULL, {fn LENGTH('four')}, NULL",
         "C = 'bcd' AND D = CURRENT DATE AND I = 4"},
        {"5, {fn RTRIM({fn LTRIM('  ab  ')})}, NULL, NULL, NULL, {fn CONVERT('42', SQL_INTEGER)}, {fn PI()}",
         "C = 'ab' AND I = 42 AND F > 3.14159 AND F < 3.1416"},
        {"6, {fn CONVERT({fn CURDATE()}, SQL_CHAR)}, NULL, NULL, NULL, {fn ABS(-7)}, {fn SQRT(16.0)}",
         "C = CHAR(CURRENT DATE) AND I = 7 AND F = 4"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.insert);
        std::string insert = std::string("INSERT INTO ST_ESC VALUES (") + k.insert + ")";
        ASSERT_EQ(SQL_SUCCESS, exec(s, insert)) << s.diags();
        std::string key = std::string(k.insert).substr(0, std::string(k.insert).find(','));
        std::string check = "UPDATE ST_ESC SET K = K WHERE K = " + key + " AND " + k.check;
        EXPECT_EQ(SQL_SUCCESS, exec(s, check)) << s.diags();
        EXPECT_EQ(1, row_count(s));
    }

    // Escapes in a WHERE clause and in a prepared statement.
    ASSERT_EQ(SQL_SUCCESS,
              prepare(s, "DELETE FROM ST_ESC WHERE D = {d '2024-01-02'} OR TS = {ts '2024-01-02 03:04:05'}"))
        << s.diags();
    EXPECT_EQ(SQL_SUCCESS, SQLExecute(s)) << s.diags();
    EXPECT_EQ(2, row_count(s));

    // A procedure call escape.
    ASSERT_EQ("", stmt_install_procedures());
    EXPECT_EQ(SQL_SUCCESS, exec(s, "{call NAP(0)}")) << s.diags();
    EXEC_OK(s, "DROP TABLE ST_ESC");
}

// ---------------------------------------------------------------------------
// Query timeout: the server's statement timeout ends the statement.

// A statement that runs about 5 s: 50 rows, NAP_MS(100) for each.
void make_slow_table(SQLHDBC dbc)
{
    Stmt s(dbc);
    exec_quietly(dbc, "DROP TABLE ST_NAP");
    EXEC_OK(s, "CREATE TABLE ST_NAP (ID INT, V INT)");
    EXEC_OK(s, "INSERT INTO ST_NAP VALUES (1, 0), (2, 0), (3, 0), (4, 0), (5, 0), (6, 0), (7, 0), (8, 0), (9, 0), "
               "(10, 0)");
    for (int k = 1; k <= 4; ++k)
        EXEC_OK(s, "INSERT INTO ST_NAP SELECT ID + " + std::to_string(10 * k) + ", V FROM ST_NAP WHERE ID <= 10");
}

TEST_F(Statements, QueryTimeoutEndsTheStatementOnTheServer)
{
    ASSERT_EQ("", stmt_install_procedures());
    make_slow_table(c.dbc);
    Stmt s(c.dbc);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(2), 0))
        << s.diags();
    SQLULEN timeout = 0;
    EXPECT_EQ(SQL_SUCCESS, SQLGetStmtAttr(s, SQL_ATTR_QUERY_TIMEOUT, &timeout, 0, nullptr));
    EXPECT_EQ(2u, timeout);

    // Each flow that runs a statement carries the timeout: EXCSQLIMM, the
    // cursor open of a SELECT, and a prepared statement executed twice.
    ASSERT_EQ(SQL_SUCCESS, exec(s, "UPDATE ST_NAP SET V = 1")) << s.diags();
    ASSERT_EQ(50, row_count(s));
    struct Case {
        const char* name;
        std::function<SQLRETURN()> run;
    };
    const std::string update = "UPDATE ST_NAP SET V = NAP_MS(100)";
    const Case cases[] = {
        {"SQLExecDirect UPDATE", [&] { return exec(s, update); }},
        // Derby bounds each step of a cursor separately (opening, each row):
        // the aggregate makes a single step of 5 s.
        {"SQLExecDirect SELECT", [&] { return exec(s, "SELECT SUM(NAP_MS(100)) FROM ST_NAP"); }},
        {"SQLPrepare", [&] { return prepare(s, update); }},
        {"SQLExecute", [&] { return SQLExecute(s); }},
        {"SQLExecute again", [&] { return SQLExecute(s); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const auto start = std::chrono::steady_clock::now();
        SQLRETURN rc = k.run();
        if (std::string(k.name) == "SQLPrepare") {
            EXPECT_EQ(SQL_SUCCESS, rc) << s.diags();
            continue;
        }
        const double elapsed = seconds_since(start);
        EXPECT_EQ(SQL_ERROR, rc);
        EXPECT_GT(elapsed, 1.5);
        EXPECT_LT(elapsed, 4.5);
        // ODBC's timeout state; the server's text is kept.
        expect_server_error(s, "HYT00", "The statement has been cancelled or timed out.", "XCL52");
        // The connection keeps working, and the update was undone.
        Stmt check(c.dbc);
        EXPECT_EQ(SQL_SUCCESS, exec(check, "UPDATE ST_NAP SET V = 1 WHERE V = 1")) << check.diags();
        EXPECT_EQ(50, row_count(check));
    }

    // Quick statements with the timeout set are not affected.
    EXPECT_EQ(SQL_SUCCESS, exec(s, "UPDATE ST_NAP SET V = 2 WHERE ID <= 2")) << s.diags();
    EXPECT_EQ(2, row_count(s));

    // Without a timeout, neither another statement of the connection nor
    // this one (after resetting it) is cut off by the earlier setting.
    const std::string shorter = "UPDATE ST_NAP SET V = NAP_MS(100) WHERE ID <= 25";  // 2.5 s
    Stmt other(c.dbc);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SQL_SUCCESS, exec(other, shorter)) << other.diags();
    EXPECT_GT(seconds_since(start), 2.4);
    EXPECT_EQ(25, row_count(other));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(0), 0))
        << s.diags();
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(SQL_SUCCESS, exec(s, shorter)) << s.diags();
    EXPECT_GT(seconds_since(start), 2.4);
    EXEC_OK(s, "DROP TABLE ST_NAP");
}

// ---------------------------------------------------------------------------
// SQLCancel: Derby hands out no interrupt token, so there is nothing the
// driver can send.

TEST_F(Statements, CancelWithoutAnInterruptToken)
{
    Stmt s(c.dbc);
    // No unit of work open: nothing to cancel.
    EXPECT_EQ(SQL_SUCCESS, SQLCancel(s)) << s.diags();
    EXPECT_TRUE(s.records().empty()) << s.diags();

    // A unit of work open: the driver cannot interrupt.
    ASSERT_EQ(SQL_SUCCESS, c.set_autocommit(false)) << c.diags();
    EXPECT_EQ(SQL_SUCCESS, exec(s, "VALUES 1")) << s.diags();
    EXPECT_EQ(SQL_ERROR, SQLCancel(s));
    auto recs = s.records();
    ASSERT_EQ(1u, recs.size()) << s.diags();
    EXPECT_EQ("HY018", recs[0].state);
    EXPECT_EQ(std::string(kPrefix) +
                  "Server declined cancel request: Unable to interrupt, no current interrupt token available",
              recs[0].text);
    // The connection is unharmed.
    EXPECT_EQ(SQL_SUCCESS, exec(s, "VALUES 2")) << s.diags();
    EXPECT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, c.dbc, SQL_ROLLBACK)) << c.diags();
    ASSERT_EQ(SQL_SUCCESS, c.set_autocommit(true)) << c.diags();
}

// SQLCancel from another thread while a call runs does not wait for it; the
// running call ends normally.
TEST_F(Statements, CancelFromAnotherThreadDoesNotBlock)
{
    ASSERT_EQ("", stmt_install_procedures());
    Stmt s(c.dbc);
    std::atomic<bool> started{false};
    auto running = std::async(std::launch::async, [&] {
        started = true;
        return exec(s, "CALL NAP(2)");
    });
    while (!started)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto start = std::chrono::steady_clock::now();
    SQLRETURN rc = SQLCancel(s);
    EXPECT_LT(seconds_since(start), 1.0);
    EXPECT_TRUE(rc == SQL_SUCCESS || rc == SQL_ERROR) << rc;
    EXPECT_EQ(SQL_SUCCESS, running.get());
    EXPECT_EQ(SQL_SUCCESS, exec(s, "VALUES 1")) << s.diags();
}

// ---------------------------------------------------------------------------
// pyodbc as the application (Debian's python3-pyodbc, for /usr/bin/python3).

TEST(StatementsPyodbc, DdlDmlAndErrors)
{
    const TestEnv& env = testenv();
    if (!testenv_file_exists("/usr/bin/python3"))
        GTEST_SKIP() << "/usr/bin/python3 is missing";
    std::string dir = testenv_private_dir("it_statements_py");
    ASSERT_FALSE(dir.empty());
    const std::string script = dir + "/check.py";
    {
        std::ofstream out(script);
        out << R"PY(import sys
import pyodbc

conn = pyodbc.connect("DSN=)PY" << env.dsn << R"PY(", autocommit=True)
cur = conn.cursor()
try:
    cur.execute("DROP TABLE ST_PY")
except pyodbc.Error:
    pass
cur.execute("CREATE TABLE ST_PY (ID INT PRIMARY KEY, NAME VARCHAR(20))")
cur.execute("INSERT INTO ST_PY VALUES (1, 'a'), (2, 'b'), (3, 'c')")
print("insert rowcount", cur.rowcount)
cur.execute("UPDATE ST_PY SET NAME = 'x' WHERE ID >= 2")
print("update rowcount", cur.rowcount)
cur.execute("DELETE FROM ST_PY WHERE ID = 99")
print("delete rowcount", cur.rowcount)
try:
    cur.execute("SELECT * FROM ST_PY_MISSING")
    print("no error raised")
except pyodbc.Error as e:
    print("error state", e.args[0])
    print("error text", e.args[1])
try:
    cur.execute("INSERT INTO ST_PY VALUES (1, 'dup')")
    print("no error raised")
except pyodbc.IntegrityError as e:
    print("integrity state", e.args[0])
conn.autocommit = False
cur.execute("INSERT INTO ST_PY VALUES (4, 'd')")
conn.rollback()
cur.execute("UPDATE ST_PY SET NAME = NAME")
print("after rollback rowcount", cur.rowcount)
conn.autocommit = True
cur.execute("DROP TABLE ST_PY")
conn.close()
print("done")
)PY";
    }
    std::string out;
    int rc = testenv_run("/usr/bin/python3 " + script, out);
    ASSERT_EQ(0, rc) << out;
    EXPECT_NE(std::string::npos, out.find("insert rowcount 3\n")) << out;
    EXPECT_NE(std::string::npos, out.find("update rowcount 2\n")) << out;
    EXPECT_NE(std::string::npos, out.find("delete rowcount 0\n")) << out;
    EXPECT_NE(std::string::npos, out.find("error state 42X05\n")) << out;
    EXPECT_NE(std::string::npos,
              out.find("error text [42X05] " + std::string(kPrefix) +
                       " SQL20001  Table/View 'ST_PY_MISSING' does not exist. SQLSTATE=42X05 (-20001)"))
        << out;
    EXPECT_NE(std::string::npos, out.find("integrity state 23505\n")) << out;
    EXPECT_NE(std::string::npos, out.find("after rollback rowcount 3\n")) << out;
    EXPECT_NE(std::string::npos, out.find("done\n")) << out;
}

}  // namespace
