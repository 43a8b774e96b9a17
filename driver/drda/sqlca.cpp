// SQLCA and SQLDA decoding.
#include "drda/sqlca.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "base/report.h"
#include "drda/dss.h"
#include "drda/types.h"

#define DRDA_MODULE "drda_sqlca"

namespace {

constexpr size_t SQLCA_FIXED = 19;       // indicator .. SQLCAXGRP indicator
constexpr size_t SQLDAGRP_MIN = 17;      // the fixed fields and the SQLDOPTGRP indicator

// Bounded big-endian reader over one buffer. The first failed read records
// what was being read and where; every later read fails too.
struct Reader {
    const unsigned char* data;
    size_t size;
    size_t pos = 0;
    // Name of the field whose read failed first; while it is set, every read returns false and
    // leaves its output untouched, so callers can chain reads and check ok() once at the end.
    const char* failed = nullptr;
    size_t failed_at = 0;

    // `start` lets reading begin partway into the buffer; it defaults to the first byte.
    Reader(const unsigned char* d, size_t n, size_t start = 0) : data(d), size(n), pos(start) {}

    // A position past the end counts as nothing left instead of wrapping around to a huge unsigned
    // count.
    size_t left() const { return pos <= size ? size - pos : 0; }
    bool ok() const { return failed == nullptr; }

    // Only the first failure is recorded: a later need() on a failed reader returns at once and
    // keeps the earlier name and offset.
    bool need(size_t n, const char* what) {
        if (failed) return false;
        if (n > left()) {
            failed = what;
            failed_at = pos;
            return false;
        }
        return true;
    }
    bool u8(uint8_t& v, const char* what) {
        if (!need(1, what)) return false;
        v = data[pos++];
        return true;
    }
    bool i16(int16_t& v, const char* what) {
        if (!need(2, what)) return false;
        v = get_s16_be(data + pos);
        pos += 2;
        return true;
    }
    bool u16(uint16_t& v, const char* what) {
        if (!need(2, what)) return false;
        v = get_u16_be(data + pos);
        pos += 2;
        return true;
    }
    // The four bytes are taken as unsigned and cast, so 0xFFFFFFFF becomes -1.
    bool i32(int32_t& v, const char* what) {
        if (!need(4, what)) return false;
        v = static_cast<int32_t>(get_u32_be(data + pos));
        pos += 4;
        return true;
    }
    bool i64(int64_t& v, const char* what) {
        if (!need(8, what)) return false;
        v = static_cast<int64_t>(get_u64_be(data + pos));
        pos += 8;
        return true;
    }
    // Copies exactly `n` bytes and adds no terminator.
    bool raw(char* out, size_t n, const char* what) {
        if (!need(n, what)) return false;
        memcpy(out, data + pos, n);
        pos += n;
        return true;
    }
    // A 2-byte length and that many bytes; *bytes points into the buffer.
    bool string(const unsigned char** bytes, size_t* n, const char* what) {
        uint16_t len = 0;
        if (!u16(len, what)) return false;
        if (!need(len, what)) return false;
        *bytes = data + pos;
        *n = len;
        pos += len;
        return true;
    }
    // A string kept in a field of `cap` bytes: at most cap - 1 bytes, cut at a
    // UTF-8 character boundary, terminated.
    bool string_into(char* field, size_t cap, const char* what) {
        const unsigned char* b = nullptr;
        size_t n = 0;
        if (!string(&b, &n, what)) return false;
        size_t keep = n;
        // The loop looks at b[keep], the first byte dropped: if it is a continuation byte, the
        // character began inside the kept part and is cut off whole. Example: cap 4, bytes "ab",
        // C3 A9, "c": keep starts at 3, b[3] is 0xA9, so keep becomes 2 and the field holds "ab".
        if (keep > cap - 1) {
            keep = cap - 1;
            // Do not end inside a multi-byte character.
            while (keep > 0 && (b[keep] & 0xC0) == 0x80) --keep;
        }
        if (keep) memcpy(field, b, keep);
        field[keep] = 0;
        return true;
    }
};

// Reports a Reader's recorded failure, or "inconsistent data" when no read failed. It always
// traces, but posts an HY000 diagnostic only when there is a handle.
void refuse(void* handle, int line, const char* object, const Reader& r) {
    DRDA_TRACE(handle, LOG_ERROR, "%s: %s at offset %u of %u bytes", object, r.failed ? r.failed : "inconsistent data",
               static_cast<unsigned>(r.failed_at), static_cast<unsigned>(r.size));
    if (handle)
        drda_post_error(handle, "HY000", line, "malformed %s from the server: %s at offset %u of %u bytes", object,
                        r.failed ? r.failed : "inconsistent data", static_cast<unsigned>(r.failed_at),
                        static_cast<unsigned>(r.size));
}

}  // namespace

// Same report as refuse() for a failure described in words rather than by a Reader's state.
void drda_refuse(void* handle, int line, const char* object, const char* why) {
    DRDA_TRACE(handle, LOG_ERROR, "%s: %s", object, why);
    if (handle) drda_post_error(handle, "HY000", line, "malformed %s from the server: %s", object, why);
}

namespace {

// Splits SQLERRMSG_m into tokens at every separator.
bool set_tokens(SqlcaRecord* out, const unsigned char* msg, size_t n) {
    out->token_count = 0;
    // errmc_length keeps the length as received, separators included.
    out->errmc_length = static_cast<int32_t>(n);
    out->token_buffer.reset(new (std::nothrow) char[n + 1]);
    // The nothrow allocation yields null instead of throwing; read_sqlca turns that into HY001.
    if (!out->token_buffer) return false;
    char* buf = out->token_buffer.get();
    if (n) memcpy(buf, msg, n);
    buf[n] = 0;
    if (n == 0) return true;
    size_t start = 0;
    // Running to i == n closes the last token, which has no separator after it.
    for (size_t i = 0; i <= n; ++i) {
        if (i == n || buf[i] == static_cast<char>(SQLERRMC_SEPARATOR)) {
            buf[i] = 0;
            if (out->token_count < SQLCA_MAX_TOKENS) out->tokens[out->token_count++] = buf + start;
            start = i + 1;
        }
    }
    return true;
}

// Returns at once without a handle or when the handle's log_flags are clear, so nothing is
// formatted when tracing is off.
void trace_sqlca(void* handle, const SqlcaRecord& s) {
    if (!handle || !static_cast<HandleHeader*>(handle)->log_flags) return;
    if (s.server_name[0]) {
        DRDA_TRACE(handle, LOG_DETAIL, "SQLCA: (%x,%d) '%s', '%s', '%s'", s.indicator, s.sqlcode, s.sqlstate,
                   s.sqlerrproc, s.server_name);
    } else {
        DRDA_TRACE(handle, LOG_DETAIL, "SQLCA: (%x,%d) '%s', '%s'", s.indicator, s.sqlcode, s.sqlstate, s.sqlerrproc);
    }
    // sqlerrd_count is set only once the whole SQLCAXGRP was read, so a null group prints no
    // SQLERRD or SQLWARN lines.
    if (s.sqlerrd_count) {
        DRDA_TRACE(handle, LOG_CONTINUE, "SQLERROR[] = { %x, %x, %x, %x, %x, %x }", s.sqlerrd[0], s.sqlerrd[1],
                   s.sqlerrd[2], s.sqlerrd[3], s.sqlerrd[4], s.sqlerrd[5]);
        const char* w = s.sqlwarn;
        DRDA_TRACE(handle, LOG_CONTINUE, "SQLWARN[] = { %x, %x, %x, %x, %x, %x, %x, %x, %x, %x, %x }", w[0] & 0xFF,
                   w[1] & 0xFF, w[2] & 0xFF, w[3] & 0xFF, w[4] & 0xFF, w[5] & 0xFF, w[6] & 0xFF, w[7] & 0xFF,
                   w[8] & 0xFF, w[9] & 0xFF, w[10] & 0xFF);
    }
    for (int32_t i = 0; i < s.token_count; ++i) DRDA_TRACE(handle, LOG_CONTINUE, "MSG[%d]: '%s'", i, s.tokens[i]);
}

// The SQLCA from the reader's position; the reader ends after it.
bool read_sqlca(void* handle, Reader& r, SqlcaRecord* out) {
    DRDA_TRACE(handle, LOG_DETAIL, "Decoding SQLCA (%d)", static_cast<int>(r.left()));
    *out = SqlcaRecord{};
    uint8_t ind = 0;
    if (!r.u8(ind, "SQLCA indicator")) {
        refuse(handle, __LINE__, "SQLCA", r);
        return false;
    }
    if (ind == SQLCA_NULL) {
        DRDA_TRACE(handle, LOG_DETAIL, "SQLCA == 0xFF");
        return true;
    }
    // failed_at is moved back one byte so the report points at the bad indicator itself.
    if (ind != 0) {
        r.failed = "SQLCA null indicator neither 0x00 nor 0xFF";
        r.failed_at = r.pos - 1;
        refuse(handle, __LINE__, "SQLCA", r);
        return false;
    }
    // After the indicator, 18 of the 19 fixed bytes must remain: SQLCODE 4, SQLSTATE 5, SQLERRPROC
    // 8 and the SQLCAXGRP indicator 1. need() is called only to record the failure and its offset
    // for refuse().
    if (r.left() < SQLCA_FIXED - 1) {
        DRDA_TRACE(handle, LOG_ERROR, "Short SQLCA");
        r.need(SQLCA_FIXED - 1, "short SQLCA");
        refuse(handle, __LINE__, "SQLCA", r);
        return false;
    }
    out->indicator = 0;
    uint8_t xind = 0;
    // The length check above means these four reads cannot fail.
    r.i32(out->sqlcode, "SQLCODE");
    r.raw(out->sqlstate, 5, "SQLSTATE");
    r.raw(out->sqlerrproc, 8, "SQLERRPROC");
    r.u8(xind, "SQLCAXGRP indicator");
    if (xind == 0) {
        for (int i = 0; i < 6; ++i) r.i32(out->sqlerrd[i], "SQLERRD");
        r.raw(out->sqlwarn, 11, "SQLWARN");
        r.string_into(out->server_name, sizeof out->server_name, "SQLRDBNAME");
        const unsigned char* msg = nullptr;
        size_t msg_len = 0;
        const unsigned char* msg_s = nullptr;
        size_t msg_s_len = 0;
        // SQLERRMSG_s is read only to move past it; only the _m message is split into tokens.
        r.string(&msg, &msg_len, "SQLERRMSG_m");
        r.string(&msg_s, &msg_s_len, "SQLERRMSG_s");
        // Counts and tokens are set only when every field of the group was read, so a half-read
        // group never looks complete.
        if (r.ok()) {
            out->sqlerrd_count = 6;
            out->sqlwarn_count = 11;
            if (!set_tokens(out, msg, msg_len)) {
                DRDA_TRACE(handle, LOG_ERROR, "failed allocating space for SQLCA");
                if (handle) drda_post_error(handle, "HY001", __LINE__, nullptr);
                return false;
            }
        }
    } else if (xind != SQLCA_NULL && r.ok()) {
        r.failed = "SQLCAXGRP null indicator neither 0x00 nor 0xFF";
        r.failed_at = r.pos - 1;
    }
    uint8_t diag = 0;
    r.u8(diag, "SQLDIAGGRP indicator");
    // Any failed read in the SQLCA, including the optional group, is reported here once, with the
    // first failing field.
    if (!r.ok()) {
        refuse(handle, __LINE__, "SQLCA", r);
        return false;
    }
    trace_sqlca(handle, *out);
    // A present SQLDIAGGRP is not decoded: the bytes consumed end at its
    // indicator, and an SQLDA behind it cannot be found (refused there).
    if (diag != SQLCA_NULL) {
        out->diag_group = 1;
        DRDA_TRACE(handle, LOG_DETAIL, "SQLDIAGGRP present, not decoded");
    }
    return true;
}

// A null SQLDHGRP consumes one byte and leaves `present` at 0. Failures are only recorded in the
// reader, and the caller reports them.
bool read_header(void* handle, Reader& r, SqldaHeader* h) {
    *h = SqldaHeader{};
    uint8_t ind = 0;
    if (!r.u8(ind, "SQLDHGRP indicator")) return false;
    if (ind == SQLCA_NULL) return true;
    if (ind != 0) {
        r.failed = "SQLDHGRP null indicator neither 0x00 nor 0xFF";
        r.failed_at = r.pos - 1;
        return false;
    }
    h->present = 1;
    // These reads are unchecked one by one; a short buffer stops at the first failure and r.ok()
    // below catches it.
    r.i16(h->hold, "SQLDHOLD");
    r.i16(h->return_, "SQLDRETURN");
    r.i16(h->scroll, "SQLDSCROLL");
    r.i16(h->sensitive, "SQLDSENSITIVE");
    r.i16(h->fcode, "SQLDFCODE");
    r.i16(h->keytype, "SQLDKEYTYPE");
    r.string_into(h->dbname, sizeof h->dbname, "SQLDRDBNAM");
    r.string_into(h->schema_m, sizeof h->schema_m, "SQLDSCHEMA_m");
    r.string_into(h->schema_s, sizeof h->schema_s, "SQLDSCHEMA_s");
    if (!r.ok()) return false;
    if (handle && static_cast<HandleHeader*>(handle)->log_flags) {
        DRDA_TRACE(handle, LOG_DETAIL, "SQLDAHEADER:");
        DRDA_TRACE(handle, LOG_CONTINUE, "hold: %d", h->hold);
        DRDA_TRACE(handle, LOG_CONTINUE, "return: %d", h->return_);
        DRDA_TRACE(handle, LOG_CONTINUE, "scroll: %d", h->scroll);
        DRDA_TRACE(handle, LOG_CONTINUE, "sensitive: %d", h->sensitive);
        DRDA_TRACE(handle, LOG_CONTINUE, "fcode: %d", h->fcode);
        DRDA_TRACE(handle, LOG_CONTINUE, "keytype: %d", h->keytype);
        DRDA_TRACE(handle, LOG_CONTINUE, "dbname: '%s'", h->dbname);
        DRDA_TRACE(handle, LOG_CONTINUE, "schema_m: '%s'", h->schema_m);
        DRDA_TRACE(handle, LOG_CONTINUE, "schema_s: '%s'", h->schema_s);
    }
    return true;
}

// sqlarrayext is always printed as 0 because it is not kept in the column record.
void trace_column(void* handle, int index, const ColumnDescription& c) {
    if (!handle || !static_cast<HandleHeader*>(handle)->log_flags) return;
    DRDA_TRACE(handle, LOG_DETAIL, "SQLDAROW[%d]:", index);
    DRDA_TRACE(handle, LOG_CONTINUE, "sqlprecision: %d", c.precision);
    DRDA_TRACE(handle, LOG_CONTINUE, "sqlscale: %d", c.scale);
    DRDA_TRACE(handle, LOG_CONTINUE, "sqllength: %l", static_cast<long long>(c.length));
    DRDA_TRACE(handle, LOG_CONTINUE, "sqltype: %d", c.sql_type);
    DRDA_TRACE(handle, LOG_CONTINUE, "sqlccsid: %d", static_cast<int>(c.ccsid));
    DRDA_TRACE(handle, LOG_CONTINUE, "sqlarrayext: %d", 0);
    DRDA_TRACE(handle, LOG_CONTINUE, "sqlunnamed: %d", c.unnamed);
    DRDA_TRACE(handle, LOG_CONTINUE, "sqlname_m: '%s'", c.name_m);
    DRDA_TRACE(handle, LOG_CONTINUE, "sqlname_s: '%s'", c.name_s);
    DRDA_TRACE(handle, LOG_CONTINUE, "sqllabel_m: '%s'", c.label_m);
    DRDA_TRACE(handle, LOG_CONTINUE, "sqllabel_s: '%s'", c.label_s);
    DRDA_TRACE(handle, LOG_CONTINUE, "sqlcomment_m: '%s'", c.comments_m);
    DRDA_TRACE(handle, LOG_CONTINUE, "sqlcomment_s: '%s'", c.comments_s);
    if (c.has_extended) {
        DRDA_TRACE(handle, LOG_CONTINUE, "dx keymem: %d", c.key_member);
        DRDA_TRACE(handle, LOG_CONTINUE, "dx updateable: %d", c.updatable);
        DRDA_TRACE(handle, LOG_CONTINUE, "dx generated: %d", c.generated);
        DRDA_TRACE(handle, LOG_CONTINUE, "dx parmmode: %d", c.parameter_mode);
        DRDA_TRACE(handle, LOG_CONTINUE, "dx rdbnam: '%s'", c.server_name);
        DRDA_TRACE(handle, LOG_CONTINUE, "dx corname_m: '%s'", c.correlation_m);
        DRDA_TRACE(handle, LOG_CONTINUE, "dx basename_m: '%s'", c.base_name_m);
        DRDA_TRACE(handle, LOG_CONTINUE, "dx schema_m: '%s'", c.schema_m);
        DRDA_TRACE(handle, LOG_CONTINUE, "dx name_m: '%s'", c.column_name_m);
        DRDA_TRACE(handle, LOG_CONTINUE, "dx module_m: '%s'", c.module_m);
        DRDA_TRACE(handle, LOG_CONTINUE, "dx module_s: '%s'", c.module_s);
    }
    if (c.has_udt) {
        DRDA_TRACE(handle, LOG_CONTINUE, "udt type_name_m: '%s'", c.udt_type_m);
        DRDA_TRACE(handle, LOG_CONTINUE, "udt class_name_m: '%s'", c.udt_class_m);
    }
}

// `cinrd` is true for an SQLCINRD and changes only the trace text. A null SQLDOPTGRP ends the
// column after its fixed part, leaving names, labels and comments as the record's defaults.
bool read_column(void* handle, Reader& r, ColumnDescription* c, bool cinrd) {
    int16_t precision = 0, scale = 0, type = 0, unnamed = 0;
    uint16_t ccsid = 0;
    r.i16(precision, "SQLPRECISION");
    r.i16(scale, "SQLSCALE");
    r.i64(c->length, "SQLLENGTH");
    r.i16(type, "SQLTYPE");
    r.u16(ccsid, "SQLCCSID");
    // The locals start at 0, so a failed read stores 0. The failure is then seen at the SQLDOPTGRP
    // indicator, which cannot be read either.
    c->precision = precision;
    c->scale = scale;
    c->sql_type = type;
    c->ccsid = ccsid;
    uint8_t opt = 0;
    if (!r.u8(opt, "SQLDOPTGRP indicator")) return false;
    if (opt == SQLCA_NULL) return true;
    if (opt != 0) {
        r.failed = "SQLDOPTGRP null indicator neither 0x00 nor 0xFF";
        r.failed_at = r.pos - 1;
        return false;
    }
    r.i16(unnamed, "SQLUNNAMED");
    c->unnamed = unnamed;
    r.string_into(c->name_m, COLDESC_TEXT, "SQLNAME_m");
    r.string_into(c->name_s, COLDESC_TEXT, "SQLNAME_s");
    r.string_into(c->label_m, COLDESC_TEXT, "SQLLABEL_m");
    r.string_into(c->label_s, COLDESC_TEXT, "SQLLABEL_s");
    r.string_into(c->comments_m, COLDESC_TEXT, "SQLCOMMENTS_m");
    r.string_into(c->comments_s, COLDESC_TEXT, "SQLCOMMENTS_s");
    // SQLUDTGRP: 0xFF when null; otherwise it has no indicator byte and its
    // first string's length starts right here.
    if (!r.need(1, "SQLUDTGRP")) return false;
    // The byte is examined without being consumed. Only a 0xFF is taken as a null SQLUDTGRP; any
    // other value is the first byte of SQLUDTNAME_m's length.
    if (r.data[r.pos] == SQLCA_NULL) {
        ++r.pos;
    } else {
        DRDA_TRACE(handle, LOG_DETAIL, cinrd ? "SQLUDTGRP: 1" : "SQLUDTGRP: 2");
        c->has_udt = 1;
        r.string_into(c->udt_type_m, COLDESC_TEXT, "SQLUDTNAME_m");
        r.string_into(c->udt_type_s, COLDESC_TEXT, "SQLUDTNAME_s");
        r.string_into(c->udt_class_m, COLDESC_TEXT, "SQLUDTCLASS_m");
        r.string_into(c->udt_class_s, COLDESC_TEXT, "SQLUDTCLASS_s");
    }
    uint8_t dx = 0;
    if (!r.u8(dx, "SQLDXGRP indicator")) return false;
    // A null SQLDXGRP ends the column, but r.ok() still reports any failure among the strings or
    // the UDT group above.
    if (dx == SQLCA_NULL) return r.ok();
    if (dx != 0) {
        r.failed = "SQLDXGRP null indicator neither 0x00 nor 0xFF";
        r.failed_at = r.pos - 1;
        return false;
    }
    DRDA_TRACE(handle, LOG_DETAIL, "SQLDXGRP:");
    int16_t keymem = 0, upd = 0, gen = 0, mode = 0;
    r.i16(keymem, "SQLXKEYMEM");
    r.i16(upd, "SQLXUPDATEABLE");
    r.i16(gen, "SQLXGENERATED");
    r.i16(mode, "SQLXPARMMODE");
    r.string_into(c->server_name, COLDESC_TEXT, "SQLXRDBNAM");
    r.string_into(c->correlation_m, COLDESC_TEXT, "SQLXCORNAME_m");
    r.string_into(c->correlation_s, COLDESC_TEXT, "SQLXCORNAME_s");
    r.string_into(c->base_name_m, COLDESC_TEXT, "SQLXBASENAME_m");
    r.string_into(c->base_name_s, COLDESC_TEXT, "SQLXBASENAME_s");
    r.string_into(c->schema_m, COLDESC_TEXT, "SQLXSCHEMA_m");
    r.string_into(c->schema_s, COLDESC_TEXT, "SQLXSCHEMA_s");
    r.string_into(c->column_name_m, COLDESC_TEXT, "SQLXNAME_m");
    r.string_into(c->column_name_s, COLDESC_TEXT, "SQLXNAME_s");
    // has_extended is set even if a string read failed, but the function then returns false and
    // the caller refuses the whole SQLDA.
    c->key_member = keymem;
    c->updatable = upd;
    c->generated = gen;
    c->parameter_mode = mode;
    c->has_extended = 1;
    return r.ok();
}

}  // namespace

// A null reply or a missing parameter gives null with a trace only; no diagnostic is posted, so
// the caller decides whether the absence is an error.
const DdmParam* drda_reply_data(void* handle, const DdmObject* reply, uint16_t cp, const char* what) {
    DRDA_TRACE(handle, LOG_DETAIL, "Decoding %s", what);
    const DdmParam* p = reply ? ddm_find_param(reply, cp) : nullptr;
    if (!p) DRDA_TRACE(handle, LOG_DETAIL, "%s not found", what);
    return p;
}

// ---------------------------------------------------------------------------

int drda_decode_sqlca(void* handle, const unsigned char* data, size_t length, SqlcaRecord* out, size_t* consumed) {
    // Null data is treated as an empty buffer, so the indicator read fails and the SQLCA is
    // refused. `consumed` is 1 for a null SQLCA, and otherwise ends after the SQLDIAGGRP
    // indicator.
    if (!out) return -1;
    Reader r(data, data ? length : 0);
    if (!read_sqlca(handle, r, out)) return -1;
    if (consumed) *consumed = r.pos;
    return 0;
}

int drda_parse_sqlda(void* handle, const unsigned char* data, size_t length, bool with_sqlca, SqlcaRecord* sqlca,
                     SqldaHeader* header, std::vector<ColumnDescription>* columns) {
    // An SQLDARD begins with an SQLCA; an SQLCINRD does not.
    const char* object = with_sqlca ? "SQLDARD" : "SQLCINRD";
    Reader r(data, data ? length : 0);
    if (with_sqlca) {
        // A local record receives the SQLCA when the caller passes none, since it must still be
        // read to reach the SQLDA.
        SqlcaRecord local;
        SqlcaRecord* s = sqlca ? sqlca : &local;
        if (!read_sqlca(handle, r, s)) return -1;
        // The SQLDIAGGRP is not decoded, so the position where the SQLDA begins is unknown and the
        // reply is refused.
        if (s->diag_group) {
            drda_refuse(handle, __LINE__, object, "SQLDIAGGRP present in front of the SQLDA");
            return -1;
        }
    }
    SqldaHeader local_header;
    // The header is written straight into the caller's record, so a failure later on can leave it
    // filled.
    SqldaHeader* h = header ? header : &local_header;
    int16_t rows = 0;
    if (!read_header(handle, r, h) || !r.i16(rows, "SQLNUMROWS")) {
        refuse(handle, __LINE__, object, r);
        return -1;
    }
    DRDA_TRACE(handle, LOG_DETAIL, "SQLDA:");
    DRDA_TRACE(handle, LOG_CONTINUE, "sqlnumrows: %d", rows);
    // A negative count is refused rather than cast to a huge size.
    if (rows < 0) {
        drda_refuse(handle, __LINE__, object, "negative SQLNUMROWS");
        return -1;
    }
    // Every SQLDAGRP takes at least its fixed part: a count the bytes cannot
    // hold is refused before anything is allocated for it.
    if (static_cast<size_t>(rows) * SQLDAGRP_MIN > r.left()) {
        r.failed = "SQLNUMROWS larger than the data holds";
        // Points back at the two-byte SQLNUMROWS just read.
        r.failed_at = r.pos - 2;
        refuse(handle, __LINE__, object, r);
        return -1;
    }
    std::vector<ColumnDescription> cols;
    // resize() may throw bad_alloc here, which becomes an HY001 diagnostic instead of an
    // exception.
    try {
        cols.resize(static_cast<size_t>(rows));
    } catch (const std::bad_alloc&) {
        DRDA_TRACE(handle, LOG_ERROR, "failed allocating space for SQLDA");
        if (handle) drda_post_error(handle, "HY001", __LINE__, nullptr);
        return -1;
    }
    for (int i = 0; i < rows; ++i) {
        if (!read_column(handle, r, &cols[static_cast<size_t>(i)], !with_sqlca)) {
            refuse(handle, __LINE__, object, r);
            return -1;
        }
        trace_column(handle, i, cols[static_cast<size_t>(i)]);
    }
    // The caller's vector is replaced only after every column has been read; on failure it keeps
    // its old contents.
    if (columns) *columns = std::move(cols);
    return 0;
}

// A missing CP_SQLCARD returns -1 with only a trace. Here the number of bytes consumed is not
// needed.
int drda_decode_sqlcard(void* handle, const DdmObject* reply, SqlcaRecord* out) {
    const DdmParam* p = drda_reply_data(handle, reply, CP_SQLCARD, "SQLCARD");
    if (!p) return -1;
    return drda_decode_sqlca(handle, p->data, static_cast<size_t>(p->length), out, nullptr);
}

// Adds SQLERRD[2] to a running total, so the caller resets the total between statements. Example:
// SQLCAs with 3 and then 4 give 7. A null SQLCA or a missing output leaves both unchanged, and a
// negative SQLCODE clears the valid flag but keeps the total.
void drda_sqlca_row_count(const SqlcaRecord& sqlca, int64_t* row_count, int32_t* row_count_valid) {
    if (sqlca.is_null() || !row_count || !row_count_valid) return;
    if (sqlca.sqlcode < 0) {
        *row_count_valid = 0;
        return;
    }
    *row_count_valid = 1;
    *row_count += sqlca.sqlerrd[2];
}

// ---------------------------------------------------------------------------
// Messages

namespace {

// Only ASCII digits and uppercase letters count.
bool is_key_char(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// The key must start with the five SQLSTATE characters. It is either exactly those five, or a '.'
// and at least one more key character or dot. With state 42X05: "42X05" and "42X05.S" match, while
// "42X05." and "42x05" do not. strncmp reads at most five bytes of `state`.
bool drda_is_message_key(const char* token, const char* state) {
    size_t n = strlen(token);
    if (n < 5 || strncmp(token, state, 5) != 0) return false;
    for (size_t i = 0; i < 5; ++i)
        if (!is_key_char(token[i])) return false;
    if (n == 5) return true;
    if (token[5] != '.' || n < 7) return false;
    for (size_t i = 6; i < n; ++i)
        if (!is_key_char(token[i]) && token[i] != '.') return false;
    return true;
}

// A token shorter than six characters stops at its terminating zero, which is not a key character.
bool drda_is_chain_start(const char* token) {
    for (int i = 0; i < 5; ++i)
        if (!is_key_char(token[i])) return false;
    return token[5] == ':';
}

SqlcaMessageParts drda_sqlca_message_parts(const SqlcaRecord& s) {
    SqlcaMessageParts parts;
    // A null SQLCA or a message without tokens yields the default parts.
    if (s.is_null() || s.token_count == 0) return parts;
    // The first condition ends where "\x14\x14\x14SSSSS:" starts the next one:
    // two empty tokens followed by a token beginning with a SQLSTATE and ':'.
    int32_t end = s.token_count;
    // Starting at 1 leaves the first condition at least one token. Example: tokens A, K, "", "",
    // "XJ001:..." set end to 2 and chained_first to 4, so K is tested as the key and A is the
    // single argument.
    for (int32_t i = 1; i + 2 < s.token_count; ++i) {
        if (!s.tokens[i][0] && !s.tokens[i + 1][0] && drda_is_chain_start(s.tokens[i + 2])) {
            end = i;
            parts.chained_first = i + 2;
            break;
        }
    }
    // end is at least 1 here, so end - 1 is a valid index.
    if (drda_is_message_key(s.tokens[end - 1], s.sqlstate)) {
        parts.key = s.tokens[end - 1];
        parts.arg_count = end - 1;
        return parts;
    }
    // No key. Derby then sends a finished sentence (severe conditions,
    // warnings, exceptions raised by Java code) as one piece; anything else
    // is a plain list of message arguments.
    parts.chained_first = -1;
    parts.arg_count = s.token_count;
    // A single token containing a space is taken as an already finished message, for example
    // "Table does not exist."
    parts.preformatted = s.token_count == 1 && strchr(s.tokens[0], ' ') != nullptr;
    return parts;
}

