#include "testenv.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#ifndef ORVIK_TESTENV
#define ORVIK_TESTENV ""
#endif

std::string TestEnv::get(const std::string& key, const std::string& fallback) const
{
    auto it = values.find(key);
    return it == values.end() ? fallback : it->second;
}

std::string testenv_dir()
{
    const char* env = std::getenv("ORVIK_TESTENV");
    if (env != nullptr && *env != '\0')
        return env;
    return ORVIK_TESTENV;
}

namespace {

std::string trim(const std::string& s)
{
    const char* blanks = " \t\r\n";
    size_t b = s.find_first_not_of(blanks);
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

int to_port(const std::string& s)
{
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (s.empty() || *end != '\0' || v <= 0 || v > 65535)
        return 0;
    return static_cast<int>(v);
}

}  // namespace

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
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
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
    env.odbcinstini = env.get("ODBCINSTINI", "odbcinst.ini");
    env.odbcini = env.get("ODBCINI");
    env.driver_so = env.get("DRIVER_SO");
    env.dsn = env.get("DSN");
    env.auth_dsn = env.get("AUTH_DSN");
    env.trace_log = env.get("TRACE_LOG");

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
    return connstr(env, env.plain_port, env.plain_db, "", "");
}

std::string testenv_auth_connstr()
{
    const TestEnv& env = testenv();
    return connstr(env, env.auth_port, env.auth_db, env.auth_user, env.auth_password);
}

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
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    int status = pclose(pipe);
    if (status == -1 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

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
    if (!env.trace_log.empty())
        std::remove(env.trace_log.c_str());
}
