// Memory check of the statement paths: one statement prepared once and
// executed 1000 times, and 1000 SQLExecDirect calls (INSERT and UPDATE, a
// failing statement every 100th, a cursor and a procedure with two result
// sets now and then), through the Driver Manager under valgrind. The outer
// test re-runs this program under valgrind with only the inner test
// selected; the inner test does the work and is skipped in a normal run.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "dm_util.h"
#include "stmt_util.h"
#include "testenv.h"

namespace {

constexpr const char* kChildVariable = "ORVIK_VALGRIND_CHILD";

bool in_child()
{
    const char* v = std::getenv(kChildVariable);
    return v != nullptr && *v != '\0';
}

TEST(ValgrindStatementLoop, CleanUnderValgrind)
{
    if (in_child())
        GTEST_SKIP() << "inner run";
    const TestEnv& env = testenv();
    ASSERT_TRUE(env.loaded) << env.error;
    // The procedures are installed here, outside valgrind.
    ASSERT_TRUE(testenv_apply());
    ASSERT_EQ("", stmt_install_procedures());

    char self[PATH_MAX] = {0};
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    // Invalid accesses and definite leaks fail the run; memory that
    // unixODBC and the C library keep cached ("still reachable") is not
    // counted.
    std::string cmd = std::string(kChildVariable) + "=1 timeout 600 valgrind --error-exitcode=1 --leak-check=full "
                      "--errors-for-leak-kinds=definite --show-leak-kinds=definite --num-callers=30 " +
                      std::string(self) + " --gtest_filter=ValgrindStatementLoop.ThousandExecutions";
    std::string out;
    int rc = testenv_run(cmd, out);
    EXPECT_EQ(0, rc) << out;
    EXPECT_NE(std::string::npos, out.find("[  PASSED  ] 1 test")) << out;
    EXPECT_NE(std::string::npos, out.find("ERROR SUMMARY: 0 errors")) << out;
}

TEST(ValgrindStatementLoop, ThousandExecutions)
{
    if (!in_child())
        GTEST_SKIP() << "runs under valgrind from CleanUnderValgrind";
    const TestEnv& env = testenv();
    ASSERT_TRUE(env.loaded) << env.error;
    ASSERT_TRUE(testenv_apply());

    Session c;
    ASSERT_EQ(SQL_SUCCESS, c.connect()) << c.diags();
    {
        Stmt s(c.dbc);
        exec_quietly(c.dbc, "DROP TABLE ST_VG");
        EXEC_OK(s, "CREATE TABLE ST_VG (ID INT, V INT)");
    }
    const bool fetch = driver_has(c.dbc, SQL_API_SQLFETCH);

    // Prepared once, executed 1000 times; every 100th round a failing
    // statement is prepared and executed on another handle.
    Stmt prepared(c.dbc);
    Stmt failing(c.dbc);
    ASSERT_EQ(SQL_SUCCESS, prepare(prepared, "INSERT INTO ST_VG VALUES (0, 0)")) << prepared.diags();
    for (int i = 1; i <= 1000; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(SQL_SUCCESS, SQLExecute(prepared)) << prepared.diags();
        ASSERT_EQ(1, row_count(prepared));
        if (i % 100 == 0) {
            ASSERT_EQ(SQL_SUCCESS, prepare(failing, "UPDATE ST_VG_MISSING SET V = 1")) << failing.diags();
            ASSERT_EQ(SQL_ERROR, SQLExecute(failing));
            ASSERT_EQ("42X05", first_state(failing));
        }
    }

    // 1000 SQLExecDirect calls on one handle.
    Stmt s(c.dbc);
    for (int i = 1; i <= 1000; ++i) {
        SCOPED_TRACE(i);
        const std::string id = std::to_string(i);
        if (i % 100 == 0) {
            ASSERT_EQ(SQL_ERROR, exec(s, "INSERT INTO ST_VG_MISSING VALUES (" + id + ")"));
            ASSERT_EQ("42X05", first_state(s));
        } else if (i % 100 == 50) {
            // A cursor, closed by the next execution (or read to its end).
            ASSERT_EQ(SQL_SUCCESS, exec(s, "SELECT ID, V FROM ST_VG WHERE ID = " + std::to_string(i - 3)))
                << s.diags();
            if (fetch) {
                SQLINTEGER v = 0;
                SQLLEN ind = 0;
                ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s, 2, SQL_C_SLONG, &v, 0, &ind)) << s.diags();
                ASSERT_EQ(SQL_SUCCESS, SQLFetch(s)) << s.diags();
                ASSERT_EQ(2, v);
                ASSERT_EQ(SQL_NO_DATA, SQLFetch(s)) << s.diags();
                ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(s, SQL_UNBIND)) << s.diags();
            }
        } else if (i % 100 == 76) {
            // A procedure with two result sets, left half-read.
            ASSERT_EQ(SQL_SUCCESS, exec(s, "CALL TWO_SETS(2)")) << s.diags();
            ASSERT_EQ(SQL_SUCCESS, SQLMoreResults(s)) << s.diags();
        } else if (i % 2 == 1) {
            ASSERT_EQ(SQL_SUCCESS, exec(s, "INSERT INTO ST_VG VALUES (" + id + ", 1)")) << s.diags();
            ASSERT_EQ(1, row_count(s));
        } else {
            ASSERT_EQ(SQL_SUCCESS, exec(s, "UPDATE ST_VG SET V = V + 1 WHERE ID = " + std::to_string(i - 1)))
                << s.diags();
            ASSERT_EQ(1, row_count(s));
        }
    }
    EXEC_OK(s, "DROP TABLE ST_VG");
}

}  // namespace
