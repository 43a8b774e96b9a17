// Diagnostic records: posting driver-raised, server and unexpected-reply
// conditions on a handle, and reading them back for SQLGetDiagRec and
// SQLGetDiagField.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sql.h>
#include <sqlext.h>

#include "engine/diagnostics.h"

// Module tag that every drda_log call in this file passes as the source of its log lines.
#define DRDA_MODULE "drda_err"

namespace {

// Opens every message built in this file, whether raised by the driver, taken from a server
// condition or taken from a reply message.
constexpr const char* PREFIX = "[Quorvane][Lindrel][DRDA]";

// Starts from a zeroed record, so kind, next and message begin at their zero values. The SQLSTATE
// and empty server-name conversions are not checked here: each caller tests sqlstate, server_name
// and message together before pushing, and frees the record otherwise.
DiagRecord* new_record(int32_t native, const char* state) {
    DiagRecord* r = static_cast<DiagRecord*>(calloc(1, sizeof(DiagRecord)));
    if (!r) return nullptr;
    r->native = native;
    r->sqlstate = text_from_utf8(state);
    r->server_name = text_new(0);
    return r;
}

void free_record(DiagRecord* r) {
    if (!r) return;
    text_free(r->sqlstate);
    text_free(r->server_name);
    text_free(r->message);
    free(r);
}

// Prepends the record, so the newest record becomes record 1 for drda_get_error and the readers.
// drda_copy_error appends at the tail instead. A log line is written only when the handle's
// log_flags are non-zero.
void push_record(void* handle, DiagRecord* r) {
    HandleHeader* h = static_cast<HandleHeader*>(handle);
    r->next = h->diagnostics;
    h->diagnostics = r;
    if (h->log_flags) {
        drda_log(handle, DRDA_MODULE, __LINE__, LOG_DETAIL, "Posting Internal Error state='%S' text='%S', native=%d",
                 r->sqlstate, r->message, r->native);
    }
}

// Removes the reply-message records of the handle.
void drop_reply_messages(void* handle) {
    // Walks with a pointer to the current link, so unlinking the head or an inner record needs no
    // special case. The records that remain keep their order.
    HandleHeader* h = static_cast<HandleHeader*>(handle);
    for (DiagRecord** link = &h->diagnostics; *link;) {
        DiagRecord* r = *link;
        if (r->kind == DiagKind::ReplyMessage) {
            *link = r->next;
            free_record(r);
        } else {
            link = &r->next;
        }
    }
}

// The stored message of a record is cut at the 1024-byte message buffer.
TextValue* message_from_bytes(const char* bytes) { return text_from_utf8(bytes); }

}  // namespace

// Lookup is linear and the first match wins. An entry with a null text is posted with the prefix
// and the caller's formatted details only, and no default wording. Both HY000 and S1000 carry the
// same text.
const SqlStateEntry sqlstate_table[] = {
    {"08001", "Client unable to establish connection"},
    {"HYT01", "Connection timeout expired"},
    {"08S01", "Communication link failure"},
    {"HY001", "Memory allocation error"},
    {"HY009", "Invalid use of null pointer"},
    {"HY000", "General error"},
    {"HY017", "Invalid use of an automatically allocated descriptor handle"},
    {"42S02", "Base table or view not found"},
    {"42000", nullptr},
    {"07009", "Invalid descriptor index"},
    {"HY091", "Invalid descriptor field identifier"},
    {"01004", "String data, right truncation"},
    {"HY010", "Function sequence error"},
    {"07006", "Restricted data type access violation"},
    {"HY003", "Program type out of range"},
    {"HY004", "Invalid SQL data type"},
    {"HY105", "Invalid parameter type"},
    {"HY104", "Invalid precision value"},
    {"HY021", "Inconsistent descriptor information"},
    {"07002", "COUNT field incorrect"},
    {"22003", "Numeric value out of range"},
    {"22018", "Invalid character value for cast specification"},
    {"HY092", "Invalid attribute/option identifier"},
    {"S1092", "Option type out of range"},
    {"01000", nullptr},
    {"S1000", "General error"},
    {"HYC00", "Optional feature not implemented"},
    {"IM008", "Dialog failed"},
    {"HY096", "Information type out of range"},
    {"01S07", "Fractional truncation"},
    {"HY024", "Invalid attribute value"},
    {"01S02", "Option value changed"},
    {"HY011", "Operation invalid at this time"},
    {"24000", "Invalid cursor state"},
    {"HY106", "Fetch type out of range"},
    {"HY111", "Invalid bookmark value"},
    {"01S06", "Attempt to fetch before the result set returned the first rowset"},
    {"HY019", "Non-character and non-binary data sent in pieces"},
    {"S1107", "Row value out of range"},
    {"S1108", "Concurrency option out of range"},
    {"HY007", "Associated statement is not prepared"},
    {"HY016", "Cannot modify an implementation row descriptor"},
    {"HY109", "Invalid cursor position"},
    {"HY107", "Row value out of range"},
    {"08004", nullptr},
    {"22007", "Invalid datetime format"},
    {"23000", "Integrity constraint violation"},
    {"28000", "Invalid authorization specification"},
    {"22002", "Indicator variable required but not supplied"},
    {"S1009", "Invalid argument value"},
    {"25000", "Invalid transaction state"},
    {"HY018", "Server declined cancel request"},
    {"08002", "Connection name in use"},
    {"HY090", "Invalid string or buffer length"},
};
// The count is derived from the array, so adding an entry needs no other change.
const size_t sqlstate_table_size = sizeof(sqlstate_table) / sizeof(sqlstate_table[0]);

// Returns the matching entry. For a null or unknown state it returns the HY000 entry, which is
// found once and cached in a function-local static. If HY000 were absent, the first entry would be
// used.
const SqlStateEntry* sqlstate_entry(const char* state) {
    for (size_t i = 0; i < sqlstate_table_size; ++i) {
        if (state && strcmp(sqlstate_table[i].state, state) == 0) return &sqlstate_table[i];
    }
    static const SqlStateEntry* general = [] {
        for (size_t i = 0; i < sqlstate_table_size; ++i) {
            if (strcmp(sqlstate_table[i].state, "HY000") == 0) return &sqlstate_table[i];
        }
        return &sqlstate_table[0];
    }();
    return general;
}

// Builds the message as the prefix, then "text: " when both a default text and a format exist, or
// the text alone when there is no format, then the formatted details. For example, state 07009
// with format "%d" and 3 yields the prefix followed by "Invalid descriptor index: 3". A null
// handle posts nothing.
void drda_vpost_error(void* handle, const char* state, int32_t native, const char* format, va_list args) {
    if (!handle) return;
    // A state outside the table is posted as it stands, without a default text.
    const SqlStateEntry* entry = sqlstate_entry(state);
    SqlStateEntry own{state, nullptr};
    // An unknown five-character state comes back from the lookup as HY000, so its state differs
    // from the caller's. `own` then posts the caller's state with no text. A null state, or an
    // unknown state of another length, stays HY000 with the general text.
    if (state && strlen(state) == 5 && strcmp(entry->state, state) != 0) entry = &own;
    DiagRecord* r = new_record(native, entry->state);
    if (!r) return;
    char msg[DIAG_MESSAGE_SIZE];
    int n = snprintf(msg, sizeof msg, "%s", PREFIX);
    if (entry->text && format) {
        n += snprintf(msg + n, sizeof msg - n, "%s: ", entry->text);
    } else if (entry->text) {
        snprintf(msg + n, sizeof msg - n, "%s", entry->text);
    }
    // snprintf returns the length it would have written, so n can exceed the buffer. The check
    // keeps msg + n inside msg.
    if (format && n < static_cast<int>(sizeof msg)) drda_vformat(msg + n, sizeof msg - n, format, args);
    r->message = message_from_bytes(msg);
    // If any conversion failed, the whole record is dropped rather than posting a partial one.
    if (!r->sqlstate || !r->server_name || !r->message) {
        free_record(r);
        return;
    }
    push_record(handle, r);
}

void drda_post_error(void* handle, const char* state, int32_t native, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    drda_vpost_error(handle, state, native, format, ap);
    va_end(ap);
}

// Builds a UTF-16 message in one of three shapes. With a catalog entry for the SQLSTATE: the
// prefix, " SQL" and the absolute SQLCODE in at least four digits, two spaces, the expanded
// catalog text, then " SQLSTATE=" and the state. Without an entry but with a non-zero SQLCODE,
// sqlcode -204, state 42704 and token T1 give " SQL0204N SQLSTATE=42704[T1]" after the prefix.
// With SQLCODE zero and no entry, only " SQLSTATE=" and the state follow the prefix. Returns null
// if the catalog text cannot be converted.
TextValue* drda_sqlca_message(const SqlcaDiag& sqlca) {
    std::u16string out;
    auto add_ascii = [&out](const char* s) {
        while (*s) out.push_back(static_cast<unsigned char>(*s++));
    };
    auto add_text = [&out](const TextValue* t) {
        if (t && t->length > 0) out.append(reinterpret_cast<const char16_t*>(t->units), t->length);
    };
    char state[6];
    memcpy(state, sqlca.sqlstate, 5);
    state[5] = 0;
    // The sign is dropped from the number. The N or W suffix carries it in the no-catalog shape.
    long long code = sqlca.sqlcode < 0 ? -static_cast<long long>(sqlca.sqlcode) : sqlca.sqlcode;
    char num[32];
    add_ascii(PREFIX);
    const CatalogEntry* entry = catalog_lookup(state);
    if (entry) {
        snprintf(num, sizeof num, " SQL%04lld  ", code);
        add_ascii(num);
        // Expand {d} placeholders with the message tokens.
        TextValue* text = text_from_utf8(entry->text);
        if (!text) return nullptr;
        // Each '{' is taken as a three-unit placeholder: i steps over the brace, the digit and the
        // next unit. Only digits 0–9 are recognised. A digit at or past token_count, or a
        // non-digit, emits {NULLSTR}; for example, "{1}" with one token gives {NULLSTR}.
        for (int32_t i = 0; i < text->length;) {
            uint16_t u = text->units[i];
            if (u != '{') {
                out.push_back(u);
                ++i;
                continue;
            }
            uint16_t d = i + 1 < text->length ? text->units[i + 1] : 0;
            if (d >= '0' && d <= '9' && d - '0' < sqlca.token_count) {
                add_text(sqlca.tokens[d - '0']);
            } else {
                add_ascii("{NULLSTR}");
            }
            i += 3;
        }
        text_free(text);
        add_ascii(" SQLSTATE=");
        add_ascii(state);
    } else if (sqlca.sqlcode != 0) {
        snprintf(num, sizeof num, " SQL%04lld%c SQLSTATE=", code, sqlca.sqlcode < 0 ? 'N' : 'W');
        add_ascii(num);
        add_ascii(state);
        if (sqlca.token_count > 0) {
            out.push_back('[');
            for (int32_t i = 0; i < sqlca.token_count; ++i) {
                if (i) out.push_back(',');
                add_text(sqlca.tokens[i]);
            }
            out.push_back(']');
        }
    } else {
        add_ascii(" SQLSTATE=");
        add_ascii(state);
    }
    // Every message is cut at the size of the message buffer.
    if (out.size() > DIAG_MESSAGE_SIZE - 1) out.resize(DIAG_MESSAGE_SIZE - 1);
    return text_from_wide(reinterpret_cast<const uint16_t*>(out.data()), static_cast<int32_t>(out.size()));
}

// The server's SQLSTATE is a fixed five-byte field, so it is copied and terminated before
// comparison or lookup.
void drda_post_sqlca_error(void* handle, const SqlcaDiag& sqlca) {
    if (!handle) return;
    char state[6];
    memcpy(state, sqlca.sqlstate, 5);
    state[5] = 0;
    // The server's statement timeout is ODBC's: applications look for HYT00.
    if (strcmp(state, "XCL52") == 0) memcpy(state, "HYT00", 5);
    DiagRecord* r = new_record(sqlca.sqlcode, state);
    if (!r) return;
    // A negative SQLCODE marks the record ServerError and removes earlier reply-message records.
    // Once this record is present, drda_post_reply_error posts nothing more. Records with a
    // positive or zero SQLCODE keep the zero kind from calloc.
    if (sqlca.sqlcode < 0) {
        // The server's condition says what went wrong: a reply message's
        // generic record of the same call would only hide it.
        r->kind = DiagKind::ServerError;
        drop_reply_messages(handle);
    }
    // The relational database name replaces the empty server name, so SQL_DIAG_SERVER_NAME reports
    // it.
    if (sqlca.rdbname) {
        text_free(r->server_name);
        r->server_name = text_dup(sqlca.rdbname);
    }
    r->message = drda_sqlca_message(sqlca);
    if (!r->sqlstate || !r->server_name || !r->message) {
        free_record(r);
        return;
    }
    push_record(handle, r);
}

// Posts HY000 with native 0. The message is the prefix, a space and the formatted text, followed
// by the server's diagnostic bytes.
void drda_post_reply_error(void* handle, const unsigned char* srvdgn, size_t srvdgn_len, const char* format, ...) {
    if (!handle) return;
    // A reply message is reported only when no condition of the server's
    // own tells what happened.
    for (const DiagRecord* d = static_cast<HandleHeader*>(handle)->diagnostics; d; d = d->next) {
        if (d->kind == DiagKind::ServerError) return;
    }
    DiagRecord* r = new_record(0, "HY000");
    if (!r) return;
    r->kind = DiagKind::ReplyMessage;
    char msg[DIAG_MESSAGE_SIZE];
    int n = snprintf(msg, sizeof msg, "%s ", PREFIX);
    va_list ap;
    va_start(ap, format);
    n += drda_vformat(msg + n, sizeof msg - n, format, ap);
    va_end(ap);
    // The server's diagnostic bytes follow, one character per byte.
    TextValue* text = text_from_latin1(msg, TEXT_NTS);
    if (text && srvdgn && srvdgn_len) {
        // Caps the appended bytes so the whole message stays within DIAG_MESSAGE_SIZE - 1
        // characters, since Latin-1 gives one character per byte. For example, n = 100 leaves
        // DIAG_MESSAGE_SIZE - 101 bytes for srvdgn.
        size_t room = DIAG_MESSAGE_SIZE - 1 - static_cast<size_t>(n);
        size_t take = srvdgn_len < room ? srvdgn_len : room;
        TextValue* tail = text_from_latin1(reinterpret_cast<const char*>(srvdgn), static_cast<int32_t>(take));
        // If the tail cannot be built or appended, the message is discarded. The null message then
        // drops the record at the check below.
        if (!tail || !text_append(text, tail)) {
            text_free(text);
            text = nullptr;
        }
        text_free(tail);
    }
    r->message = text;
    if (!r->sqlstate || !r->server_name || !r->message) {
        free_record(r);
        return;
    }
    push_record(handle, r);
}

// Detaches the list from the handle before freeing it, so the handle is already empty while
// records are released.
void drda_clear_errors(void* handle) {
    if (!handle) return;
    HandleHeader* h = static_cast<HandleHeader*>(handle);
    DiagRecord* r = h->diagnostics;
    h->diagnostics = nullptr;
    while (r) {
        DiagRecord* next = r->next;
        free_record(r);
        r = next;
    }
}

// Record numbers are 1-based, and record 1 is the most recently pushed. A number past the end
// returns null.
DiagRecord* drda_get_error(const void* handle, int32_t n) {
    if (!handle || n < 1) return nullptr;
    DiagRecord* r = static_cast<const HandleHeader*>(handle)->diagnostics;
    for (int32_t i = 1; r && i < n; ++i) r = r->next;
    return r;
}

int32_t drda_error_count(const void* handle) {
    if (!handle) return 0;
    int32_t n = 0;
    for (DiagRecord* r = static_cast<const HandleHeader*>(handle)->diagnostics; r; r = r->next) ++n;
    return n;
}

// Copies from the last record to the first, each appended after the records `to` already holds,
// then empties `from`. A record whose copy fails is skipped without stopping the move.
void drda_move_errors(void* from, void* to) {
    for (int32_t i = drda_error_count(from); i >= 1; --i) drda_copy_error(to, drda_get_error(from, i));
    drda_clear_errors(from);
}

// Makes a deep copy that keeps kind, so a copied ServerError still suppresses reply messages on
// the target. A null server name becomes an empty text. The copy is appended at the tail and is
// not logged.
void drda_copy_error(void* handle, const DiagRecord* record) {
    if (!handle || !record) return;
    DiagRecord* r = static_cast<DiagRecord*>(calloc(1, sizeof(DiagRecord)));
    if (!r) return;
    r->native = record->native;
    r->kind = record->kind;
    r->sqlstate = text_dup(record->sqlstate);
    r->server_name = record->server_name ? text_dup(record->server_name) : text_new(0);
    r->message = text_dup(record->message);
    if (!r->sqlstate || !r->server_name || !r->message) {
        free_record(r);
        return;
    }
    DiagRecord** tail = &static_cast<HandleHeader*>(handle)->diagnostics;
    while (*tail) tail = &(*tail)->next;
    *tail = r;
}

// ---- Readers --------------------------------------------------------------

namespace {

// Copies a text into a narrow or wide string result of SQLGetDiagField:
// lengths are characters (narrow) or bytes (wide).
SQLRETURN put_string(const TextValue* t, void* info, int16_t buffer_length, int16_t* string_length, bool wide) {
    // The full length is reported before any other check, so a caller passing null info still
    // learns the size and gets SQL_NO_DATA. Wide output converts the byte count to units by
    // halving it. Truncation returns SQL_SUCCESS_WITH_INFO.
    int32_t len = text_length(t);
    if (string_length) *string_length = static_cast<int16_t>(wide ? len * 2 : len);
    if (!info) return SQL_NO_DATA;
    if (buffer_length < 0) return SQL_ERROR;
    if (len == 0) {
        if (buffer_length > 0) {
            // A wide terminator needs two bytes, so a one-byte wide buffer is left untouched.
            if (wide && buffer_length >= 2) {
                static_cast<uint16_t*>(info)[0] = 0;
            } else if (!wide) {
                static_cast<char*>(info)[0] = 0;
            }
        }
        return SQL_SUCCESS;
    }
    bool truncated = false;
    if (wide) {
        text_copy_out_wide(t, static_cast<uint16_t*>(info), buffer_length / 2, &truncated);
    } else {
        text_copy_out_narrow(t, static_cast<char*>(info), buffer_length, &truncated);
    }
    return truncated ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

// Wraps a literal or built ASCII string for put_string. A failed conversion returns SQL_ERROR.
SQLRETURN put_ascii(const char* s, void* info, int16_t buffer_length, int16_t* string_length, bool wide) {
    TextValue* t = text_from_utf8(s);
    if (!t) return SQL_ERROR;
    SQLRETURN rc = put_string(t, info, buffer_length, string_length, wide);
    text_free(t);
    return rc;
}

}  // namespace

// Writes the SQLSTATE as exactly five units, space-padded, plus a terminator, so the caller's
// buffer must hold six units. buffer_length is passed to the copy as a unit count in both forms.
// The full message length is always returned.
int16_t drda_get_diag_rec(const void* handle, int16_t rec, void* sqlstate, int32_t* native, void* message,
                          int16_t buffer_length, int16_t* text_length_out, bool wide) {
    DiagRecord* r = drda_get_error(handle, rec);
    if (!r) return SQL_NO_DATA;
    if (buffer_length < 0) return SQL_ERROR;
    if (native) *native = r->native;
    if (sqlstate) {
        if (wide) {
            uint16_t* out = static_cast<uint16_t*>(sqlstate);
            for (int i = 0; i < 5; ++i) out[i] = i < text_length(r->sqlstate) ? r->sqlstate->units[i] : ' ';
            out[5] = 0;
        } else {
            char* out = static_cast<char*>(sqlstate);
            for (int i = 0; i < 5; ++i)
                out[i] = static_cast<char>(i < text_length(r->sqlstate) ? r->sqlstate->units[i] : ' ');
            out[5] = 0;
        }
    }
    SQLRETURN rc = SQL_SUCCESS;
    int32_t len = text_length(r->message);
    if (message) {
        // The message fits only when a unit is left for the terminator. For a 40-unit message, a
        // buffer of 40 falls to the next branch. The copy's own truncated flag still decides the
        // result here.
        if (len < buffer_length) {
            bool truncated = false;
            if (wide) {
                text_copy_out_wide(r->message, static_cast<uint16_t*>(message), buffer_length, &truncated);
            } else {
                text_copy_out_narrow(r->message, static_cast<char*>(message), buffer_length, &truncated);
            }
            if (truncated) rc = SQL_SUCCESS_WITH_INFO;
        } else if (len > 0) {
            if (buffer_length > 0) {
                bool truncated = false;
                if (wide) {
                    text_copy_out_wide(r->message, static_cast<uint16_t*>(message), buffer_length, &truncated);
                } else {
                    text_copy_out_narrow(r->message, static_cast<char*>(message), buffer_length, &truncated);
                }
            }
            rc = SQL_SUCCESS_WITH_INFO;
        }
    }
    if (text_length_out) *text_length_out = static_cast<int16_t>(len);
    return rc;
}

// Header fields are answered without a record. Record fields are validated before the record
// number, so an unknown identifier is SQL_ERROR even when no record exists. rec below 1 is
// SQL_ERROR, and a rec past the last record is SQL_NO_DATA. Whether the handle is a statement
// comes from its tag, not from handle_type.
int16_t drda_get_diag_field(int16_t /*handle_type*/, const void* handle, int16_t rec, int16_t ident, void* info,
                            int16_t buffer_length, int16_t* string_length, bool wide) {
    bool is_stmt = handle_tag(handle) == DRDA_STATEMENT_HANDLE;
    auto put_i32 = [&](int32_t v) {
        if (info) *static_cast<int32_t*>(info) = v;
        if (string_length) *string_length = 4;
        return SQL_SUCCESS;
    };
    auto put_i64 = [&](int64_t v) {
        if (info) *static_cast<int64_t*>(info) = v;
        if (string_length) *string_length = 8;
        return SQL_SUCCESS;
    };
    switch (ident) {
    case SQL_DIAG_NUMBER: return put_i32(drda_error_count(handle));
    // For statements, the row count is always 0 and the cursor row count is always -1. Other
    // handles get SQL_ERROR.
    case SQL_DIAG_ROW_COUNT:
        if (!is_stmt) return SQL_ERROR;
        return put_i64(0);
    case SQL_DIAG_CURSOR_ROW_COUNT:
        if (!is_stmt) return SQL_ERROR;
        return put_i64(-1);
    case SQL_DIAG_DYNAMIC_FUNCTION:
    case SQL_DIAG_DYNAMIC_FUNCTION_CODE: {
        if (!is_stmt) return SQL_ERROR;
        // The statement kind selects both the name and the code. Any other kind gives an empty
        // name and code 0.
        int32_t kind = static_cast<const DrdaStatement*>(handle)->stmt_kind;
        const char* name = "";
        int32_t code = 0;
        switch (kind) {
        case STMT_SELECT: name = "SELECT CURSOR"; code = SQL_DIAG_SELECT_CURSOR; break;
        case STMT_DELETE: name = "DELETE WHERE"; code = SQL_DIAG_DELETE_WHERE; break;
        case STMT_UPDATE: name = "UPDATE WHERE"; code = SQL_DIAG_UPDATE_WHERE; break;
        case STMT_INSERT: name = "INSERT"; code = SQL_DIAG_INSERT; break;
        default: break;
        }
        if (ident == SQL_DIAG_DYNAMIC_FUNCTION_CODE) return put_i32(code);
        return put_ascii(name, info, buffer_length, string_length, wide);
    }
    default: break;
    }
    // Record fields.
    switch (ident) {
    case SQL_DIAG_SQLSTATE:
    case SQL_DIAG_NATIVE:
    case SQL_DIAG_MESSAGE_TEXT:
    case SQL_DIAG_CLASS_ORIGIN:
    case SQL_DIAG_SUBCLASS_ORIGIN:
    case SQL_DIAG_CONNECTION_NAME:
    case SQL_DIAG_SERVER_NAME:
    case SQL_DIAG_ROW_NUMBER:
    case SQL_DIAG_COLUMN_NUMBER: break;
    default: return SQL_ERROR;
    }
    if (rec < 1) return SQL_ERROR;
    DiagRecord* r = drda_get_error(handle, rec);
    if (!r) return SQL_NO_DATA;
    switch (ident) {
    case SQL_DIAG_SQLSTATE: return put_string(r->sqlstate, info, buffer_length, string_length, wide);
    case SQL_DIAG_NATIVE: return put_i32(r->native);
    case SQL_DIAG_MESSAGE_TEXT: return put_string(r->message, info, buffer_length, string_length, wide);
    case SQL_DIAG_CLASS_ORIGIN: return put_ascii("ISO 9075", info, buffer_length, string_length, wide);
    case SQL_DIAG_SUBCLASS_ORIGIN: return put_ascii("ODBC 3.0", info, buffer_length, string_length, wide);
    // The name is formatted from the connection object's address. SQL_ERROR is returned when the
    // handle has no connection.
    case SQL_DIAG_CONNECTION_NAME: {
        DrdaConnection* conn = conn_of(handle);
        if (!conn) return SQL_ERROR;
        char name[64];
        snprintf(name, sizeof name, "NetConn: %p", static_cast<void*>(conn));
        return put_ascii(name, info, buffer_length, string_length, wide);
    }
    case SQL_DIAG_SERVER_NAME: return put_string(r->server_name, info, buffer_length, string_length, wide);
    // Row and column numbers are always reported as 0.
    case SQL_DIAG_ROW_NUMBER: return put_i64(0);
    case SQL_DIAG_COLUMN_NUMBER: return put_i32(0);
    default: return SQL_ERROR;
    }
}

// ---------------------------------------------------------------------------
// The server's conditions

namespace {

// Converts exactly n bytes and appends the resulting units. If the conversion fails, nothing is
// appended and no error is reported.
void append_utf8(std::u16string& out, const char* s, size_t n) {
    TextValue* t = text_from_utf8_n(s, static_cast<int32_t>(n));
    if (!t) return;
    if (t->length > 0) out.append(reinterpret_cast<const char16_t*>(t->units), static_cast<size_t>(t->length));
    text_free(t);
}

void append_utf8(std::u16string& out, const char* s) { append_utf8(out, s, strlen(s)); }

// Catalog text with {d} replaced by args[d]; a missing argument reads
// {NULLSTR}, like the driver's own message builder.
void expand(std::u16string& out, const char* text, const char* const* args, int32_t arg_count) {
    std::u16string t;
    append_utf8(t, text);
    for (size_t i = 0; i < t.size();) {
        char16_t u = t[i];
        if (u != u'{') {
            out.push_back(u);
            ++i;
            continue;
        }
        char16_t d = i + 1 < t.size() ? t[i + 1] : 0;
        if (d >= u'0' && d <= u'9' && d - u'0' < arg_count) {
            append_utf8(out, args[d - u'0']);
        } else {
            append_utf8(out, "{NULLSTR}");
        }
        // Steps over the brace, the digit and the following unit without checking that unit, as
        // drda_sqlca_message does.
        i += 3;
    }
}

// Owns the texts lent to SqlcaDiag, so they are freed on every return from drda_post_sqlca. count
// covers only converted tokens, and only those are freed.
struct DiagTexts {
    TextValue* rdbname = nullptr;
    TextValue* tokens[SQLCA_MAX_TOKENS] = {};
    int32_t count = 0;
    ~DiagTexts() {
        text_free(rdbname);
        for (int32_t i = 0; i < count; ++i) text_free(tokens[i]);
    }
};

}  // namespace

// Posts the condition through drda_post_sqlca_error, then may rewrite that record's message in
// three cases: the server sent finished text, a message key names a different catalog entry than
// the SQLSTATE, or chained conditions follow. Otherwise the first message stands.
void drda_post_sqlca(void* handle, const SqlcaRecord& sqlca) {
    if (!handle || sqlca.is_null()) return;
    SqlcaMessageParts parts = drda_sqlca_message_parts(sqlca);
    DiagTexts texts;
    SqlcaDiag diag{};
    diag.sqlcode = sqlca.sqlcode;
    memcpy(diag.sqlstate, sqlca.sqlstate, 5);
    diag.sqlstate[5] = 0;
    if (sqlca.server_name[0]) texts.rdbname = text_from_utf8(sqlca.server_name);
    diag.rdbname = texts.rdbname;
    // Conversion stops at the first failure, so token_count counts the converted tokens from index
    // 0.
    for (int32_t i = 0; i < parts.arg_count; ++i) {
        texts.tokens[texts.count] = text_from_utf8(sqlca.tokens[i]);
        if (!texts.tokens[texts.count]) break;
        ++texts.count;
    }
    diag.tokens = texts.tokens;
    diag.token_count = texts.count;

    int32_t before = drda_error_count(handle);
    drda_post_sqlca_error(handle, diag);
    // Rewriting goes ahead only when the count grew by exactly one. A record dropped for a failed
    // conversion leaves the count unchanged, so there is nothing to rewrite.
    if (drda_error_count(handle) != before + 1) return;

    // Cases the SQLSTATE alone does not decide: the server's finished text,
    // a message key naming a more precise catalog entry, chained conditions.
    const CatalogEntry* by_state = catalog_lookup(diag.sqlstate);
    const CatalogEntry* by_key = parts.key ? catalog_lookup(parts.key) : nullptr;
    // Finished text is used only when errmc is non-empty. It is taken whole from the first token.
    bool own_text = parts.preformatted && sqlca.errmc_length > 0;
    bool other_entry = by_key && by_key != by_state;
    bool chained = by_key && parts.chained_first >= 0;
    if (!own_text && !other_entry && !chained) return;

    std::u16string body;
    if (own_text) {
        append_utf8(body, sqlca.tokens[0]);
    } else {
        expand(body, by_key->text, sqlca.tokens, parts.arg_count);
        // Chained conditions: "SSSSS:args...\x14key" each, separated by "\x14\x14\x14".
        int32_t i = parts.chained_first;
        // Each chained condition starts at token i. It ends at the first j where two empty tokens
        // are followed by a chain start. For example, with i = 3, tokens 5 and 6 empty and token 7
        // starting a chain, end is 5, the arguments are tokens 3–4, and the next condition starts
        // at 7.
        while (chained && i >= 0 && i < sqlca.token_count) {
            int32_t end = sqlca.token_count;
            for (int32_t j = i + 1; j + 2 < sqlca.token_count; ++j) {
                if (!sqlca.tokens[j][0] && !sqlca.tokens[j + 1][0] && drda_is_chain_start(sqlca.tokens[j + 2])) {
                    end = j;
                    break;
                }
            }
            char state[6];
            memcpy(state, sqlca.tokens[i], 5);
            state[5] = 0;
            const char* args[SQLCA_MAX_TOKENS];
            int32_t nargs = 0;
            // The first argument skips the five-character state and its separator.
            for (int32_t k = i; k < end; ++k) args[nargs++] = k == i ? sqlca.tokens[k] + 6 : sqlca.tokens[k];
            const char* key = nargs > 0 ? args[nargs - 1] : "";
            // The last argument is the key. When it is a message key for that state, the catalog
            // text is expanded with the other arguments. Otherwise all arguments are joined by
            // spaces.
            const CatalogEntry* e = drda_is_message_key(key, state) ? catalog_lookup(key) : nullptr;
            append_utf8(body, " SQLSTATE: ");
            append_utf8(body, state);
            append_utf8(body, ": ");
            if (e) {
                expand(body, e->text, args, nargs - 1);
            } else {
                for (int32_t k = 0; k < nargs; ++k) {
                    if (k) body.push_back(u' ');
                    append_utf8(body, args[k]);
                }
            }
            // The next condition begins two past end, at its chain start. The last condition ends
            // at token_count, which sets i to -1 and stops the loop.
            i = end < sqlca.token_count ? end + 2 : -1;
        }
    }
    // The header matches the catalog shape of drda_sqlca_message. The trailing state is the
    // server's own, before the XCL52 mapping applied in drda_post_sqlca_error.
    long long code = sqlca.sqlcode < 0 ? -static_cast<long long>(sqlca.sqlcode) : sqlca.sqlcode;
    char head[64];
    snprintf(head, sizeof head, "%s SQL%04lld  ", PREFIX, code);
    std::u16string msg;
    append_utf8(msg, head);
    msg += body;
    append_utf8(msg, " SQLSTATE=");
    append_utf8(msg, diag.sqlstate);
    if (msg.size() > static_cast<size_t>(DIAG_MESSAGE_SIZE - 1)) msg.resize(DIAG_MESSAGE_SIZE - 1);
    TextValue* text = text_from_wide(reinterpret_cast<const uint16_t*>(msg.data()), static_cast<int32_t>(msg.size()));
    // Record 1 is the record just pushed, because push_record prepends. If the text cannot be
    // built, the original message is kept.
    DiagRecord* r = drda_get_error(handle, 1);
    if (text && r) {
        text_free(r->message);
        r->message = text;
    } else {
        text_free(text);
    }
}
