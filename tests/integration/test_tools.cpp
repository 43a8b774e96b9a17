// Third-party ODBC clients against the driver: unixODBC's isql (with a DSN and
// with a connection string) and pyodbc, run as separate processes with the
// test environment's ini files.
#include <gtest/gtest.h>

#include <string>

#include "testenv.h"

namespace {

std::string quote(const std::string& s) { return shell_quote(s); }

class Tools : public ::testing::Test {
protected:
    void SetUp() override
    {
        const TestEnv& env = testenv();
        ASSERT_TRUE(env.loaded) << env.error;
    }
};

// isql connects, prints its banner, takes "quit" and exits 0.
TEST_F(Tools, IsqlConnectsAndQuits)
{
    const TestEnv& env = testenv();
    const std::string cases[] = {
        "isql -v " + quote(env.dsn),
        "isql -v " + quote(env.auth_dsn),
        "isql -v -k " + quote(testenv_plain_connstr()),
        "isql -v -k " + quote(testenv_auth_connstr()),
    };
    for (const std::string& cmd : cases) {
        SCOPED_TRACE(cmd);
        std::string out;
        int rc = testenv_run("echo quit | timeout 60 " + cmd, out);
        EXPECT_EQ(0, rc) << out;
        EXPECT_NE(std::string::npos, out.find("Connected!")) << out;
        EXPECT_EQ(std::string::npos, out.find("[ISQL]ERROR")) << out;
    }
}

// A refused logon: isql shows the driver's record and fails.
TEST_F(Tools, IsqlReportsTheDriversRefusal)
{
    const TestEnv& env = testenv();
    std::string in = "DRIVER={" + env.driver_name + "};SERVER=127.0.0.1;PORT=" + std::to_string(env.auth_port) +
                     ";DATABASE=" + env.auth_db + ";UID=" + env.auth_user + ";PWD=wrong;";
    std::string out;
    int rc = testenv_run("echo quit | timeout 60 isql -v -k " + quote(in), out);
    EXPECT_NE(0, rc) << out;
    EXPECT_NE(std::string::npos,
              out.find("[28000][Quorvane][Lindrel][DRDA]Invalid authorization specification: User ID invalid"))
        << out;
}

// pyodbc (Debian's python3-pyodbc, so the system interpreter) connects with
// the DSN, reads information values and disconnects.
TEST_F(Tools, PyodbcConnectsAndReadsInformation)
{
    const TestEnv& env = testenv();
    const std::string script =
        "import sys, pyodbc\n"
        "c = pyodbc.connect('DSN=' + sys.argv[1], autocommit=True)\n"
        "print('DBMS_NAME=' + c.getinfo(pyodbc.SQL_DBMS_NAME))\n"
        "print('DBMS_VER=' + c.getinfo(pyodbc.SQL_DBMS_VER))\n"
        "print('DRIVER_NAME=' + c.getinfo(pyodbc.SQL_DRIVER_NAME))\n"
        "print('DATA_SOURCE_NAME=' + c.getinfo(pyodbc.SQL_DATA_SOURCE_NAME))\n"
        "c.close()\n"
        "print('closed')\n";
    std::string out;
    int rc = testenv_run("timeout 60 /usr/bin/python3 -c " + quote(script) + " " + quote(env.dsn), out);
    ASSERT_EQ(0, rc) << out;
    EXPECT_NE(std::string::npos, out.find("DBMS_NAME=Apache Derby\n")) << out;
    EXPECT_NE(std::string::npos, out.find("DBMS_VER=10.14.2.0\n")) << out;
    EXPECT_NE(std::string::npos, out.find("DRIVER_NAME=liborvik.so\n")) << out;
    EXPECT_NE(std::string::npos, out.find("DATA_SOURCE_NAME=" + env.dsn + "\n")) << out;
    EXPECT_NE(std::string::npos, out.find("closed\n")) << out;
}

// pyodbc fetches every main Derby type as the Python value a user expects
// (the script lists them and reports each mismatch).
TEST_F(Tools, PyodbcFetchesEveryMainType)
{
    const TestEnv& env = testenv();
    std::string out;
    int rc = testenv_run("timeout 120 /usr/bin/python3 " + quote(std::string(ORVIK_SOURCE_DIR) +
                                                                 "/tests/integration/scripts/pyodbc_types.py") +
                             " " + quote(env.dsn) + " 2>&1",
                         out);
    EXPECT_EQ(0, rc) << out;
    EXPECT_NE(std::string::npos, out.find("all types ok")) << out;
}

}  // namespace
