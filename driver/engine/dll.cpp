// The driver's side of the set-up library bridge: loading the set-up library
// for the connection prompt and the logon error display, and driver_test for
// the set-up dialog's Test button.
#define DRDA_MODULE "dll"

#include "engine/dll.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>

#include "engine/handles.h"
#include "engine/diagnostics.h"
#include "engine/settings.h"

namespace {

constexpr int SETUP_PATH_SIZE = 512;

using CompleteInfoFn = int (*)(void* conn, void* window, void* record);
using CompleteErrorFn = int (*)(void* conn, const char* text, void* window);

// Without a window system the message goes to standard error.
void report_missing_library() {
    std::fprintf(stderr, "%s: Unable to load setup library (%s)\n", SETUP_MESSAGE_CAPTION, SETUP_LIBRARY_NAME);
    std::fflush(stderr);
}

// Looks up an export of a freshly loaded set-up library; null when the
// library or the export is missing (the library is then released).
void* load_export(DrdaConnection* conn, const char* name, void** library) {
    *library = setup_library_load();
    if (!*library) {
        DRDA_TRACE(conn, LOG_ERROR, "unable to load the set-up library for %s", name);
        return nullptr;
    }
    void* fn = dlsym(*library, name);
    if (!fn) {
        DRDA_TRACE(conn, LOG_ERROR, "the set-up library has no %s", name);
        dlclose(*library);
        *library = nullptr;
    }
    return fn;
}


// Bounded append to the caller's message buffer.
struct MessageBuffer {
    char* data;
    int size;
    int used = 0;
    void set(const std::string& text) {
        if (!data || size <= 0) return;
        size_t n = text.size() < static_cast<size_t>(size - 1) ? text.size() : static_cast<size_t>(size - 1);
        std::memcpy(data, text.data(), n);
        data[n] = 0;
        used = static_cast<int>(n);
    }
    // Appends only while the text and two more bytes fit in the space left.
    bool append(const std::string& text) {
        if (!data || size <= 0) return false;
        int remaining = size - used;
        if (static_cast<long long>(text.size()) + 2 >= remaining) return false;
        std::memcpy(data + used, text.data(), text.size());
        used += static_cast<int>(text.size());
        data[used] = 0;
        return true;
    }
};

// Copies a record into a new connection's settings as the Test button wants
// them: the prompt's values plus the trace settings; no ENCLOGIN.
bool settings_for_test(DrdaConnection* conn, const PromptRecord* r) {
    if (!settings_from_prompt(conn, r)) return false;
    conn->settings.enclogin = 0;
    size_t n = strnlen(r->log_file, PROMPT_TEXT_SIZE - 1);
    if (n < static_cast<size_t>(LOG_PATH_SIZE)) {
        std::memcpy(conn->log_path, r->log_file, n);
        conn->log_path[n] = 0;
    }
    conn->settings.log_level = r->log_level;
    conn->hdr.log_flags = r->log_level;
    return true;
}

// The private handles of one test; freeing the connection closes its
// transport without a final rollback.
struct TestHandles {
    DrdaEnvironment* env = nullptr;
    DrdaConnection* conn = nullptr;
    ~TestHandles() {
        if (conn) drda_free_conn(conn, false);
        if (env) drda_free_env(env);
    }
};

int run_driver_test(PromptRecord* record, MessageBuffer& msg) {
    TestHandles h;
    h.env = drda_alloc_env();
    if (h.env) {
        h.env->odbc_version = SQL_OV_ODBC3;
        h.conn = drda_alloc_conn(h.env, SQL_OV_ODBC3);
    }
    if (!h.conn) {
        msg.set("Test failed - out of memory");
        return SQL_ERROR;
    }
    DrdaConnection* conn = h.conn;
    int rc = SQL_ERROR;
    if (settings_for_test(conn, record)) {
        msg.set("");
        rc = default_connect_hooks().logon(conn);
    }
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        const ServerInfo& si = conn->session.server;
        char text[PROMPT_TEXT_SIZE];
        if (si.release[0] > 0) {
            std::snprintf(text, sizeof text, "Connected! Apache Derby Network Server Version: %d.%d.%d.%d",
                          si.release[0], si.release[1], si.release[2], si.release[3]);
            msg.set(text);
        } else {
            msg.set("Connected! " + text_utf8(si.dbms_version));
        }
        rc = SQL_SUCCESS;
    } else {
        int32_t n = drda_error_count(conn);
        for (int32_t i = 1; i <= n; ++i) {
            DiagRecord* r = drda_get_error(conn, i);
            if (!r) break;
            std::string m = text_utf8(r->message);
            if (!msg.append(i == 1 ? m : "\n\r" + m + ", ")) break;
        }
        rc = SQL_ERROR;
    }
    return rc;
}

}  // namespace

void* setup_library_load() {
    char setup[SETUP_PATH_SIZE];
    setup[0] = 0;
    SQLGetPrivateProfileString(SETUP_DRIVER_SECTION, "Setup", "", setup, sizeof setup, "ODBCINST.INI");
    setup[sizeof setup - 1] = 0;
    void* library = nullptr;
    if (setup[0]) library = dlopen(setup, RTLD_NOW | RTLD_LOCAL);
    if (!library) library = dlopen(SETUP_LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL);
    return library;
}

int setup_complete_info(DrdaConnection* conn, void* window, PromptRecord* record) {
    void* library = nullptr;
    auto fn = reinterpret_cast<CompleteInfoFn>(load_export(conn, "complete_info", &library));
    if (!fn) {
        report_missing_library();
        return SQL_NO_DATA;
    }
    int rc = fn(conn, window, record);
    dlclose(library);
    return rc;
}

bool setup_complete_error(DrdaConnection* conn, const char* text, void* window) {
    void* library = nullptr;
    auto fn = reinterpret_cast<CompleteErrorFn>(load_export(conn, "complete_error", &library));
    if (!fn) return false;
    fn(conn, text, window);
    dlclose(library);
    return true;
}

extern "C" int driver_test(PromptRecord* record, char* message, int size) {
    MessageBuffer msg{message, size};
    msg.set("");
    if (!record) {
        msg.set("Test failed - with no information");
        return SQL_ERROR;
    }
    try {
        return run_driver_test(record, msg);
    } catch (...) {
        msg.set("Test failed - internal error");
        return SQL_ERROR;
    }
}
