// Connection settings: the connection-string parser, the DSN readers against
// private ini files, the output connection string and its truncation, the
// completion modes of SQLDriverConnect with a substituted logon and set-up
// library, SBUTF8, password masking in the trace, and driver_test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <clocale>
#include <cstring>
#include <locale.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/dll.h"
#include "engine/settings.h"
#include "odbc/odbc_entry.h"

namespace {

// Set by IniEnvironment::SetUp before the first test runs. Every ini path, every LogFile value in
// the written sections and every trace file the tests read is built from it.
std::string g_dir;  // private ODBCSYSINI / ODBCINI directory of this run

// Each word becomes a DSN section named "log_" plus the word. LoggingWordsDependOnTheReader keeps
// one case per word in the same order, and its static_assert ties the two sizes together, so a new
// word here needs a matching case there.
const char* const kLogWords[] = {"yes", "on", "process", "onerror", "error", "no", "off", "0x1f", "12", "garbage"};

// Truncates or creates the file and writes the text without checking the stream. A directory that
// cannot be written shows up later as a DSN the readers do not find.
void write_file(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::trunc);
    f << text;
}

// Reads the whole file through its stream buffer, so the tests can search the trace text with
// find.
std::string read_file(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The ini files are written once, before the installer library reads them.
struct IniEnvironment : ::testing::Environment {
    // mkdtemp rewrites the six X characters in place and creates the directory, so tmpl must be a
    // writable array. If it fails, the ASSERT ends the set-up and g_dir stays empty.
    void SetUp() override {
        char tmpl[] = "/tmp/orvik-settings-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        g_dir = tmpl;
        // full sets every keyword the readers know. noserver and nodb each lack one of the two
        // required values, and minimal has only those two. traced carries a DSN password with
        // logging on, so the masking test can search its trace for that password.
        std::string ini =
            "[full]\nDriver=x\nServer=db.example\nDatabase=sample\nUser=dsnuser\nPassword=dsnpass\nPort=1530\n"
            "ClientLB=yes\nipv6=No\nRCVBUFFER=65536\nDPREC=10\nFPREC=5\nLimitVarchar=200\nLocale=K\xC3\xB6ln\n"
            "Encrypt=YES\nTrustServerCertificate=2\nPrivateKeyFile=/k.pem\nCertificateFile=/ca.pem\nEntropy=/rnd\n"
            "Cypher=HIGH\nGSSLIB=gss\nGSSFLAG=3\nSBUTF8=yes\nENCLOGIN=1\nLogFile=" +
            g_dir + "/full.log\n\n"
            "[noserver]\nDatabase=sample\nUser=u\nPassword=p\n\n"
            "[nodb]\nServer=h\n\n"
            "[minimal]\nServer=h\nDatabase=d\n\n"
            "[traced]\nServer=h\nDatabase=d\nPassword=dsnsecret\nLogging=yes\nLogFile=" +
            g_dir + "/traced.log\n\n";
        // All log_ sections share words.log, so the logging-level cases never write anywhere
        // outside this run's directory.
        for (const char* w : kLogWords) {
            ini += std::string("[log_") + w + "]\nServer=h\nDatabase=d\nLogging=" + w + "\nLogFile=" + g_dir +
                   "/words.log\n\n";
        }
        // The DSNs live in the file that ODBCINI names. odbc.ini under ODBCSYSINI is written empty
        // so that only these sections can be found.
        write_file(g_dir + "/user.ini", ini);
        write_file(g_dir + "/odbc.ini", "");
        // The driver's section names a set-up library that does not exist.
        write_file(g_dir + "/odbcinst.ini", "[Quorvane Lindrel]\nDriver=/nowhere/liborvik.so\n"
                                            "Setup=/nowhere/liborvikS.so\n");
        // The overwrite flag 1 replaces any value already in the process environment, so the run
        // never reads the machine's own ini files.
        setenv("ODBCSYSINI", g_dir.c_str(), 1);
        setenv("ODBCINI", (g_dir + "/user.ini").c_str(), 1);
    }
};
// Registering at namespace scope makes gtest call SetUp before any test. gtest takes ownership of
// the object passed here.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new IniEnvironment);

// text_to_utf8 returns a heap string that is released here with std::free. A null value maps to
// "<absent>", so an expectation can tell a missing setting from an empty one.
std::string utf8(const TextValue* v) {
    if (!v) return "<absent>";
    char* s = text_to_utf8(v);
    std::string out(s);
    std::free(s);
    return out;
}

// Copies text_length code units straight from the value's units, with no terminator needed. This
// lets a test see exactly what was stored; for example, UTF-8 "é" read as Latin-1 gives the two
// units U+00C3 U+00A9.
std::u16string units(const TextValue* v) {
    if (!v) return u"<absent>";
    return std::u16string(reinterpret_cast<const char16_t*>(v->units), static_cast<size_t>(text_length(v)));
}

std::string diag(SQLHANDLE h, int rec, std::string* state = nullptr) {
    DiagRecord* r = drda_get_error(h, rec);
    if (!r) return "<none>";
    if (state) *state = utf8(r->sqlstate);
    return utf8(r->message);
}

// Substitutes for the logon and the set-up library, steered by the test.
struct Fake {
    std::vector<int> logon_results;  // one per call; SQL_ERROR posts "logon failed N"
    int logons = 0;
    // Captured at each logon from the connection's settings, so a test can see which server and
    // user the logon actually used after a prompt or the DSN fallback.
    std::string server_at_logon, user_at_logon;
    // Returned by the prompt hook. 0 means the dialog was accepted and reply is copied into the
    // caller's record; any other value, such as SQL_NO_DATA, goes back unchanged as the dialog's
    // result.
    int info_result = 0;
    int infos = 0;
    PromptRecord reply{};
    // Value the error-dialog hook reports back; false makes the code under test act as if the
    // message could not be shown.
    bool error_shown = true;
    std::vector<std::string> error_texts;
};
// Points at the running fixture's Fake from SetUp to TearDown. The hook functions are plain
// function pointers in ConnectHooks, so this pointer is their only way to reach test state.
Fake* g_fake = nullptr;

int fake_logon(DrdaConnection* conn) {
    Fake& f = *g_fake;
    // A call past the end of logon_results succeeds, so an empty vector means every logon
    // succeeds. The counter is raised before posting, so the first failure reads "logon failed 1".
    int rc = f.logons < static_cast<int>(f.logon_results.size()) ? f.logon_results[f.logons] : SQL_SUCCESS;
    ++f.logons;
    f.server_at_logon = utf8(conn->settings.server);
    f.user_at_logon = utf8(conn->settings.user);
    if (rc == SQL_ERROR) {
        // Two records per failure let the tests check the order of records in the joined dialog
        // text. They also check that a retry leaves only the newer attempt's records.
        drda_post_error(conn, "08001", 1, "logon failed %d", f.logons);
        drda_post_error(conn, "08001", 2, "second record %d", f.logons);
    }
    return rc;
}
int fake_complete_info(DrdaConnection*, void*, PromptRecord* record) {
    ++g_fake->infos;
    // memcpy copies the whole record, fixed arrays included, so a reply with an unterminated array
    // reaches the code under test unchanged.
    if (g_fake->info_result == 0) std::memcpy(record, &g_fake->reply, sizeof *record);
    return g_fake->info_result;
}
bool fake_complete_error(DrdaConnection*, const char* text, void*) {
    g_fake->error_texts.push_back(text);
    return g_fake->error_shown;
}
// Aggregate-initialised in ConnectHooks' member order: logon, prompt, then error dialog.
// ErrorTextForTheDialogIsBounded copies this set and swaps only the logon.
const ConnectHooks fake_hooks{fake_logon, fake_complete_info, fake_complete_error};

struct Settings : ::testing::Test {
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    DrdaConnection* conn = nullptr;
    Fake fake;

    void SetUp() override {
        g_fake = &fake;
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env));
        // The environment gets the ODBC 3 version before the connection handle is allocated under
        // it.
        static_cast<DrdaEnvironment*>(env)->odbc_version = SQL_OV_ODBC3;
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc));
        conn = static_cast<DrdaConnection*>(dbc);
        // Each test starts from freshly initialised settings on a new connection handle.
        settings_init(&conn->settings);
    }
    void TearDown() override {
        // Successful runs leave the handle marked connected, so the flag is cleared before the
        // environment is freed, and that free is expected to return SQL_SUCCESS.
        conn->connected = 0;
        if (env) {
            EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_ENV, env));
        }
        g_fake = nullptr;
    }

    // Sets both copies of the level, because the tests compare the settings' value and the handle
    // header's log_flags separately.
    void set_log(int32_t level) {
        conn->settings.log_level = level;
        conn->hdr.log_flags = level;
    }
    // A failing ASSERT inside a void helper returns only from the helper. The test carries on, so
    // a failed parse also shows up as later mismatches.
    void parse(const std::string& in) {
        TextValue* t = text_from_utf8(in.c_str());
        ASSERT_TRUE(sql_driver_connect_parse(conn, t));
        text_free(t);
    }
    // Builds the connection string from the current settings, converts it to UTF-8 and frees the
    // produced value.
    std::string output() {
        TextValue* t = sql_driver_connect_output(conn);
        std::string s = utf8(t);
        text_free(t);
        return s;
    }
    // A null user or password is passed as absent text rather than empty text. The reader treats
    // these differently: an empty password given by the call is kept and the DSN's password is not
    // used.
    void read_dsn(const char* dsn, const char* user = nullptr, const char* password = nullptr) {
        TextValue* d = text_from_utf8(dsn);
        TextValue* u = user ? text_from_utf8(user) : nullptr;
        TextValue* p = password ? text_from_utf8(password) : nullptr;
        ASSERT_TRUE(sql_connect_read_dsn(conn, d, u, p));
        text_free(d);
        text_free(u);
        text_free(p);
    }
    // The default window is the non-null pointer 0x1, so the completion modes that may prompt are
    // not stopped for lack of a window. Cases pass nullptr to test the no-window path.
    int run(const std::string& in, int completion, char* out = nullptr, int32_t size = 0, int16_t* len = nullptr,
            void* window = reinterpret_cast<void*>(0x1)) {
        TextValue* t = text_from_utf8(in.c_str());
        // The false argument selects narrow output;
        // WideOutputCountsUnitsAndNarrowNeverPassesItsBytes passes true together with a uint16_t
        // buffer.
        int rc = sql_driver_connect_run(conn, window, t, out, size, len, completion, false, fake_hooks);
        text_free(t);
        return rc;
    }
};

// ---------------------------------------------------------------------------
// The connection-string parser, seen through the output string it produces.

TEST_F(Settings, ConnectionStringKeywordsValuesAndOccurrenceRules) {
    // Prefix the output carries when no DSN was given; with a DSN the string starts with DSN=...
    // instead.
    const std::string drv = "DRIVER={Quorvane Lindrel};";
    // Each case parses its input and expects the whole output string. The writer's order is fixed
    // (UID before SERVER) whatever the input order. A value at its default, such as PORT=1527, a
    // negative port or a flag that is not yes, is left out, and LIMITVARCHAR=99999999999 is
    // expected to come out clamped to 2147483647.
    struct Case {
        const char* in;
        std::string want;
    } cases[] = {
        // First occurrence for texts, last for numbers and flags.
        {"SERVER=h1;SERVER=h2;UID=a;UID=b", drv + "UID=a;SERVER=h1;"},
        {"PORT=1530;PORT=1600", drv + "PORT=1600;"},
        {"ENCRYPT=yes;ENCRYPT=no", drv},
        // Braces keep ';' and '=' inside the value, and stay part of it.
        {"UID=x;PWD={p;w}", drv + "UID=x;PWD={p;w};"},
        {"DRIVER={a;b=c};SERVER=s", drv + "SERVER=s;"},
        {"PWD=a=b", drv + "PWD=a=b;"},
        // An unclosed brace swallows the rest of the string.
        {"PWD={abc;SERVER=s", drv + "PWD={abc;SERVER=s;"},
        // Keywords ignore case but not blanks; unknown ones are ignored.
        {"uid=x;sErVeR=s;Database=d", drv + "UID=x;SERVER=s;DATABASE=d;"},
        {" UID=x;SERVER =s;PrivateKeyFile=/k;Foo=1", drv},
        // A piece without '=' is its keyword with an empty value.
        {"SERVER;LOCALE", drv + "SERVER=;LOCALE=;"},
        {";;UID=u;;", drv + "UID=u;"},
        {"", drv},
        // Flags follow the yes-rule: only "yes" in any case counts.
        {"CLIENTLB=YES;IPV6=1;ENCRYPT=yes;TRUSTSERVERCERTIFICATE=true;SBUTF8=Yes;ENCLOGIN=on",
         drv + "ClientLB=yes;Encrypt=Yes;SBUTF8=Yes;"},
        // Numbers are read as atol reads them.
        {"PORT= 1531x", drv + "PORT=1531;"},
        {"PORT=abc", drv},
        {"PORT=1527", drv},
        {"PORT=-3;RCVBUFFER=8192;DPREC=15;FPREC=7;LIMITVARCHAR=-1;GSSFLAG=2;GSSLIB=g",
         drv + "RCVBUFFER=8192;DPrec=15;FPrec=7;GSSLIB=g;GSSFLAG=2;"},
        {"DPREC=0;LIMITVARCHAR=99999999999", drv + "LimitVarchar=2147483647;"},
    };
    // All cases parse on the same connection, so each parse must reset whatever the previous case
    // set; a leftover value would break the next expectation.
    for (const Case& c : cases) {
        parse(c.in);
        EXPECT_EQ(c.want, output()) << "input: " << c.in;
    }
    // The -1 markers of "not given" never survive a parse.
    parse("");
    const ConnSettings& s = conn->settings;
    EXPECT_EQ(0, s.dprec);
    EXPECT_EQ(0, s.fprec);
    for (int32_t v : {s.port, s.client_lb, s.ipv6, s.rcvbuffer, s.limit_varchar, s.encrypt,
                      s.trust_server_certificate, s.gssflag, s.sbutf8, s.enclogin}) {
        EXPECT_EQ(0, v);
    }
}

// Three readers are compared: a LOGGING keyword in a connection string, SQLConnect's DSN read, and
// SQLDriverConnect's DSN fallback. "onerror" gives 95 from the first two but 0 from the fallback,
// while "error" gives 0 in a string and 95 from either DSN reader. "0x1f" and "12" are read as
// numbers (31 and 12), and unknown words give 0.
TEST_F(Settings, LoggingWordsDependOnTheReader) {
    struct Case {
        const char* word;
        int32_t connection_string, connect_dsn, driver_connect_dsn;
    } cases[] = {
        {"yes", 31, 31, 31},      {"on", 31, 31, 31},   {"process", 63, 63, 63}, {"onerror", 95, 95, 0},
        {"error", 0, 95, 95},     {"no", 0, 0, 0},      {"off", 0, 0, 0},        {"0x1f", 31, 31, 31},
        {"12", 12, 12, 12},       {"garbage", 0, 0, 0},
    };
    static_assert(std::size(cases) == std::size(kLogWords));
    // LOGFILE points every string parse at the shared words.log, so turning tracing on never
    // writes to another path.
    const std::string log = "LOGFILE=" + g_dir + "/words.log";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        // The level is zeroed before each reader, because the fallback applies the DSN's Logging
        // only while the level is still 0.
        set_log(0);
        parse(std::string("LOGGING=") + c.word + ";" + log);
        EXPECT_EQ(c.connection_string, conn->settings.log_level);
        EXPECT_EQ(c.connection_string, conn->hdr.log_flags);

        set_log(0);
        read_dsn((std::string("log_") + c.word).c_str());
        EXPECT_EQ(c.connect_dsn, conn->settings.log_level);
        EXPECT_EQ(c.connect_dsn, conn->hdr.log_flags);

        set_log(0);
        parse(std::string("DSN=log_") + c.word);
        // Only log_level is checked for the fallback, not the header's log_flags.
        EXPECT_EQ(c.driver_connect_dsn, conn->settings.log_level);
    }
    // The DSN's Logging only applies while the string left the level at 0;
    // the string's LOGFILE wins over the DSN's.
    set_log(0);
    // log_path is cleared so that the expectation below shows the string's LOGFILE and not a path
    // left over from the loop.
    conn->log_path[0] = 0;
    parse("LOGGING=on;DSN=log_process;LOGFILE=/tmp/mine.log");
    // 31 comes from the string's "on"; the DSN's "process" would have given 63 only if the level
    // had still been 0.
    EXPECT_EQ(31, conn->settings.log_level);
    EXPECT_STREQ("/tmp/mine.log", conn->log_path);
    // Tracing is switched off again before TearDown frees the handles.
    set_log(0);
}

// ---------------------------------------------------------------------------
// The DSN readers

TEST_F(Settings, BothReadersTakeEveryDsnValue) {
    // Shows how DSN values are written back: ipv6=No and the DSN's LogFile do not appear.
    // Encrypt=YES and ENCLOGIN=1 are written as Yes, and TrustServerCertificate=2 is written as
    // Yes while the number 2 is stored.
    const std::string want =
        "DSN=full;UID=dsnuser;PWD=dsnpass;SERVER=db.example;DATABASE=sample;LOCALE=K\xC3\xB6ln;PORT=1530;"
        "ClientLB=yes;RCVBUFFER=65536;DPrec=10;FPrec=5;LimitVarchar=200;Encrypt=Yes;TrustServerCertificate=Yes;"
        "PrivateKeyFile=/k.pem;CertificateFile=/ca.pem;Entropy=/rnd;Cypher=HIGH;GSSLIB=gss;GSSFLAG=3;SBUTF8=Yes;"
        "EncLogin=Yes;";
    read_dsn("full");
    EXPECT_EQ(want, output());
    EXPECT_EQ(u"K\u00f6ln", units(conn->settings.locale));  // DSN values are UTF-8
    EXPECT_EQ(2, conn->settings.trust_server_certificate);     // yes/no, else the number
    EXPECT_EQ(1, conn->sbutf8);
    EXPECT_EQ(g_dir + "/full.log", std::string(conn->log_path));

    // Both are cleared so the second reader's results cannot be leftovers from the first.
    conn->sbutf8 = 0;
    conn->log_path[0] = 0;
    // The same expected text must come from SQLDriverConnect's DSN fallback when the string holds
    // nothing else.
    parse("DSN=full");
    EXPECT_EQ(want, output());
    EXPECT_EQ(1, conn->sbutf8);
    EXPECT_EQ(g_dir + "/full.log", std::string(conn->log_path));
}

TEST_F(Settings, SqlConnectReaderPrefersTheCallsUserAndStopsWithoutServer) {
    // The password is given as "" rather than null.
    read_dsn("full", "me", "");
    EXPECT_EQ("me", utf8(conn->settings.user));
    EXPECT_EQ("", utf8(conn->settings.password));  // given empty: present, the DSN's is not used
    // Port, flags and texts are reset; DPREC/FPREC keep their values.
    conn->settings.dprec = 9;
    read_dsn("minimal");
    EXPECT_EQ(0, conn->settings.port);
    EXPECT_EQ(9, conn->settings.dprec);
    EXPECT_EQ(0, conn->settings.encrypt);
    EXPECT_EQ(1, conn->sbutf8);  // not set: the C locale's choice, UTF-8
    // Unlike the SQLDriverConnect fallback, which stores the texts a DSN lacks as empty, this
    // reader leaves the locale null.
    EXPECT_EQ(nullptr, conn->settings.locale);
    // Without Server nothing is set, not even the call's user and password.
    read_dsn("noserver", "u", "p");
    // The DSN name is the only value stored; the user and password from the call are dropped too.
    EXPECT_EQ("noserver", utf8(conn->settings.dsn));
    EXPECT_EQ(nullptr, conn->settings.server);
    EXPECT_EQ(nullptr, conn->settings.user);
    EXPECT_EQ(nullptr, conn->settings.password);
    EXPECT_EQ(nullptr, conn->settings.database);
}

// Each case expects exactly one HY000 record. The wide entry point's message starts with a capital
// letter and the narrow one's does not, and an unknown DSN is reported like one without Server.
TEST_F(Settings, SqlConnectReportsMissingServerOrDatabase) {
    struct Case {
        const char* dsn;
        bool wide;
        const char* text;
    } cases[] = {
        {"noserver", false, "server name not specified"},
        {"noserver", true, "Server name not specified"},
        {"nodb", false, "database name not specified"},
        {"nodb", true, "Database name not specified"},
        {"no-such-dsn", false, "server name not specified"},
    };
    for (const Case& c : cases) {
        SQLRETURN rc;
        if (c.wide) {
            // Widens the ASCII name byte by byte into UTF-16. The user and password lengths of 1
            // are passed explicitly instead of SQL_NTS.
            std::u16string d(c.dsn, c.dsn + std::strlen(c.dsn));
            std::u16string u = u"u", p = u"p";
            rc = SQLConnectW(dbc, reinterpret_cast<SQLWCHAR*>(d.data()), SQL_NTS,
                             reinterpret_cast<SQLWCHAR*>(u.data()), 1, reinterpret_cast<SQLWCHAR*>(p.data()), 1);
        } else {
            rc = SQLConnect(dbc, (SQLCHAR*)c.dsn, SQL_NTS, (SQLCHAR*)"u", SQL_NTS, (SQLCHAR*)"p", SQL_NTS);
        }
        EXPECT_EQ(SQL_ERROR, rc) << c.dsn;
        std::string st;
        std::string msg = diag(dbc, 1, &st);
        EXPECT_EQ("HY000", st);
        EXPECT_NE(std::string::npos, msg.find(c.text)) << msg;
        // The handle is reused across cases, so a count of one shows that each call clears the
        // previous call's records.
        EXPECT_EQ(1, drda_error_count(dbc));
    }
    // Null names and a bad length neither crash nor reach the logon.
    EXPECT_EQ(SQL_ERROR, SQLConnect(dbc, nullptr, 0, nullptr, 0, nullptr, 0));
    EXPECT_NE(std::string::npos, diag(dbc, 1).find("server name not specified"));
    // -7 is neither SQL_NTS nor a valid length, so HY090 is expected. The server stays unset,
    // which shows the length is checked before the DSN is read.
    EXPECT_EQ(SQL_ERROR, SQLConnect(dbc, (SQLCHAR*)"full", -7, nullptr, 0, nullptr, 0));
    std::string state;
    diag(dbc, 1, &state);
    EXPECT_EQ("HY090", state);
    EXPECT_EQ(nullptr, conn->settings.server);
    EXPECT_EQ(SQL_ERROR, SQLDriverConnect(dbc, nullptr, (SQLCHAR*)"SERVER=s", -7, nullptr, 0, nullptr,
                                          SQL_DRIVER_NOPROMPT));
    diag(dbc, 1, &state);
    EXPECT_EQ("HY090", state);
    // Wrong handles.
    EXPECT_EQ(SQL_INVALID_HANDLE, SQLConnect(nullptr, (SQLCHAR*)"full", SQL_NTS, nullptr, 0, nullptr, 0));
    // An environment handle passed where a connection handle is expected is rejected like a null
    // handle.
    EXPECT_EQ(SQL_INVALID_HANDLE, SQLConnect(env, (SQLCHAR*)"full", SQL_NTS, nullptr, 0, nullptr, 0));
    EXPECT_EQ(SQL_INVALID_HANDLE,
              SQLDriverConnect(env, nullptr, (SQLCHAR*)"", SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT));
}

TEST_F(Settings, SqlConnectRunsTheLogonWithTheDsnValues) {
    TextValue* d = text_from_utf8("full");
    TextValue* u = text_from_utf8("me");
    // sql_connect_run takes the hooks directly, so the logon is fake_logon and no network is used;
    // the password is passed as null.
    EXPECT_EQ(SQL_SUCCESS, sql_connect_run(conn, d, u, nullptr, false, fake_hooks));
    EXPECT_EQ(1, fake.logons);
    EXPECT_EQ("db.example", fake.server_at_logon);
    EXPECT_EQ("me", fake.user_at_logon);
    EXPECT_EQ(1, conn->connected);
    // A second connect on the connected handle is refused before anything else.
    EXPECT_EQ(SQL_ERROR, sql_connect_run(conn, d, u, nullptr, false, fake_hooks));
    EXPECT_EQ(1, fake.logons);
    EXPECT_EQ("db.example", utf8(conn->settings.server));
    text_free(d);
    text_free(u);
}

TEST_F(Settings, ConnectingAConnectedHandleIs08002) {
    // The flag alone marks the handle open. Nothing was parsed, so server and dsn staying null
    // shows the refusal happens before the DSN is read.
    conn->connected = 1;
    EXPECT_EQ(SQL_ERROR, SQLConnect(dbc, (SQLCHAR*)"full", SQL_NTS, nullptr, 0, nullptr, 0));
    EXPECT_EQ(nullptr, conn->settings.server);  // the settings of the open connection stay
    EXPECT_EQ(1, drda_error_count(dbc));
    EXPECT_EQ(SQL_ERROR, SQLDriverConnect(dbc, nullptr, (SQLCHAR*)"DSN=full", SQL_NTS, nullptr, 0, nullptr,
                                          SQL_DRIVER_NOPROMPT));
    EXPECT_EQ(nullptr, conn->settings.dsn);
    std::string state;
    diag(dbc, 1, &state);
    EXPECT_EQ("08002", state);
}

// ---------------------------------------------------------------------------
// SQLDriverConnect's DSN fallback

TEST_F(Settings, DsnFallbackFillsOnlyWhatTheStringLeftOpen) {
    // The string gives UID, PORT, ENCRYPT=no, DPREC and SERVER, and those are kept; PWD, DATABASE,
    // LOCALE and the rest come from [full]. ENCRYPT=no counts as given, so the DSN's YES is not
    // used and Encrypt is missing from the output.
    parse("DSN=full;UID=me;PORT=1600;ENCRYPT=no;DPREC=3;SERVER=other");
    EXPECT_EQ("DSN=full;UID=me;PWD=dsnpass;SERVER=other;DATABASE=sample;LOCALE=K\xC3\xB6ln;PORT=1600;"
              "ClientLB=yes;RCVBUFFER=65536;DPrec=3;FPrec=5;LimitVarchar=200;TrustServerCertificate=Yes;"
              "PrivateKeyFile=/k.pem;CertificateFile=/ca.pem;Entropy=/rnd;Cypher=HIGH;GSSLIB=gss;GSSFLAG=3;"
              "SBUTF8=Yes;EncLogin=Yes;",
              output());
    // A DSN without DPREC/FPREC leaves the precision unchosen (shortest exact
    // text); texts it lacks are stored empty.
    parse("DSN=minimal");
    // UID, PWD and LOCALE appear with empty values because the fallback stores them as empty
    // texts, not absent ones.
    EXPECT_EQ("DSN=minimal;UID=;PWD=;SERVER=h;DATABASE=d;LOCALE=;", output());
    EXPECT_EQ(0, conn->settings.dprec);
    // The same values without a DSN keep the defaults.
    parse("SERVER=h;DATABASE=d");
    EXPECT_EQ("DRIVER={Quorvane Lindrel};SERVER=h;DATABASE=d;", output());
}

// ---------------------------------------------------------------------------
// Completion modes

TEST_F(Settings, NoPromptReportsMissingValues) {
    // Each case is a separate NOPROMPT call on the same handle with no output buffer. The server
    // is expected to be checked before the database, so an empty string reports the server.
    struct Case {
        const char* in;
        const char* text;
    } cases[] = {
        {"DATABASE=d", "server name not specified"},
        {"SERVER=s", "database name not specified"},
        {"", "server name not specified"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SQL_ERROR, SQLDriverConnect(dbc, nullptr, (SQLCHAR*)c.in, SQL_NTS, nullptr, 0, nullptr,
                                              SQL_DRIVER_NOPROMPT));
        std::string state;
        EXPECT_NE(std::string::npos, diag(dbc, 1, &state).find(c.text)) << c.in;
        EXPECT_EQ("HY000", state);
    }
    // A null input string is an empty one.
    EXPECT_EQ(SQL_ERROR, SQLDriverConnect(dbc, nullptr, nullptr, 0, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT));
    EXPECT_EQ(SQL_ERROR, SQLDriverConnectW(dbc, nullptr, nullptr, 0, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT));
    // The record checked is the one left by the wide call, which reuses the same narrow wording
    // here.
    EXPECT_NE(std::string::npos, diag(dbc, 1).find("server name not specified"));
}

// These calls go through the real entry point, not fake_hooks, and the driver's ini section names
// a set-up library path that does not exist. Each call is expected to print one stderr line naming
// the library's file name, return SQL_NO_DATA, and leave the output buffer, its length and
// connected unchanged.
TEST_F(Settings, PromptWithoutTheSetupLibraryIsNoDataAndAMessage) {
    struct Case {
        const char* in;
        SQLUSMALLINT completion;
    } cases[] = {
        {"DATABASE=d", SQL_DRIVER_COMPLETE},
        {"SERVER=s", SQL_DRIVER_COMPLETE_REQUIRED},
        {"SERVER=s;DATABASE=d", SQL_DRIVER_PROMPT},  // PROMPT asks even when nothing is missing
    };
    for (const Case& c : cases) {
        SQLCHAR out[64] = "untouched";
        SQLSMALLINT len = -1;
        // stderr is captured around each call, so each case must print exactly one message of its
        // own.
        testing::internal::CaptureStderr();
        SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)c.in, SQL_NTS, out, sizeof out, &len, c.completion);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(SQL_NO_DATA, rc) << c.in;
        EXPECT_EQ("Quorvane ODBC: Unable to load setup library (liborvikS.so)\n", err);
        EXPECT_STREQ("untouched", reinterpret_cast<char*>(out));
        EXPECT_EQ(-1, len);
        EXPECT_EQ(0, conn->connected);
    }
}

TEST_F(Settings, PromptReplacesTheSettingsWithTheDialogsValues) {
    // reply was value-initialised, so every field not filled here is zero or empty, which is why
    // the expected output shows empty PWD, LOCALE and file fields.
    std::strcpy(fake.reply.server, "prompted");
    std::strcpy(fake.reply.database, "pdb");
    std::strcpy(fake.reply.user, "pu");
    std::memset(fake.reply.cypher, 'C', sizeof fake.reply.cypher);  // no terminator: read 1023 bytes only
    fake.reply.port = 1600;
    fake.reply.aes = 1;
    char out[2048];
    int16_t len = 0;
    // The input's UID and LOCALE are not kept: the dialog's values replace the settings, so the
    // output shows UID=pu and an empty LOCALE.
    EXPECT_EQ(SQL_SUCCESS, run("SERVER=s;DATABASE=d;UID=x;LOCALE=l", SQL_DRIVER_PROMPT, out, sizeof out, &len));
    EXPECT_EQ(1, fake.infos);
    EXPECT_EQ(1, fake.logons);
    EXPECT_EQ("prompted", fake.server_at_logon);
    EXPECT_EQ(1, conn->settings.aes);
    // The dialog's DSN comes back empty; empty texts are present.
    EXPECT_EQ("DSN=;UID=pu;PWD=;SERVER=prompted;DATABASE=pdb;LOCALE=;PORT=1600;PrivateKeyFile=;CertificateFile=;"
              "Entropy=;Cypher=" + std::string(1023, 'C') + ";GSSLIB=;",
              std::string(out));
    // The buffer is large enough, so the reported length equals the bytes written.
    EXPECT_EQ(static_cast<int16_t>(std::strlen(out)), len);

    // COMPLETE with everything present does not prompt; a cancelled prompt
    // ends the call with the dialog's result and no logon.
    conn->connected = 0;
    // No prompt runs because server and database are both present; the logon count rises to 2.
    EXPECT_EQ(SQL_SUCCESS, run("SERVER=s;DATABASE=d", SQL_DRIVER_COMPLETE));
    EXPECT_EQ(1, fake.infos);
    conn->connected = 0;
    fake.info_result = SQL_NO_DATA;
    // DATABASE is missing, so the prompt runs a second time. Its SQL_NO_DATA is returned as the
    // call's result and no logon follows, so logons stays at 2.
    EXPECT_EQ(SQL_NO_DATA, run("SERVER=s", SQL_DRIVER_COMPLETE));
    EXPECT_EQ(2, fake.infos);
    EXPECT_EQ(2, fake.logons);
}

TEST_F(Settings, LogonFailureShowsTheErrorAndPromptsOnce) {
    std::strcpy(fake.reply.server, "s2");
    std::strcpy(fake.reply.database, "d2");
    fake.logon_results = {SQL_ERROR, SQL_ERROR};
    // Both logons fail. The first failure's records go to the error dialog as one text, the prompt
    // runs once with s2 and d2, and after the second failure the call returns SQL_ERROR without
    // prompting again.
    EXPECT_EQ(SQL_ERROR, run("SERVER=s;DATABASE=d", SQL_DRIVER_COMPLETE));
    EXPECT_EQ(2, fake.logons);
    EXPECT_EQ(1, fake.infos);
    ASSERT_EQ(1u, fake.error_texts.size());
    const std::string& shown = fake.error_texts[0];
    EXPECT_LT(shown.find("second record 1\n"), shown.find("logon failed 1\n"));  // record 1 (newest) first
    // Only the second attempt's diagnostics remain.
    EXPECT_EQ(2, drda_error_count(dbc));
    // Record 1 is the newest, "second record 2", so the older "logon failed 2" is record 2.
    EXPECT_NE(std::string::npos, diag(dbc, 2).find("logon failed 2"));

    // No window, NOPROMPT, or a set-up library that cannot show the error:
    // the first failure stands, with its diagnostics.
    struct Case {
        // dialogs is the number of error texts expected. Only the last case reaches the error
        // dialog, and because that dialog reports it could not show the message, no prompt
        // follows.
        void* window;
        int completion;
        bool shown;
        size_t dialogs;
    } cases[] = {
        {nullptr, SQL_DRIVER_COMPLETE, true, 0},
        {reinterpret_cast<void*>(1), SQL_DRIVER_NOPROMPT, true, 0},
        {reinterpret_cast<void*>(1), SQL_DRIVER_COMPLETE, false, 1},
    };
    for (const Case& c : cases) {
        // The counters are reset by hand because the fixture and its Fake persist through the
        // loop.
        fake.logons = 0;
        fake.infos = 0;
        fake.error_texts.clear();
        fake.error_shown = c.shown;
        EXPECT_EQ(SQL_ERROR, run("SERVER=s;DATABASE=d", c.completion, nullptr, 0, nullptr, c.window));
        EXPECT_EQ(1, fake.logons);
        EXPECT_EQ(0, fake.infos);
        EXPECT_EQ(c.dialogs, fake.error_texts.size());
        // As above, record 2 holds the older message of the single failed attempt.
        EXPECT_NE(std::string::npos, diag(dbc, 2).find("logon failed 1"));
    }
}

TEST_F(Settings, ErrorTextForTheDialogIsBounded) {
    // Many long diagnostics: the joined text stays within 1024 bytes.
    struct Many {
        // A static member of a local struct is a plain function and so fits the logon pointer,
        // which a capturing lambda would not. It posts ten 300-byte records, about 3000 bytes in
        // all.
        static int logon(DrdaConnection* c) {
            std::string m(300, 'x');
            for (int i = 0; i < 10; ++i) drda_post_error(c, "08001", i, "%s", m.c_str());
            return SQL_ERROR;
        }
    };
    ConnectHooks hooks = fake_hooks;
    hooks.logon = Many::logon;
    // The prompt is cancelled, so the call returns SQL_NO_DATA after the error dialog has been
    // shown once.
    fake.info_result = SQL_NO_DATA;
    TextValue* t = text_from_utf8("SERVER=s;DATABASE=d");
    EXPECT_EQ(SQL_NO_DATA, sql_driver_connect_run(conn, reinterpret_cast<void*>(1), t, nullptr, 0, nullptr,
                                                  SQL_DRIVER_COMPLETE, false, hooks));
    text_free(t);
    ASSERT_EQ(1u, fake.error_texts.size());
    EXPECT_LE(fake.error_texts[0].size(), 1023u);
    // The joined text is expected to be cut near 1024 bytes, not dropped or kept whole, so it must
    // be longer than 900 bytes and at most 1023.
    EXPECT_GT(fake.error_texts[0].size(), 900u);
}

// ---------------------------------------------------------------------------
// The output string and its truncation

TEST_F(Settings, OutputStringIsCutToTheBufferWithInfo) {
    const std::string want = "DRIVER={Quorvane Lindrel};SERVER=s;DATABASE=d;";
    const int32_t n = static_cast<int32_t>(want.size());
    // n counts bytes without the terminator. For example, size n leaves room for n-1 characters
    // and the terminator and gives SQL_SUCCESS_WITH_INFO, while size 1 holds only the terminator;
    // len must always be the full n.
    struct Case {
        int32_t size;
        int rc;
        std::string got;
    } cases[] = {
        {n + 1, SQL_SUCCESS, want},
        {n, SQL_SUCCESS_WITH_INFO, want.substr(0, n - 1)},  // no room for the terminator
        {5, SQL_SUCCESS_WITH_INFO, want.substr(0, 4)},
        {1, SQL_SUCCESS_WITH_INFO, ""},
    };
    for (const Case& c : cases) {
        // The buffer is filled with '#' past every tested size, so out[c.size] catches any write
        // beyond the stated size.
        std::vector<char> out(static_cast<size_t>(n) + 8, '#');
        int16_t len = 0;
        // Each successful run marks the handle connected, which would refuse the next case, so the
        // flag is cleared first.
        conn->connected = 0;
        EXPECT_EQ(c.rc, run("SERVER=s;DATABASE=d", SQL_DRIVER_NOPROMPT, out.data(), c.size, &len));
        EXPECT_EQ(n, len);
        EXPECT_EQ(c.got, std::string(out.data()));
        EXPECT_EQ('#', out[static_cast<size_t>(c.size)]);  // nothing past the buffer
        // Preset because diag leaves state untouched when there is no record, as after a plain
        // SQL_SUCCESS.
        std::string state = "<none>";
        diag(dbc, 1, &state);
        EXPECT_EQ(c.rc == SQL_SUCCESS ? "<none>" : "01004", state);
    }
    // No buffer: the length only; a logon's SUCCESS_WITH_INFO stays.
    conn->connected = 0;
    // With no buffer nothing is truncated, so the logon's SQL_SUCCESS_WITH_INFO passes through and
    // len still reports n.
    fake.logon_results = {SQL_SUCCESS_WITH_INFO};
    fake.logons = 0;
    int16_t len = 0;
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, run("SERVER=s;DATABASE=d", SQL_DRIVER_NOPROMPT, nullptr, 0, &len));
    EXPECT_EQ(n, len);
}

TEST_F(Settings, WideOutputCountsUnitsAndNarrowNeverPassesItsBytes) {
    // Wide: the string and a buffer exactly its length.
    std::u16string in = u"SERVER=s\u00e9;DATABASE=d";
    std::u16string want = u"DRIVER={Quorvane Lindrel};SERVER=s\u00e9;DATABASE=d;";
    // n is counted in UTF-16 units, and é is a single unit. A buffer of n units is one short of
    // the terminator, so the copy loses its last unit and the unit at want.size() must stay
    // 0xABCD.
    const auto n = static_cast<SQLSMALLINT>(want.size());
    // Built from an explicit length, so in needs no terminator.
    TextValue* t = text_from_wide(reinterpret_cast<const uint16_t*>(in.data()), static_cast<int32_t>(in.size()));
    std::vector<uint16_t> out(want.size() + 4, 0xABCD);
    int16_t len = 0;
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, sql_driver_connect_run(conn, nullptr, t, out.data(), n, &len,
                                                            SQL_DRIVER_NOPROMPT, true, fake_hooks));
    EXPECT_EQ(n, len);
    EXPECT_EQ(want.substr(0, want.size() - 1), std::u16string(reinterpret_cast<char16_t*>(out.data())));
    EXPECT_EQ(0xABCD, out[want.size()]);
    conn->connected = 0;
    EXPECT_EQ(SQL_SUCCESS, sql_driver_connect_run(conn, nullptr, t, out.data(), n + 1, &len, SQL_DRIVER_NOPROMPT,
                                                  true, fake_hooks));
    EXPECT_EQ(want, std::u16string(reinterpret_cast<char16_t*>(out.data())));
    text_free(t);

    // Narrow output is UTF-8: a buffer with room for the characters is short
    // of bytes; the copy is cut and never passes the buffer.
    conn->connected = 0;
    const std::string narrow = "DRIVER={Quorvane Lindrel};SERVER=s\xC3\xA9;DATABASE=d;SBUTF8=Yes;";
    // é takes two bytes, so the character count is one less than the byte count. Expected len is
    // this count, while a buffer of chars+1 bytes is one byte short and loses the final ';'.
    const int32_t chars = static_cast<int32_t>(narrow.size()) - 1;
    std::vector<char> buf(narrow.size() + 4, '#');
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO,
              run("SERVER=s\xC3\xA9;DATABASE=d;SBUTF8=yes", SQL_DRIVER_NOPROMPT, buf.data(), chars + 1, &len));
    EXPECT_EQ(chars, len);
    // This is the first byte past the stated size of chars+1.
    EXPECT_EQ('#', buf[static_cast<size_t>(chars) + 1]);
    EXPECT_EQ(narrow.substr(0, narrow.size() - 1), std::string(buf.data()));
    conn->connected = 0;
    EXPECT_EQ(SQL_SUCCESS,
              run("SERVER=s\xC3\xA9;DATABASE=d;SBUTF8=yes", SQL_DRIVER_NOPROMPT, buf.data(), chars + 2, &len));
    EXPECT_EQ(narrow, std::string(buf.data()));
}

// ---------------------------------------------------------------------------
// SBUTF8

TEST_F(Settings, Sbutf8DecidesHowNarrowInputIsRead) {
    // The string is read under the setting in force before it.
    const char* in = "SERVER=s;DATABASE=d;UID=\xC3\xA9;SBUTF8=yes";
    // At this point sbutf8 reads the bytes as Latin-1, giving two units. The string's own
    // SBUTF8=yes takes effect only for the next string, so the second parse gives é.
    TextValue* t = text_from_app_narrow(conn, in, SQL_NTS);
    ASSERT_TRUE(sql_driver_connect_parse(conn, t));
    text_free(t);
    EXPECT_EQ(u"\u00c3\u00a9", units(conn->settings.user));
    EXPECT_EQ(1, conn->sbutf8);
    t = text_from_app_narrow(conn, in, SQL_NTS);
    ASSERT_TRUE(sql_driver_connect_parse(conn, t));
    text_free(t);
    EXPECT_EQ(u"\u00e9", units(conn->settings.user));
    // Through the entry point as well: a string with SBUTF8=yes switches it on, and
    // the next narrow string is read as UTF-8.
    conn->sbutf8 = 0;
    // Both calls fail for lack of a server, but parsing and SBUTF8 take effect first. This call
    // reads the bytes as Latin-1 because sbutf8 was set to 0.
    EXPECT_EQ(SQL_ERROR, SQLDriverConnect(dbc, nullptr, (SQLCHAR*)"UID=\xC3\xA9;SBUTF8=yes", SQL_NTS, nullptr, 0,
                                          nullptr, SQL_DRIVER_NOPROMPT));
    EXPECT_EQ(u"\u00c3\u00a9", units(conn->settings.user));
    // The previous call switched UTF-8 on, so these bytes become é, and this string's SBUTF8=no
    // then sets the flag back to 0.
    EXPECT_EQ(SQL_ERROR, SQLDriverConnect(dbc, nullptr, (SQLCHAR*)"UID=\xC3\xA9;SBUTF8=no", SQL_NTS, nullptr, 0,
                                          nullptr, SQL_DRIVER_NOPROMPT));
    EXPECT_EQ(u"\u00e9", units(conn->settings.user));
    EXPECT_EQ(0, conn->sbutf8);  // asked for Latin-1
    // Not set, it follows the application's locale: UTF-8 under a UTF-8
    // locale and under the C locale (whose ASCII says nothing of the bytes
    // above 127).
    for (const char* name : {"C", "C.UTF-8"}) {
        // A locale the system lacks is skipped. uselocale changes only this thread's locale, and
        // the old locale is restored before the new one is freed.
        locale_t loc = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
        if (!loc) continue;
        locale_t old = uselocale(loc);
        conn->sbutf8 = 0;
        EXPECT_EQ(SQL_ERROR, SQLDriverConnect(dbc, nullptr, (SQLCHAR*)"UID=u", SQL_NTS, nullptr, 0, nullptr,
                                              SQL_DRIVER_NOPROMPT));
        EXPECT_EQ(1, conn->sbutf8) << name;
        uselocale(old);
        freelocale(loc);
    }
    parse("SERVER=s;DATABASE=d;UID=\xC3\xA9;SBUTF8=yes");
    // The narrow output string is UTF-8 whatever the setting.
    EXPECT_EQ("DRIVER={Quorvane Lindrel};UID=\xC3\xA9;SERVER=s;DATABASE=d;SBUTF8=Yes;", output());

    // Prompt-record texts are read under the setting too, and the record's
    // SBUTF8 becomes the connection's.
    PromptRecord r{};
    std::strcpy(r.user, "\xC3\xA9");
    // sbutf8 is 1 here, so the record's bytes are read as UTF-8. The zeroed record's SBUTF8 then
    // sets the connection's value.
    ASSERT_TRUE(settings_from_prompt(conn, &r));
    EXPECT_EQ(u"\u00e9", units(conn->settings.user));
    EXPECT_EQ(1, conn->sbutf8);  // the box unticked: the locale's (C here)
    conn->sbutf8 = 0;
    // With sbutf8 at 0, the same record's bytes are read as Latin-1.
    ASSERT_TRUE(settings_from_prompt(conn, &r));
    EXPECT_EQ(u"\u00c3\u00a9", units(conn->settings.user));
}

// ---------------------------------------------------------------------------
// The trace never shows a password

TEST_F(Settings, PasswordsAreMaskedInTheTrace) {
    const std::string path = g_dir + "/mask.log";
    // Removing the old file means the trace that is searched holds only this run's output.
    unlink(path.c_str());
    const std::string in = "PWD=strsecret;LOGGING=yes;LOGFILE=" + path + ";SERVER=s;DATABASE=d;UID=u";
    EXPECT_EQ(SQL_SUCCESS, run(in, SQL_DRIVER_NOPROMPT));
    std::string trace = read_file(path);
    // Both the input string and the output string in the trace are expected to show the PWD value
    // as ****, with the rest of each string kept.
    EXPECT_NE(std::string::npos, trace.find("input string 'PWD=****;LOGGING=yes;")) << trace;
    EXPECT_NE(std::string::npos, trace.find("Output string 'DRIVER={Quorvane Lindrel};UID=u;PWD=****;")) << trace;
    EXPECT_EQ(std::string::npos, trace.find("strsecret"));

    // SQLConnect: neither the call's password nor the DSN's.
    SQLHDBC other = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &other));
    auto* c2 = static_cast<DrdaConnection*>(other);
    settings_init(&c2->settings);
    // Tracing is set directly on the second handle, level 31 and the traced.log path, rather than
    // through a string.
    c2->hdr.log_flags = 31;
    std::strcpy(c2->log_path, (g_dir + "/traced.log").c_str());
    TextValue* d = text_from_utf8("traced");
    EXPECT_EQ(SQL_SUCCESS, sql_connect_run(c2, d, nullptr, nullptr, false, fake_hooks));
    c2->connected = 0;
    // Fails on the server-less DSN after receiving the call's password, which must not reach the
    // trace either.
    EXPECT_EQ(SQL_ERROR, SQLConnect(other, (SQLCHAR*)"noserver", SQL_NTS, (SQLCHAR*)"u", SQL_NTS,
                                    (SQLCHAR*)"argsecret", SQL_NTS));
    trace = read_file(g_dir + "/traced.log");
    EXPECT_NE(std::string::npos, trace.find("'Password' in ini file, found '****'")) << trace;
    EXPECT_NE(std::string::npos, trace.find("authentication=****")) << trace;
    EXPECT_EQ(std::string::npos, trace.find("dsnsecret"));
    EXPECT_EQ(std::string::npos, trace.find("argsecret"));
    text_free(d);
    EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_DBC, other));

    // The masking helper keeps everything else, braces and case included.
    TextValue* s = text_from_utf8("uid=a;pwd={x;y};Pwd=z;PWDX=q;PWD");
    // Example: "pwd" and "Pwd" are masked, braces included, while PWDX, a longer keyword, and a
    // bare PWD without '=' are kept as they are.
    TextValue* m = settings_mask_connection_string(s);
    EXPECT_EQ("uid=a;pwd=****;Pwd=****;PWDX=q;PWD", utf8(m));
    text_free(s);
    text_free(m);
}

TEST_F(Settings, LogFilePathMustFitItsField) {
    const std::string fits(199, 'a');
    // The path is "/" plus 198 characters, 199 in all, and must be stored whole; the 251-character
    // path that follows does not fit and must leave log_path empty.
    parse("LOGFILE=/" + fits.substr(1));
    EXPECT_EQ("/" + fits.substr(1), std::string(conn->log_path));
    parse("LOGFILE=/" + std::string(250, 'b'));
    EXPECT_STREQ("", conn->log_path);  // not cut to some other file name
}

// ---------------------------------------------------------------------------
// Copies between connections

TEST_F(Settings, CancelCopyLeavesOutTlsAndLogonOptions) {
    read_dsn("full");
    // Set by hand so the copy can be seen to leave aes out while passing log_level on as the
    // header's log_flags.
    conn->settings.aes = 1;
    conn->settings.log_level = 4;
    SQLHDBC other = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &other));
    auto* c2 = static_cast<DrdaConnection*>(other);
    settings_init(&c2->settings);
    // With Encrypt cleared on the target, its absence from the output shows the source's Encrypt
    // was not copied.
    c2->settings.encrypt = 0;
    drda_copy_connection_settings(c2, conn);
    TextValue* out = sql_driver_connect_output(c2);
    // The copy is expected to carry the DSN through LimitVarchar and to leave out Encrypt, the
    // certificate and key files, Entropy, Cypher, the GSS values, SBUTF8 and EncLogin.
    EXPECT_EQ("DSN=full;UID=dsnuser;PWD=dsnpass;SERVER=db.example;DATABASE=sample;LOCALE=K\xC3\xB6ln;PORT=1530;"
              "ClientLB=yes;RCVBUFFER=65536;DPrec=10;FPrec=5;LimitVarchar=200;",
              utf8(out));
    text_free(out);
    EXPECT_EQ(0, c2->settings.aes);
    EXPECT_EQ(4, c2->hdr.log_flags);
    EXPECT_STREQ(conn->log_path, c2->log_path);
    EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_DBC, other));
}

// ---------------------------------------------------------------------------
// driver_test

TEST_F(Settings, DriverTestReportsAFailedLogonWithinItsBuffer) {
    PromptRecord r{};
    std::strcpy(r.server, "127.0.0.1");
    std::strcpy(r.database, "nodb");
    // The test expects the connection to be refused, so driver_test returns -1 and writes a
    // message that begins with the driver's bracketed prefix.
    r.port = 1;  // nothing listens there
    char big[1024];
    EXPECT_EQ(-1, driver_test(&r, big, sizeof big));
    EXPECT_EQ(0u, std::string(big).find("[Quorvane][Lindrel][DRDA]")) << big;
    char small[16];
    // The buffer is filled with '#' and given a size of 8. Byte 8 must stay untouched, and the
    // message must be shorter than 8 so its terminator fits inside.
    std::memset(small, '#', sizeof small);
    EXPECT_EQ(-1, driver_test(&r, small, 8));
    EXPECT_EQ('#', small[8]);
    EXPECT_LT(std::strlen(small), 8u);
    // A null buffer or a null record must also give -1.
    EXPECT_EQ(-1, driver_test(&r, nullptr, 0));
    EXPECT_EQ(-1, driver_test(nullptr, big, sizeof big));
}

}  // namespace
