// Row data decoding: QRYDTA payloads into rows, EXTDTA objects into the
// reply's long-value list.
#define DRDA_MODULE "drda_data"

#include "drda/query_data.h"

#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <new>

#include "base/numeric.h"
#include "drda/dss.h"
#include "base/report.h"
#include "drda/sqlca.h"

namespace {

struct FdocaName {
    int code;
    const char* name;
};

constexpr FdocaName fdoca_names[] = {
    {0x02, "I4, 4 byte integer"},
    {0x03, "NI4, 4 byte nullable integer"},
    {0x04, "I2,  2 byte integer"},
    {0x05, "NI2, 2 byte nullable integer"},
    {0x06, "I1,  1 byte integer"},
    {0x07, "NI1, 1 byte nullable integer"},
    {0x0A, "BF8, 8 basic float"},
    {0x0B, "NBF8, 8 byte nullable basic float"},
    {0x0C, "BF4, basic float"},
    {0x0D, "NBF4, 4 byte nullable basic float"},
    {0x0E, "FD, fixed decimal"},
    {0x0F, "NFD, Nullable fixed decimal"},
    {0x16, "I8, 8 byte integer"},
    {0x17, "NI8, 8 byte nullable integer"},
    {0x20, "D, Date"},
    {0x21, "ND, Nullable Date"},
    {0x22, "T, Time"},
    {0x23, "NT, Nullable Time"},
    {0x24, "TS, Timestamp"},
    {0x25, "NTS, Nullable Timestamp"},
    {0x28, "VB,  Variable bytes"},
    {0x29, "NVB, Nullable variable bytes"},
    {0x33, "NVSB, Nullable variable SBCS"},
    {0x34, "VSB, Variable SBCS"},
    {0x36, "FCD, Fixed-Character DBCS"},
    {0x37, "NFCD, Nullable Fixed-Character DBCS"},
    {0x38, "VDC, Variable DBCS Character"},
    {0x39, "NVCD, Nullable Variable DBCS Character"},
    {0x3C, "FCM, Fixed Character Mixed"},
    {0x3D, "FNCM, Nullable Fixed Character Mixed"},
    {0x3E, "VCD,  Variable Character Mixed"},
    {0x3F, "NVCD, Nullable Variable Character Mixed"},
    {0xBA, "DFP, Decimal Floating Point"},
    {0xBB, "NDFP, Nullable Decimal Floating Point"},
    {0xC6, "XMLSEE, XML String External Encoding"},
    {0xC7, "NXMLSEE, Nullable XML String External Encoding"},
    {0xC8, "OB, Large Object Bytes"},
    {0xC9, "NOB, Nullable Large Object Bytes"},
    {0xCC, "OCD, Large Object Character DBCS"},
    {0xCD, "NOCD, Nullable Large Object Character DBCS"},
    {0xCE, "OCM, Large Object Character Mixed"},
    {0xCF, "NOCM, Nullable Large Object Character Mixed"},
};

constexpr uint32_t LOB_PLACEHOLDER_EXTDTA = 0x8004;
constexpr size_t TIMESTAMP_TEXT_MAX = 32;  // characters interpreted; the rest is skipped
constexpr size_t SQLCA_GATHER_MAX = 1 << 16;  // an SQLCA split across blocks is gathered up to this size

bool flag(const int32_t* f) { return f && *f != 0; }

void swap_utf16(unsigned char* p, size_t n) {
    for (size_t i = 0; i + 1 < n; i += 2) std::swap(p[i], p[i + 1]);
}

void free_extdta_list(extdta_entry*& list) {
    while (list) {
        extdta_entry* next = list->next;
        delete list;
        list = next;
    }
}

const unsigned char* payload_of(const DdmObject* obj, size_t* length) {
    *length = 0;
    if (!obj || !obj->params) return nullptr;
    const DdmParam* p = obj->params;
    if (p->entries || !p->data) return nullptr;
    *length = static_cast<size_t>(p->length);
    return p->data;
}

// Every field back to its empty state; the buffer keeps its capacity.
inline void reset_value(column_value* v) {
    v->held_type = 0;
    v->is_null = 0;
    v->length = v->remaining = v->offset = v->returned = 0;
    v->carry_unit = 0;
    std::memset(&v->v, 0, sizeof v->v);
    v->buffer.clear();
    v->lob_storage = LOB_STORAGE_NONE;
    v->lob_total = v->lob_remaining = 0;
    v->lob_locator = 0;
    v->lob_sql_type = 0;
    v->lob_handle = nullptr;
    v->extdta = nullptr;
}

void release_row(RowData* rows) {
    query_data_block& b = rows->block;
    if (b.has_row) {
        fetched_row& r = b.current_row;
        column_value* cols = r.columns.data();
        for (int32_t i = 0; i < r.column_count; ++i) {
            if (cols[i].lob_handle && rows->close_lob) rows->close_lob(cols[i].lob_handle);
            reset_value(&cols[i]);
        }
        reset_value(&r.bookmark);
        b.has_row = false;
    }
    if (rows->extdta_retired) free_extdta_list(rows->extdta_retired);
}

// ---- The byte reader ---------------------------------------------------------

// Reads the fields of one row from the block. A read that needs more bytes
// than the block holds fails and sets `short_read`; the row is then either
// continued (more data may come) or cut off.
struct Reader {
    void* owner;
    RowData* rows;
    bool short_read = false;

    query_data_block& blk() { return rows->block; }
    size_t avail() { return static_cast<size_t>(blk().size - blk().position); }
    const unsigned char* cur() { return blk().data.data() + blk().position; }

    bool have(size_t n) {
        if (n <= avail()) return true;
        short_read = true;
        return false;
    }
    bool read(unsigned char* out, size_t n) {
        if (!have(n)) return false;
        if (n) std::memcpy(out, cur(), n);
        blk().position += static_cast<int32_t>(n);
        return true;
    }
    bool skip(size_t n) {
        if (!have(n)) return false;
        blk().position += static_cast<int32_t>(n);
        return true;
    }
    bool u8(uint8_t& v) {
        if (!have(1)) return false;
        v = *cur();
        blk().position += 1;
        return true;
    }
    bool u16(uint16_t& v) {
        if (!have(2)) return false;
        v = get_u16_be(cur());
        blk().position += 2;
        return true;
    }
    bool u32(uint32_t& v) {
        if (!have(4)) return false;
        v = get_u32_be(cur());
        blk().position += 4;
        return true;
    }
    bool u64(uint64_t& v) {
        if (!have(8)) return false;
        v = get_u64_be(cur());
        blk().position += 8;
        return true;
    }
    // n bytes into the value's buffer (capacity reused). The first use of a
    // slot reserves the column's declared length (up to one block), so later
    // rows of a variable-length column do not grow it step by step.
    bool bytes_into(column_value* v, size_t n, int32_t declared = 0) {
        if (!have(n)) return false;
        if (v->buffer.capacity() < n) {
            size_t want = n;
            if (declared > 0 && static_cast<size_t>(declared) > want)
                want = std::min<size_t>(static_cast<size_t>(declared), 32767);
            v->buffer.reserve(want);
        }
        // One copy, no zero fill first.
        v->buffer.assign(cur(), cur() + n);
        blk().position += static_cast<int32_t>(n);
        v->length = static_cast<int32_t>(n);
        v->remaining = v->length;
        v->offset = 0;
        return true;
    }
};

int two_digits(const unsigned char* s) {
    auto d = [](unsigned char c) { return c >= '0' && c <= '9' ? c - '0' : 0; };
    return d(s[0]) * 10 + d(s[1]);
}

extdta_entry* find_extdta(RowData* rows, int32_t id) {
    for (extdta_entry* e = rows->extdta_list; e; e = e->next)
        if (e->id == id) return e;
    return nullptr;
}

// Takes the next EXTDTA entry for a LOB placeholder.
extdta_entry* take_extdta(void* stmt, RowData* rows) {
    const int32_t id = rows->extdta_next_use++;
    DRDA_TRACE(stmt, LOG_DETAIL, "drda_fetch_row_from_data: look for extdta lob %d", id);
    extdta_entry* e = find_extdta(rows, id);
    if (!e) {
        DRDA_TRACE(stmt, LOG_ERROR, "drda_fetch_row_from_data: failed to find lob %d", id);
        drda_post_error(stmt, "HY000", __LINE__, "extdta missing");
    }
    return e;
}

// A BLOB/CLOB/XML value in EXTDTA: nullable columns' data begins with a
// null-indicator byte.
void link_extdta(column_value* v, extdta_entry* e, bool nullable, int32_t held_type) {
    const int64_t skip = (nullable && e->length > 0) ? 1 : 0;
    e->offset = skip;
    e->remaining = e->length - skip;
    v->held_type = held_type;
    v->lob_storage = LOB_STORAGE_EXTDTA;
    v->extdta = e;
    v->lob_total = v->lob_remaining = e->remaining;
}

// ---- Field decoders ----------------------------------------------------------

// One field of a row as its decoder sees it. The dispatcher has read the null
// indicator already: a null field never reaches a decoder.
struct Field {
    void* stmt;  // the owner: diagnostics and traces
    RowData* rows;
    Reader& r;
    const RowColumn& rec;
    int32_t sql_type;  // as described, odd when nullable
    int32_t declared;  // the described length
    bool nullable;
    column_value* v;
};

// Decodes a non-null field into f.v. False: diagnostic posted.
using FieldDecoder = bool (*)(const Field& f);

// A LOB value behind a server locator: the LOB module reads it when the
// application asks for it.
bool take_locator(const Field& f, int32_t held_type) {
    uint32_t locator = 0;
    if (!f.r.u32(locator)) return false;
    DRDA_TRACE(f.stmt, LOG_DETAIL, "drda_fetch_row_from_data: LOBLocator=%x", locator);
    f.v->held_type = held_type;
    f.v->lob_storage = LOB_STORAGE_LOCATOR;
    f.v->lob_locator = locator;
    f.v->lob_sql_type = f.sql_type;
    return true;
}

bool decode_date(const Field& f) {  // yyyy-mm-dd
    unsigned char t[10];
    if (!f.r.read(t, sizeof t)) return false;
    f.v->held_type = SQL_DATE;
    f.v->v.date = drda_date_from_text(t);
    return true;
}

bool decode_time(const Field& f) {  // hh.mm.ss
    unsigned char t[8];
    if (!f.r.read(t, sizeof t)) return false;
    f.v->held_type = SQL_TIME;
    f.v->v.time = drda_time_from_text(t);
    return true;
}

bool decode_timestamp(const Field& f) {  // yyyy-mm-dd-hh.mm.ss.ffffff[fff]
    const size_t len = f.declared > 0 ? static_cast<size_t>(f.declared) : 26;
    unsigned char t[TIMESTAMP_TEXT_MAX];
    const size_t kept = std::min(len, sizeof t);
    if (!f.r.read(t, kept) || !f.r.skip(len - kept)) return false;
    f.v->held_type = SQL_TIMESTAMP;
    f.v->v.timestamp = drda_timestamp_from_text(t, kept);
    return true;
}

// BLOB and CLOB: a locator when locators were asked for, otherwise a
// placeholder for the reply's next EXTDTA entry. The two trace the
// placeholder differently (`mode_trace`).
bool decode_lob(const Field& f, int32_t held_type, const char* mode_trace) {
    if (flag(f.rows->locator_mode)) return take_locator(f, held_type);
    uint32_t placeholder = 0;
    if (!f.r.u32(placeholder)) return false;
    if (placeholder == 0) {
        // An empty value: the server sends no EXTDTA for it.
        f.v->held_type = held_type;
        return true;
    }
    if (placeholder != LOB_PLACEHOLDER_EXTDTA) {
        DRDA_TRACE(f.stmt, LOG_DETAIL, "drda_fetch_row_from_data: LOB placeholder %x without data", placeholder);
        return true;  // left without data
    }
    DRDA_TRACE(f.stmt, LOG_DETAIL, mode_trace, 2, placeholder);
    extdta_entry* e = take_extdta(f.stmt, f.rows);
    if (!e) return false;
    link_extdta(f.v, e, f.nullable, held_type);
    return true;
}

bool decode_blob(const Field& f) {
    return decode_lob(f, SQL_LONGVARBINARY, "drda_fetch_row_from_data: LOB mode %d, length %d");
}

bool decode_clob(const Field& f) {
    return decode_lob(f, SQL_LONGVARCHAR, "drda_fetch_row_from_data: LOB mode %d, length %x");
}

// DBCLOB: a locator, or a mode byte and a length in characters, the UTF-16BE
// data following inline (mode 1) or in the reply's next EXTDTA entry (mode 2).
bool decode_dbclob(const Field& f) {
    if (flag(f.rows->locator_mode)) return take_locator(f, SQL_WLONGVARCHAR);
    uint8_t mode = 0;
    uint64_t chars = 0;
    if (!f.r.u8(mode) || !f.r.u64(chars)) return false;
    DRDA_TRACE(f.stmt, LOG_DETAIL, "drda_fetch_row_from_data: LOB mode %d, length %d", mode,
               static_cast<int32_t>(chars));
    if (mode == 3) return true;
    if (mode != 1 && mode != 2) {
        drda_post_error(f.stmt, "HY000", __LINE__, "unexpected lob mode");
        return false;
    }
    if (chars > 0x3FFFFFFF) {
        drda_post_error(f.stmt, "HY000", __LINE__, "lob length mismatch");
        return false;
    }
    const size_t bytes = static_cast<size_t>(chars) * 2;
    column_value* v = f.v;
    if (mode == 1) {
        if (!f.r.bytes_into(v, bytes)) return false;
        swap_utf16(v->buffer.data(), bytes);
        v->held_type = SQL_WCHAR;
        return true;
    }
    extdta_entry* e = take_extdta(f.stmt, f.rows);
    if (!e) return false;
    const int64_t skip = f.nullable ? 1 : 0;
    if (e->length != static_cast<int64_t>(bytes) + skip) {
        drda_post_error(f.stmt, "HY000", __LINE__, "lob length mismatch");
        return false;
    }
    // A row decoded again (its end came in a later block) finds it swapped.
    if (!e->host_order) swap_utf16(e->data.data() + skip, bytes);
    e->host_order = true;
    e->offset = skip;
    e->remaining = static_cast<int64_t>(bytes);
    v->held_type = SQL_WLONGVARCHAR;
    v->lob_storage = LOB_STORAGE_EXTDTA;
    v->extdta = e;
    v->lob_total = v->lob_remaining = static_cast<int64_t>(bytes);
    return true;
}

// VARCHAR, CHAR and LONG VARCHAR; binary data (FOR BIT DATA) by the CCSID.
bool decode_character(const Field& f) {
    uint16_t n = 0;
    if (!f.r.u16(n)) return false;
    DRDA_TRACE(f.stmt, LOG_DETAIL, "drda_fetch_row_from_data: buffer length %d", n);
    if (!f.r.bytes_into(f.v, n, f.declared)) return false;
    f.v->held_type = (f.rec.ccsid != 0 && f.rec.ccsid != 0xFFFF) ? SQL_CHAR : SQL_BINARY;
    return true;
}

// VARGRAPHIC and LONG VARGRAPHIC: a length in characters, then UTF-16BE.
bool decode_vargraphic(const Field& f) {
    uint16_t n = 0;
    if (!f.r.u16(n)) return false;
    const size_t bytes = static_cast<size_t>(n) * 2;
    if (!f.r.bytes_into(f.v, bytes)) return false;
    swap_utf16(f.v->buffer.data(), bytes);
    f.v->held_type = SQL_WCHAR;
    return true;
}

bool decode_graphic(const Field& f) {
    const size_t bytes = f.declared > 0 ? static_cast<size_t>(f.declared) * 2 : 0;
    if (!f.r.bytes_into(f.v, bytes)) return false;
    swap_utf16(f.v->buffer.data(), bytes);
    f.v->held_type = SQL_WCHAR;
    return true;
}

bool decode_float(const Field& f) {
    if (f.declared == 8) {
        uint64_t bits = 0;
        if (!f.r.u64(bits)) return false;
        std::memcpy(&f.v->v.f64, &bits, 8);
        f.v->held_type = SQL_DOUBLE;
    } else {
        uint32_t bits = 0;
        if (!f.r.u32(bits)) return false;
        std::memcpy(&f.v->v.f32, &bits, 4);
        f.v->held_type = SQL_FLOAT;  // a 32-bit float, held as such
    }
    return true;
}

bool decode_decimal(const Field& f) {  // packed
    int p = f.rec.precision, s = f.rec.scale;
    if (f.declared >= 256) {
        p = (f.declared >> 8) & 0xFF;
        s = f.declared & 0xFF;
    }
    if (p < 0 || p > 38) {
        drda_post_error(f.stmt, "HY000", __LINE__, "unexpected decimal precision %d", p);
        return false;
    }
    unsigned char packed[20];
    if (!f.r.read(packed, static_cast<size_t>(p / 2 + 1))) return false;
    const int rc = numeric_from_packed(packed, p, s, &f.v->v.numeric);
    if (rc == NUMERIC_INVALID) {
        drda_post_error(f.stmt, "HY000", __LINE__, "unexpected numeric sign nibble");
        return false;
    }
    if (rc != NUMERIC_OK) {
        drda_post_error(f.stmt, "HY000", __LINE__, "unexpected numeric digit");
        return false;
    }
    f.v->held_type = SQL_NUMERIC;
    return true;
}

bool decode_bigint(const Field& f) {
    uint64_t x = 0;
    if (!f.r.u64(x)) return false;
    f.v->v.i64 = static_cast<int64_t>(x);
    f.v->held_type = SQL_BIGINT;
    return true;
}

bool decode_integer(const Field& f) {  // by declared length
    column_value* v = f.v;
    switch (f.declared) {
    case 1: {
        uint8_t x = 0;
        if (!f.r.u8(x)) return false;
        v->v.i32 = x;
        v->held_type = SQL_INTEGER;
        return true;
    }
    case 2: {
        uint16_t x = 0;
        if (!f.r.u16(x)) return false;
        v->v.i32 = static_cast<int16_t>(x);
        v->held_type = SQL_INTEGER;
        return true;
    }
    case 4: {
        uint32_t x = 0;
        if (!f.r.u32(x)) return false;
        v->v.i32 = static_cast<int32_t>(x);
        v->held_type = SQL_INTEGER;
        return true;
    }
    case 8: {
        uint64_t x = 0;
        if (!f.r.u64(x)) return false;
        v->v.i64 = static_cast<int64_t>(x);
        v->held_type = SQL_BIGINT;
        return true;
    }
    default:
        // The field's size is unknown: the rest of the row cannot be found.
        drda_post_error(f.stmt, "HY000", __LINE__, "unexpected integer length %d", f.declared);
        return false;
    }
}

bool decode_smallint(const Field& f) {
    uint16_t x = 0;
    if (!f.r.u16(x)) return false;
    f.v->v.i32 = static_cast<int16_t>(x);
    f.v->held_type = SQL_INTEGER;
    return true;
}

// XML: a mode byte and a length; the data, if any, in the reply's next
// EXTDTA entry.
bool decode_xml(const Field& f) {
    uint8_t mode = 0;
    uint64_t length = 0;
    if (!f.r.u8(mode) || !f.r.u64(length)) return false;
    DRDA_TRACE(f.stmt, LOG_DETAIL, "drda_fetch_row_from_data: LOB mode %d, length %d", mode,
               static_cast<int32_t>(length));
    if (mode == 3) return true;
    if (mode != 2) {
        drda_post_error(f.stmt, "HY000", __LINE__, "unexpected lob mode");
        return false;
    }
    extdta_entry* e = take_extdta(f.stmt, f.rows);
    if (!e) return false;
    link_extdta(f.v, e, f.nullable, SQL_LONGVARCHAR);
    return true;
}

bool decode_decfloat(const Field& f) {
    const int n = f.declared == 16 ? 16 : 8;
    if (!f.r.read(f.v->v.decfloat.bytes, static_cast<size_t>(n))) return false;
    f.v->v.decfloat.count = n;
    f.v->held_type = HELD_DECFLOAT;
    return true;
}

bool decode_user_defined(const Field& f) {
    uint16_t n = 0;
    if (!f.r.u16(n)) return false;
    if (!f.r.bytes_into(f.v, n)) return false;
    f.v->held_type = SQL_BINARY;
    return true;
}

bool decode_boolean(const Field& f) {
    uint8_t x = 0;
    if (!f.r.u8(x)) return false;
    f.v->v.i32 = x;
    f.v->held_type = SQL_INTEGER;
    return true;
}

// ---- The decoder table ---------------------------------------------------------

struct DecoderEntry {
    DrdaType type;
    FieldDecoder decode;
};

// One decoder per named type, in the order of DRDA_TYPES.
constexpr DecoderEntry decoders[] = {
    {DrdaType::Date, decode_date},
    {DrdaType::Time, decode_time},
    {DrdaType::Timestamp, decode_timestamp},
    {DrdaType::Blob, decode_blob},
    {DrdaType::Clob, decode_clob},
    {DrdaType::Dbclob, decode_dbclob},
    {DrdaType::Varchar, decode_character},
    {DrdaType::Char, decode_character},
    {DrdaType::LongVarchar, decode_character},
    {DrdaType::Vargraphic, decode_vargraphic},
    {DrdaType::Graphic, decode_graphic},
    {DrdaType::LongVargraphic, decode_vargraphic},
    {DrdaType::Float, decode_float},
    {DrdaType::Decimal, decode_decimal},
    {DrdaType::Bigint, decode_bigint},
    {DrdaType::Integer, decode_integer},
    {DrdaType::Smallint, decode_smallint},
    {DrdaType::Xml, decode_xml},
    {DrdaType::Decfloat, decode_decfloat},
    {DrdaType::UserDefined, decode_user_defined},
    {DrdaType::Boolean, decode_boolean},
};

// The slots below rely on this: the names even, increasing, the last the largest.
constexpr bool decoders_match_types() {
    if (std::size(decoders) != std::size(DRDA_TYPES)) return false;
    for (size_t i = 0; i < std::size(decoders); ++i) {
        if (decoders[i].type != DRDA_TYPES[i] || drda_is_nullable(drda_code(DRDA_TYPES[i]))) return false;
        if (i > 0 && drda_code(DRDA_TYPES[i - 1]) >= drda_code(DRDA_TYPES[i])) return false;
    }
    return true;
}
static_assert(decoders_match_types(), "one decoder per named DRDA type, in the increasing order of DRDA_TYPES");

// The index in `decoders` of each type number, kept at number / 2 so that a
// type and its nullable form share a slot; NO_DECODER for numbers without
// one. Built at compile time: the lookup on every field is a bounds check
// and two loads.
constexpr uint8_t NO_DECODER = 0xFF;
static_assert(std::size(decoders) < NO_DECODER);

constexpr size_t DECODER_SLOTS = static_cast<size_t>(drda_code(DRDA_TYPES[std::size(DRDA_TYPES) - 1]) / 2 + 1);

constexpr std::array<uint8_t, DECODER_SLOTS> decoder_slots = [] {
    std::array<uint8_t, DECODER_SLOTS> slots{};
    slots.fill(NO_DECODER);
    for (size_t i = 0; i < std::size(decoders); ++i)
        slots[static_cast<size_t>(drda_code(decoders[i].type) / 2)] = static_cast<uint8_t>(i);
    return slots;
}();

// The index in `decoders` of a described type number (nullable or not), or
// NO_DECODER.
uint8_t decoder_index(int32_t sql_type) {
    const uint32_t slot = static_cast<uint32_t>(sql_type) >> 1;
    return slot < DECODER_SLOTS ? decoder_slots[slot] : NO_DECODER;
}

// Decodes one column's field: the null indicator of a nullable column, then
// the decoder of its type. False: diagnostic posted.
bool decode_field(void* stmt, RowData* rows, Reader& r, const RowColumn& rec, int32_t index, column_value* v) {
    const int32_t sql_type = rec.type;
    const bool nullable = drda_is_nullable(sql_type);
    const int32_t declared = rec.length;
    DRDA_TRACE(stmt, LOG_DETAIL, "drda_fetch_row_from_data: extracting field %d, type %d, length %d", index, sql_type,
               declared);
    if (nullable) {
        uint8_t ind = 0;
        if (!r.u8(ind)) return false;
        if (ind == 0xFF) {
            v->is_null = 1;
            return true;
        }
    }
    if (rec.decoder >= std::size(decoders)) {
        drda_post_error(stmt, "HY000", __LINE__, "unexpected type");
        return false;
    }
    return decoders[rec.decoder].decode(Field{stmt, rows, r, rec, sql_type, declared, nullable, v});
}

// The SQLCA of a row, from its indicator byte on. 0 with *sqlca filled, 1
// when the bytes held end inside it, -1 when it is malformed (posted).
int read_row_sqlca(void* owner, Reader& r, SqlcaRecord* sqlca, bool more_may_come) {
    size_t consumed = 0;
    if (drda_decode_sqlca(nullptr, r.cur(), r.avail(), sqlca, &consumed) == 0) {
        r.blk().position += static_cast<int32_t>(consumed);
        return 0;
    }
    // Cut off, or malformed: an SQLCA is never larger than this.
    if (more_may_come && r.avail() <= SQLCA_GATHER_MAX) {
        r.short_read = true;
        return 1;
    }
    // Decode once more to post the decoder's diagnostic.
    *sqlca = SqlcaRecord{};
    drda_decode_sqlca(owner, r.cur(), r.avail(), sqlca, &consumed);
    return -1;
}

// What to do when the bytes held end inside a row.
int cut_off(void* owner, query_data_block& b, int32_t row_start, bool more_may_come) {
    b.position = row_start;
    if (more_may_come) return DRDA_ROW_INCOMPLETE;
    DRDA_TRACE(owner, LOG_ERROR, "drda_fetch_row_from_data: row cut off, no more query data");
    drda_post_error(owner, "08S01", __LINE__, "incomplete row: the query data ended in the middle of a row");
    b.position = b.size;
    return -1;
}

int fetch_row(void* owner, RowData* rows, bool more_may_come) {
    query_data_block& b = rows->block;
    if (!b.active) return 100;
    if (rows->layout.empty()) {
        drda_post_error(owner, "HY000", __LINE__, "unexpected null fields");
        return -1;
    }
    if (b.end_of_data) return 100;
    more_may_come = more_may_come && !flag(rows->query_ended);
    release_row(rows);
    if (!b.has_unread()) return more_may_come ? DRDA_ROW_INCOMPLETE : 100;

    Reader r{owner, rows};
    const int32_t row_start = b.position;
    const int32_t extdta_start = rows->extdta_next_use;
    bool warning = false;
    // 1. SQLCA group.
    const uint8_t first = *r.cur();
    if (first == 0x00) {
        SqlcaRecord sqlca;
        int rc = read_row_sqlca(owner, r, &sqlca, more_may_come);
        if (rc == 1) return cut_off(owner, b, row_start, true);
        if (rc != 0) return -1;
        if (sqlca.sqlcode == 100) {
            // The null data group that follows, and anything after it, is
            // not part of this result.
            b.end_of_data = true;
            b.position = b.size;
            return 100;
        }
        if (sqlca.sqlcode < 0) {
            rows->row_sqlca = std::move(sqlca);
            rows->has_row_sqlca = true;
            if (r.avail() > 0) b.position += 1;
            return -1;
        }
        if (sqlca.sqlcode > 0) {
            rows->row_sqlca = std::move(sqlca);
            rows->has_row_sqlca = true;
            warning = true;
        }
    } else if (first == 0xFF) {
        b.position += 1;
    } else {
        DRDA_TRACE(owner, LOG_ERROR, "drda_fetch_row_from_data: unexpected first byte %x", first);
        drda_post_error(owner, "08S01", __LINE__, "unexpected byte");
        return -1;
    }
    // 2. Data group.
    uint8_t group = 0;
    if (!r.u8(group)) return cut_off(owner, b, row_start, more_may_come);
    if (group != 0x00) {
        DRDA_TRACE(owner, LOG_ERROR, "drda_fetch_row_from_data: unexpected first byte %x", group);
        drda_post_error(owner, "08S01", __LINE__, "unexpected byte");
        return -1;
    }
    // 3. The row: slots reused from row to row.
    fetched_row& row = b.current_row;
    const int32_t n = static_cast<int32_t>(rows->layout.size());
    if (row.columns.size() < static_cast<size_t>(n)) row.columns.resize(static_cast<size_t>(n));
    row.column_count = n;
    b.has_row = true;  // from here on release_row resets what was decoded
    for (int32_t i = 0; i < n; ++i) {
        if (decode_field(owner, rows, r, rows->layout[static_cast<size_t>(i)], i + 1,
                         &row.columns[static_cast<size_t>(i)]))
            continue;
        if (!r.short_read) return -1;
        // The rest of the row is still to come: start it again then.
        release_row(rows);
        rows->extdta_next_use = extdta_start;
        rows->has_row_sqlca = false;
        return cut_off(owner, b, row_start, more_may_come);
    }
    row.bookmark.held_type = SQL_BIGINT;
    row.bookmark.v.i64 = b.row_number++;
    return warning ? 1 : 0;
}

bool check_layout(void* owner, const RowData* rows) {
    if (rows->layout.empty()) {
        drda_post_error(owner, "HY000", __LINE__, "unexpected empty result set");
        return false;
    }
    return true;
}

bool check_size(void* owner, size_t length) {
    if (length > 0x7FFFFFFF) {
        drda_post_error(owner, "HY000", __LINE__, "query data block too large");
        return false;
    }
    return true;
}

}  // namespace

const char* fdoca_type_name(int code) {
    for (const FdocaName& n : fdoca_names)
        if (n.code == code) return n.name;
    return "Unknown";
}

void column_value_reset(column_value* v) { reset_value(v); }

RowData::~RowData() { drda_release_row_data(this); }

void drda_prepare_row_layout(RowData* rows) {
    if (!rows) return;
    for (RowColumn& c : rows->layout) c.decoder = decoder_index(c.type);
}

int drda_decode_data_bytes(void* owner, RowData* rows, const unsigned char* data, size_t length,
                           int64_t row_number) {
    if (!rows) return -1;
    if (!check_layout(owner, rows) || !check_size(owner, length)) return -1;
    try {
        drda_free_query_data(rows);
        query_data_block& b = rows->block;
        b.data.assign(data, data + length);
        b.size = static_cast<int32_t>(length);
        b.position = 0;
        b.row_number = row_number;
        b.end_of_data = false;
        b.active = true;
        DRDA_TRACE(owner, LOG_DETAIL, "drda_decode_data: %d bytes, row %l", b.size, row_number);
        return 0;
    } catch (const std::bad_alloc&) {
        drda_post_error(owner, "HY001", __LINE__, nullptr);
        return -1;
    }
}

int drda_append_data_bytes(void* owner, RowData* rows, const unsigned char* data, size_t length,
                           int64_t row_number) {
    if (!rows) return -1;
    query_data_block& b = rows->block;
    if (!b.active) return drda_decode_data_bytes(owner, rows, data, length, row_number);
    const size_t kept = b.unread();
    if (!check_size(owner, kept + length)) return -1;
    try {
        if (row_number != 0) b.end_of_data = false;
        // The bytes not yet decoded (the start of a row cut at the block's
        // end, or rows of the same reply) stay in front of the new ones.
        if (kept) {
            if (b.position > 0) std::memmove(b.data.data(), b.data.data() + b.position, kept);
            b.data.resize(kept);
            b.data.insert(b.data.end(), data, data + length);
        } else {
            b.data.assign(data, data + length);
            if (row_number != 0) b.row_number = row_number;
        }
        b.size = static_cast<int32_t>(b.data.size());
        b.position = 0;
        DRDA_TRACE(owner, LOG_DETAIL, "drda_append_data: %d bytes, %d held", static_cast<int32_t>(length), b.size);
        return 0;
    } catch (const std::bad_alloc&) {
        drda_post_error(owner, "HY001", __LINE__, nullptr);
        return -1;
    }
}

int drda_decode_data(void* owner, RowData* rows, const DdmObject* qrydta, int64_t row_number) {
    size_t n = 0;
    const unsigned char* p = payload_of(qrydta, &n);
    return drda_decode_data_bytes(owner, rows, p, n, row_number);
}

int drda_append_data(void* owner, RowData* rows, const DdmObject* qrydta, int64_t row_number) {
    size_t n = 0;
    const unsigned char* p = payload_of(qrydta, &n);
    return drda_append_data_bytes(owner, rows, p, n, row_number);
}

void drda_discard_unread(RowData* rows) {
    if (!rows) return;
    query_data_block& b = rows->block;
    b.position = b.size;
    b.end_of_data = false;
}

void drda_free_query_data(RowData* rows) {
    if (!rows) return;
    release_row(rows);
    query_data_block& b = rows->block;
    b.data.clear();
    b.size = b.position = 0;
    b.row_number = 0;
    b.end_of_data = false;
    b.active = false;
}

void drda_clear_extdta(RowData* rows) {
    if (!rows) return;
    if (rows->block.has_row) {
        // The current row may link to these entries: keep them until it goes.
        extdta_entry** tail = &rows->extdta_retired;
        while (*tail) tail = &(*tail)->next;
        *tail = rows->extdta_list;
    } else {
        free_extdta_list(rows->extdta_list);
    }
    rows->extdta_list = nullptr;
    rows->extdta_next_id = 0;
    rows->extdta_next_use = 0;
}

int drda_decode_extdata_bytes(void* owner, RowData* rows, const unsigned char* data, size_t length) {
    if (!rows) return -1;
    try {
        auto* e = new extdta_entry;
        e->data.assign(data, data + length);
        e->length = static_cast<int64_t>(length);
        e->id = rows->extdta_next_id++;
        e->next = rows->extdta_list;
        rows->extdta_list = e;
        DRDA_TRACE(owner, LOG_DETAIL, "drda_decode_extdata: id %d, %l bytes", e->id, e->length);
        return 0;
    } catch (const std::bad_alloc&) {
        drda_post_error(owner, "HY001", __LINE__, "failed allocating lob buffer");
        return -1;
    }
}

int drda_decode_extdata(void* owner, RowData* rows, const DdmObject* extdta) {
    size_t n = 0;
    const unsigned char* p = payload_of(extdta, &n);
    return drda_decode_extdata_bytes(owner, rows, p, n);
}

int drda_fetch_row_from_data(void* owner, RowData* rows, bool more_may_come) {
    if (!rows) return -1;
    rows->has_row_sqlca = false;
    try {
        return fetch_row(owner, rows, more_may_come);
    } catch (const std::bad_alloc&) {
        drda_post_error(owner, "HY001", __LINE__, "memory allocation failure");
        return -1;
    }
}

void drda_release_row_data(RowData* rows) {
    if (!rows) return;
    drda_free_query_data(rows);
    free_extdta_list(rows->extdta_list);
    free_extdta_list(rows->extdta_retired);
    rows->extdta_next_id = rows->extdta_next_use = 0;
    query_data_block& b = rows->block;
    std::vector<unsigned char>().swap(b.data);
    b.current_row.columns.clear();
}

DrdaDate drda_date_from_text(const unsigned char* t) {
    return {static_cast<int16_t>(two_digits(t) * 100 + two_digits(t + 2)), static_cast<int16_t>(two_digits(t + 5)),
            static_cast<int16_t>(two_digits(t + 8))};
}

DrdaTime drda_time_from_text(const unsigned char* t) {
    return {static_cast<int16_t>(two_digits(t)), static_cast<int16_t>(two_digits(t + 3)),
            static_cast<int16_t>(two_digits(t + 6))};
}

DrdaTimestamp drda_timestamp_from_text(const unsigned char* text, size_t n) {
    unsigned char t[TIMESTAMP_TEXT_MAX];
    std::memset(t, '0', sizeof t);
    const size_t kept = std::min(n, sizeof t);
    std::memcpy(t, text, kept);
    DrdaTimestamp ts{};
    ts.year = static_cast<int16_t>(two_digits(t) * 100 + two_digits(t + 2));
    ts.month = static_cast<int16_t>(two_digits(t + 5));
    ts.day = static_cast<int16_t>(two_digits(t + 8));
    if (kept >= 19) {
        ts.hour = static_cast<int16_t>(two_digits(t + 11));
        ts.minute = static_cast<int16_t>(two_digits(t + 14));
        ts.second = static_cast<int16_t>(two_digits(t + 17));
    }
    if (kept >= 26) {
        // Microseconds from digits 20-25, nanoseconds from 20-28 (those
        // received).
        int32_t ns = 0;
        for (size_t i = 20; i < 26; ++i) ns = ns * 10 + (t[i] >= '0' && t[i] <= '9' ? t[i] - '0' : 0);
        const int32_t us = ns;
        for (size_t i = 26; i < 29; ++i) ns = ns * 10 + (i < kept && t[i] >= '0' && t[i] <= '9' ? t[i] - '0' : 0);
        ts.fraction = us;
        ts.fraction_ns = ns;
    }
    return ts;
}
