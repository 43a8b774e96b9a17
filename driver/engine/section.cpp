// Package sections, package names (PKGNAMCSN) and cursor names.
#include "engine/section.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sql.h>

#include "drda/dss.h"
#include "engine/diagnostics.h"

#define DRDA_MODULE "drda_section"

namespace {

// Each of levels 1, 2 and 3 holds 61 sections, numbered 4 to 64, so slots 1 to 183 fill those
// three levels before any long-section level is used.
constexpr uint32_t SHORT_SECTIONS = 61;      // sections 4..64 in each of levels 1..3
// This is the first slot that maps to level 0x200, section 4.
constexpr uint32_t FIRST_LONG_SLOT = 184;    // 3 * 61 + 1
constexpr uint32_t LONG_SECTIONS = 381;      // sections 4..384 from level 0x200 on
constexpr uint16_t FIRST_LONG_LEVEL = 0x200;
constexpr uint32_t MAX_SLOT = 0xFFFF;
constexpr size_t NAME_FIELD = 18;            // RDBNAM, RDBCOLID, PKGID in the fixed form
constexpr size_t TOKEN_SIZE = 8;
constexpr const char* COLLECTION = "NULLID";

// The package of a level. The server keys its statements by package id and
// section number (not by consistency token) and names a statement's cursor
// "SQL_CUR" + the last five characters of the package id + "C" + the section
// number, so every level needs its own package id: "SYSLH0" and a two-digit
// hexadecimal ordinal of the level (the digit at index 5 is the isolation the
// server reads from dynamic package ids, kept at 0).
void package_id(uint16_t level, char out[9]) {
    // The ordinal runs on from the short levels without a gap. Levels 1..3 give 0..2, level 0x200
    // gives 3 and level 0x201 gives 4, so level 0x200 gets the package id "SYSLH003".
    unsigned ordinal = level < FIRST_LONG_LEVEL ? level - 1u : 3u + (level - FIRST_LONG_LEVEL);
    // The mask keeps the ordinal to two hex digits, so the id is always 8 characters plus the NUL
    // that snprintf writes.
    snprintf(out, 9, "SYSLH0%02X", ordinal & 0xFFu);
}

// Writes exactly `width` bytes with no terminating NUL. Longer strings are cut to `width`, and
// shorter ones are filled with blanks, as the fixed-width name fields need.
void put_padded(unsigned char* out, const char* s, size_t width) {
    size_t n = strlen(s);
    if (n > width) n = width;
    memcpy(out, s, n);
    memset(out + n, ' ', width - n);
}

// The generated name is pure ASCII, so each byte widens to one UTF-16 unit. The TextValue is
// marked borrowed because its units live inside the SectionInfo itself.
void set_internal_name(SectionInfo& si, uint32_t slot) {
    section_cursor_name(slot, si.internal_cursor_name);
    int32_t n = 0;
    while (si.internal_cursor_name[n]) {
        si.internal_cursor_units[n] = static_cast<unsigned char>(si.internal_cursor_name[n]);
        ++n;
    }
    // Terminates the unit copy. `n` has already counted the characters, and that count becomes the
    // view's length.
    si.internal_cursor_units[n] = 0;
    si.internal_cursor_text.units = si.internal_cursor_units;
    si.internal_cursor_text.length = n;
    si.internal_cursor_text.borrowed = 1;
}

// Walks every child handle of the connection, skipping non-statement handles and `self`. A
// statement that is re-assigned therefore does not find its own old slot taken.
bool slot_taken(const DrdaConnection* conn, const DrdaStatement* self, uint32_t slot) {
    for (const HandleHeader* c = conn->children; c; c = c->next) {
        if (c->tag != DRDA_STATEMENT_HANDLE || c == &self->hdr) continue;
        // The tag check guarantees this header belongs to a statement, so the cast reads that
        // statement's slot.
        if (static_cast<uint32_t>(reinterpret_cast<const DrdaStatement*>(c)->section) == slot) return true;
    }
    return false;
}

}  // namespace

SectionLayout section_layout(uint32_t slot) {
    // A zero slot is laid out as slot 1.
    if (slot == 0) slot = 1;
    if (slot < FIRST_LONG_SLOT) {
        // Example: slot 62 gives k = 61, so level 61/61 + 1 = 2 and section 61%61 + 4 = 4. Slot
        // 183 gives level 3, section 64.
        uint32_t k = slot - 1;
        return {static_cast<uint16_t>(k / SHORT_SECTIONS + 1), static_cast<uint16_t>(k % SHORT_SECTIONS + 4)};
    }
    // Example: slot 565 gives k = 381, so level 0x201, section 4. Slot 65535 gives k = 65351, so
    // level 0x200 + 171 = 0x2AB, section 204.
    uint32_t k = slot - FIRST_LONG_SLOT;
    return {static_cast<uint16_t>(FIRST_LONG_LEVEL + k / LONG_SECTIONS), static_cast<uint16_t>(k % LONG_SECTIONS + 4)};
}

void section_cursor_name(uint32_t slot, char out[INTERNAL_CURSOR_NAME_SIZE]) {
    // The name the server gives the statement's cursor, so that WHERE CURRENT
    // OF finds it.
    SectionLayout l = section_layout(slot);
    char pkgid[9];
    package_id(l.level, pkgid);
    // `pkgid + 3` skips "SYS" and keeps the last five characters. Slot 1 (level 1, section 4)
    // yields "SQL_CURLH000C4", and slot 184 yields "SQL_CURLH003C4". That is at most 16
    // characters, well inside the 32-byte buffer.
    snprintf(out, INTERNAL_CURSOR_NAME_SIZE, "SQL_CUR%sC%u", pkgid + 3, static_cast<unsigned>(l.section_number));
}

void section_consistency_token(uint16_t level, char out[9]) {
    // "SYSLVL%02X" only has room for levels below 0x100; the long-section
    // levels keep the 8 bytes with four hex digits ("SYSL0200"), which never
    // collide with the "SYSLVL" tokens.
    if (level < 0x100) {
        snprintf(out, 9, "SYSLVL%02X", static_cast<unsigned>(level));
    } else {
        snprintf(out, 9, "SYSL%04X", static_cast<unsigned>(level));
    }
}

int32_t build_pkgnamcsn(const TextValue* database, uint32_t slot, bool ebcdic, unsigned char* out, size_t cap) {
    SectionLayout l = section_layout(slot);
    char token[9];
    section_consistency_token(l.level, token);
    char pkgid[9];
    package_id(l.level, pkgid);
    int32_t name_len = text_length(database);
    // The returned copy is heap-allocated and freed at the end. A null result, for example when
    // allocation fails, makes the function report 0 just like an oversized name.
    char* name = text_to_fixed(database, 0);  // the low byte of each character, unpadded
    if (!name) return 0;
    size_t n = static_cast<size_t>(name_len);
    int32_t written = 0;
    // The fixed form is 3 × 18 + 8 + 2 = 64 bytes: three blank-padded 18-byte names, the token,
    // then the 2-byte section number.
    if (n <= NAME_FIELD) {
        const size_t total = 3 * NAME_FIELD + TOKEN_SIZE + 2;
        if (cap >= total) {
            put_padded(out, name, NAME_FIELD);
            put_padded(out + NAME_FIELD, COLLECTION, NAME_FIELD);
            put_padded(out + 2 * NAME_FIELD, pkgid, NAME_FIELD);
            memcpy(out + 3 * NAME_FIELD, token, TOKEN_SIZE);
            // Conversion covers the names and the token (the first 62 bytes) but runs before PKGSN
            // is written, so the binary section number is never translated.
            if (ebcdic) to_ebcdic(out, 3 * NAME_FIELD + TOKEN_SIZE);
            put_u16_be(out + 3 * NAME_FIELD + TOKEN_SIZE, l.section_number);
            written = static_cast<int32_t>(total);
        }
    } else {
        // The extended form is n + 52 bytes: each name is preceded by a 2-byte big-endian length.
        // With the 256-byte SectionInfo buffer, names up to 204 characters fit.
        const size_t total = 2 + n + 2 + NAME_FIELD + 2 + NAME_FIELD + TOKEN_SIZE + 2;
        // The 16-bit length prefix cannot describe more than 0xFFFF bytes.
        if (n <= 0xFFFF && cap >= total) {
            unsigned char* p = out;
            // put_u16_be's return value advances `p`, so each field lands right after the previous
            // one.
            p += put_u16_be(p, static_cast<uint16_t>(n));
            memcpy(p, name, n);
            // Only the name bytes are converted, not the length prefix that precedes them.
            if (ebcdic) to_ebcdic(p, n);
            p += n;
            p += put_u16_be(p, NAME_FIELD);
            put_padded(p, COLLECTION, NAME_FIELD);
            if (ebcdic) to_ebcdic(p, NAME_FIELD);
            p += NAME_FIELD;
            p += put_u16_be(p, NAME_FIELD);
            put_padded(p, pkgid, NAME_FIELD);
            if (ebcdic) to_ebcdic(p, NAME_FIELD);
            p += NAME_FIELD;
            // Unlike the fixed form, the token is copied without EBCDIC conversion.
            memcpy(p, token, TOKEN_SIZE);
            p += TOKEN_SIZE;
            p += put_u16_be(p, l.section_number);
            written = static_cast<int32_t>(p - out);
        }
    }
    // The temporary name is freed on both the success and the no-room paths.
    free(name);
    return written;
}

bool section_refresh_package_name(DrdaConnection* conn, DrdaStatement* stmt) {
    SectionInfo& si = stmt->section_info;
    // The connection's current database name and EBCDIC flag are read here. Calling this function
    // again after either changes rebuilds the bytes for the same slot.
    int32_t n = build_pkgnamcsn(conn->settings.database, si.slot, conn->session.server.ebcdic_names != 0, si.package_name,
                                sizeof si.package_name);
    if (n == 0) {
        DRDA_TRACE(stmt, LOG_ERROR, "assign_section: database name too long for PKGNAMCSN");
        // A zero length makes drda_pkgnamcsn hand out an empty value instead of stale bytes.
        si.package_name_len = 0;
        return false;
    }
    si.package_name_len = n;
    return true;
}

bool assign_section(DrdaConnection* conn, DrdaStatement* stmt) {
    // The scan starts at 1 and takes the first gap. A freed slot is therefore reused before higher
    // ones, and the cost grows with slot × child count.
    uint32_t slot = 1;
    while (slot <= MAX_SLOT && slot_taken(conn, stmt, slot)) ++slot;
    if (slot > MAX_SLOT) {
        DRDA_TRACE(conn, LOG_ERROR, "assign_section: no free section");
        return false;
    }
    SectionInfo& si = stmt->section_info;
    SectionLayout l = section_layout(slot);
    // The slot is stored twice. slot_taken reads `stmt->section`, while the package name is
    // rebuilt from `si.slot`.
    stmt->section = static_cast<int32_t>(slot);
    si.slot = static_cast<uint16_t>(slot);
    si.level = l.level;
    si.section_number = l.section_number;
    set_internal_name(si, slot);
    // A statement that gets a new section must not keep sending a PKGNAMCSN taken from an earlier
    // reply.
    section_clear_active(stmt);
    // When this fails, the slot stays recorded but the package name length is 0.
    if (!section_refresh_package_name(conn, stmt)) return false;
    DRDA_TRACE(conn, LOG_DETAIL, "assign_section: slot %d, level %x, section %d, cursor '%s'", static_cast<int>(slot),
               static_cast<unsigned>(l.level), static_cast<int>(l.section_number), si.internal_cursor_name);
    return true;
}

const unsigned char* drda_pkgnamcsn(const DrdaStatement* stmt, bool continuation, int32_t* length) {
    const SectionInfo& si = stmt->section_info;
    // Both the continuation flag and a non-empty active name are needed. Otherwise, or when
    // `length` is null, the base name is used.
    if (continuation && si.use_active && si.active_package_name_len > 0) {
        if (length) *length = si.active_package_name_len;
        return si.active_package_name;
    }
    if (length) *length = si.package_name_len;
    return si.package_name;
}

bool drda_extract_pkgnamcsn_id(DrdaStatement* stmt, const unsigned char* pkgsnlst, size_t len, int index,
                               unsigned char* dest, size_t dest_cap, int32_t* out_len) {
    if (!pkgsnlst || index < 0) return false;
    size_t pos = 0;
    for (int i = 0;; ++i) {
        // This check also ends the walk. `pos` never passes `len` because each entry is checked
        // against `len - pos`, so the subtraction cannot wrap.
        if (len - pos < 4) {
            DRDA_TRACE(stmt, LOG_ERROR, "drda_extract_pkgnamcsn_id: no entry %d", index);
            return false;
        }
        size_t entry_len = get_u16_be(pkgsnlst + pos);
        uint16_t cp = get_u16_be(pkgsnlst + pos + 2);
        // An entry shorter than its own header would leave `pos` stuck or read past it, so it ends
        // the walk. Example: with `len` 10 and entries of 4 and 6 bytes, index 1 starts at `pos`
        // 4.
        if (entry_len < 4 || entry_len > len - pos) {
            DRDA_TRACE(stmt, LOG_ERROR, "drda_extract_pkgnamcsn_id: bad entry length %d at %d",
                       static_cast<int>(entry_len), static_cast<int>(pos));
            return false;
        }
        if (i == index) {
            DRDA_TRACE(stmt, LOG_DETAIL, "drda_extract_pkgnamcsn_id: datalen = %d, id = %d",
                       static_cast<int>(entry_len), index);
            DRDA_TRACE(stmt, LOG_DETAIL, "drda_extract_pkgnamcsn_id: %d %x", static_cast<int>(entry_len),
                       static_cast<unsigned>(cp));
            // The requested entry must be a PKGNAMCSN with data. Any other codepoint, or a bare
            // header, returns false without touching `dest`.
            if (entry_len > 4 && cp == CP_PKGNAMCSN) {
                size_t n = entry_len - 4;
                if (n > dest_cap) {
                    DRDA_TRACE(stmt, LOG_ERROR, "drda_extract_pkgnamcsn_id: PKGNAMCSN of %d bytes too long",
                               static_cast<int>(n));
                    return false;
                }
                // The data begins after the 4-byte length/codepoint header.
                memcpy(dest, pkgsnlst + pos + 4, n);
                if (out_len) *out_len = static_cast<int32_t>(n);
                DRDA_TRACE(stmt, LOG_DETAIL, "drda_extract_pkgnamcsn_id: set active PKGNAMCSN");
                return true;
            }
            return false;
        }
        pos += entry_len;
    }
}

bool drda_extract_pkgnamcsn(DrdaStatement* stmt, const unsigned char* pkgsnlst, size_t len) {
    DRDA_TRACE(stmt, LOG_DETAIL, "drda_extract_pkgnamcsn: datalen = %d", static_cast<int>(len));
    SectionInfo& si = stmt->section_info;
    int32_t n = 0;
    // Only entry 0 is used. On failure, the previous active name and flag are left as they were.
    if (!drda_extract_pkgnamcsn_id(stmt, pkgsnlst, len, 0, si.active_package_name, sizeof si.active_package_name,
                                   &n)) {
        return false;
    }
    si.active_package_name_len = n;
    si.use_active = 1;
    return true;
}

void section_clear_active(DrdaStatement* stmt) {
    // Clearing the flag alone would be enough for drda_pkgnamcsn. The length is reset as well, so
    // both of its conditions fail.
    stmt->section_info.use_active = 0;
    stmt->section_info.active_package_name_len = 0;
}

const TextValue* drda_internal_cursor_name(const DrdaStatement* stmt) {
    return &stmt->section_info.internal_cursor_text;
}

const TextValue* drda_cursor_name(const DrdaStatement* stmt) {
    // An application-set name takes precedence. The internal name is the fallback and is never
    // null.
    return stmt->cursor_name ? stmt->cursor_name : drda_internal_cursor_name(stmt);
}

DrdaStatement* drda_find_stmt_by_cursor_name(DrdaConnection* conn, const TextValue* name) {
    if (!conn || !name) return nullptr;
    LockGuard g(&conn->child_lock);
    for (HandleHeader* c = conn->children; c; c = c->next) {
        if (c->tag != DRDA_STATEMENT_HANDLE) continue;
        DrdaStatement* s = reinterpret_cast<DrdaStatement*>(c);
        // Only application names are compared, so internal "SQL_CUR" names can never match here.
        if (s->cursor_name && text_equal(s->cursor_name, name)) return s;
    }
    return nullptr;
}

namespace {

constexpr int32_t MAX_CURSOR_NAME = 128;  // SQL_MAX_CURSOR_NAME_LEN

// Names beginning with SQLCUR or SQL_CUR are reserved for the driver's own
// cursors (ASCII letters compared without regard to case).
bool reserved_prefix(const TextValue* name) {
    // A name shorter than the prefix fails. Only ASCII a–z are upper-cased, so "sql_cur1" is
    // reserved while "SQL" alone is not.
    auto starts = [&](const char* prefix) {
        int32_t i = 0;
        for (; prefix[i]; ++i) {
            if (i >= text_length(name)) return false;
            uint16_t u = name->units[i];
            if (u >= 'a' && u <= 'z') u = static_cast<uint16_t>(u - 'a' + 'A');
            if (u != static_cast<unsigned char>(prefix[i])) return false;
        }
        return true;
    };
    return starts("SQLCUR") || starts("SQL_CUR");
}

}  // namespace

int drda_set_cursor_name(DrdaStatement* stmt, const void* name, int16_t length, bool wide) {
    if (!name) {
        drda_post_error(stmt, "HY009", __LINE__, nullptr);
        return SQL_ERROR;
    }
    // SQL_NTS asks the converters to find the terminator themselves. Any other negative length is
    // an HY090 error.
    if (length < 0 && length != SQL_NTS) {
        drda_post_error(stmt, "HY090", __LINE__, nullptr);
        return SQL_ERROR;
    }
    DrdaConnection* conn = conn_of(stmt);
    TextValue* value = wide ? text_from_wide(static_cast<const uint16_t*>(name), length)
                            : text_from_app_narrow(conn, static_cast<const char*>(name), length);
    if (!value) {
        DRDA_TRACE(stmt, LOG_ERROR, "SQLSetCursorName: failed creating string");
        drda_post_error(stmt, "HY001", __LINE__, nullptr);
        return SQL_ERROR;
    }
    int32_t n = text_length(value);
    // An empty name, one over 128 characters, or one with a reserved prefix is rejected with
    // 34000. The converted value is freed before returning.
    if (n == 0 || n > MAX_CURSOR_NAME || reserved_prefix(value)) {
        DRDA_TRACE(stmt, LOG_ERROR, "SQLSetCursorName: invalid cursor name '%S'", value);
        drda_post_error(stmt, "34000", __LINE__, "Invalid cursor name");
        text_free(value);
        return SQL_ERROR;
    }
    // The check and the store happen under the child-list lock, so two
    // statements never end up with the same name and a positioned update
    // looking the name up never sees a freed value.
    LockGuard g(conn ? &conn->child_lock : nullptr);
    // This lookup takes the same child lock again, which the recursive lock allows.
    DrdaStatement* holder = drda_find_stmt_by_cursor_name(conn, value);
    // Re-setting a statement's own current name finds that statement and succeeds.
    if (holder && holder != stmt) {
        DRDA_TRACE(stmt, LOG_ERROR, "SQLSetCursorName: duplicate cursor name '%S'", value);
        drda_post_error(stmt, "3C000", __LINE__, "Duplicate cursor name");
        text_free(value);
        return SQL_ERROR;
    }
    // The statement owns its name. The old value is freed only after the new one has passed every
    // check, so a rejected call keeps the previous name.
    text_free(stmt->cursor_name);
    stmt->cursor_name = value;
    return SQL_SUCCESS;
}

int drda_get_cursor_name(DrdaStatement* stmt, void* buffer, int16_t buffer_length, int16_t* name_length, bool wide,
                         const TextValue** shown) {
    // The name is chosen and handed to `*shown` before any argument check, so even the HY090 path
    // has a name for its trace line.
    const TextValue* name = drda_cursor_name(stmt);
    *shown = name;
    if (buffer_length < 0) {
        drda_post_error(stmt, "HY090", __LINE__, nullptr);
        return SQL_ERROR;
    }
    bool truncated = false;
    int32_t chars = wide ? text_copy_out_wide(name, static_cast<uint16_t*>(buffer), buffer_length, &truncated)
                         : text_copy_out_narrow(name, static_cast<char*>(buffer), buffer_length, &truncated);
    if (name_length) *name_length = static_cast<int16_t>(chars);
    // Truncation still copies what fits but is reported as 01004 with SQL_SUCCESS_WITH_INFO.
    if (truncated) {
        drda_post_error(stmt, "01004", __LINE__, nullptr);
        return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
}
