/*
 * Reads the integration-test environment file of KEY=VALUE lines into a TestEnv, keeps one loaded
 * instance per process, and derives from it the ODBC environment variables, connection strings,
 * odbc.ini sections and shell commands the tests use. testenv() loads once through testenv_dir()
 * and testenv_load(). testenv_apply(), testenv_run() and testenv_use_private_odbcini() export
 * ODBCSYSINI, ODBCINSTINI and ODBCINI with setenv, so they must run before the process's first
 * ODBC call. DedicatedServer drives scripts/derby-server.sh through run_plain, reads the server's
 * port and pid back from server.env with the same parser, and checks /proc before it signals.
 */
#include "testenv.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifndef ORVIK_TESTENV
// The compile-time fallback is empty, which testenv() reports as "ORVIK_TESTENV is not set".
#define ORVIK_TESTENV ""
#endif

// A key absent from the file yields fallback, but a key present with an empty value yields "" and
// not fallback.
std::string TestEnv::get(const std::string& key, const std::string& fallback) const
{
    auto it = values.find(key);
    return it == values.end() ? fallback : it->second;
}

std::string testenv_dir()
{
    // The runtime variable wins only when it is non-empty; an exported but empty ORVIK_TESTENV
    // falls through to the compile-time value.
    const char* env = std::getenv("ORVIK_TESTENV");
    if (env != nullptr && *env != '\0')
        return env;
    return ORVIK_TESTENV;
}

namespace {

// Strips spaces, tabs, CR and LF at both ends; the CR matters for files with CRLF endings, where
// getline leaves '\r' on each line. An all-blank input such as " \t" returns "".
std::string trim(const std::string& s)
{
    const char* blanks = " \t\r\n";
    size_t b = s.find_first_not_of(blanks);
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(blanks);
    // e is the index of the last kept character, so the length is e - b + 1: "  ab " gives b = 2,
    // e = 3 and substr(2, 2) = "ab".
    return s.substr(b, e - b + 1);
}

// Returns 0 for anything that is not a whole decimal number in 1..65535, so callers treat 0 as
// "missing": "8080" gives 8080, "80x" gives 0 because end stops at 'x', "" gives 0, and "70000"
// gives 0.
int to_port(const std::string& s)
{
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (s.empty() || *end != '\0' || v <= 0 || v > 65535)
        return 0;
    return static_cast<int>(v);
}

}  // namespace

// Each line is trimmed; blank lines, '#' lines, lines without '=' and lines starting with '=' are
// skipped. On failure error is set and loaded stays false, but values keeps every pair read, which
// DedicatedServer relies on when it parses server.env.
TestEnv testenv_load(const std::string& path)
{
    TestEnv env;
    std::ifstream in(path);
    if (!in) {
        env.error = "cannot read " + path + " (is the derby.start fixture running?)";
        return env;
    }
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0)
            continue;
        std::string key = trim(line.substr(0, eq));
        std::string value = trim(line.substr(eq + 1));
        // The size check keeps a lone quote character as it is, and only a matching pair is
        // removed: 'a b' becomes a b, while "a' stays unchanged.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // A repeated key keeps the value of its last line.
        env.values[key] = value;
    }

    env.dir = env.get("TESTENV");
    env.host = env.get("HOST", env.host);
    env.plain_port = to_port(env.get("PLAIN_PORT"));
    env.auth_port = to_port(env.get("AUTH_PORT"));
    env.plain_db = env.get("PLAIN_DB");
    env.auth_db = env.get("AUTH_DB");
    env.auth_user = env.get("AUTH_USER");
    env.auth_password = env.get("AUTH_PASSWORD");
    env.auth_user2 = env.get("AUTH_USER2");
    env.auth_password2 = env.get("AUTH_PASSWORD2");
    env.odbcsysini = env.get("ODBCSYSINI");
    // ODBCINSTINI defaults to a bare file name; ODBCINI, by contrast, is required below.
    env.odbcinstini = env.get("ODBCINSTINI", "odbcinst.ini");
    env.odbcini = env.get("ODBCINI");
    env.driver_so = env.get("DRIVER_SO");
    env.dsn = env.get("DSN");
    env.auth_dsn = env.get("AUTH_DSN");
    env.trace_log = env.get("TRACE_LOG");

    // Only these six keys are required; the database names, users, passwords, driver path and
    // trace log may be empty. to_port has already turned a malformed port into 0.
    if (env.plain_port == 0 || env.auth_port == 0 || env.odbcsysini.empty() || env.odbcini.empty() ||
        env.dsn.empty() || env.auth_dsn.empty()) {
        env.error = path + " lacks PLAIN_PORT, AUTH_PORT, ODBCSYSINI, ODBCINI, DSN or AUTH_DSN";
        return env;
    }
    env.loaded = true;
    return env;
}

const TestEnv& testenv()
{
    // A function-local static is initialized once (thread-safely since C++11), so the result of
    // the first load, including an error, holds for the whole run.
    static const TestEnv env = [] {
        std::string dir = testenv_dir();
        if (dir.empty()) {
            TestEnv e;
            e.error = "ORVIK_TESTENV is not set";
            return e;
        }
        return testenv_load(dir + "/testenv.env");
    }();
    return env;
}

// Does nothing and returns false when loading failed; the overwrite flag 1 lets these values
// replace ones inherited from the parent environment.
bool testenv_apply()
{
    const TestEnv& env = testenv();
    if (!env.loaded)
        return false;
    setenv("ODBCSYSINI", env.odbcsysini.c_str(), 1);
    setenv("ODBCINSTINI", env.odbcinstini.c_str(), 1);
    setenv("ODBCINI", env.odbcini.c_str(), 1);
    return true;
}

namespace {

// Builds DRIVER={name};SERVER=host;PORT=n;DATABASE=db; and appends UID and PWD only for a
// non-empty user. For example, port 1527, database d, user u and password p end in
// "PORT=1527;DATABASE=d;UID=u;PWD=p;". Values are inserted as they are, without braces or
// escaping.
std::string connstr(const TestEnv& env, int port, const std::string& db, const std::string& user,
                    const std::string& password)
{
    std::string s = "DRIVER={" + env.driver_name + "};SERVER=" + env.host + ";PORT=" + std::to_string(port) +
                    ";DATABASE=" + db + ";";
    if (!user.empty())
        s += "UID=" + user + ";PWD=" + password + ";";
    return s;
}

}  // namespace

std::string testenv_plain_connstr()
{
    const TestEnv& env = testenv();
    // Empty user and password select the form without UID and PWD.
    return connstr(env, env.plain_port, env.plain_db, "", "");
}

std::string testenv_auth_connstr()
{
    const TestEnv& env = testenv();
    return connstr(env, env.auth_port, env.auth_db, env.auth_user, env.auth_password);
}

// Runs the command in a subshell with 2>&1 so both streams arrive in output; the result of
// testenv_apply is ignored, so without an environment the command runs with the inherited
// variables.
int testenv_run(const std::string& command, std::string& output)
{
    output.clear();
    testenv_apply();
    std::string full = "( " + command + " ) 2>&1";
    FILE* pipe = popen(full.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char buffer[4096];
    size_t n;
    // The pipe is drained to end of file before pclose, which waits for the child; a child that
    // writes more than the pipe can hold would otherwise block and never exit.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    int status = pclose(pipe);
    // -1 covers a failed wait and a shell ended by a signal; otherwise the shell's exit code, 0 to
    // 255, is returned.
    if (status == -1 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Binary mode returns the bytes unchanged; "" comes back both when TRACE_LOG is unset and when the
// file cannot be opened.
std::string testenv_read_trace()
{
    const TestEnv& env = testenv();
    if (env.trace_log.empty())
        return "";
    std::ifstream in(env.trace_log, std::ios::binary);
    if (!in)
        return "";
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void testenv_clear_trace()
{
    const TestEnv& env = testenv();
    // The result of std::remove is ignored, so clearing a log that does not exist is not an error.
    if (!env.trace_log.empty())
        std::remove(env.trace_log.c_str());
}

namespace {

// tests/integration/ of the source tree, from this file's own path.
std::string integration_dir()
{
    std::string f = __FILE__;
    size_t slash = f.rfind('/');
    // __FILE__ is the path as given to the compiler; without any '/', "." is returned and the
    // scripts path becomes relative to the working directory.
    return slash == std::string::npos ? "." : f.substr(0, slash);
}

// popen without touching the process's ODBC variables.
int run_plain(const std::string& command, std::string& output)
{
    output.clear();
    std::string full = "( " + command + " ) 2>&1";
    FILE* pipe = popen(full.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    // The same status handling as testenv_run: -1 for a failed wait or a signal, else the exit
    // code.
    int status = pclose(pipe);
    if (status == -1 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

}  // namespace

std::string testenv_scripts_dir()
{
    // Two levels up from tests/integration, i.e. the scripts directory beside tests.
    return integration_dir() + "/../../scripts";
}

int testenv_closed_port()
{
    // Binding port 0 on loopback makes the kernel choose a free port, which getsockname reads
    // back. Returns 0 when the socket, bind or getsockname fails. The port is free at close time,
    // but nothing reserves it afterwards.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);  // never listened on: connecting to it is refused
    return port;
}

// The leading newline lets the section be appended directly after existing text; driver name and
// host come from the loaded environment, the rest from the arguments, and an empty argument yields
// a line such as "User=".
std::string testenv_dsn_section(const std::string& name, int port, const std::string& database,
                                const std::string& user, const std::string& password, const std::string& logging,
                                const std::string& log_file)
{
    const TestEnv& env = testenv();
    std::ostringstream s;
    s << "\n[" << name << "]\n"
      << "Driver=" << env.driver_name << "\n"
      << "Server=" << env.host << "\n"
      << "Port=" << port << "\n"
      << "Database=" << database << "\n"
      << "User=" << user << "\n"
      << "Password=" << password << "\n"
      << "Logging=" << logging << "\n"
      << "LogFile=" << log_file << "\n";
    return s.str();
}

// A file that cannot be opened and an empty file both give "".
std::string testenv_read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "";
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool testenv_file_exists(const std::string& path)
{
    struct stat st;
    // Any successful stat counts, directories included.
    return ::stat(path.c_str(), &st) == 0;
}

// testenv_apply first sets ODBCSYSINI and ODBCINSTINI; the run's odbc.ini is then copied, followed
// by a newline and extra_sections. The inner scope closes the stream so the file is flushed before
// ODBCINI points at it. On an open or write failure it returns false and leaves ODBCINI unchanged.
bool testenv_use_private_odbcini(const std::string& path, const std::string& extra_sections)
{
    if (!testenv_apply())
        return false;
    // An unreadable base file gives "", and then only the extra sections are written.
    std::string base = testenv_read_file(testenv().odbcini);
    {
        std::ofstream out(path, std::ios::trunc);
        if (!out)
            return false;
        out << base << "\n" << extra_sections;
        if (!out)
            return false;
    }
    // The chmod result is ignored; mode 0600 limits the file, which may carry Password= lines from
    // testenv_dsn_section, to its owner.
    chmod(path.c_str(), 0600);
    setenv("ODBCINI", path.c_str(), 1);
    return true;
}

// Empties and recreates env.dir/name. Each filesystem call sets ec and clears it on success, so
// only the error of create_directories decides whether "" is returned.
std::string testenv_private_dir(const std::string& name)
{
    const TestEnv& env = testenv();
    if (!env.loaded || env.dir.empty())
        return "";
    std::string dir = env.dir + "/" + name;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
    return ec ? "" : dir;
}

// stop() first releases a server this object already holds. dir is set before the script runs, so
// stop() can still clean up when start fails. Returns true only when the script exits with 0 and
// server.env yields a positive DERBY_PORT and DERBY_PID.
bool DedicatedServer::start(const std::string& directory, const std::vector<std::string>& args)
{
    stop();
    std::string cmd = "bash " + shell_quote(testenv_scripts_dir() + "/derby-server.sh") + " start " +
                      shell_quote(directory);
    for (const std::string& a : args)
        cmd += " " + shell_quote(a);
    dir = directory;
    if (run_plain(cmd, output) != 0)
        return false;
    // testenv_load sets error here because the test-environment keys are absent, but values is
    // filled all the same, and only values is read.
    TestEnv values = testenv_load(directory + "/server.env");  // KEY=VALUE lines, same syntax
    // atoi and atol give 0 for a missing or non-numeric value, which the final check treats as
    // failure.
    port = std::atoi(values.get("DERBY_PORT").c_str());
    pid = static_cast<pid_t>(std::atol(values.get("DERBY_PID").c_str()));
    return port > 0 && pid > 0;
}

// Returns false without signalling when there is no pid or directory, or when /proc/<pid>/cmdline
// does not contain -Dderby.system.home=<dir>; that covers a process that has exited and a pid now
// held by another program.
bool DedicatedServer::signal(int sig)
{
    if (pid <= 0 || dir.empty())
        return false;
    // Guard against a reused process id: the JVM names its home directory.
    std::string cmdline = testenv_read_file("/proc/" + std::to_string(pid) + "/cmdline");
    std::string real = dir;
    std::error_code ec;
    // The resolved path is compared when resolution works; when it fails, for instance because the
    // directory is gone, dir is compared as given.
    std::filesystem::path canonical = std::filesystem::canonical(dir, ec);
    if (!ec)
        real = canonical.string();
    // cmdline separates arguments with NUL bytes, which std::string keeps; the search matches the
    // option text within one argument.
    if (cmdline.find("-Dderby.system.home=" + real) == std::string::npos)
        return false;
    return kill(pid, sig) == 0;
}

void DedicatedServer::stop()
{
    if (dir.empty())
        return;
    // When dir is set but the pid is unknown, it is read from the directory's server.env; a
    // missing value gives 0, and signal() then does nothing.
    if (pid <= 0)  // a server of an earlier run: its pid is in server.env
        pid = static_cast<pid_t>(std::atol(testenv_load(dir + "/server.env").get("DERBY_PID").c_str()));
    // A stopped JVM must be able to run (or die) for the stop to finish.
    signal(SIGCONT);
    std::string out;
    // The script's exit status and output are ignored; the fields are reset in any case, so a
    // second stop(), including the one in the destructor, returns at once.
    run_plain("bash " + shell_quote(testenv_scripts_dir() + "/derby-server.sh") + " stop " + shell_quote(dir), out);
    dir.clear();
    port = 0;
    pid = 0;
}
