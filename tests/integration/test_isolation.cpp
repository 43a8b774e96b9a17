// The transaction isolation attribute through the unixODBC Driver Manager
// against a real Derby server: every level reaches the session (as Derby's
// CURRENT ISOLATION reports it), a level chosen before connecting holds once
// connected, changing the level commits the open transaction as Derby does,
// a refused change is reported with the server's diagnostic, and the levels
// have their effect on what a second connection reads.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "dm_util.h"
#include "stmt_util.h"
#include "testenv.h"

namespace {

class IsolationEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        const TestEnv& env = testenv();
        ASSERT_TRUE(env.loaded) << env.error;
        ASSERT_TRUE(testenv_apply());
    }
};

const auto* const isolation_environment = ::testing::AddGlobalTestEnvironment(new IsolationEnvironment);

struct Level {
    SQLINTEGER odbc;
    const char* derby;  // CURRENT ISOLATION
};

const Level kLevels[] = {
    {SQL_TXN_READ_UNCOMMITTED, "UR"},
    {SQL_TXN_READ_COMMITTED, "CS"},
    {SQL_TXN_REPEATABLE_READ, "RS"},
    {SQL_TXN_SERIALIZABLE, "RR"},
};

SQLRETURN set_isolation(SQLHDBC dbc, SQLINTEGER level)
{
    return SQLSetConnectAttr(dbc, SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(level)),
                             0);
}

SQLINTEGER get_isolation(SQLHDBC dbc)
{
    SQLINTEGER v = -1;
    if (!dm_ok(SQLGetConnectAttr(dbc, SQL_ATTR_TXN_ISOLATION, &v, sizeof v, nullptr)))
        return -1;
    return v;
}

// The first column of the first row of a one-row query as text (blanks at
// the end removed); "<error ...>" when the query fails.
std::string query_text(SQLHDBC dbc, const std::string& sql)
{
    Stmt s(dbc);
    if (!dm_ok(exec(s, sql)))
        return "<error " + first_state(s) + ">";
    if (!dm_ok(SQLFetch(s)))
        return "<no row>";
    char buf[64] = {0};
    SQLLEN ind = 0;
    if (!dm_ok(SQLGetData(s, 1, SQL_C_CHAR, buf, sizeof buf, &ind)))
        return "<getdata " + first_state(s) + ">";
    if (ind == SQL_NULL_DATA)
        return "<null>";
    std::string v = buf;
    while (!v.empty() && v.back() == ' ')
        v.pop_back();
    return v;
}

std::string server_isolation(SQLHDBC dbc) { return query_text(dbc, "VALUES CURRENT ISOLATION"); }

// The lock wait timeout shortened for a test and restored however it ends
// (a database property, shared by every connection).
struct ShortLockWait {
    explicit ShortLockWait(SQLHDBC dbc)
    {
        Stmt s(dbc);
        ok = dm_ok(exec(s, "CALL SYSCS_UTIL.SYSCS_SET_DATABASE_PROPERTY('derby.locks.waitTimeout', '1')"));
        diags = s.diags();
    }
    ~ShortLockWait()
    {
        Session fresh;
        if (dm_ok(fresh.connect()))
            exec_quietly(fresh.dbc, "CALL SYSCS_UTIL.SYSCS_SET_DATABASE_PROPERTY('derby.locks.waitTimeout', NULL)");
    }
    bool ok = false;
    std::string diags;
};

// Every level, with autocommit on and off: the server runs at it and the
// attribute reads it back. Without autocommit the change commits (Derby), so
// the connection can disconnect without ending a transaction.
TEST(Isolation, EveryLevelReachesTheServer)
{
    for (bool autocommit : {true, false}) {
        SCOPED_TRACE(autocommit ? "autocommit on" : "autocommit off");
        Session c;
        ASSERT_EQ(SQL_SUCCESS, c.connect()) << c.diags();
        EXPECT_EQ("CS", server_isolation(c.dbc));
        EXPECT_EQ(SQL_TXN_READ_COMMITTED, get_isolation(c.dbc));
        ASSERT_EQ(SQL_SUCCESS, c.set_autocommit(autocommit)) << c.diags();
        for (const Level& l : kLevels) {
            SCOPED_TRACE(l.derby);
            ASSERT_EQ(SQL_SUCCESS, set_isolation(c.dbc, l.odbc)) << c.diags();
            EXPECT_EQ(l.odbc, get_isolation(c.dbc));
            EXPECT_EQ(l.derby, server_isolation(c.dbc));
        }
        // The query above left a transaction open without autocommit; a
        // change of level ends it.
        ASSERT_EQ(SQL_SUCCESS, set_isolation(c.dbc, SQL_TXN_READ_UNCOMMITTED)) << c.diags();
        EXPECT_EQ(SQL_SUCCESS, SQLDisconnect(c.dbc)) << c.diags();
        c.connected = false;
    }
}

// Values other than the four levels are refused and change nothing; a level
// set by an SQL statement is the one the attribute reports.
TEST(Isolation, InvalidValueRefusedAndSqlChangesAreReported)
{
    Session c;
    ASSERT_EQ(SQL_SUCCESS, c.connect()) << c.diags();
    ASSERT_EQ(SQL_SUCCESS, set_isolation(c.dbc, SQL_TXN_REPEATABLE_READ)) << c.diags();
    for (SQLINTEGER bad : {0, 3, 16, -1}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(SQL_ERROR, set_isolation(c.dbc, bad));
        auto recs = c.records();
        ASSERT_FALSE(recs.empty());
        EXPECT_EQ("HY024", recs[0].state);
    }
    EXPECT_EQ(SQL_TXN_REPEATABLE_READ, get_isolation(c.dbc));
    EXPECT_EQ("RS", server_isolation(c.dbc));

    Stmt s(c.dbc);
    EXEC_OK(s, "SET ISOLATION SERIALIZABLE");
    EXPECT_EQ(SQL_TXN_SERIALIZABLE, get_isolation(c.dbc));
    EXEC_OK(s, "SET CURRENT ISOLATION = UR");
    EXPECT_EQ(SQL_TXN_READ_UNCOMMITTED, get_isolation(c.dbc));
}

// A level chosen before connecting is the session's once connected, on every
// connect of the handle; SQLDriverConnect and SQLConnect alike.
TEST(Isolation, LevelSetBeforeConnectingHolds)
{
    Session c;
    ASSERT_EQ(SQL_SUCCESS, set_isolation(c.dbc, SQL_TXN_SERIALIZABLE)) << c.diags();
    ASSERT_EQ(SQL_SUCCESS, c.connect()) << c.diags();
    EXPECT_EQ("RR", server_isolation(c.dbc));
    EXPECT_EQ(SQL_TXN_SERIALIZABLE, get_isolation(c.dbc));
    ASSERT_EQ(SQL_SUCCESS, SQLDisconnect(c.dbc)) << c.diags();
    c.connected = false;

    ASSERT_EQ(SQL_SUCCESS, set_isolation(c.dbc, SQL_TXN_READ_UNCOMMITTED)) << c.diags();
    const std::string in = testenv_plain_connstr();
    SQLCHAR out[1024];
    SQLSMALLINT out_len = 0;
    ASSERT_TRUE(dm_ok(SQLDriverConnect(c.dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, out, sizeof out, &out_len,
                                       SQL_DRIVER_NOPROMPT)))
        << c.diags();
    c.connected = true;
    EXPECT_EQ("UR", server_isolation(c.dbc));
    EXPECT_EQ(SQL_TXN_READ_UNCOMMITTED, get_isolation(c.dbc));
}

// Derby commits the open transaction when the level changes: a rollback
// afterwards no longer removes the row, and another connection sees it.
TEST(Isolation, ChangingTheLevelCommitsTheTransaction)
{
    Session c;
    ASSERT_EQ(SQL_SUCCESS, c.connect()) << c.diags();
    Stmt s(c.dbc);
    exec_quietly(c.dbc, "DROP TABLE ISO_COMMIT");
    EXEC_OK(s, "CREATE TABLE ISO_COMMIT (ID INT)");
    ASSERT_EQ(SQL_SUCCESS, c.set_autocommit(false)) << c.diags();
    EXEC_OK(s, "INSERT INTO ISO_COMMIT VALUES (1)");
    ASSERT_EQ(SQL_SUCCESS, set_isolation(c.dbc, SQL_TXN_SERIALIZABLE)) << c.diags();
    ASSERT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, c.dbc, SQL_ROLLBACK)) << c.diags();
    {
        Session other;
        ASSERT_EQ(SQL_SUCCESS, other.connect()) << other.diags();
        EXPECT_EQ("1", query_text(other.dbc, "SELECT COUNT(*) FROM ISO_COMMIT"));
    }
    ASSERT_EQ(SQL_SUCCESS, c.set_autocommit(true)) << c.diags();
    EXEC_OK(s, "DROP TABLE ISO_COMMIT");
}

// Derby refuses another level while a held cursor is open (every cursor of
// the driver is held): the attribute call fails with the server's error and
// the session keeps its level.
TEST(Isolation, RefusedChangeReportsTheServerError)
{
    Session c;
    ASSERT_EQ(SQL_SUCCESS, c.connect()) << c.diags();
    ASSERT_EQ(SQL_SUCCESS, c.set_autocommit(false)) << c.diags();
    Stmt s(c.dbc);
    // More rows than one query block holds, so the cursor stays open.
    EXEC_OK(s, "SELECT A.COLUMNNAME, B.COLUMNNAME FROM SYS.SYSCOLUMNS A, SYS.SYSCOLUMNS B");
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(s)) << s.diags();
    EXPECT_EQ(SQL_ERROR, set_isolation(c.dbc, SQL_TXN_SERIALIZABLE));
    auto recs = c.records();
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ("X0X03", recs[0].state) << c.diags();
    EXPECT_EQ(0u, recs[0].text.rfind("[Quorvane][Lindrel][DRDA] SQL", 0)) << recs[0].text;
    EXPECT_EQ(SQL_TXN_READ_COMMITTED, get_isolation(c.dbc));
    // The transaction is still open: disconnecting is refused until it ends.
    EXPECT_EQ(SQL_ERROR, SQLDisconnect(c.dbc));
    EXPECT_EQ(SQL_SUCCESS, SQLCloseCursor(s)) << s.diags();
    ASSERT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, c.dbc, SQL_ROLLBACK)) << c.diags();
    EXPECT_EQ("CS", server_isolation(c.dbc));
    ASSERT_EQ(SQL_SUCCESS, set_isolation(c.dbc, SQL_TXN_SERIALIZABLE)) << c.diags();
    EXPECT_EQ("RR", server_isolation(c.dbc));
    ASSERT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, c.dbc, SQL_COMMIT)) << c.diags();
}

// The level has its effect: a reader at READ_UNCOMMITTED sees a row another
// connection inserted and has not committed; at READ_COMMITTED it waits for
// the writer's lock and gives up after the lock wait timeout.
TEST(Isolation, ReadUncommittedSeesUncommittedRows)
{
    Session writer;
    ASSERT_EQ(SQL_SUCCESS, writer.connect()) << writer.diags();
    Stmt w(writer.dbc);
    exec_quietly(writer.dbc, "DROP TABLE ISO_DIRTY");
    EXEC_OK(w, "CREATE TABLE ISO_DIRTY (ID INT)");
    ShortLockWait wait(writer.dbc);
    ASSERT_TRUE(wait.ok) << wait.diags;

    ASSERT_EQ(SQL_SUCCESS, writer.set_autocommit(false)) << writer.diags();
    EXEC_OK(w, "INSERT INTO ISO_DIRTY VALUES (7)");

    Session reader;
    ASSERT_EQ(SQL_SUCCESS, reader.connect()) << reader.diags();
    ASSERT_EQ(SQL_SUCCESS, set_isolation(reader.dbc, SQL_TXN_READ_UNCOMMITTED)) << reader.diags();
    EXPECT_EQ("1", query_text(reader.dbc, "SELECT COUNT(*) FROM ISO_DIRTY"));
    EXPECT_EQ("7", query_text(reader.dbc, "SELECT ID FROM ISO_DIRTY"));

    ASSERT_EQ(SQL_SUCCESS, set_isolation(reader.dbc, SQL_TXN_READ_COMMITTED)) << reader.diags();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ("<error 40XL1>", query_text(reader.dbc, "SELECT ID FROM ISO_DIRTY"));
    EXPECT_LT(seconds_since(start), 10.0);

    ASSERT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, writer.dbc, SQL_ROLLBACK)) << writer.diags();
    ASSERT_EQ(SQL_SUCCESS, writer.set_autocommit(true)) << writer.diags();
    EXPECT_EQ("0", query_text(reader.dbc, "SELECT COUNT(*) FROM ISO_DIRTY"));
    EXEC_OK(w, "DROP TABLE ISO_DIRTY");
}

}  // namespace
