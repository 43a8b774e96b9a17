// LOB access through server locators: the connection's LOB statements
// (Derby's SYSIBM locator functions and procedures) and the locator handle
// with its read buffer.
//
// Units: Derby's CLOB functions count characters (UTF-16 units) for both
// positions and lengths, and CLOBGETSUBSTRING returns at most 10890 of them
// per call (its declared VARCHAR(10890), up to 32670 UTF-8 bytes); BLOB
// functions count bytes, BLOBGETBYTES returning at most 32672 per call. The
// handle keeps the server's count (`total`, `unfetched`, `fetched`) apart
// from the bytes it holds: a CLOB's buffer holds UTF-8, whose length is only
// known once every character has been fetched.
#define DRDA_MODULE "drda_lob"

#include "engine/lob.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "drda/query_data.h"
#include "engine/cursor.h"
#include "engine/diagnostics.h"
#include "engine/exec.h"
#include "engine/getdata.h"
#include "engine/handles.h"
#include "engine/params.h"
#include "engine/statement.h"

namespace {

enum LobStatement { CLOB_LENGTH, CLOB_SUBSTRING, CLOB_RELEASE, BLOB_LENGTH, BLOB_BYTES, BLOB_RELEASE, LOB_STATEMENTS };

const char* const LOB_SQL[LOB_STATEMENTS] = {
    "?=CALL SYSIBM.CLOBGETLENGTH(?)",   "?=CALL SYSIBM.CLOBGETSUBSTRING(?,?,?)", "CALL SYSIBM.CLOBRELEASELOCATOR(?)",
    "?=CALL SYSIBM.BLOBGETLENGTH(?)",   "?=CALL SYSIBM.BLOBGETBYTES(?,?,?)",     "CALL SYSIBM.BLOBRELEASELOCATOR(?)",
};

constexpr int64_t CLOB_CHUNK_CHARS = 10890;   // CLOBGETSUBSTRING's declared return length
constexpr int64_t BLOB_CHUNK_BYTES = 32672;   // BLOBGETBYTES's declared return length
constexpr int32_t DATA_AREA = 32768;          // room for a chunk (10890 characters take at most 32670 bytes)

bool is_blob_type(int32_t sql_type) { return sql_type == 404 || sql_type == 405; }

}  // namespace

// The parameter area of one call; the handle's own, set completely before
// every execution.
struct LobCallArea {
    int64_t position_or_length = 0;  // position (1-based) in, length out
    int32_t locator = 0;
    int32_t requested = 0;
    SQLLEN returned = 0;             // bytes of the chunk, or the length's indicator
    SQLLEN locator_ind = 0;
    SQLLEN position_ind = 0;
    SQLLEN requested_ind = 0;
    unsigned char data[DATA_AREA + 2];
};

struct LobHandle {
    DrdaStatement* stmt = nullptr;
    uint32_t locator = 0;
    bool blob = false;
    int64_t total = 0;      // server units: characters (CLOB) or bytes (BLOB)
    int64_t unfetched = 0;  // server units not yet fetched
    // A CLOB is read without asking its length: until a chunk comes short,
    // `unfetched` is only a bound.
    bool open_ended = false;
    int64_t fetched = 0;    // server units fetched (the next position is fetched + 1)
    std::vector<unsigned char> buffer;  // bytes fetched, not yet returned from `offset` on
    size_t offset = 0;
    LobCallArea area;

    size_t buffered() const { return buffer.size() - offset; }
};

namespace {

DrdaStatement* lob_stmt(DrdaStatement* stmt, int which) { return conn_of(stmt)->lob_stmts[which]; }

// The statement prepared at the server on its first use.
bool ready_on_server(DrdaStatement* s) {
    StatementState* st = drda_state(s);
    if (!st) return false;
    if (st->prepared_on_server) return true;
    if (prepare_rs(s, s->sql.prepared_sql) < 0) {
        DRDA_TRACE(s, LOG_ERROR, "enable_lob_operations: failed to prepare lob statement");
        return false;
    }
    return true;
}

// Binds the handle's area to the call's markers. The CLOB and BLOB
// statements share their layout: result, locator, position, length.
bool bind_call(DrdaStatement* s, LobHandle* h, int which) {
    LobCallArea& a = h->area;
    int rc = 0;
    switch (which) {
    case CLOB_LENGTH:
    case BLOB_LENGTH:
        rc |= drda_bind_parameter(s, 1, SQL_PARAM_OUTPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &a.position_or_length, 8,
                                  &a.returned);
        rc |= drda_bind_parameter(s, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a.locator, 4,
                                  &a.locator_ind);
        break;
    case CLOB_SUBSTRING:
    case BLOB_BYTES:
        rc |= drda_bind_parameter(s, 1, SQL_PARAM_OUTPUT, which == BLOB_BYTES ? SQL_C_BINARY : SQL_C_CHAR,
                                  which == BLOB_BYTES ? SQL_VARBINARY : SQL_VARCHAR, DATA_AREA, 0, a.data,
                                  which == BLOB_BYTES ? DATA_AREA : DATA_AREA + 1, &a.returned);
        rc |= drda_bind_parameter(s, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a.locator, 4,
                                  &a.locator_ind);
        rc |= drda_bind_parameter(s, 3, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &a.position_or_length, 8,
                                  &a.position_ind);
        rc |= drda_bind_parameter(s, 4, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a.requested, 4,
                                  &a.requested_ind);
        break;
    default:
        rc |= drda_bind_parameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a.locator, 4,
                                  &a.locator_ind);
        break;
    }
    return rc == SQL_SUCCESS && drda_check_params(s, true);
}

// Runs one LOB call for the handle. Its diagnostics go to the statement
// whose value is read when `report` is set.
bool run_call(LobHandle* h, int which, bool report = true) {
    DrdaStatement* s = lob_stmt(h->stmt, which);
    if (!s) return false;
    drda_clear_errors(s);
    h->area.locator = static_cast<int32_t>(h->locator);
    h->area.locator_ind = h->area.position_ind = h->area.requested_ind = 0;
    bool ok = ready_on_server(s) && bind_call(s, h, which);
    if (ok) {
        const int rc = execute_stmt_simple(s);
        drda_close_stmt(s);
        ok = rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
    }
    if (!ok && report) drda_move_errors(s, h->stmt);
    return ok;
}

// Whether the last character of UTF-8 text may be half of a surrogate pair
// that a chunk boundary cut (the server sends such a half as '?', U+FFFD or
// its three-byte surrogate form).
bool ends_in_cut_pair(const unsigned char* p, size_t n) {
    if (n == 0) return false;
    if (p[n - 1] == '?') return true;
    if (n >= 3) {
        const unsigned char* t = p + n - 3;
        if (t[0] == 0xEF && t[1] == 0xBF && t[2] == 0xBD) return true;
        if (t[0] == 0xED && t[1] >= 0xA0) return true;
    }
    return false;
}

// UTF-16 units of UTF-8 text: one per character, two for a four-byte one.
int64_t utf16_units(const unsigned char* p, size_t n) {
    int64_t units = 0;
    for (size_t i = 0; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) ++units;
        if ((p[i] & 0xF8) == 0xF0) ++units;
    }
    return units;
}

// Byte count of the last UTF-8 character of the text.
size_t last_char_bytes(const unsigned char* p, size_t n) {
    size_t k = 1;
    while (k < n && k < 4 && (p[n - k] & 0xC0) == 0x80) ++k;
    return k;
}

// Fetches the next chunk behind the bytes still buffered. False on failure.
bool fetch_chunk(LobHandle* h) {
    if (h->unfetched <= 0) return true;
    const int64_t limit = h->blob ? BLOB_CHUNK_BYTES : CLOB_CHUNK_CHARS;
    const int64_t want = std::min(h->unfetched, limit);
    LobCallArea& a = h->area;
    a.position_or_length = h->fetched + 1;
    a.requested = static_cast<int32_t>(want);
    a.returned = 0;
    if (!run_call(h, h->blob ? BLOB_BYTES : CLOB_SUBSTRING)) return false;
    if (a.returned < 0 || a.returned > DATA_AREA) return false;
    size_t bytes = static_cast<size_t>(a.returned);
    // The position moves by what came, counted in the server's units.
    int64_t units = h->blob ? static_cast<int64_t>(bytes) : utf16_units(a.data, bytes);
    if (h->open_ended && units < want) {
        // The end: what came is the rest.
        h->open_ended = false;
        h->unfetched = units;
        h->total = h->fetched + units;
        if (units == 0) return true;
    }
    if (units <= 0 || units > want) {
        DRDA_TRACE(h->stmt, LOG_ERROR, "drda_lob: %d units asked, %d returned", static_cast<int32_t>(want),
                   static_cast<int32_t>(units));
        return false;
    }
    if (!h->blob && units == want && want < h->unfetched && want >= 2 && ends_in_cut_pair(a.data, bytes)) {
        // The chunk may end inside a pair: its last character is fetched
        // again as the start of the next chunk.
        bytes -= last_char_bytes(a.data, bytes);
        units -= 1;
    }
    if (h->offset > 0) {
        h->buffer.erase(h->buffer.begin(), h->buffer.begin() + static_cast<std::ptrdiff_t>(h->offset));
        h->offset = 0;
    }
    h->buffer.insert(h->buffer.end(), a.data, a.data + bytes);
    h->fetched += units;
    h->unfetched -= units;
    DRDA_TRACE(h->stmt, LOG_DETAIL, "drda_lob: fetched %d units, %d bytes", static_cast<int32_t>(units),
               static_cast<int32_t>(bytes));
    return true;
}

// Buffers at least `n` bytes when the value has them. False on failure.
bool fill(LobHandle* h, int64_t n) {
    while (static_cast<int64_t>(h->buffered()) < n && h->unfetched > 0)
        if (!fetch_chunk(h)) return false;
    return true;
}

}  // namespace

int enable_lob_operations(DrdaConnection* conn) {
    if (!conn) return -1;
    for (int i = 0; i < LOB_STATEMENTS; ++i) {
        if (conn->lob_stmts[i]) continue;
        void* out = nullptr;
        if (drda_alloc_handle(SQL_HANDLE_STMT, conn, &out, 0) != SQL_SUCCESS || !out) {
            DRDA_TRACE(conn, LOG_ERROR, "enable_lob_operations: failed to create statement");
            return -1;
        }
        DrdaStatement* s = static_cast<DrdaStatement*>(out);
        if (drda_prepare(s, LOB_SQL[i], static_cast<int32_t>(std::strlen(LOB_SQL[i])), false) != SQL_SUCCESS) {
            DRDA_TRACE(conn, LOG_ERROR, "enable_lob_operations: failed processing string");
            drda_free_stmt(s, false);
            return -1;
        }
        conn->lob_stmts[i] = s;
    }
    return 0;
}

LobHandle* drda_open_lob(DrdaStatement* stmt, uint32_t locator, int32_t sql_type) {
    LobHandle* h = new (std::nothrow) LobHandle();
    if (!h) {
        drda_post_error(stmt, "HY001", __LINE__, nullptr);
        return nullptr;
    }
    h->stmt = stmt;
    h->locator = locator;
    h->blob = is_blob_type(sql_type);
    if (!h->blob) {
        // A CLOB's length in bytes, which every read reports, is only known
        // once all of its characters are here: they are fetched now, chunk
        // after chunk until one comes short, which makes asking the length
        // in characters first a needless call.
        h->open_ended = true;
        h->unfetched = INT64_MAX;
        DRDA_TRACE(stmt, LOG_DETAIL, "drda_open_lob: (%x,%d)", locator, -1);
        if (!fill(h, INT64_MAX)) {
            delete h;
            return nullptr;
        }
        return h;
    }
    h->area.position_or_length = 0;
    h->area.returned = 0;
    if (!run_call(h, BLOB_LENGTH) || h->area.returned == SQL_NULL_DATA || h->area.position_or_length < 0) {
        delete h;
        return nullptr;
    }
    h->total = h->unfetched = h->area.position_or_length;
    DRDA_TRACE(stmt, LOG_DETAIL, "drda_open_lob: (%x,%d)", locator, static_cast<int32_t>(h->total));
    return h;
}

void drda_close_lob(LobHandle* handle) {
    if (!handle) return;
    DRDA_TRACE(handle->stmt, LOG_DETAIL, "drda_close_lob: (%x)", handle->locator);
    // The handle goes either way: a locator the server no longer knows (its
    // unit of work ended) needs no release.
    if (!conn_of(handle->stmt)->in_unit_of_work)
        DRDA_TRACE(handle->stmt, LOG_DETAIL, "drda_close_lob: unit of work ended, nothing to release");
    else if (!run_call(handle, handle->blob ? BLOB_RELEASE : CLOB_RELEASE, false))
        DRDA_TRACE(handle->stmt, LOG_DETAIL, "drda_close_lob: release of %x failed", handle->locator);
    delete handle;
}

int64_t drda_lob_remaining(const LobHandle* handle) {
    if (!handle) return -1;
    // A BLOB's units are bytes; a CLOB has no unfetched characters.
    return static_cast<int64_t>(handle->buffered()) + handle->unfetched;
}

const unsigned char* drda_lob_held(const LobHandle* handle) {
    if (!handle || handle->unfetched > 0 || handle->buffered() == 0) return nullptr;
    return handle->buffer.data() + handle->offset;
}

int64_t drda_lob_read_buffer(LobHandle* handle, void* destination, int64_t length) {
    if (!handle || length < 0) return -1;
    DRDA_TRACE(handle->stmt, LOG_DETAIL, "drda_lob_read_buffer: (%x), size = %l", handle->locator,
               static_cast<long long>(length));
    unsigned char* out = static_cast<unsigned char*>(destination);
    int64_t copied = 0;
    while (copied < length) {
        if (handle->buffered() == 0) {
            if (handle->unfetched <= 0) break;
            if (!fetch_chunk(handle)) return -1;
            if (handle->buffered() == 0) return -1;  // the server sent nothing for characters owed
        }
        const int64_t k = std::min<int64_t>(length - copied, static_cast<int64_t>(handle->buffered()));
        if (out) std::memcpy(out + copied, handle->buffer.data() + handle->offset, static_cast<size_t>(k));
        handle->offset += static_cast<size_t>(k);
        copied += k;
    }
    return copied;
}

int64_t drda_peek_read_buffer(LobHandle* handle, void* destination, int64_t length) {
    if (!handle || length < 0) return -1;
    DRDA_TRACE(handle->stmt, LOG_DETAIL, "drda_peek_read_buffer: (%x), size = %l", handle->locator,
               static_cast<long long>(length));
    if (!fill(handle, length)) return -1;
    if (static_cast<int64_t>(handle->buffered()) < length) return -1;
    if (length) std::memcpy(destination, handle->buffer.data() + handle->offset, static_cast<size_t>(length));
    return length;
}
