// The frame every exported ODBC function runs: handle check, api lock,
// clearing diagnostics, ENTRY/EXIT trace lines, the asynchronous-operation
// check of statement functions, and a catch-all so that nothing thrown below
// ever crosses the C ABI.
#pragma once

#include <new>

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include "engine/diagnostics.h"

#define ODBC_EXPORT extern "C" __attribute__((visibility("default")))

enum class ApiLock {
    None,
    Own,         // the handle's own api lock
    Connection,  // the api lock of the handle's connection
};

struct EntryPoint {
    const char* name;      // the function's name, also the trace module
    int32_t tag;           // the tag the handle must carry; 0 checks nothing
    ApiLock lock;
    bool clear = true;     // clear the handle's diagnostics on entry
    int32_t async_api = 0; // statement functions: their SQL_API_ id; 0 = no check
    bool exit_as_name = false;  // EXIT line prints the return code's name (%r)
    const char* module = nullptr;  // source module when it differs from the name (wide forms)

    const char* trace_module() const { return module ? module : name; }
};

// What the body of an entry point may adjust in the frame.
struct CallFrame {
    void* exit_handle;     // handle the EXIT line is written on; null writes none
    const TextValue* exit_text = nullptr;  // shown quoted after the return value on the EXIT line
};

inline DrdaLock* api_lock_of(void* handle, ApiLock which) {
    if (which == ApiLock::None || !handle) return nullptr;
    HandleHeader* h = static_cast<HandleHeader*>(handle);
    if (which == ApiLock::Connection) {
        DrdaConnection* c = conn_of(handle);
        return c ? &c->api_lock : nullptr;
    }
    switch (h->tag) {
    case DRDA_ENVIRONMENT_HANDLE: return &reinterpret_cast<DrdaEnvironment*>(h)->api_lock;
    case DRDA_CONNECTION_HANDLE: return &reinterpret_cast<DrdaConnection*>(h)->api_lock;
    case DRDA_STATEMENT_HANDLE: return &reinterpret_cast<DrdaStatement*>(h)->api_lock;
    case DRDA_DESCRIPTOR_HANDLE: return &reinterpret_cast<DrdaDescriptor*>(h)->api_lock;
    default: return nullptr;
    }
}

// Runs body with the catch-all only: an allocation failure becomes HY001 on
// the handle, anything else HY000.
template <class Body>
SQLRETURN odbc_guarded(void* handle, int line, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        if (handle) drda_post_error(handle, "HY001", line, nullptr);
    } catch (...) {
        if (handle) drda_post_error(handle, "HY000", line, "unexpected internal failure");
    }
    return SQL_ERROR;
}

inline bool tag_is_valid(int32_t tag) {
    return tag >= DRDA_ENVIRONMENT_HANDLE && tag <= DRDA_DESCRIPTOR_HANDLE;
}

template <class Body, class... Args>
SQLRETURN odbc_call(const EntryPoint& entry, int line, void* handle, Body&& body, const char* entry_format,
                    Args... args) noexcept {
    if (!handle) return SQL_INVALID_HANDLE;
    int32_t tag = static_cast<HandleHeader*>(handle)->tag;
    if (entry.tag ? tag != entry.tag : !tag_is_valid(tag)) return SQL_INVALID_HANDLE;
    LockGuard lock(api_lock_of(handle, entry.lock));
    if (entry.clear && static_cast<HandleHeader*>(handle)->diagnostics) drda_clear_errors(handle);
    if (static_cast<HandleHeader*>(handle)->log_flags) {
        drda_log(handle, entry.trace_module(), line, LOG_ENTRY, entry_format, args...);
    }
    if (entry.async_api && tag == DRDA_STATEMENT_HANDLE) {
        DrdaStatement* stmt = static_cast<DrdaStatement*>(handle);
        if (stmt->async_op != 0 && stmt->async_op != entry.async_api) {
            if (stmt->hdr.log_flags) {
                drda_log(handle, entry.trace_module(), line, LOG_ERROR, "%s: invalid async operation %d", entry.name,
                         stmt->async_op);
            }
            drda_post_error(handle, "HY010", 0, nullptr);
            return SQL_ERROR;
        }
    }
    CallFrame frame{handle};
    SQLRETURN rc = odbc_guarded(handle, line, [&]() { return body(frame); });
    void* exit_handle = frame.exit_handle;
    if (exit_handle && static_cast<HandleHeader*>(exit_handle)->log_flags) {
        if (entry.exit_as_name) {
            drda_log(exit_handle, entry.trace_module(), line, LOG_EXIT, "%s: return value=%r", entry.name, static_cast<int>(rc));
        } else if (frame.exit_text) {
            drda_log(exit_handle, entry.trace_module(), line, LOG_EXIT, "%s: return value=%d \"%S\"", entry.name,
                     static_cast<int>(rc), frame.exit_text);
        } else {
            drda_log(exit_handle, entry.trace_module(), line, LOG_EXIT, "%s: return value=%d", entry.name, static_cast<int>(rc));
        }
    }
    return rc;
}

// The connection of a statement's handle for functions that post on it.
inline DrdaConnection* stmt_conn(DrdaStatement* s) { return conn_of(s); }
