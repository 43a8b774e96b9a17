// Memory check of the connect path: 100 SQLConnect/SQLDisconnect rounds
// through the Driver Manager on one environment, run under valgrind. The
// outer test re-runs this program under valgrind with only the inner test
// selected; the inner test does the work and is skipped in a normal run.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "dm_util.h"
#include "testenv.h"

namespace {

constexpr const char* kChildVariable = "ORVIK_VALGRIND_CHILD";

bool in_child()
{
    const char* v = std::getenv(kChildVariable);
    return v != nullptr && *v != '\0';
}

TEST(ValgrindConnectLoop, CleanUnderValgrind)
{
    if (in_child())
        GTEST_SKIP() << "inner run";
    const TestEnv& env = testenv();
    ASSERT_TRUE(env.loaded) << env.error;

    char self[PATH_MAX] = {0};
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    // Invalid accesses and definite leaks fail the run. unixODBC, OpenSSL
    // and the C library report nothing of their own on this path (Debian 12:
    // unixODBC 2.3.11, valgrind 3.19), so no suppression file is needed; the
    // memory they keep cached ("still reachable") is not counted.
    std::string cmd = std::string(kChildVariable) + "=1 timeout 600 valgrind --error-exitcode=1 --leak-check=full "
                      "--errors-for-leak-kinds=definite --show-leak-kinds=definite --num-callers=30 " +
                      std::string(self) + " --gtest_filter=ValgrindConnectLoop.HundredConnects";
    std::string out;
    int rc = testenv_run(cmd, out);
    EXPECT_EQ(0, rc) << out;
    EXPECT_NE(std::string::npos, out.find("[  PASSED  ] 1 test")) << out;
    EXPECT_NE(std::string::npos, out.find("ERROR SUMMARY: 0 errors")) << out;
}

TEST(ValgrindConnectLoop, HundredConnects)
{
    if (!in_child())
        GTEST_SKIP() << "runs under valgrind from CleanUnderValgrind";
    const TestEnv& env = testenv();
    ASSERT_TRUE(env.loaded) << env.error;
    ASSERT_TRUE(testenv_apply());

    DmConn c;
    ASSERT_NE(nullptr, c.dbc);
    const std::string refused = "DRIVER={" + env.driver_name + "};SERVER=127.0.0.1;PORT=" +
                                std::to_string(env.auth_port) + ";DATABASE=" + env.auth_db + ";UID=" +
                                env.auth_user + ";PWD=wrong;";
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(SQL_SUCCESS, c.connect(env.dsn)) << c.diags();
        // Children left allocated at disconnect are the driver's to free.
        SQLHSTMT s = SQL_NULL_HSTMT;
        SQLHDESC d = SQL_NULL_HDESC;
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, c.dbc, &s));
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DESC, c.dbc, &d));
        ASSERT_EQ("Apache Derby", dm_info(c.dbc, SQL_DBMS_NAME));
        ASSERT_EQ(SQL_SUCCESS, c.disconnect()) << c.diags();
        if (i % 10 == 9) {
            // A refused logon and a refused socket on the same handle.
            ASSERT_EQ(SQL_ERROR, c.driver_connect(refused));
            ASSERT_EQ(1u, c.records().size());
            ASSERT_EQ(SQL_ERROR, c.driver_connect("DRIVER={" + env.driver_name + "};SERVER=127.0.0.1;PORT=" +
                                                  std::to_string(testenv_closed_port()) + ";DATABASE=x;"));
        }
    }
}

}  // namespace
