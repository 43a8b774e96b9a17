// TLS to real Derby Network Servers started with -ssl basic and -ssl
// peerAuthentication, through the unixODBC Driver Manager: the server
// certificate trusted through a CA file or a hashed directory, refused or
// trusted when self-signed, the opt-in name check, cipher lists, client
// certificates, a plain client and a TLS client meeting the wrong kind of
// server, statements over TLS, the trace, and isql and pyodbc sessions.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "dm_util.h"
#include "testenv.h"

namespace {

// A password that cannot appear in a trace by accident.
constexpr const char* kSecret = "Tz4pLq8Wn2";

// State that TlsEnvironment fills in once and every Tls test reads: the private directory, the
// odbc.ini written there, the trace file, both servers, and an error text that makes each test
// skip when it is not empty.
struct Shared {
    std::string dir;
    std::string odbcini;
    // Every DSN section names this file, but only tls_traced passes logging "yes" to
    // testenv_dsn_section.
    std::string trace_log;
    DedicatedServer basic;  // -ssl basic
    DedicatedServer peer;   // -ssl peerAuthentication
    // Set when a server fails to start, the rehash fails or the client PEM cannot be written;
    // Tls::SetUp skips on it.
    std::string error;
};

// A function-local static, so the environment registered at namespace scope and the tests reach
// one instance whatever the order of static initialisation.
Shared& shared()
{
    static Shared s;
    return s;
}

// Reads one key from a server directory's server.env, such as DERBY_SSL_CA, the path of that
// server's CA certificate.
std::string server_value(const std::string& server_dir, const std::string& key)
{
    return testenv_load(server_dir + "/server.env").get(key);
}

// Starts both servers (side by side: each takes seconds) and writes the DSNs
// before any ODBC call of this program.
class TlsEnvironment : public ::testing::Environment {
public:
    // Each failure after the directory is made returns with s.error set instead of asserting, so
    // the tests report it as a skip carrying the servers' output.
    void SetUp() override
    {
        const TestEnv& env = testenv();
        ASSERT_TRUE(env.loaded) << env.error;
        Shared& s = shared();
        for (const char* left : {"/it_tls/basic-server", "/it_tls/peer-server"}) {
            // A server left behind by an interrupted earlier run.
            DedicatedServer old;
            old.dir = env.dir + left;
            if (testenv_file_exists(old.dir + "/server.env"))
                old.stop();
        }
        s.dir = testenv_private_dir("it_tls");
        ASSERT_FALSE(s.dir.empty());
        bool basic_ok = false;
        // basic_ok is written by reference from the other thread, so it is read only after the
        // join below; both starts must finish before their output is used.
        std::thread other([&] { basic_ok = s.basic.start(s.dir + "/basic-server", {"--ssl", "basic", "--db", "tlsdb"}); });
        bool peer_ok = s.peer.start(s.dir + "/peer-server", {"--ssl", "peerAuthentication", "--db", "peerdb"});
        other.join();
        if (!basic_ok || !peer_ok) {
            // Both outputs go into the message, so it shows whichever server failed.
            s.error = "a TLS Derby server did not start:\n" + s.basic.output + "\n" + s.peer.output;
            return;
        }
        const std::string ca = server_value(s.basic.dir, "DERBY_SSL_CA");
        // The peer server has its own CA, used by the tls_peer sections only.
        const std::string peer_ca = server_value(s.peer.dir, "DERBY_SSL_CA");
        // A hashed CA directory, as OpenSSL looks certificates up in it.
        const std::string ca_dir = s.dir + "/ca-dir";
        std::string out;
        // The steps are chained with &&, so the first one that fails stops the rest, and the
        // nonzero exit ends setup. openssl rehash adds subject-hash links that make the directory
        // usable as a CertificateFile.
        if (testenv_run("mkdir -p " + shell_quote(ca_dir) + " && cp " + shell_quote(ca) + " " + shell_quote(ca_dir) +
                            " && openssl rehash " + shell_quote(ca_dir),
                        out) != 0) {
            s.error = "openssl rehash failed:\n" + out;
            return;
        }
        // The client's key with its certificate in one PEM file.
        const std::string client_pem = s.dir + "/client.pem";
        // Key first, then certificate: PrivateKeyFile in tls_peer takes this single file carrying
        // both.
        if (testenv_run("cat " + shell_quote(server_value(s.peer.dir, "DERBY_SSL_CLIENT_KEY")) + " " +
                            shell_quote(server_value(s.peer.dir, "DERBY_SSL_CLIENT_CERT")) + " > " +
                            shell_quote(client_pem),
                        out) != 0) {
            s.error = "the client PEM could not be written:\n" + out;
            return;
        }
        s.trace_log = s.dir + "/trace.log";
        // One odbc.ini section: testenv_dsn_section's keys, then Encrypt=yes, then the given keys.
        // Each piece ends in a newline, so sections can be concatenated.
        auto dsn = [&](const std::string& name, const DedicatedServer& server, const std::string& db,
                       const std::string& keys, const std::string& logging = "no") {
            return testenv_dsn_section(name, server.port, db, "", "", logging, s.trace_log) + "Encrypt=yes\n" + keys;
        };
        // tls_none has no CertificateFile, so the self-signed server is refused unless trusted.
        // tls_cipher names a list OpenSSL cannot set. tls_peer_nocert reaches the
        // peerAuthentication server without a client certificate.
        std::string extra = dsn("tls_ca", s.basic, "tlsdb", "CertificateFile=" + ca + "\n") +
                            dsn("tls_cadir", s.basic, "tlsdb", "CertificateFile=" + ca_dir + "\n") +
                            dsn("tls_none", s.basic, "tlsdb", "") +
                            dsn("tls_cipher", s.basic, "tlsdb", "CertificateFile=" + ca + "\nCypher=NOT-A-CIPHER\n") +
                            dsn("tls_traced", s.basic, "tlsdb", "CertificateFile=" + ca + "\n", "yes") +
                            dsn("tls_peer", s.peer, "peerdb",
                                "CertificateFile=" + peer_ca + "\nPrivateKeyFile=" + client_pem + "\n") +
                            dsn("tls_peer_nocert", s.peer, "peerdb", "CertificateFile=" + peer_ca + "\n") +
                            dsn("tls_named", s.basic, "tlsdb", "CertificateFile=" + ca + "\nVerifyServerName=yes\n");
        // The same with a server name that reaches 127.0.0.1 without being
        // one the certificate carries.
        std::string wrong = dsn("tls_named_wrong", s.basic, "tlsdb", "CertificateFile=" + ca + "\nVerifyServerName=yes\n");
        // Swaps the section's own Server= value for 127.1. If "Server=" + env.host is absent, find
        // gives npos and replace throws std::out_of_range.
        wrong.replace(wrong.find("Server=" + env.host), ("Server=" + env.host).size(), "Server=127.1");
        extra += wrong;
        s.odbcini = s.dir + "/odbc.ini";
        // Puts the file in force before any ODBC call; run() later sets ODBCINI back to this path.
        ASSERT_TRUE(testenv_use_private_odbcini(s.odbcini, extra));
    }
    // Runs once after all tests, stopping both servers.
    void TearDown() override
    {
        shared().basic.stop();
        shared().peer.stop();
    }
};

// Registered during static initialisation, before main runs the tests; googletest takes ownership
// of the object.
const auto* const tls_environment = ::testing::AddGlobalTestEnvironment(new TlsEnvironment);

class Tls : public ::testing::Test {
protected:
    // A failed environment turns every test into a skip with the servers' output, not into a
    // cascade of connect failures.
    void SetUp() override
    {
        if (!shared().error.empty())
            GTEST_SKIP() << shared().error;
    }
};

// testenv_run, keeping this program's odbc.ini in force afterwards.
int run(const std::string& command, std::string& out)
{
    int rc = testenv_run(command, out);
    // Overwrite flag 1, so in-process connects made later still find the tls_ sections.
    setenv("ODBCINI", shared().odbcini.c_str(), 1);
    return rc;
}

// A connect bounded by a login timeout; how long it took.
struct Attempt {
    SQLRETURN rc;
    // The completed connection string returned by the connect.
    std::string out;
    std::string diags;
    // Wall time of the connect alone, from steady_clock.
    double seconds;
};

Attempt attempt(DmConn& c, const std::string& in)
{
    // Ten seconds bounds a connect that would otherwise wait, such as a TLS client facing a plain
    // server. It is set before connecting because it governs the login, and its return is ignored.
    SQLSetConnectAttr(c.dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(10), 0);
    auto t0 = std::chrono::steady_clock::now();
    Attempt a;
    a.rc = c.driver_connect(in, &a.out);
    a.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Read right after the connect so the text holds that connect's records.
    a.diags = c.diags();
    return a;
}

// One value of a query, as text ("<error ...>" when it fails).
std::string query_value(SQLHDBC dbc, const std::string& sql)
{
    // A handle of its own, freed before returning, so other statements of the connection are
    // untouched.
    SQLHSTMT st = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    std::string v = "<error>";
    // A query returning no row also takes the else branch; a failing SQLGetData leaves v at
    // "<error>".
    if (dm_ok(SQLExecDirect(st, (SQLCHAR*)sql.c_str(), SQL_NTS)) && dm_ok(SQLFetch(st))) {
        // Column 1 as text, at most 255 characters plus the terminator; a longer value is
        // truncated.
        char buf[256] = {0};
        SQLLEN ind = 0;
        if (dm_ok(SQLGetData(st, 1, SQL_C_CHAR, buf, sizeof buf, &ind)))
            v = buf;
    } else {
        v = "<error " + dm_diag_dump(SQL_HANDLE_STMT, st) + ">";
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return v;
}

TEST_F(Tls, ConnectOutcomes)
{
    const TestEnv& env = testenv();
    const Shared& s = shared();
    const std::string secret = std::string("UID=app;PWD=") + kSecret + ";";
    // No ENCRYPT keyword: plain DRDA sent to the basic TLS server.
    const std::string plain_to_tls = "DRIVER={" + env.driver_name + "};SERVER=127.0.0.1;PORT=" +
                                     std::to_string(s.basic.port) + ";DATABASE=tlsdb;";
    // Trusting the certificate leaves the plain server's non-TLS answer as the only cause of
    // failure.
    const std::string tls_to_plain = "DRIVER={" + env.driver_name + "};SERVER=127.0.0.1;PORT=" +
                                     std::to_string(env.plain_port) + ";DATABASE=" + env.plain_db +
                                     ";ENCRYPT=yes;TRUSTSERVERCERTIFICATE=yes;";
    struct Case {
        const char* what;
        std::string in;
        std::vector<std::string> expected;  // texts of the records; none: the connect succeeds
    } cases[] = {
        {"CA file", "DSN=tls_ca;", {}},
        {"hashed CA directory", "DSN=tls_cadir;", {}},
        {"self-signed refused", "DSN=tls_none;", {"SSL Provider: self signed certificate"}},
        {"self-signed trusted", "DSN=tls_none;TRUSTSERVERCERTIFICATE=yes;", {}},
        {"name check, localhost", "DSN=tls_cadir;SERVER=localhost;VERIFYSERVERNAME=yes;", {}},
        {"name check, 127.0.0.1", "DSN=tls_ca;VERIFYSERVERNAME=yes;", {}},
        // 127.1 reaches 127.0.0.1 but is not a name the certificate carries.
        {"name check, wrong name", "DSN=tls_ca;SERVER=127.1;VERIFYSERVERNAME=yes;",
         {"SSL Provider: the server certificate does not name the server '127.1'"}},
        {"name not checked by default", "DSN=tls_ca;SERVER=127.1;", {}},
        {"unknown cipher list", "DSN=tls_cipher;", {"Setting cypher list to 'NOT-A-CIPHER' failed"}},
        {"client certificate", "DSN=tls_peer;", {}},
        {"no client certificate", "DSN=tls_peer_nocert;", {"read failed", "SSL error '", "alert"}},
        {"TLS client, plain server", tls_to_plain,
         {"SSL handshake failed: the server did not answer in TLS (is it started with -ssl?)"}},
        {"plain client, TLS server", plain_to_tls, {"read failed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DmConn conn;
        // The credentials come last in every case, so they are the same whatever the case string
        // holds.
        Attempt a = attempt(conn, c.in + secret);
        // With the ten-second login timeout, a connect that hangs would still exceed this.
        EXPECT_LT(a.seconds, 20.0);
        if (c.expected.empty()) {
            ASSERT_TRUE(dm_ok(a.rc)) << a.diags;
            // A query over the new session shows that statements, not only the handshake, pass
            // through TLS.
            EXPECT_EQ("1", query_value(conn.dbc, "VALUES 1"));
        } else {
            // Each expected fragment must appear, and "(no diagnostics)" must not, so every
            // refusal leaves a record.
            EXPECT_EQ(SQL_ERROR, a.rc);
            for (const std::string& e : c.expected)
                EXPECT_NE(std::string::npos, a.diags.find(e)) << e << "\n" << a.diags;
            EXPECT_EQ(std::string::npos, a.diags.find("(no diagnostics)"));
        }
    }
}

// VerifyServerName from a DSN, through SQLConnect and SQLDriverConnect; the
// connection string's keyword overrides it.
TEST_F(Tls, ServerNameCheckFromTheDsn)
{
    const std::string wrong = "the server certificate does not name the server '127.1'";
    {
        DmConn conn;
        // SQLConnect by DSN name: server, CA and VerifyServerName=yes all come from the section.
        EXPECT_TRUE(dm_ok(conn.connect("tls_named", "app", kSecret))) << conn.diags();
    }
    {
        DmConn conn;
        EXPECT_EQ(SQL_ERROR, conn.connect("tls_named_wrong", "app", kSecret));
        EXPECT_NE(std::string::npos, conn.diags().find(wrong)) << conn.diags();
    }
    {
        DmConn conn;
        // The string's SERVER overrides the section's, while the section's VerifyServerName=yes
        // still applies.
        Attempt a = attempt(conn, "DSN=tls_named;SERVER=127.1;");
        EXPECT_EQ(SQL_ERROR, a.rc);
        EXPECT_NE(std::string::npos, a.diags.find(wrong)) << a.diags;
    }
    {
        DmConn conn;
        // The string's "no" wins over the section's "yes", and the output string then leaves the
        // key out entirely.
        Attempt a = attempt(conn, "DSN=tls_named;SERVER=127.1;VERIFYSERVERNAME=no;");
        EXPECT_TRUE(dm_ok(a.rc)) << a.diags;
        EXPECT_EQ(std::string::npos, a.out.find("VerifyServerName")) << a.out;
    }
}

TEST_F(Tls, OutputStringCarriesTheTlsFlags)
{
    DmConn conn;
    // Keywords given as "yes" come back in the output string as "Yes", alongside the section's
    // CertificateFile.
    Attempt a = attempt(conn, "DSN=tls_ca;SERVER=localhost;VERIFYSERVERNAME=yes;");
    ASSERT_TRUE(dm_ok(a.rc)) << a.diags;
    EXPECT_NE(std::string::npos, a.out.find("Encrypt=Yes;")) << a.out;
    EXPECT_NE(std::string::npos, a.out.find("VerifyServerName=Yes;")) << a.out;
    EXPECT_NE(std::string::npos, a.out.find("CertificateFile=")) << a.out;
}

// Replies of many TLS records, an asynchronous statement that polls the TLS
// session, a transaction and a disconnect, with the trace showing the TLS
// session and never the password.
TEST_F(Tls, StatementsOverTlsAndTheTrace)
{
    // Deleting the file first means the checks below see only this session's lines.
    std::remove(shared().trace_log.c_str());
    DmConn conn;
    Attempt a = attempt(conn, std::string("DSN=tls_traced;UID=app;PWD=") + kSecret + ";");
    ASSERT_TRUE(dm_ok(a.rc)) << a.diags;

    SQLHSTMT st = SQL_NULL_HSTMT;
    ASSERT_TRUE(dm_ok(SQLAllocHandle(SQL_HANDLE_STMT, conn.dbc, &st)));
    // Well over one TLS record (16 KiB) and one query block.
    const std::string big = "SELECT c.COLUMNNAME, t.TABLENAME, '" + std::string(200, 'x') +
                            "' FROM SYS.SYSCOLUMNS c, SYS.SYSTABLES t WHERE c.REFERENCEID = t.TABLEID";
    ASSERT_TRUE(dm_ok(SQLExecDirect(st, (SQLCHAR*)big.c_str(), SQL_NTS))) << dm_diag_dump(SQL_HANDLE_STMT, st);
    int rows = 0;
    char pad[256];
    SQLLEN ind = 0;
    // Stops at any return other than SQL_SUCCESS, including SQL_SUCCESS_WITH_INFO and SQL_NO_DATA.
    while (SQLFetch(st) == SQL_SUCCESS) {
        ASSERT_TRUE(dm_ok(SQLGetData(st, 3, SQL_C_CHAR, pad, sizeof pad, &ind)));
        // 200 is the length of the x literal, so each row's padding must arrive whole.
        ASSERT_EQ(200, ind);
        ++rows;
    }
    // 101 rows carry at least 101 × 200 = 20200 bytes of padding, more than one 16 KiB record.
    EXPECT_GT(rows, 100);
    // Closes the cursor so the same handle can run the asynchronous query.
    SQLFreeStmt(st, SQL_CLOSE);

    ASSERT_TRUE(dm_ok(SQLSetStmtAttr(st, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0)));
    const char* slow = "SELECT COUNT(*) FROM SYS.SYSCOLUMNS a, SYS.SYSCOLUMNS b";
    SQLRETURN rc;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Repeats the call with the same arguments every 2 ms. Past 60 s, rc is still
    // SQL_STILL_EXECUTING and the assertion fails.
    while ((rc = SQLExecDirect(st, (SQLCHAR*)slow, SQL_NTS)) == SQL_STILL_EXECUTING &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(dm_ok(rc)) << dm_diag_dump(SQL_HANDLE_STMT, st);
    SQLFreeHandle(SQL_HANDLE_STMT, st);

    // With autocommit off, the VALUES query runs inside a transaction that SQLEndTran then rolls
    // back.
    SQLSetConnectAttr(conn.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    EXPECT_EQ("1", query_value(conn.dbc, "VALUES 1"));
    EXPECT_TRUE(dm_ok(SQLEndTran(SQL_HANDLE_DBC, conn.dbc, SQL_ROLLBACK)));
    EXPECT_TRUE(dm_ok(conn.disconnect())) << conn.diags();

    std::string trace = testenv_read_file(shared().trace_log);
    // Handshake, certificate loading, negotiated cipher, TLS byte counts and the shutdown that the
    // disconnect above performs.
    for (const char* line : {"Starting SSL handshake", "Loading Certificate file '", "Connected!!!",
                             "SSL using cypher '", "(SSL) bytes", "SSL session shut down"})
        EXPECT_NE(std::string::npos, trace.find(line)) << line;
    // The password went in through PWD and must appear nowhere in the trace.
    EXPECT_EQ(std::string::npos, trace.find(kSecret)) << "the password is in the trace";
}

// isql and pyodbc over TLS with the server certificate verified.
TEST_F(Tls, IsqlAndPyodbcSessions)
{
    // Sets ODBCINI in the child's own environment so isql and python read the private sections.
    const std::string ini = "ODBCINI=" + shell_quote(shared().odbcini) + " ";
    std::string out;
    // -b runs isql in batch mode; 40 + 2 is computed by the server and printed as 42.
    int rc = run("echo 'VALUES 40 + 2' | " + ini + "timeout 60 isql -v -b tls_ca app " + kSecret, out);
    EXPECT_EQ(0, rc) << out;
    EXPECT_NE(std::string::npos, out.find("42")) << out;

    const std::string script =
        "import sys, pyodbc\n"
        "c = pyodbc.connect('DSN=tls_cadir;SERVER=localhost;VERIFYSERVERNAME=yes;UID=app;PWD=' + sys.argv[1])\n"
        "cur = c.cursor()\n"
        "cur.execute('VALUES (CAST(? AS VARCHAR(20)), 7)', 'over tls')\n"
        "print('ROW=%s,%d' % tuple(cur.fetchone()))\n"
        "c.close()\n";
    // The password is passed as a separate shell word and read by the script from sys.argv[1].
    rc = run(ini + "timeout 60 /usr/bin/python3 -c " + shell_quote(script) + " " + kSecret, out);
    EXPECT_EQ(0, rc) << out;
    EXPECT_NE(std::string::npos, out.find("ROW=over tls,7")) << out;
}

}  // namespace
