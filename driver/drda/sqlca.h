// SQLCA and SQLDA decoding: the server's SQLCARD (outcome of an SQL
// operation), SQLDARD (description of result columns or parameters, after
// an SQLCA) and SQLCINRD (description of a procedure's result set) become an
// SQLCA record and column description records. All numbers are big-endian;
// strings are a 2-byte length and the bytes. Every length is checked
// against the bytes present: a buffer that ends early or contradicts itself
// is refused (HY000 on the handle given), never read past.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/report.h"

struct DdmObject;
struct DdmParam;

constexpr int SQLCA_MAX_TOKENS = 32;
constexpr uint8_t SQLCA_NULL = 0xFF;
// Derby separates message tokens with 0x14, and chained conditions with
// three of them ("\x14\x14\x14" followed by "SQLSTATE:").
constexpr unsigned char SQLERRMC_SEPARATOR = 0x14;

// One decoded SQLCA. Move-only: the tokens point into the owned buffer.
struct SqlcaRecord {
    uint8_t indicator = SQLCA_NULL;  // 0xFF: null SQLCA, no other field valid
    int32_t sqlcode = 0;
    char sqlstate[6] = {};
    char sqlerrproc[9] = {};
    int32_t sqlerrd_count = 0;       // 6 when the SQLCAXGRP was present
    int32_t sqlerrd[6] = {};
    int32_t sqlwarn_count = 0;       // 11 when the SQLCAXGRP was present
    char sqlwarn[11] = {};
    char server_name[257] = {};      // SQLRDBNAME, at most 256 bytes kept
    int32_t token_count = 0;
    const char* tokens[SQLCA_MAX_TOKENS] = {};  // terminated, inside token_buffer
    std::unique_ptr<char[]> token_buffer;       // SQLERRMSG_m, separators made terminators
    int32_t errmc_length = 0;        // bytes of SQLERRMSG_m
    int32_t diag_group = 0;          // a (not decoded) SQLDIAGGRP followed

    bool is_null() const { return indicator == SQLCA_NULL; }
};

// SQLDHGRP (traced only).
struct SqldaHeader {
    int32_t present = 0;
    int16_t hold = 0, return_ = 0, scroll = 0, sensitive = 0, fcode = 0, keytype = 0;
    char dbname[256] = {};
    char schema_m[256] = {};
    char schema_s[256] = {};
};

constexpr int COLDESC_TEXT = 256;  // every text field: at most 255 bytes and a terminator

// One column or parameter as the server describes it. Strings are the bytes
// received (UTF-8 after the logon), terminated.
struct ColumnDescription {
    int32_t precision = 0;
    int32_t scale = 0;
    int64_t length = 0;
    int32_t sql_type = 0;            // DRDA SQL type, odd when nullable
    uint16_t ccsid = 0;
    int64_t array_extent = 0;
    int32_t unnamed = 0;
    char name_m[COLDESC_TEXT] = {}, name_s[COLDESC_TEXT] = {};
    char label_m[COLDESC_TEXT] = {}, label_s[COLDESC_TEXT] = {};
    char comments_m[COLDESC_TEXT] = {}, comments_s[COLDESC_TEXT] = {};
    int32_t has_extended = 0;        // the SQLDXGRP was present
    int32_t key_member = 0, updatable = 0, generated = 0, parameter_mode = 0;
    int32_t optimistic_lock = 0, hidden = 0;
    char server_name[COLDESC_TEXT] = {};
    char correlation_m[COLDESC_TEXT] = {}, correlation_s[COLDESC_TEXT] = {};
    char base_name_m[COLDESC_TEXT] = {}, base_name_s[COLDESC_TEXT] = {};
    char schema_m[COLDESC_TEXT] = {}, schema_s[COLDESC_TEXT] = {};
    char column_name_m[COLDESC_TEXT] = {}, column_name_s[COLDESC_TEXT] = {};
    char module_m[COLDESC_TEXT] = {}, module_s[COLDESC_TEXT] = {};
    int32_t has_udt = 0;             // the SQLUDTGRP was present
    char udt_type_m[COLDESC_TEXT] = {}, udt_type_s[COLDESC_TEXT] = {};
    char udt_class_m[COLDESC_TEXT] = {}, udt_class_s[COLDESC_TEXT] = {};
};

// ---- Pure decoders (no descriptor is touched) ------------------------------

// Decodes an SQLCA at the start of `data`. Returns 0 with *consumed set, or
// -1 after posting HY000 on `handle` (may be null) for a short or
// inconsistent SQLCA. Trace "Decoding SQLCA (%d)".
int drda_decode_sqlca(void* handle, const unsigned char* data, size_t length, SqlcaRecord* out, size_t* consumed);

// Decodes an SQLDA: the SQLDHGRP, SQLNUMROWS and every SQLDAGRP. With
// `with_sqlca` (SQLDARD) an SQLCA comes first and goes to *sqlca (may be
// null). Returns 0, or -1 after posting HY000 (or HY001) on `handle`.
int drda_parse_sqlda(void* handle, const unsigned char* data, size_t length, bool with_sqlca, SqlcaRecord* sqlca,
                     SqldaHeader* header, std::vector<ColumnDescription>* columns);

// ---- Reply objects --------------------------------------------------------

// The parameter `codepoint` of a reply object, traced as "Decoding %s" (and
// "%s not found" when missing); null when missing.
const DdmParam* drda_reply_data(void* handle, const DdmObject* reply, uint16_t codepoint, const char* what);

// Refuses bytes the server sent: HY000 "malformed <object> from the server:
// <why>" on `handle` (may be null: trace only).
void drda_refuse(void* handle, int line, const char* object, const char* why);

// Finds the SQLCARD parameter of a reply object and decodes it. Returns 0,
// or -1: not found (trace only, nothing posted) or refused (HY000 posted).
int drda_decode_sqlcard(void* handle, const DdmObject* reply, SqlcaRecord* out);

// ---- Outcome helpers ---------------------------------------------------------

// Applies an SQLCA to a statement's row count: a null SQLCA changes nothing;
// SQLCODE < 0 clears the valid flag; otherwise the flag is set and
// SQLERRD[2] (rows affected) is added.
void drda_sqlca_row_count(const SqlcaRecord& sqlca, int64_t* row_count, int32_t* row_count_valid);

// How the message of a server condition is made from Derby's SQLERRMC.
// Derby writes, for ordinary conditions, the message arguments followed by
// the message key ("T1\x14" "42X05", "XCL52.S"), chained conditions after
// "\x14\x14\x14" + "SQLSTATE:"; for severe conditions (and warnings) it
// writes the finished English text instead: one piece without a key. Other
// SQLERRMCs without a key are taken as plain argument lists.
struct SqlcaMessageParts {
    int32_t arg_count = 0;        // arguments of the first condition (tokens 0..arg_count-1)
    const char* key = nullptr;    // the message key, null when the text is preformatted
    bool preformatted = false;    // SQLERRMC is the message text itself
    int32_t chained_first = -1;   // token index where the chained conditions start, -1 none
};
SqlcaMessageParts drda_sqlca_message_parts(const SqlcaRecord& sqlca);

// The parts of a message key: "SSSSS", "SSSSS.X" or "SSSSS.X.n..." whose
// state part is `state`; "SSSSS:" at the start of a chained condition.
bool drda_is_message_key(const char* token, const char* state);
bool drda_is_chain_start(const char* token);
