// Trace log and diagnostics: the engine's side of base/report.h.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "base/report.h"
#include "drda/sqlca.h"
#include "engine/handles.h"

constexpr int LOG_LINE_SIZE = 2048;
constexpr int DIAG_MESSAGE_SIZE = 1024;
constexpr int LOG_RING_SLOTS = 100000;

// The on-error ring.
void drda_ring_add(DrdaConnection* owner, const char* text);
void drda_ring_dump();
// For tests: number of lines held by the ring (0 when it does not exist).
size_t drda_ring_size();

// Diagnostics.
// What a record reports: the server's own error condition, a reply message
// that names no condition of its own ("DDM: Error" and its kind), or
// anything else.
enum class DiagKind : uint8_t { Other = 0, ReplyMessage, ServerError };

struct DiagRecord {
    int32_t native;
    DiagKind kind;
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

void drda_post_sqlca_error(void* handle, const SqlcaDiag& sqlca);

// Posts the diagnostic of a server SQLCA on `handle`: native error SQLCODE,
// its SQLSTATE, the RDB name as server name, and the message from the
// message catalog with the condition's arguments in its places (the key
// token itself is not an argument). The key chooses the catalog entry when
// it names a more precise one than the SQLSTATE; preformatted text is used
// as it stands; chained conditions are appended as " SQLSTATE: xxxxx: text".
// A null SQLCA posts nothing.
void drda_post_sqlca(void* handle, const SqlcaRecord& sqlca);
DiagRecord* drda_get_error(const void* handle, int32_t n);
void drda_copy_error(void* handle, const DiagRecord* record);
// Moves every record of `from` to `to`, oldest first (so that `to` reads
// them in the same order); `from` is left empty.
void drda_move_errors(void* from, void* to);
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
