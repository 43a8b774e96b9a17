// Shared set-up of the fuzz targets: one environment, connection and
// statement for the whole run. Inputs of odd length run with the trace on at
// full detail (into /dev/null), so that the trace formatting of server bytes
// is fuzzed as well; the others run without it, which is several times
// faster (every trace line opens the file).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/handles.h"
#include "engine/diagnostics.h"

struct FuzzHandles {
    DrdaEnvironment* env = nullptr;
    DrdaConnection* conn = nullptr;
    DrdaStatement* stmt = nullptr;
};

// Everything the trace shows except the per-process file names.
constexpr int FUZZ_LOG_FLAGS = LOG_ENTRY | LOG_EXIT | LOG_DETAIL | LOG_ERROR | LOG_PKTDUMP;

inline void fuzz_trace_to_null(DrdaConnection* conn) {
    snprintf(conn->log_path, sizeof conn->log_path, "%s", "/dev/null");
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
        return f;
    }();
    return h;
}

// The trace setting for one input (see above).
inline FuzzHandles& fuzz_handles_for(size_t input_size) {
    FuzzHandles& h = fuzz_handles();
    int flags = (input_size & 1) ? FUZZ_LOG_FLAGS : 0;
    h.conn->hdr.log_flags = flags;
    h.stmt->hdr.log_flags = flags;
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
