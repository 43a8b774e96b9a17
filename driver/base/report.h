// Where every layer reports: trace lines and diagnostic records, on the
// handle it was given.
//
// Every ODBC handle begins with a HandleHeader; the layers below the engine
// know a handle only as a pointer to it (the `owner` or `handle` they are
// handed) and read nothing but its trace levels. The functions declared
// here are the engine's trace log and diagnostics (engine/trace.cpp,
// engine/diagnostics.cpp); this header is the whole of what the lower
// layers see of them.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

struct DiagRecord;

struct HandleHeader {
    int32_t tag;
    DiagRecord* diagnostics;  // newest first
    int32_t log_flags;
    HandleHeader* next;       // next sibling in the parent's child list
    HandleHeader* parent;     // connection: environment; statement/descriptor: connection
};

// Trace levels and log_flags bits.
constexpr int LOG_ENTRY = 1;
constexpr int LOG_EXIT = 2;
constexpr int LOG_DETAIL = 4;
constexpr int LOG_ERROR = 8;
constexpr int LOG_PKTDUMP = 16;
constexpr int LOG_PER_PROCESS = 32;
constexpr int LOG_ON_ERROR = 64;
constexpr int LOG_CONTINUE = 4096;

// The driver's bounded formatter (see engine/trace.cpp for its
// conversions). Returns the number of characters written, excluding the
// terminator.
int drda_vformat(char* buffer, size_t room, const char* format, va_list args);
int drda_format(char* buffer, size_t room, const char* format, ...);

// A trace line, and a hex dump of bytes under a trace line.
void drda_log(const void* handle, const char* module, int line, int level, const char* format, ...);
void drda_vlog(const void* handle, const char* module, int line, int level, const char* format, va_list args);
void drda_log_packet(const void* handle, const char* module, int line, int level, const void* data, size_t length,
                     const char* format, ...);

// Trace only when the handle has tracing on.
#define DRDA_TRACE(h, level, ...)                                                            \
    do {                                                                                     \
        if ((h) && static_cast<const HandleHeader*>(static_cast<const void*>(h))->log_flags) \
            drda_log((h), DRDA_MODULE, __LINE__, (level), __VA_ARGS__);                      \
    } while (0)

// Diagnostic records: a driver condition with its SQLSTATE (the SQLSTATE
// table's text when `format` is null), an unexpected reply with the bytes of
// its SRVDGN parameter, and the bookkeeping the lower layers need.
void drda_post_error(void* handle, const char* state, int32_t native, const char* format, ...);
void drda_vpost_error(void* handle, const char* state, int32_t native, const char* format, va_list args);
void drda_post_reply_error(void* handle, const unsigned char* srvdgn, size_t srvdgn_len, const char* format, ...);
void drda_clear_errors(void* handle);
int32_t drda_error_count(const void* handle);

// The trace levels in force on a handle (0 for none).
inline int32_t report_flags(const void* handle) {
    return handle ? static_cast<const HandleHeader*>(handle)->log_flags : 0;
}
