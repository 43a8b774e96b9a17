// SQL text processing: trimming, comments, statement splitting, parameter
// markers, verb classification and ODBC escape rewriting; SQLNativeSql.
#pragma once

#include <cstdint>

#include "base/strfunc.h"

struct DrdaConnection;
struct DrdaStatement;

// Statement kinds.
constexpr int32_t STMT_OTHER = 0;
constexpr int32_t STMT_SELECT = 1;
constexpr int32_t STMT_SET = 2;
constexpr int32_t STMT_DELETE = 3;
constexpr int32_t STMT_UPDATE = 4;
constexpr int32_t STMT_INSERT = 5;
constexpr int32_t STMT_CALL = 6;
constexpr int32_t STMT_CALL_RETURN = 7;

// Statement text state of a statement (stmt_kind itself is in the statement
// record's header part, DrdaStatement::stmt_kind). Zero-initialised with the
// statement; released by sql_text_free.
struct SqlText {
    int32_t param_count;       // markers in the current statement
    int32_t param_offset;      // markers in all statements before the current one
    int32_t stmt_count;        // statements in the processed text (1 for an ordinary text)
    int32_t stmt_index;        // current statement, 0-based
    int32_t* stmt_offsets;     // stmt_count+1 start offsets in processed_sql (only when stmt_count >= 2)
    int32_t* stmt_markers;     // stmt_count+1 marker counts before each statement (only when stmt_count >= 2)
    int32_t* stmt_kinds;       // stmt_count statement kinds (only when stmt_count >= 2)
    uint16_t* processed_sql;   // whole processed text, statements run together (malloc'ed)
    int32_t processed_length;  // in UTF-16 units
    TextValue* prepared_sql;   // current statement as sent to the server (set by the request flows)
};

// Processes the application's text: sets every field above (and stmt_kind),
// resets stmt_index to 0 and returns a new text value holding the first (or
// only) statement; null on failure with a diagnostic posted on the statement.
// The caller owns the result; the input is not taken over.
TextValue* drda_process_sql(DrdaStatement* stmt, const TextValue* text);

// Text of statement 0 of processed_sql; sets stmt_index 0, stmt_kind,
// param_count and param_offset. Null on failure (diagnostic posted).
TextValue* drda_first_sql(DrdaStatement* stmt);

// Text of statement stmt_index+1; advances stmt_index and sets stmt_kind,
// param_count and param_offset. Null when there is no further statement or on
// failure (diagnostic posted in that case).
TextValue* drda_next_sql(DrdaStatement* stmt);

// Rewrites one escape clause (braces included) into server SQL. Returns a new
// text value (a copy of the input when the clause is not rewritten), null only
// when memory runs out.
TextValue* drda_process_escape(const uint16_t* text, int32_t n);

// Statement kind of a collected verb (NUL-terminated, ASCII low bytes).
int32_t drda_classify_verb(const char* verb);

// Replaces the cursor name after WHERE CURRENT OF with the internal cursor
// name of the connection's statement that carries that application cursor
// name. *text is a malloc'ed buffer of *length units; it may be replaced by a
// new malloc'ed buffer (the old one is then freed) and *length updated.
void drda_search_for_positioned_update(DrdaStatement* stmt, uint16_t** text, int32_t* length);

// SQLNativeSql/SQLNativeSqlW: the text as the server receives it, through
// the same scan and escape rewrite as execution (the statements of a
// multi-statement text joined by "; "). Narrow output is UTF-8 and its
// lengths count bytes; wide lengths count 16-bit units. An ODBC return code
// with diagnostics posted on the connection.
int drda_native_sql(DrdaConnection* conn, const void* in, int32_t in_length, void* out, int32_t buffer_length,
                    int32_t* out_length, bool wide);

// Frees the owned parts of the statement text state (prepared_sql included)
// and zeroes it.
void sql_text_free(SqlText* t);
