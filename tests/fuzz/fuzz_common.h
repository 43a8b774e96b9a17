// Shared set-up of the fuzz targets: one environment, connection and
// statement for the whole run, traced at full detail into /dev/null so that
// the trace formatting of server bytes runs on every input too.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/handles.h"
#include "drda/drda_err.h"

struct FuzzHandles {
    DrdaEnvironment* env = nullptr;
    DrdaConnection* conn = nullptr;
    DrdaStatement* stmt = nullptr;
};

// Everything the trace shows except the per-process file names.
constexpr int FUZZ_LOG_FLAGS = LOG_ENTRY | LOG_EXIT | LOG_DETAIL | LOG_ERROR | LOG_PKTDUMP;

inline void fuzz_trace_to_null(DrdaConnection* conn) {
    snprintf(conn->log_path, sizeof conn->log_path, "%s", "/dev/null");
    conn->hdr.log_flags = FUZZ_LOG_FLAGS;
}

// Allocated once and kept until the process ends (the fuzzer never returns
// from its loop), like a long-lived connection of an application.
inline FuzzHandles& fuzz_handles() {
    static FuzzHandles h = [] {
        FuzzHandles f;
        f.env = drda_alloc_env();
        if (!f.env) abort();
        f.env->odbc_version = 3;
        f.conn = drda_alloc_conn(f.env, 3);
        if (!f.conn) abort();
        fuzz_trace_to_null(f.conn);
        f.stmt = drda_alloc_stmt(f.conn);
        if (!f.stmt) abort();
        f.stmt->hdr.log_flags = FUZZ_LOG_FLAGS;
        return f;
    }();
    return h;
}

// A failed check of the target's own invariants: a crash the fuzzer reports.
#define FUZZ_CHECK(cond)                                                                     \
    do {                                                                                     \
        if (!(cond)) {                                                                       \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);         \
            abort();                                                                         \
        }                                                                                    \
    } while (0)
