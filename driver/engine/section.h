// Package sections, package names (PKGNAMCSN) and cursor names.
//
// The driver binds no packages: every statement handle gets its own section
// in a fixed server-side package when it is allocated, identified by a slot
// number that is unique among the statements of its connection, plus a
// matching internal cursor name. The slot itself is DrdaStatement::section;
// the application's cursor name (SQLSetCursorName) is
// DrdaStatement::cursor_name (owned by the statement, null when none).
//
// Nothing in SectionInfo owns heap memory: there is no release function.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/strfunc.h"

struct DrdaConnection;
struct DrdaStatement;

constexpr size_t PKGNAMCSN_MAX = 256;            // bytes of a PKGNAMCSN value
constexpr size_t INTERNAL_CURSOR_NAME_SIZE = 32;  // including the terminating NUL

struct SectionInfo {
    uint16_t slot;            // 1-based slot, same value as DrdaStatement::section
    uint16_t level;           // package level (1..3, then 0x200 upward)
    uint16_t section_number;  // PKGSN sent to the server
    unsigned char package_name[PKGNAMCSN_MAX];  // PKGNAMCSN exactly as sent
    int32_t package_name_len;
    // PKGNAMCSN taken from a reply's PKGSNLST; used by CNTQRY/CLSQRY while
    // use_active is set. Cleared by the request flows (section_clear_active)
    // when the statement is prepared or executed again.
    unsigned char active_package_name[PKGNAMCSN_MAX];
    int32_t active_package_name_len;
    int32_t use_active;
    char internal_cursor_name[INTERNAL_CURSOR_NAME_SIZE];  // NUL-terminated ASCII
    // The same name as UTF-16 units, viewed by internal_cursor_text
    // (borrowed, points into this record).
    uint16_t internal_cursor_units[INTERNAL_CURSOR_NAME_SIZE];
    TextValue internal_cursor_text;
};

// ---- Layout (pure functions) ----------------------------------------------

struct SectionLayout {
    uint16_t level;
    uint16_t section_number;
};

// Level and section number of a slot (slot >= 1).
SectionLayout section_layout(uint32_t slot);

// The generated cursor name of a slot ("SQL_CURSH200C4", "SQL_CURLH200C0"...).
void section_cursor_name(uint32_t slot, char out[INTERNAL_CURSOR_NAME_SIZE]);

// The 8-byte consistency token of a level: "SYSLVL01".."SYSLVL03" for the
// three short-section levels, "SYSL0200", "SYSL0201"... from level 0x200 on.
void section_consistency_token(uint16_t level, char out[9]);

// Builds the PKGNAMCSN bytes for a database name and slot: the fixed form
// when the name has at most 18 characters, else the extended form. With
// `ebcdic` the character fields are converted to EBCDIC (fixed form: every
// byte before PKGSN; extended form: the three names only). Returns the
// number of bytes written, or 0 when the value would not fit `cap` (a
// database name longer than the PKGNAMCSN buffer allows).
int32_t build_pkgnamcsn(const TextValue* database, uint32_t slot, bool ebcdic, unsigned char* out, size_t cap);

// ---- Statement operations --------------------------------------------------

// Chooses the smallest slot that no other statement of the connection holds
// and fills stmt->section and stmt->section_info (package name from the
// connection's database name and EBCDIC-names flag, internal cursor name).
// The caller holds conn->child_lock; `stmt` may or may not already be linked
// into conn->children (it is ignored in the walk). Returns false when no slot
// is left (all 65535 taken) or the package name cannot be built.
bool assign_section(DrdaConnection* conn, DrdaStatement* stmt);

// Rebuilds the package name of a statement from its slot, e.g. after the
// logon changed the connection's EBCDIC-names flag or database name.
bool section_refresh_package_name(DrdaConnection* conn, DrdaStatement* stmt);

// The PKGNAMCSN to put into a command. `continuation` is true for the
// query-continuation and close commands (CNTQRY, CLSQRY): they use the active
// package name while the use-active flag is set.
const unsigned char* drda_pkgnamcsn(const DrdaStatement* stmt, bool continuation, int32_t* length);

// PKGSNLST handling. `pkgsnlst`/`len` are the parameter's data bytes (a
// sequence of entries: 2-byte big-endian length including the 4-byte header,
// 2-byte codepoint, data). Copies the data of entry `index` (0-based) into
// `dest` (capacity `dest_cap`) when it is a PKGNAMCSN longer than the header,
// and stores its length in *out_len. Returns true when something was copied;
// truncated or overlong entries are refused.
bool drda_extract_pkgnamcsn_id(DrdaStatement* stmt, const unsigned char* pkgsnlst, size_t len, int index,
                               unsigned char* dest, size_t dest_cap, int32_t* out_len);
// Entry 0 becomes the active package name and the use-active flag is set.
bool drda_extract_pkgnamcsn(DrdaStatement* stmt, const unsigned char* pkgsnlst, size_t len);
// Clears the active package name and the use-active flag.
void section_clear_active(DrdaStatement* stmt);

// ---- Cursor names ------------------------------------------------------------

// The internal cursor name (borrowed; lives as long as the statement).
const TextValue* drda_internal_cursor_name(const DrdaStatement* stmt);
// What SQLGetCursorName reports: the application's name when set, else the
// internal name (borrowed).
const TextValue* drda_cursor_name(const DrdaStatement* stmt);
// The statement of `conn` whose application cursor name equals `name`
// exactly (same UTF-16 units, case-sensitive), or null. Takes the
// connection's child-list lock itself (recursive, so callers may hold it).
DrdaStatement* drda_find_stmt_by_cursor_name(DrdaConnection* conn, const TextValue* name);

// SQLSetCursorName: the name (narrow: UTF-8 or Latin-1 per the connection's
// SBUTF8; wide: UTF-16) must have 1 to 128 characters, must not begin with
// SQLCUR or SQL_CUR (34000) and must not be another statement's (3C000).
// ODBC return code.
int drda_set_cursor_name(DrdaStatement* stmt, const void* name, int16_t length, bool wide);
// SQLGetCursorName: the application's name, else the internal one, into
// `buffer` (`buffer_length` and *name_length count characters); *shown
// receives the name for the call's EXIT trace line. ODBC return code.
int drda_get_cursor_name(DrdaStatement* stmt, void* buffer, int16_t buffer_length, int16_t* name_length, bool wide,
                         const TextValue** shown);
