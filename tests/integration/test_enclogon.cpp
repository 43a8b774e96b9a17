// ENCLOGIN against real Derby servers: the strong password substitute
// (mechanism 8) with BUILTIN users, its refusals, and servers restricted to
// one mechanism, where the driver must refuse rather than send the password
// in clear text (checked on the bytes that pass through a relay).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dm_util.h"
#include "testenv.h"

namespace {

// Distinctive enough that finding it in the relayed bytes, in ASCII or in EBCDIC, shows it crossed
// the wire.
constexpr const char* kClearPassword = "Kx4clearPw9";

// Four servers, each limited to the mechanisms in its field comment, shared by every test through
// servers().
struct Servers {
    std::string dir;
    DedicatedServer clear;   // CLEAR_TEXT_PASSWORD_SECURITY, user alice
    DedicatedServer user;    // USER_ONLY_SECURITY, no authentication
    DedicatedServer strong;  // STRONG_PASSWORD_SUBSTITUTE_SECURITY, alice and a database-level user
    DedicatedServer tls;     // CLEAR_TEXT_PASSWORD_SECURITY inside TLS, user alice
    // Collects startup failures. EncLogonDerby::SetUp asserts it is empty, so every test fails
    // early with this text instead of timing out on a dead port.
    std::string error;
};

Servers& servers()
{
    static Servers s;
    return s;
}

class EncLogonEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        const TestEnv& env = testenv();
        ASSERT_TRUE(env.loaded) << env.error;
        ASSERT_TRUE(testenv_apply());
        Servers& s = servers();
        s.dir = testenv_private_dir("it_enclogon");
        ASSERT_FALSE(s.dir.empty());
        // Each slot is written by exactly one thread and read only after both joins. t2 starts the
        // user-only and TLS servers one after the other, while the main thread starts the strong
        // server.
        bool ok[4] = {};
        std::thread t1([&] {
            ok[0] = s.clear.start(s.dir + "/clear", {"--auth", std::string("alice:") + kClearPassword, "--db", "cdb",
                                                     "--secmec", "CLEAR_TEXT_PASSWORD_SECURITY"});
        });
        std::thread t2([&] {
            ok[1] = s.user.start(s.dir + "/user", {"--db", "udb", "--secmec", "USER_ONLY_SECURITY"});
            ok[3] = s.tls.start(s.dir + "/tls", {"--auth", std::string("alice:") + kClearPassword, "--db", "tdb",
                                                 "--secmec", "CLEAR_TEXT_PASSWORD_SECURITY", "--ssl", "basic"});
        });
        ok[2] = s.strong.start(s.dir + "/strong", {"--auth", "alice:secret", "--db", "sdb", "--secmec",
                                                   "STRONG_PASSWORD_SUBSTITUTE_SECURITY"});
        t1.join();
        t2.join();
        if (!ok[0]) s.error += "clear-text server: " + s.clear.output;
        if (!ok[1]) s.error += "user-only server: " + s.user.output;
        if (!ok[2]) s.error += "strong-password server: " + s.strong.output;
        if (!ok[3]) s.error += "TLS server: " + s.tls.output;
        // Carol can only be added once the strong server runs. The ij call logs on as
        // alice/secret, the credentials that server was started with.
        if (ok[2]) {
            // A database-level user: BUILTIN keeps its password in the
            // configurable hash scheme, which mechanism 8 cannot prove.
            std::string out;
            const std::string sql = "CALL SYSCS_UTIL.SYSCS_SET_DATABASE_PROPERTY('derby.user.carol', 'carolpw');";
            int rc = testenv_run("printf '%s\\n' " + shell_quote(sql) + " | bash " +
                                     shell_quote(testenv_scripts_dir() + "/derby-server.sh") + " ij " +
                                     shell_quote(s.dir + "/strong") + " sdb alice secret",
                                 out);
            // A zero exit code alone is not enough, because an SQL error shows up only as "ERROR"
            // in ij's output.
            if (rc != 0 || out.find("ERROR") != std::string::npos) s.error += "adding carol failed: " + out;
        }
    }
    void TearDown() override
    {
        servers().clear.stop();
        servers().user.stop();
        servers().strong.stop();
        servers().tls.stop();
    }
};

const auto* const enclogon_environment = ::testing::AddGlobalTestEnvironment(new EncLogonEnvironment);

std::string connstr(int port, const std::string& db, const std::string& user, const std::string& password,
                    const std::string& extra = "ENCLOGIN=yes;")
{
    std::string s = "DRIVER={" + testenv().driver_name + "};SERVER=127.0.0.1;PORT=" + std::to_string(port) +
                    ";DATABASE=" + db + ";" + extra;
    if (!user.empty())
        s += "UID=" + user + ";PWD=" + password + ";";
    return s;
}

// Returns the session user from VALUES CURRENT_USER, or a bracketed placeholder that cannot equal
// a real name. The statement is freed on both paths.
std::string current_user(SQLHDBC dbc)
{
    SQLHSTMT st = SQL_NULL_HSTMT;
    if (!dm_ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st)))
        return "<no statement>";
    std::string r = "<error>";
    SQLCHAR buf[128] = {0};
    SQLLEN ind = 0;
    if (dm_ok(SQLExecDirect(st, (SQLCHAR*)"VALUES CURRENT_USER", SQL_NTS)) && dm_ok(SQLFetch(st)) &&
        dm_ok(SQLGetData(st, 1, SQL_C_CHAR, buf, sizeof buf, &ind)))
        r = reinterpret_cast<char*>(buf);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return r;
}

// A TCP relay on 127.0.0.1 in front of a server that keeps what the client
// sent. One connection at a time; stops with the object.
class Relay {
public:
    // Listens on an ephemeral loopback port; sin_port stays zero so the kernel picks it. On any
    // failure port_ stays 0 and no thread starts, which callers detect with
    // ASSERT_GT(relay.port(), 0).
    explicit Relay(int target) : target_(target)
    {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(listen_, 4) != 0)
            return;
        // After bind with port 0, only getsockname reveals the chosen port.
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    // Setting stop_ ends both loops within one 20 ms poll timeout, so the join cannot hang on an
    // idle connection.
    ~Relay()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (listen_ >= 0)
            close(listen_);
    }
    int port() const { return port_; }
    // Returns a copy of everything the client has sent so far, across all accepted connections.
    std::string sent()
    {
        std::lock_guard<std::mutex> g(mu_);
        return sent_;
    }

private:
    // Handles connections sequentially: pump runs on this thread, so a second client waits in the
    // listen backlog (4) until the first ends. A failed upstream connect just closes the client.
    void run()
    {
        while (!stop_) {
            pollfd p{listen_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            int c = accept(listen_, nullptr, nullptr);
            if (c < 0)
                continue;
            int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(target_));
            if (s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
                pump(c, s);
            if (s >= 0)
                close(s);
            close(c);
        }
    }
    // Copies bytes both ways until either side closes or errors, a send comes up short, or stop_
    // is set. Only the client-to-server direction is recorded.
    void pump(int client, int server)
    {
        char buf[16384];
        while (!stop_) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (poll(p, 2, 20) <= 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                // POLLHUP and POLLERR are included so a closed peer reaches recv, whose 0 or -1
                // ends the session.
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                ssize_t n = recv(p[i].fd, buf, sizeof buf, 0);
                if (n <= 0)
                    return;
                if (i == 0) {
                    // The test thread reads sent_ through sent() while this thread appends, so the
                    // mutex is required.
                    std::lock_guard<std::mutex> g(mu_);
                    sent_.append(buf, static_cast<size_t>(n));
                }
                // MSG_NOSIGNAL keeps a vanished peer from raising SIGPIPE in the test process.
                if (send(p[1 - i].fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n)
                    return;
            }
        }
    }

    int target_;
    // -1 means no socket, and the destructor skips close.
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mu_;
    std::string sent_;
};

// Maps each letter range to its run by offset from the run's start. For example, 'k' is 'j' + 1,
// giving 0x91 + 1 = 0x92. Characters outside these ranges pass through unchanged.
std::string ebcdic(const std::string& s)
{
    // Lower-case letters and digits as IBM-037 has them, enough for the
    // passwords used here.
    std::string out;
    for (char c : s) {
        if (c >= 'a' && c <= 'i') out += static_cast<char>(0x81 + (c - 'a'));
        else if (c >= 'j' && c <= 'r') out += static_cast<char>(0x91 + (c - 'j'));
        else if (c >= 's' && c <= 'z') out += static_cast<char>(0xA2 + (c - 's'));
        else if (c >= 'A' && c <= 'I') out += static_cast<char>(0xC1 + (c - 'A'));
        else if (c >= 'J' && c <= 'R') out += static_cast<char>(0xD1 + (c - 'J'));
        else if (c >= 'S' && c <= 'Z') out += static_cast<char>(0xE2 + (c - 'S'));
        else if (c >= '0' && c <= '9') out += static_cast<char>(0xF0 + (c - '0'));
        else out += c;
    }
    return out;
}

// Each test first requires that every dedicated server started and carol was added.
struct EncLogonDerby : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(servers().error.empty()) << servers().error; }
};

TEST_F(EncLogonDerby, StrongPasswordSubstituteLogsOnBuiltinUsers)
{
    const TestEnv& env = testenv();
    std::string log = servers().dir + "/strong-trace.log";
    struct Case {
        const char* name;
        int port;
        std::string db, user, password, current_user;
    } cases[] = {
        // Derby's default: 3, 4 and 8 offered.
        {"default mechanisms", env.auth_port, env.auth_db, env.auth_user, env.auth_password, "ORVIK"},
        // Only 8 offered.
        {"restricted to 8", servers().strong.port, "sdb", "alice", "secret", "ALICE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is removed before each case so the trace checked belongs to that connection
        // alone.
        unlink(log.c_str());
        DmConn conn;
        ASSERT_TRUE(dm_ok(conn.driver_connect(
            connstr(c.port, c.db, c.user, c.password, "ENCLOGIN=yes;LOGGING=yes;LOGFILE=" + log + ";"))))
            << conn.diags();
        EXPECT_EQ(c.current_user, current_user(conn.dbc));
        std::string trace = testenv_read_file(log);
        EXPECT_NE(std::string::npos, trace.find("strong password substitute (SECMEC 8)")) << trace;
        // The trace may name the mechanism but must never contain the password itself.
        EXPECT_EQ(std::string::npos, trace.find(c.password)) << "the password is in the trace";
    }
    unlink(log.c_str());
}

TEST_F(EncLogonDerby, StrongPasswordSubstituteRefusalsCarryTheServersText)
{
    const TestEnv& env = testenv();
    struct Case {
        const char* name;
        int port;
        std::string db, user, password;
    } cases[] = {
        {"wrong password", env.auth_port, env.auth_db, env.auth_user, "not-the-password"},
        {"unknown user", env.auth_port, env.auth_db, "nobody", env.auth_password},
        {"user in upper case", env.auth_port, env.auth_db, "ORVIK", env.auth_password},
        // Kept in the configurable hash scheme: right password, still refused.
        {"hashed database user", servers().strong.port, "sdb", "carol", "carolpw"},
    };
    // All four refusals must carry the same state, native code and server wording, whatever the
    // cause.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DmConn conn;
        EXPECT_EQ(SQL_ERROR, conn.driver_connect(connstr(c.port, c.db, c.user, c.password)));
        std::vector<DiagRec> recs = conn.records();
        ASSERT_FALSE(recs.empty());
        EXPECT_EQ("08004", recs[0].state) << conn.diags();
        EXPECT_EQ(-40001, recs[0].native) << conn.diags();
        EXPECT_NE(std::string::npos, recs[0].text.find("Connection authentication failure occurred")) << conn.diags();
        EXPECT_NE(std::string::npos,
                  recs[0].text.find("password encryption scheme not compatible with the strong password "
                                    "substitution security mechanism"))
            << conn.diags();
    }
}

TEST_F(EncLogonDerby, ClearTextOnlyServersAreRefusedAndThePasswordStaysHome)
{
    struct Case {
        const char* name;
        int port;
        std::string db, user, password, offered;
    } cases[] = {
        {"clear text password", servers().clear.port, "cdb", "alice", kClearPassword, "(it offers 3)"},
        {"user id only", servers().user.port, "udb", "alice", kClearPassword, "(it offers 4)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The driver connects to the relay, not the server, so every byte the client sends is
        // captured.
        Relay relay(c.port);
        ASSERT_GT(relay.port(), 0);
        {
            DmConn conn;
            EXPECT_EQ(SQL_ERROR, conn.driver_connect(connstr(relay.port(), c.db, c.user, c.password)));
            std::vector<DiagRec> recs = conn.records();
            ASSERT_FALSE(recs.empty());
            EXPECT_EQ("08001", recs[0].state) << conn.diags();
            EXPECT_NE(std::string::npos, recs[0].text.find(c.offered)) << conn.diags();
        }
        std::string wire = relay.sent();
        EXPECT_FALSE(wire.empty());
        // Both encodings are checked, since the password could cross the wire in either form.
        EXPECT_EQ(std::string::npos, wire.find(c.password));
        EXPECT_EQ(std::string::npos, wire.find(ebcdic(c.password)));
    }
    // The relay does see a password sent in clear text (without ENCLOGIN).
    Relay relay(servers().clear.port);
    {
        // Control case without ENCLOGIN: the same relay does capture the password. This proves the
        // empty searches above are meaningful.
        DmConn conn;
        ASSERT_TRUE(dm_ok(conn.driver_connect(connstr(relay.port(), "cdb", "alice", kClearPassword, ""))))
            << conn.diags();
        EXPECT_EQ("ALICE", current_user(conn.dbc));
    }
    EXPECT_NE(std::string::npos, relay.sent().find(kClearPassword));
}

TEST_F(EncLogonDerby, OnATlsConnectionTheClearTextMechanismStaysAllowed)
{
    DmConn conn;
    // The server offers only the clear-text mechanism, yet with ENCRYPT=yes the logon succeeds,
    // because the password travels inside TLS.
    ASSERT_TRUE(dm_ok(conn.driver_connect(connstr(servers().tls.port, "tdb", "alice", kClearPassword,
                                                  "ENCLOGIN=yes;ENCRYPT=yes;TRUSTSERVERCERTIFICATE=yes;"))))
        << conn.diags();
    EXPECT_EQ("ALICE", current_user(conn.dbc));
}

}  // namespace
