// Trace log and diagnostics.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "engine/handles.h"

// Trace levels and log_flags bits.
constexpr int LOG_ENTRY = 1;
constexpr int LOG_EXIT = 2;
constexpr int LOG_DETAIL = 4;
constexpr int LOG_ERROR = 8;
constexpr int LOG_PKTDUMP = 16;
constexpr int LOG_PER_PROCESS = 32;
constexpr int LOG_ON_ERROR = 64;
constexpr int LOG_CONTINUE = 4096;

constexpr int LOG_LINE_SIZE = 2048;
constexpr int DIAG_MESSAGE_SIZE = 1024;
constexpr int LOG_RING_SLOTS = 100000;

// The driver's bounded formatter (see drda_log.cpp for its conversions).
// Returns the number of characters written, excluding the terminator.
int drda_vformat(char* buffer, size_t room, const char* format, va_list args);
int drda_format(char* buffer, size_t room, const char* format, ...);

void drda_log(const void* handle, const char* module, int line, int level, const char* format, ...);
void drda_vlog(const void* handle, const char* module, int line, int level, const char* format, va_list args);
void drda_log_packet(const void* handle, const char* module, int line, int level,
                     const void* data, size_t length, const char* format, ...);

// The on-error ring.
void drda_ring_add(DrdaConnection* owner, const char* text);
void drda_ring_dump();
// For tests: number of lines held by the ring (0 when it does not exist).
size_t drda_ring_size();

// Convenience: trace only when the handle has tracing on.
#define DRDA_TRACE(h, level, ...)                                                   \
    do {                                                                            \
        if ((h) && static_cast<const HandleHeader*>(static_cast<const void*>(h))->log_flags) \
            drda_log((h), DRDA_MODULE, __LINE__, (level), __VA_ARGS__);              \
    } while (0)

// Diagnostics.
struct DiagRecord {
    int32_t native;
    TextValue* sqlstate;
    TextValue* server_name;
    TextValue* message;
    DiagRecord* next;
};

struct SqlStateEntry {
    const char* state;
    const char* text;  // may be null
};

// The driver's SQLSTATE table, looked up by state ("HY000", ...). An unknown
// state yields the HY000 row.
const SqlStateEntry* sqlstate_entry(const char* state);
extern const SqlStateEntry sqlstate_table[];
extern const size_t sqlstate_table_size;

// What the message of a server condition is built from (the SQLCA decoder
// fills a fuller record and hands these fields over).
struct SqlcaDiag {
    int32_t sqlcode;
    char sqlstate[6];
    const TextValue* rdbname;      // may be null
    const TextValue* const* tokens;
    int32_t token_count;
};

void drda_post_error(void* handle, const char* state, int32_t native, const char* format, ...);
void drda_vpost_error(void* handle, const char* state, int32_t native, const char* format, va_list args);
void drda_post_sqlca_error(void* handle, const SqlcaDiag& sqlca);
// Posts HY000 for an unexpected reply; srvdgn/srvdgn_len are the bytes of the
// reply's SRVDGN parameter, when it carries one.
void drda_post_reply_error(void* handle, const unsigned char* srvdgn, size_t srvdgn_len, const char* format, ...);
void drda_clear_errors(void* handle);
DiagRecord* drda_get_error(const void* handle, int32_t n);
int32_t drda_error_count(const void* handle);
void drda_copy_error(void* handle, const DiagRecord* record);
// Builds the message of a server condition (exposed for tests).
TextValue* drda_sqlca_message(const SqlcaDiag& sqlca);

// The message catalog: the server's own English texts.
struct CatalogEntry {
    const char* key;
    const char* text;
};
extern const CatalogEntry message_catalog[];
extern const size_t message_catalog_size;
// Exact key first, then the first entry whose key begins with the state.
const CatalogEntry* catalog_lookup(const char* sqlstate);

// Readers behind SQLGetDiagRec/SQLGetDiagField; `wide` selects the wide
// form's lengths and text.
int16_t drda_get_diag_rec(const void* handle, int16_t rec, void* sqlstate, int32_t* native,
                          void* message, int16_t buffer_length, int16_t* text_length, bool wide);
int16_t drda_get_diag_field(int16_t handle_type, const void* handle, int16_t rec, int16_t ident,
                            void* info, int16_t buffer_length, int16_t* string_length, bool wide);
