// Connecting through the unixODBC Driver Manager to real Derby servers: DSNs
// and connection strings, logon variants, refusals with their exact texts,
// transport failures (including a server killed mid-logon), disconnect and
// reconnect, the trace file, and the information calls after connecting.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "dm_util.h"
#include "testenv.h"

namespace {

constexpr const char* kPrefix = "[Quorvane][Lindrel][DRDA]";
// A password that cannot appear in a trace by accident.
constexpr const char* kSecret = "Qz7xWv3Kp9";

struct Shared {
    std::string dir;
    std::string traced_log;   // LogFile of orvik_traced (plain server, Logging=yes)
    std::string doomed_log;   // LogFile of orvik_doomed (dedicated server)
    std::string doomed2_log;  // LogFile of orvik_doomed2 (same server)
    DedicatedServer doomed;   // killed by the test that uses it
    std::string doomed_error;
};

Shared& shared()
{
    static Shared s;
    return s;
}

// Starts the dedicated server and writes the private odbc.ini before any
// ODBC call of this program.
class ConnectEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        const TestEnv& env = testenv();
        ASSERT_TRUE(env.loaded) << env.error;
        Shared& s = shared();
        {
            // A server left behind by an interrupted earlier run.
            DedicatedServer left;
            left.dir = env.dir + "/it_connect/doomed-server";
            if (testenv_file_exists(left.dir + "/server.env"))
                left.stop();
        }
        s.dir = testenv_private_dir("it_connect");
        ASSERT_FALSE(s.dir.empty());
        s.traced_log = s.dir + "/traced.log";
        s.doomed_log = s.dir + "/doomed.log";
        s.doomed2_log = s.dir + "/doomed2.log";
        std::string extra =
            testenv_dsn_section("orvik_traced", env.plain_port, env.plain_db, "", "", "yes", s.traced_log);
        if (s.doomed.start(s.dir + "/doomed-server", {"--db", "doomdb"})) {
            extra += testenv_dsn_section("orvik_doomed", s.doomed.port, "doomdb", "", "", "yes", s.doomed_log);
            extra += testenv_dsn_section("orvik_doomed2", s.doomed.port, "doomdb", "", "", "yes", s.doomed2_log);
        } else {
            s.doomed_error = "the dedicated Derby server did not start:\n" + s.doomed.output;
        }
        ASSERT_TRUE(testenv_use_private_odbcini(s.dir + "/odbc.ini", extra));
    }
    void TearDown() override { shared().doomed.stop(); }
};

const auto* const connect_environment = ::testing::AddGlobalTestEnvironment(new ConnectEnvironment);

std::string plain_connstr_with(const std::string& extra)
{
    return testenv_plain_connstr() + extra;
}

std::string auth_base()
{
    const TestEnv& env = testenv();
    return "DRIVER={" + env.driver_name + "};SERVER=127.0.0.1;PORT=" + std::to_string(env.auth_port) +
           ";DATABASE=" + env.auth_db + ";";
}

// Number of open file descriptors of this process.
int open_fds()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr)
            ++n;
        closedir(d);
    }
    return n;
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// ---------------------------------------------------------------------------
// Successful connections and what they report.

TEST(Connect, DsnThenInformationThroughTheDriverManager)
{
    const TestEnv& env = testenv();
    DmConn c;
    ASSERT_EQ(SQL_SUCCESS, c.connect(env.dsn)) << c.diags();
    EXPECT_TRUE(c.records().empty()) << c.diags();

    EXPECT_EQ("Apache Derby", dm_info(c.dbc, SQL_DBMS_NAME));
    EXPECT_EQ("10.14.2.0", dm_info(c.dbc, SQL_DBMS_VER));  // from "CSS10140/10.14.2.0 - (???)"
    EXPECT_EQ("03.52", dm_info(c.dbc, SQL_DRIVER_ODBC_VER));
    EXPECT_EQ(env.dsn, dm_info(c.dbc, SQL_DATA_SOURCE_NAME));
    EXPECT_EQ("liborvik.so", dm_info(c.dbc, SQL_DRIVER_NAME));
    EXPECT_EQ("", dm_info(c.dbc, SQL_USER_NAME));

    // The wide form through the Driver Manager.
    SQLWCHAR wbuf[64] = {0};
    SQLSMALLINT wlen = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfoW(c.dbc, SQL_DBMS_NAME, wbuf, sizeof wbuf, &wlen));
    EXPECT_EQ(static_cast<SQLSMALLINT>(12 * sizeof(SQLWCHAR)), wlen);
    std::string narrowed;
    for (int i = 0; wbuf[i] != 0; ++i)
        narrowed += static_cast<char>(wbuf[i]);
    EXPECT_EQ("Apache Derby", narrowed);

    // A short buffer: cut with 01004, full length reported.
    SQLCHAR small[3] = {0};
    SQLSMALLINT len = 0;
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLGetInfo(c.dbc, SQL_DRIVER_ODBC_VER, small, sizeof small, &len));
    EXPECT_STREQ("03", reinterpret_cast<char*>(small));
    EXPECT_EQ(5, len);
    auto recs = c.records();
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ("01004", recs[0].state);

    SQLUSMALLINT all[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {0};
    ASSERT_EQ(SQL_SUCCESS, SQLGetFunctions(c.dbc, SQL_API_ODBC3_ALL_FUNCTIONS, all));
    for (SQLUSMALLINT f : {SQL_API_SQLCONNECT, SQL_API_SQLDRIVERCONNECT, SQL_API_SQLDISCONNECT, SQL_API_SQLGETINFO,
                           SQL_API_SQLALLOCHANDLE, SQL_API_SQLFREEHANDLE, SQL_API_SQLGETDIAGREC,
                           SQL_API_SQLGETCONNECTATTR, SQL_API_SQLSETCONNECTATTR, SQL_API_SQLGETFUNCTIONS}) {
        EXPECT_TRUE(SQL_FUNC_EXISTS(all, f)) << "function " << f;
        SQLUSMALLINT one = 0;
        EXPECT_EQ(SQL_SUCCESS, SQLGetFunctions(c.dbc, f, &one));
        EXPECT_EQ(SQL_TRUE, one) << "function " << f;
    }

    EXPECT_EQ(SQL_SUCCESS, c.disconnect()) << c.diags();
}

// The output connection string of a DSN-less connect: "DRIVER={...};" and
// the items of the connection made.
std::string expected_output_items()
{
    const TestEnv& env = testenv();
    return "UID=" + env.auth_user + ";PWD=" + env.auth_password + ";SERVER=127.0.0.1;DATABASE=" + env.auth_db +
           ";PORT=" + std::to_string(env.auth_port) + ";";
}

// Everything after the leading DRIVER={...}; item.
std::string after_driver_item(const std::string& out)
{
    if (out.rfind("DRIVER={", 0) != 0)
        return "<no DRIVER item in " + out + ">";
    size_t end = out.find("};");
    return end == std::string::npos ? out : out.substr(end + 2);
}

// SQLDriverConnect without a DSN, narrow and wide, and its output string.
TEST(Connect, DriverConnectWithoutDsnNarrowAndWide)
{
    const TestEnv& env = testenv();
    const std::string in = testenv_auth_connstr();  // DRIVER=...;SERVER=;PORT=;DATABASE=;UID=;PWD=
    const std::string items = expected_output_items();

    {
        DmConn c;
        std::string out;
        ASSERT_EQ(SQL_SUCCESS, c.driver_connect(in, &out)) << c.diags();
        EXPECT_EQ(items, after_driver_item(out));
        EXPECT_EQ("", dm_info(c.dbc, SQL_DATA_SOURCE_NAME));
        EXPECT_EQ(env.auth_user, dm_info(c.dbc, SQL_USER_NAME));
        EXPECT_EQ("Apache Derby", dm_info(c.dbc, SQL_DBMS_NAME));
        EXPECT_EQ(SQL_SUCCESS, c.disconnect());
    }
    {
        DmConn c;
        std::u16string win(in.begin(), in.end());
        SQLWCHAR wout[512] = {0};
        SQLSMALLINT wlen = 0;
        SQLRETURN rc = SQLDriverConnectW(c.dbc, nullptr, (SQLWCHAR*)win.c_str(), SQL_NTS, wout, 512, &wlen,
                                         SQL_DRIVER_NOPROMPT);
        ASSERT_EQ(SQL_SUCCESS, rc) << c.diags();
        c.connected = true;
        std::string narrowed;
        for (int i = 0; wout[i] != 0; ++i)
            narrowed += static_cast<char>(wout[i]);
        EXPECT_EQ(items, after_driver_item(narrowed));
        EXPECT_EQ(static_cast<SQLSMALLINT>(narrowed.size()), wlen);
        EXPECT_EQ(env.auth_user, dm_info(c.dbc, SQL_USER_NAME));
    }
    {
        // An output buffer too small: 01004, cut, full length.
        DmConn c;
        std::string full;
        {
            DmConn probe;
            ASSERT_EQ(SQL_SUCCESS, probe.driver_connect(in, &full)) << probe.diags();
        }
        SQLCHAR small[16] = {0};
        SQLSMALLINT len = 0;
        SQLRETURN rc = SQLDriverConnect(c.dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, small, sizeof small, &len,
                                        SQL_DRIVER_NOPROMPT);
        ASSERT_EQ(SQL_SUCCESS_WITH_INFO, rc) << c.diags();
        c.connected = true;
        EXPECT_EQ(full.substr(0, 15), reinterpret_cast<char*>(small));
        EXPECT_EQ(static_cast<SQLSMALLINT>(full.size()), len);
        auto recs = c.records();
        ASSERT_FALSE(recs.empty());
        EXPECT_EQ("01004", recs[0].state);
    }
}

// The output string names the registered driver, so an application can
// connect with it again.
TEST(Connect, OutputStringConnectsAgain)
{
    const TestEnv& env = testenv();
    DmConn c;
    std::string out;
    ASSERT_EQ(SQL_SUCCESS, c.driver_connect(testenv_auth_connstr(), &out)) << c.diags();
    EXPECT_EQ("DRIVER={" + env.driver_name + "};" + expected_output_items(), out);
    DmConn again;
    EXPECT_EQ(SQL_SUCCESS, again.driver_connect(out)) << again.diags();
}

// Logon without a password (SECMEC 3, password "APP") and without a user
// (USRIDONL "APP"): the server's own answer, the schema it sets (PBSD), is
// read from the trace.
TEST(Connect, UserWithoutPasswordAndNoUserOnThePlainServer)
{
    struct Case {
        const char* user;
        const char* mechanism_line;  // the logon path taken
        const char* schema;
    };
    const Case cases[] = {
        {"someuser", "drda_authenticate_usridpwd(", "SOMEUSER"},
        {nullptr, "drda_authenticate_usridol", "APP"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.user ? k.user : "(no user)");
        std::remove(shared().traced_log.c_str());
        DmConn c;
        ASSERT_EQ(SQL_SUCCESS, c.connect("orvik_traced", k.user, nullptr)) << c.diags();
        EXPECT_EQ(k.user ? k.user : "", dm_info(c.dbc, SQL_USER_NAME));
        std::string trace = testenv_read_file(shared().traced_log);
        EXPECT_NE(std::string::npos, trace.find(k.mechanism_line));
        EXPECT_NE(std::string::npos,
                  trace.find("attach_database: set current schema to '" + std::string(k.schema) + "'"));
        EXPECT_EQ(SQL_SUCCESS, c.disconnect());
    }
}

// A server list whose first entries refuse: the next one is used; when all
// refuse only the last attempt's record remains.
struct ServerListCase {
    std::string servers;
    std::string port_item;
    std::string answering;  // the entry that answers
};

std::vector<ServerListCase> server_list_cases()
{
    const std::string plain = std::to_string(testenv().plain_port);
    const std::string closed = std::to_string(testenv_closed_port());
    return {
        // Another loopback address where nothing listens, then the server.
        {"127.0.0.2,127.0.0.1", "PORT=" + plain + ";", "127.0.0.1"},
        // Ports given per entry (no PORT keyword).
        {"127.0.0.1:" + closed + ",127.0.0.1:" + plain, "", "127.0.0.1:" + plain},
    };
}

std::string server_list_connstr(const ServerListCase& k)
{
    const TestEnv& env = testenv();
    return "DRIVER={" + env.driver_name + "};SERVER=" + k.servers + ";" + k.port_item + "DATABASE=" + env.plain_db +
           ";";
}

TEST(Connect, ServerListSkipsEntriesThatRefuse)
{
    const TestEnv& env = testenv();
    for (const ServerListCase& k : server_list_cases()) {
        SCOPED_TRACE(k.servers);
        DmConn c;
        ASSERT_EQ(SQL_SUCCESS, c.driver_connect(server_list_connstr(k))) << c.diags();
        EXPECT_TRUE(c.records().empty()) << c.diags();
        EXPECT_EQ("Apache Derby", dm_info(c.dbc, SQL_DBMS_NAME));
    }

    DmConn c;
    std::string in = "DRIVER={" + env.driver_name + "};SERVER=127.0.0.2,127.0.0.3,127.0.0.1;PORT=" +
                     std::to_string(testenv_closed_port()) + ";DATABASE=" + env.plain_db + ";";
    ASSERT_EQ(SQL_ERROR, c.driver_connect(in));
    auto recs = c.records();
    ASSERT_EQ(1u, recs.size()) << c.diags();
    EXPECT_EQ("08001", recs[0].state);
    EXPECT_EQ(std::string(kPrefix) + "Client unable to establish connection: OS Error: 'Connection refused'",
              recs[0].text);
}

// ---------------------------------------------------------------------------
// Refusals and their exact texts.

TEST(Connect, ClosedPortIsRefusedWithTheSystemText)
{
    DmConn c;
    const TestEnv& env = testenv();
    std::string in = "DRIVER={" + env.driver_name + "};SERVER=127.0.0.1;PORT=" +
                     std::to_string(testenv_closed_port()) + ";DATABASE=" + env.plain_db + ";";
    ASSERT_EQ(SQL_ERROR, c.driver_connect(in));
    auto recs = c.records();
    ASSERT_EQ(1u, recs.size()) << c.diags();
    EXPECT_EQ("08001", recs[0].state);
    EXPECT_GT(recs[0].native, 0);  // driver-raised: the posting line
    EXPECT_EQ(std::string(kPrefix) + "Client unable to establish connection: OS Error: 'Connection refused'",
              recs[0].text);
}

TEST(Connect, UnknownDatabaseIsNamedInSql30061)
{
    DmConn c;
    const TestEnv& env = testenv();
    std::string in = "DRIVER={" + env.driver_name + "};SERVER=127.0.0.1;PORT=" + std::to_string(env.plain_port) +
                     ";DATABASE=nosuchdb;";
    ASSERT_EQ(SQL_ERROR, c.driver_connect(in));
    auto recs = c.records();
    ASSERT_EQ(1u, recs.size()) << c.diags();
    EXPECT_EQ("08004", recs[0].state);
    EXPECT_EQ(std::string(kPrefix) +
                  "SQL30061N  The database alias or database name \"nosuchdb\" was not found at the remote node. "
                  "SQLSTATE=08004",
              recs[0].text);
}

// The BUILTIN-authenticating server: Derby answers SECCHKCD 0x13 for a wrong
// password, an unknown or wrong-case user, the substitute password "APP"
// and a user-only logon, and 0x10 when the PASSWORD parameter is missing.
TEST(Connect, AuthenticationServerAcceptsAndRefuses)
{
    const TestEnv& env = testenv();
    const std::string user_invalid = std::string(kPrefix) + "Invalid authorization specification: User ID invalid";
    const std::string password_missing =
        std::string(kPrefix) + "Invalid authorization specification: Password missing";
    struct Case {
        const char* name;
        std::string credentials;  // appended to the DSN-less string
        std::string expected;     // "" = success
    };
    const Case cases[] = {
        {"right password", "UID=" + env.auth_user + ";PWD=" + env.auth_password + ";", ""},
        {"second user", "UID=" + env.auth_user2 + ";PWD=" + env.auth_password2 + ";", ""},
        {"wrong password", "UID=" + env.auth_user + ";PWD=wrong;", user_invalid},
        {"unknown user", "UID=nobody;PWD=" + env.auth_password + ";", user_invalid},
        {"user in other case", "UID=ORVIK;PWD=" + env.auth_password + ";", user_invalid},
        {"user without password (APP sent)", "UID=" + env.auth_user + ";", user_invalid},
        {"user with empty password (none sent)", "UID=" + env.auth_user + ";PWD=;", password_missing},
        {"no user (USRIDONL)", "", user_invalid},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        DmConn c;
        SQLRETURN rc = c.driver_connect(auth_base() + k.credentials);
        if (k.expected.empty()) {
            EXPECT_EQ(SQL_SUCCESS, rc) << c.diags();
            continue;
        }
        ASSERT_EQ(SQL_ERROR, rc);
        auto recs = c.records();
        ASSERT_EQ(1u, recs.size()) << c.diags();
        EXPECT_EQ("28000", recs[0].state);
        EXPECT_EQ(k.expected, recs[0].text);
    }

    // SQLConnect: the call's user and password win over the DSN's; a null
    // password is filled from the DSN.
    {
        DmConn c;
        EXPECT_EQ(SQL_SUCCESS, c.connect(env.auth_dsn)) << c.diags();
    }
    {
        DmConn c;
        EXPECT_EQ(SQL_SUCCESS, c.connect(env.auth_dsn, env.auth_user.c_str(), nullptr)) << c.diags();
    }
    {
        DmConn c;
        ASSERT_EQ(SQL_ERROR, c.connect(env.auth_dsn, env.auth_user.c_str(), "wrong"));
        auto recs = c.records();
        ASSERT_EQ(1u, recs.size()) << c.diags();
        EXPECT_EQ("28000", recs[0].state);
        EXPECT_EQ(user_invalid, recs[0].text);
    }

    // SQLConnectW: the same through the wide entry point.
    auto wide = [](const std::string& s) { return std::u16string(s.begin(), s.end()); };
    const std::u16string dsn = wide(env.auth_dsn), user = wide(env.auth_user);
    for (const std::string& password : {std::string("wrong"), env.auth_password}) {
        SCOPED_TRACE("SQLConnectW with password " + password);
        DmConn c;
        const std::u16string pw = wide(password);
        SQLRETURN rc = SQLConnectW(c.dbc, (SQLWCHAR*)dsn.c_str(), SQL_NTS, (SQLWCHAR*)user.c_str(), SQL_NTS,
                                   (SQLWCHAR*)pw.c_str(), SQL_NTS);
        if (password == env.auth_password) {
            ASSERT_EQ(SQL_SUCCESS, rc) << c.diags();
            c.connected = true;
            EXPECT_EQ(env.auth_user, dm_info(c.dbc, SQL_USER_NAME));
            continue;
        }
        ASSERT_EQ(SQL_ERROR, rc);
        auto recs = c.records();
        ASSERT_EQ(1u, recs.size()) << c.diags();
        EXPECT_EQ("28000", recs[0].state);
        EXPECT_EQ(user_invalid, recs[0].text);
    }
}

// ---------------------------------------------------------------------------
// Disconnect, reconnect, dead connections.

TEST(Connect, DisconnectAndReconnectOnTheSameHandle)
{
    const TestEnv& env = testenv();
    const int fds_before = open_fds();
    DmConn c;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(SQL_SUCCESS, c.connect(env.dsn)) << c.diags();
        EXPECT_EQ(SQL_CD_FALSE, dm_connection_dead(c.dbc));
        EXPECT_EQ(env.dsn, dm_info(c.dbc, SQL_DATA_SOURCE_NAME));
        ASSERT_EQ(SQL_SUCCESS, c.disconnect()) << c.diags();

        // Another server and user on the same handle: nothing of the
        // previous connection's settings is left over.
        std::string out;
        ASSERT_EQ(SQL_SUCCESS, c.driver_connect(testenv_auth_connstr(), &out)) << c.diags();
        EXPECT_EQ("", dm_info(c.dbc, SQL_DATA_SOURCE_NAME));
        EXPECT_EQ(env.auth_user, dm_info(c.dbc, SQL_USER_NAME));
        EXPECT_EQ(std::string::npos, out.find(env.plain_db)) << out;
        ASSERT_EQ(SQL_SUCCESS, c.disconnect()) << c.diags();

        // A refused logon, then a good one, on the same handle.
        ASSERT_EQ(SQL_ERROR, c.driver_connect(auth_base() + "UID=" + env.auth_user + ";PWD=wrong;"));
        ASSERT_EQ(SQL_SUCCESS, c.connect(env.dsn)) << c.diags();
        ASSERT_EQ(SQL_SUCCESS, c.disconnect()) << c.diags();
    }
    // Every socket of those nine logons is closed again.
    EXPECT_EQ(fds_before, open_fds());
}

// A dedicated server, stopped (SIGSTOP) so that the kernel still accepts the
// TCP connection but nobody answers, then killed (SIGKILL) while one logon
// waits for the EXCSAT reply and another connection is established.
TEST(Connect, ServerKilledWhileReplyAwaited)
{
    Shared& s = shared();
    ASSERT_TRUE(s.doomed_error.empty()) << s.doomed_error;

    DmConn established;
    ASSERT_EQ(SQL_SUCCESS, established.connect("orvik_doomed")) << established.diags();
    EXPECT_EQ(SQL_CD_FALSE, dm_connection_dead(established.dbc));

    ASSERT_TRUE(s.doomed.signal(SIGSTOP));
    std::remove(s.doomed2_log.c_str());
    DmConn waiting;
    auto logon = std::async(std::launch::async, [&] { return waiting.connect("orvik_doomed2"); });
    // Whatever fails below, the server dies before the future is destroyed
    // (its destructor waits for the logon).
    struct KillOnExit {
        DedicatedServer& server;
        ~KillOnExit() { server.signal(SIGKILL); }
    } kill_on_exit{s.doomed};

    // The logon has sent EXCSAT and reads the reply that will not come.
    bool reading = wait_for(
        [&] {
            std::string t = testenv_read_file(s.doomed2_log);
            size_t sent = t.find("drda_connect: Send EXCSAT");
            return sent != std::string::npos && t.find("reading command", sent) != std::string::npos;
        },
        std::chrono::seconds(10));
    EXPECT_TRUE(reading) << testenv_read_file(s.doomed2_log);
    EXPECT_EQ(std::future_status::timeout, logon.wait_for(std::chrono::milliseconds(200)));

    ASSERT_TRUE(s.doomed.signal(SIGKILL));
    if (logon.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "SQLConnect still waits 30 s after the server was killed";
        s.doomed.stop();
        _exit(1);  // the waiting thread cannot be joined
    }
    EXPECT_EQ(SQL_ERROR, logon.get());
    waiting.connected = false;

    // The server's kernel resets a connection its process never accepted, so
    // the receive fails with ECONNRESET ("read failed"), not with an orderly
    // end of stream ("read failed (peer shutdown)").
    // Newest first: the logon's, the DSS layer's, the transport's.
    auto recs = waiting.records();
    ASSERT_EQ(3u, recs.size()) << waiting.diags();
    EXPECT_EQ("HY000", recs[0].state);
    EXPECT_EQ(std::string(kPrefix) + "General error: failed to receive reply to EXCSAT", recs[0].text);
    EXPECT_EQ("HY000", recs[1].state);
    EXPECT_EQ(std::string(kPrefix) + "General error: Failed reading packet", recs[1].text);
    EXPECT_EQ("08S01", recs[2].state);
    EXPECT_EQ(std::string(kPrefix) + "Communication link failure: read failed", recs[2].text);

    // The established connection sees its peer gone.
    EXPECT_TRUE(wait_for([&] { return dm_connection_dead(established.dbc) == SQL_CD_TRUE; }, std::chrono::seconds(10)))
        << dm_connection_dead(established.dbc);

    // Disconnecting from a dead server neither hangs nor fails.
    auto disconnect = std::async(std::launch::async, [&] { return established.disconnect(); });
    if (disconnect.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "SQLDisconnect hangs on a dead connection";
        _exit(1);
    }
    EXPECT_EQ(SQL_SUCCESS, disconnect.get()) << established.diags();
}

// ---------------------------------------------------------------------------
// The trace file.

// Bytes and views of every packet dump in a trace.
struct Dumps {
    std::string bytes;   // the hex fields decoded
    std::string ascii;   // the ASCII views, joined
    std::string ebcdic;  // the EBCDIC views, joined
    std::vector<std::string> bad_rows;
};

Dumps parse_dumps(const std::string& trace)
{
    Dumps d;
    size_t pos = 0;
    while (pos < trace.size()) {
        size_t eol = trace.find('\n', pos);
        if (eol == std::string::npos)
            eol = trace.size();
        std::string line = trace.substr(pos, eol - pos);
        pos = eol + 1;
        if (line.rfind("          ", 0) != 0 || line.size() < 13 || !isxdigit(static_cast<unsigned char>(line[10])))
            continue;
        // Ten blanks; n fields "XX "; blanks to column 58; two blanks; the n
        // ASCII characters; two blanks and 16 - n blanks; the n EBCDIC ones.
        size_t n = 0;
        while (n < 16 && 10 + 3 * n + 2 < line.size() && isxdigit(static_cast<unsigned char>(line[10 + 3 * n])) &&
               isxdigit(static_cast<unsigned char>(line[11 + 3 * n])) && line[12 + 3 * n] == ' ')
            ++n;
        if (n == 0 || line.size() != 10 + 48 + 2 + n + 2 + 16) {
            d.bad_rows.push_back(line);
            continue;
        }
        for (size_t i = 0; i < n; ++i)
            d.bytes += static_cast<char>(std::stoi(line.substr(10 + 3 * i, 2), nullptr, 16));
        d.ascii += line.substr(60, n);
        d.ebcdic += line.substr(line.size() - n);
    }
    return d;
}

// Letters and digits in EBCDIC (code page 37).
std::string to_ebcdic(const std::string& s)
{
    std::string out;
    for (char ch : s) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c >= '0' && c <= '9') out += static_cast<char>(0xF0 + (c - '0'));
        else if (c >= 'a' && c <= 'i') out += static_cast<char>(0x81 + (c - 'a'));
        else if (c >= 'j' && c <= 'r') out += static_cast<char>(0x91 + (c - 'j'));
        else if (c >= 's' && c <= 'z') out += static_cast<char>(0xA2 + (c - 's'));
        else if (c >= 'A' && c <= 'I') out += static_cast<char>(0xC1 + (c - 'A'));
        else if (c >= 'J' && c <= 'R') out += static_cast<char>(0xD1 + (c - 'J'));
        else if (c >= 'S' && c <= 'Z') out += static_cast<char>(0xE2 + (c - 'S'));
        else out += '?';
    }
    return out;
}

TEST(Connect, TraceShowsEbcdicViewAndNeverThePassword)
{
    Shared& s = shared();
    std::remove(s.traced_log.c_str());
    {
        DmConn c;
        ASSERT_EQ(SQL_SUCCESS, c.connect("orvik_traced", "tracer", kSecret)) << c.diags();
        EXPECT_EQ(SQL_SUCCESS, c.disconnect());
    }
    {
        // The same through a connection string that turns tracing on.
        DmConn c;
        ASSERT_EQ(SQL_SUCCESS, c.driver_connect(plain_connstr_with("UID=tracer;PWD=" + std::string(kSecret) +
                                                                   ";LOGGING=yes;LOGFILE=" + s.traced_log + ";")))
            << c.diags();
        EXPECT_EQ(SQL_SUCCESS, c.disconnect());
    }
    std::string trace = testenv_read_file(s.traced_log);
    ASSERT_FALSE(trace.empty());
    Dumps d = parse_dumps(trace);
    EXPECT_TRUE(d.bad_rows.empty()) << d.bad_rows.front();
    ASSERT_FALSE(d.bytes.empty());

    // EXCSAT's EBCDIC names read plainly in the EBCDIC column, and the
    // server's EXCSATRD as well.
    EXPECT_NE(std::string::npos, d.ebcdic.find("derbydncmain"));
    EXPECT_NE(std::string::npos, d.ebcdic.find("DNC10090/10.9.1.0 - (1344872)"));
    EXPECT_NE(std::string::npos, d.ebcdic.find("Apache Derby"));
    EXPECT_NE(std::string::npos, d.bytes.find(to_ebcdic("derbydncmain")));
    // The user name went out (after UNICODEMGR, as plain bytes).
    EXPECT_NE(std::string::npos, d.ascii.find("tracer"));

    // The password nowhere: not in a line, not in any view, not as bytes.
    EXPECT_EQ(std::string::npos, trace.find(kSecret));
    EXPECT_EQ(std::string::npos, d.ascii.find(kSecret));
    EXPECT_EQ(std::string::npos, d.ebcdic.find(kSecret));
    EXPECT_EQ(std::string::npos, d.bytes.find(kSecret));
    EXPECT_EQ(std::string::npos, d.bytes.find(to_ebcdic(kSecret)));
}

}  // namespace
