// The environment the integration tests run in: the Derby servers and the
// private unixODBC configuration that scripts/test-env.sh sets up, read from
// $ORVIK_TESTENV/testenv.env (or the build's default test environment).
#pragma once

#include <map>
#include <string>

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

// Contents of the trace log ("" when it does not exist) and its removal.
std::string testenv_read_trace();
void testenv_clear_trace();
