// The environment the integration tests run in: the Derby servers and the
// private unixODBC configuration that scripts/test-env.sh sets up, read from
// $ORVIK_TESTENV/testenv.env (or the build's default test environment).
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

struct TestEnv {
    bool loaded = false;
    std::string error;                        // why loading failed, when it did
    std::map<std::string, std::string> values;  // every KEY=VALUE of testenv.env

    std::string dir;                          // TESTENV
    std::string host = "127.0.0.1";           // HOST
    int plain_port = 0;                       // PLAIN_PORT
    int auth_port = 0;                        // AUTH_PORT
    std::string plain_db;                     // PLAIN_DB
    std::string auth_db;                      // AUTH_DB
    std::string auth_user;                    // AUTH_USER
    std::string auth_password;                // AUTH_PASSWORD
    std::string auth_user2;                   // AUTH_USER2
    std::string auth_password2;               // AUTH_PASSWORD2
    std::string odbcsysini;                   // ODBCSYSINI
    std::string odbcinstini;                  // ODBCINSTINI
    std::string odbcini;                      // ODBCINI
    std::string driver_so;                    // DRIVER_SO
    std::string dsn;                          // DSN: plain server, no user
    std::string auth_dsn;                     // AUTH_DSN: authenticating server, user and password set
    std::string trace_log;                    // TRACE_LOG: LogFile of both DSNs
    std::string driver_name = "Quorvane Lindrel";  // section name in odbcinst.ini

    std::string get(const std::string& key, const std::string& fallback = "") const;
};

// Directory holding testenv.env: $ORVIK_TESTENV, else the compile-time ORVIK_TESTENV.
std::string testenv_dir();

// Parses a testenv.env file. Lines are KEY=VALUE; blank lines and lines
// starting with '#' are skipped; surrounding quotes of a value are removed.
TestEnv testenv_load(const std::string& path);

// The environment of this run, loaded once (check `loaded` / `error`).
const TestEnv& testenv();

// Points unixODBC at the private ini files (ODBCSYSINI, ODBCINSTINI, ODBCINI).
// Call before the first ODBC call of the process. False when no environment.
bool testenv_apply();

// Connection strings reaching the test servers without a DSN.
std::string testenv_plain_connstr();
std::string testenv_auth_connstr();

// Runs `command` through /bin/sh with the private ODBC variables set,
// standard error merged into the captured output. Returns the exit status
// (or -1 when the command could not be run / was killed by a signal).
int testenv_run(const std::string& command, std::string& output);

// A word for the shell: single-quoted, inner quotes escaped.
inline std::string shell_quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

// Contents of the trace log ("" when it does not exist) and its removal.
std::string testenv_read_trace();
void testenv_clear_trace();

// Directory of the project's scripts (derby-server.sh, ...), found from this
// source file's location.
std::string testenv_scripts_dir();

// A TCP port on 127.0.0.1 where nothing listens (bound, then released).
int testenv_closed_port();

// One [name] section of odbc.ini for the test driver.
std::string testenv_dsn_section(const std::string& name, int port, const std::string& database,
                                const std::string& user, const std::string& password, const std::string& logging,
                                const std::string& log_file);

// Writes `path` holding the run's odbc.ini followed by `extra_sections`, and
// points ODBCINI at it (after testenv_apply). Call before the first ODBC call
// of the process: the Driver Manager reads the ini files when it needs them.
bool testenv_use_private_odbcini(const std::string& path, const std::string& extra_sections);

// A private directory under the test environment for one test program
// (emptied and created); "" when there is no environment.
std::string testenv_private_dir(const std::string& name);

// Reads a whole file ("" when it does not exist); true when it exists.
std::string testenv_read_file(const std::string& path);
bool testenv_file_exists(const std::string& path);

// A Derby server of a test's own (scripts/derby-server.sh in `dir`), for tests
// that stop or kill their server. The destructor stops it and removes `dir`.
struct DedicatedServer {
    std::string dir;
    int port = 0;
    pid_t pid = 0;            // the server's JVM
    std::string output;       // what derby-server.sh printed

    bool start(const std::string& directory, const std::vector<std::string>& args);
    // Sends `sig` to the JVM, after checking that the process is still this
    // server's; false when it is not (or no longer) running.
    bool signal(int sig);
    void stop();
    ~DedicatedServer() { stop(); }
};
