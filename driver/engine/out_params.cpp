// Output parameters: the SQLDTARD of an execution into the IPD records and
// the application's bound buffers.
//
// What Derby sends (10.14, the same for every client level the driver
// announces): an FDODSC whose SQLDTAGRP triplet describes every parameter
// of the statement, input ones included, and an FDODTA with a null SQLCA
// (0xFF), the data group indicator 0x00 and, per parameter, a null
// indicator: 0xFF for an input parameter and for a NULL output, 0x00 and
// the value otherwise. A CLOB or BLOB output is a 4-byte placeholder whose
// bytes come in the EXTDTA objects that follow the SQLDTARD (each beginning
// with its null-indicator byte); an empty one has placeholder 0 and no
// EXTDTA. The SQLDTARD precedes the result sets of a procedure, so the
// outputs are in the bound buffers when the execution returns.
#define DRDA_MODULE "drda_outparams"

#include "engine/out_params.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "base/numeric.h"
#include "drda/dss.h"
#include "drda/query_data.h"
#include "drda/sqlca.h"
#include "engine/descriptor.h"
#include "engine/diagnostics.h"
#include "engine/getdata.h"
#include "engine/handles.h"
#include "engine/params.h"

namespace {

// Null-indicator bytes of the FDODTA: 0x00 comes before a value, 0xFF marks NULL (or an input
// parameter), and 0x80 is read as "no value" and skipped without consuming a description.
constexpr uint8_t IND_VALUE = 0x00;
constexpr uint8_t IND_NULL = 0xFF;
constexpr uint8_t IND_NO_VALUE = 0x80;

// Derby's long character forms (LONG VARCHAR): a 2-byte length and the
// bytes, as the variable ones.
constexpr uint8_t FDOCA_NLONG_SBCS = 0x35;
constexpr uint8_t FDOCA_NLONG_MIXED = 0x41;

// A packed decimal of precision p takes p / 2 + 1 bytes, so at most 38 digits means at most 20
// bytes read for one value.
constexpr int MAX_PACKED_PRECISION = 38;

// Every refusal in this file names the SQLDTARD as the object that did not fit what the decoder
// expects.
void refuse(DrdaStatement* stmt, int line, const char* why) { drda_refuse(stmt, line, "SQLDTARD", why); }

// Reads fields from a bounded span; a read beyond its end fails and reads
// nothing.
struct Span {
    const unsigned char* p;
    size_t n;
    size_t pos = 0;

    size_t left() const { return n - pos; }
    // Comparing k with what is left, rather than pos + k with n, cannot wrap around for a huge k.
    bool have(size_t k) const { return k <= left(); }
    const unsigned char* at() const { return p + pos; }
    bool u8(uint8_t& v) {
        if (!have(1)) return false;
        v = p[pos++];
        return true;
    }
    bool u16(uint16_t& v) {
        if (!have(2)) return false;
        v = get_u16_be(at());
        pos += 2;
        return true;
    }
    // Assembles k big-endian bytes into one unsigned value: the bytes 00 00 01 02 with k = 4 give
    // 258. A k outside 1 to 8 fails before anything is read.
    bool uint_be(size_t k, uint64_t& v) {
        if (k < 1 || k > 8 || !have(k)) return false;
        v = 0;
        for (size_t i = 0; i < k; ++i) v = (v << 8) | p[pos + i];
        pos += k;
        return true;
    }
    bool skip(size_t k) {
        if (!have(k)) return false;
        pos += k;
        return true;
    }
    // The copy is bounded by INT32_MAX because the value's length, offset and remaining fields are
    // 32-bit; the read position of the value starts at its beginning.
    bool bytes_into(column_value* v, size_t k) {
        if (!have(k) || k > static_cast<size_t>(INT32_MAX)) return false;
        v->buffer.assign(at(), at() + k);
        pos += k;
        v->length = v->remaining = static_cast<int32_t>(k);
        v->offset = 0;
        return true;
    }
};

// Reverses the two bytes of each UTF-16 unit (00 41 becomes 41 00); an odd trailing byte is left
// where it is.
void swap_utf16(unsigned char* p, size_t n) {
    for (size_t i = 0; i + 1 < n; i += 2) std::swap(p[i], p[i + 1]);
}

// How a type's value is held (an ODBC SQL type, as for row values); 0 for
// a type that is not decoded.
int32_t held_type_of(uint8_t type) {
    // A type that gives 0 here is refused by decode_value's default case, so 0 is never stored as
    // the held type of a decoded value.
    switch (type) {
    case FDOCA_NI4: case FDOCA_NI2: case FDOCA_NI1: case FDOCA_NBOOLEAN: return SQL_INTEGER;
    case FDOCA_NBF8: return SQL_DOUBLE;
    case FDOCA_NBF4: return SQL_FLOAT;  // a 32-bit float, held as such
    case FDOCA_NFD: return SQL_NUMERIC;
    case FDOCA_NI8: return SQL_BIGINT;
    case FDOCA_ND: return SQL_DATE;
    case FDOCA_NT: return SQL_TIME;
    case FDOCA_NTS: return SQL_TIMESTAMP;
    case FDOCA_NVB: return SQL_BINARY;
    case FDOCA_NVSB: case FDOCA_NLONG_SBCS: case FDOCA_NVCM: case FDOCA_NLONG_MIXED: case FDOCA_FNCM: return SQL_CHAR;
    case FDOCA_NFCD: case FDOCA_NVCD: return SQL_WCHAR;
    case FDOCA_NDFP: return HELD_DECFLOAT;
    case FDOCA_NXMLSEE: case FDOCA_NOCM: return SQL_LONGVARCHAR;
    case FDOCA_NOB: return SQL_LONGVARBINARY;
    case FDOCA_NOCD: return SQL_WLONGVARCHAR;
    default: return 0;
    }
}

// A LOB value: the length field the description announces, then the bytes
// of the reply's next EXTDTA entry, moved into the value (the value outlives
// the reply's EXTDTA list).
bool decode_lob(DrdaStatement* stmt, Span& s, const ParamField& f, column_value* v, int32_t held) {
    // The LOB's length field is itself described: the 0x8000 bit must be set and the low 15 bits
    // give its width in bytes, so a description of 0x8004 means a 4-byte big-endian length
    // follows.
    const size_t size = f.length & 0x7FFF;
    uint64_t announced = 0;
    if (!(f.length & 0x8000) || size < 1 || size > 8) {
        refuse(stmt, __LINE__, "unexpected LOB length field");
        return false;
    }
    if (!s.uint_be(size, announced)) {
        refuse(stmt, __LINE__, "output value cut short");
        return false;
    }
    DRDA_TRACE(stmt, LOG_DETAIL, "drda_get_output_param_value: lob length %l", static_cast<int64_t>(announced));
    v->held_type = held;
    // Returning before the EXTDTA counter moves matters: an empty LOB has no EXTDTA, so the next
    // non-empty LOB still takes the next entry.
    if (announced == 0) return true;  // an empty value: no EXTDTA for it
    RowData& rows = stmt->state->rows;
    // Entries are matched by order of use: the first non-empty LOB output takes EXTDTA id
    // extdta_next_use as it stood, the next one the id after it.
    const int32_t id = rows.extdta_next_use++;
    DRDA_TRACE(stmt, LOG_DETAIL, "drda_get_output_param_value: look for extdta lob %d", id);
    extdta_entry* e = rows.extdta_list;
    while (e && e->id != id) e = e->next;
    if (!e) {
        DRDA_TRACE(stmt, LOG_ERROR, "drda_get_output_param_value: failed to find lob %d", id);
        drda_post_error(stmt, "HY000", __LINE__, "extdta missing");
        return false;
    }
    // A nullable type's data begins with its null-indicator byte.
    const size_t skip = (f.type & 1) && !e->data.empty() ? 1 : 0;
    if (e->data.size() - skip > static_cast<size_t>(INT32_MAX)) {
        refuse(stmt, __LINE__, "LOB value too long");
        return false;
    }
    // Swapping moves the bytes without copying them; the entry is emptied and its counters zeroed
    // so its bytes cannot be delivered a second time.
    v->buffer.swap(e->data);
    if (skip) v->buffer.erase(v->buffer.begin());
    e->data.clear();
    e->length = e->offset = e->remaining = 0;
    if (held == SQL_WLONGVARCHAR) swap_utf16(v->buffer.data(), v->buffer.size());
    v->length = v->remaining = static_cast<int32_t>(v->buffer.size());
    v->offset = 0;
    return true;
}

// The length is checked before the text is parsed, so the parser never sees fewer than len bytes.
bool decode_timestamp(Span& s, size_t len, column_value* v) {
    if (!s.have(len)) return false;
    v->held_type = SQL_TIMESTAMP;
    v->v.timestamp = drda_timestamp_from_text(s.at(), len);
    s.skip(len);
    return true;
}

// The value of one field; false when it could not be read (posted).
bool decode_value(DrdaStatement* stmt, Span& s, const ParamField& f, column_value* v) {
    // The held type is stored only after a successful decode (decode_lob stores its own), so a
    // value that fails keeps the held type it had.
    const int32_t held = held_type_of(f.type);
    auto cut = [&](int line) {
        refuse(stmt, line, "output value cut short");
        return false;
    };
    switch (f.type) {
    case FDOCA_NI4: {
        uint64_t x;
        if (!s.uint_be(4, x)) return cut(__LINE__);
        // Going through uint32_t to int32_t keeps the sign: the bytes FF FF FF FE give -2.
        v->v.i32 = static_cast<int32_t>(static_cast<uint32_t>(x));
        break;
    }
    case FDOCA_NI2: {
        uint16_t x;
        if (!s.u16(x)) return cut(__LINE__);
        // The 16-bit value is sign-extended into the 32-bit slot: 0xFFFE gives -2.
        v->v.i32 = static_cast<int16_t>(x);
        break;
    }
    case FDOCA_NI1:
    case FDOCA_NBOOLEAN: {
        uint8_t x;
        if (!s.u8(x)) return cut(__LINE__);
        // A one-byte integer or boolean is taken as unsigned, 0 to 255.
        v->v.i32 = x;
        break;
    }
    case FDOCA_NI8: {
        uint64_t x;
        if (!s.uint_be(8, x)) return cut(__LINE__);
        v->v.i64 = static_cast<int64_t>(x);
        break;
    }
    case FDOCA_NBF8: {
        uint64_t x;
        if (!s.uint_be(8, x)) return cut(__LINE__);
        // The eight bytes, assembled big-endian, are taken as the bit pattern of the double rather
        // than converted as an integer.
        std::memcpy(&v->v.f64, &x, 8);
        break;
    }
    case FDOCA_NBF4: {
        uint64_t x;
        if (!s.uint_be(4, x)) return cut(__LINE__);
        const uint32_t bits = static_cast<uint32_t>(x);
        std::memcpy(&v->v.f32, &bits, 4);
        break;
    }
    case FDOCA_NFD: {
        // Precision sits in the high byte of the description and scale in the low one: 0x0F02 is
        // precision 15, scale 2, and takes 15 / 2 + 1 = 8 bytes of packed digits and sign.
        const int precision = f.length >> 8, scale = f.length & 0xFF;
        if (precision < 1 || precision > MAX_PACKED_PRECISION || scale > precision) {
            refuse(stmt, __LINE__, "unexpected decimal precision");
            return false;
        }
        const size_t n = static_cast<size_t>(precision / 2 + 1);
        if (!s.have(n)) return cut(__LINE__);
        const int rc = numeric_from_packed(s.at(), precision, scale, &v->v.numeric);
        s.skip(n);
        // A bad sign nibble and a bad digit nibble are posted with different messages; either way
        // the bytes have already been passed over.
        if (rc == NUMERIC_INVALID) {
            DRDA_TRACE(stmt, LOG_ERROR, "drda_get_output_param_value: unexpected numeric sign nibble");
            drda_post_error(stmt, "HY000", __LINE__, "unexpected numeric sign nibble");
            return false;
        }
        if (rc != NUMERIC_OK) {
            drda_post_error(stmt, "HY000", __LINE__, "unexpected numeric digit");
            return false;
        }
        break;
    }
    case FDOCA_ND: {
        // A date arrives as 10 characters of text, parsed in place.
        if (!s.have(10)) return cut(__LINE__);
        v->v.date = drda_date_from_text(s.at());
        s.skip(10);
        break;
    }
    case FDOCA_NT: {
        // "hh.mm.ss" or "hh:mm:ss"
        if (!s.have(8)) return cut(__LINE__);
        v->v.time = drda_time_from_text(s.at());
        s.skip(8);
        break;
    }
    case FDOCA_NTS:
        // Derby says how many characters it sends (26, or 29 with nanoseconds).
        if (!decode_timestamp(s, f.length > 0 ? f.length : 26, v)) return cut(__LINE__);
        break;
    case FDOCA_NVB:
    case FDOCA_NVSB:
        // A variable binary or single-byte string described with length 0 has no bytes, not even a
        // length prefix, so nothing is consumed and the value stays empty.
        if (f.length == 0) break;  // described empty: no field
        [[fallthrough]];
    case FDOCA_NLONG_SBCS:
    case FDOCA_NVCM:
    case FDOCA_NLONG_MIXED: {
        uint16_t n;
        // A 2-byte big-endian byte count, then that many bytes.
        if (!s.u16(n) || !s.bytes_into(v, n)) return cut(__LINE__);
        break;
    }
    case FDOCA_FNCM:
        // A fixed mixed-character field has no length prefix: its described length is its byte
        // count.
        if (!s.bytes_into(v, f.length)) return cut(__LINE__);
        break;
    case FDOCA_NFCD:
        // Fixed double-byte text: the description counts characters of two bytes each, so length 5
        // reads 10 bytes before the swap.
        if (!s.bytes_into(v, static_cast<size_t>(f.length) * 2)) return cut(__LINE__);
        swap_utf16(v->buffer.data(), v->buffer.size());
        break;
    case FDOCA_NVCD: {
        uint16_t n;
        // The 2-byte prefix counts characters, so a prefix of 3 reads 6 bytes.
        if (!s.u16(n) || !s.bytes_into(v, static_cast<size_t>(n) * 2)) return cut(__LINE__);
        swap_utf16(v->buffer.data(), v->buffer.size());
        break;
    }
    case FDOCA_NDFP:
        // A DECFLOAT's bytes are kept raw with their count; only the 8-byte and 16-byte forms are
        // accepted.
        if (f.length != 8 && f.length != 16) {
            refuse(stmt, __LINE__, "unexpected DECFLOAT length");
            return false;
        }
        if (!s.have(f.length)) return cut(__LINE__);
        std::memcpy(v->v.decfloat.bytes, s.at(), f.length);
        v->v.decfloat.count = f.length;
        s.skip(f.length);
        break;
    case FDOCA_NXMLSEE:
    case FDOCA_NOCM:
    case FDOCA_NOB:
    case FDOCA_NOCD:
        return decode_lob(stmt, s, f, v, held);
    default:
        DRDA_TRACE(stmt, LOG_ERROR, "drda_get_output_param_value: unexpected type %x", f.type);
        drda_post_error(stmt, "HY000", __LINE__, "unexpected type");
        return false;
    }
    v->held_type = held;
    return true;
}

// The IPD record of parameter `number` (1-based), created when the
// application bound the parameter through the APD alone. Null after
// posting HY001.
DescRecord* ipd_record(DrdaStatement* stmt, int32_t number) {
    // Grows the IPD to at least `number` records so that a parameter bound through the APD alone
    // still has a record to hold its value.
    if (!grow_records(stmt->ipd, number)) {
        drda_post_error(stmt, "HY001", __LINE__, nullptr);
        return nullptr;
    }
    return desc_record(stmt->ipd, number);
}

// The value held for an output parameter in its IPD record, emptied for
// the new one (its buffer keeps its capacity). Null after posting HY001.
column_value* held_value(DrdaStatement* stmt, DescRecord* irec) {
    // The IPD record owns its column_value across executions; it is reset and reused rather than
    // allocated again.
    column_value* v = static_cast<column_value*>(irec->value_state);
    if (v) {
        column_value_reset(v);
        return v;
    }
    v = new (std::nothrow) column_value();
    if (!v) {
        drda_post_error(stmt, "HY001", __LINE__, nullptr);
        return nullptr;
    }
    irec->value_state = v;
    return v;
}

bool is_output(int32_t direction) { return direction == SQL_PARAM_INPUT_OUTPUT || direction == SQL_PARAM_OUTPUT; }

// The APD direction is checked first, then the IPD one; either marking the parameter output is
// enough, and each is consulted only if it has a record at that index.
bool param_is_output(const DrdaStatement* stmt, int32_t index) {
    const DrdaDescriptor* apd = stmt->apd;
    const DrdaDescriptor* ipd = stmt->ipd;
    if (apd && index < apd->count && is_output(apd->records[index].parameter_type)) return true;
    return ipd && index < ipd->count && is_output(ipd->records[index].parameter_type);
}

// Moves the value of parameter `index` (0-based within the APD) into the
// buffers bound for the current parameter-set row. 0, 1 or -1.
int deliver(DrdaStatement* stmt, int32_t index, const column_value& v) {
    // The bound buffers are resolved for the current parameter set, so an array execution writes
    // into the row of the set that was just run.
    const DescRecord* rec = &stmt->apd->records[index];
    ParamSource src = param_row_source(stmt, rec, drda_state(stmt)->param_set_index, index + 1);
    void* target = const_cast<void*>(static_cast<const void*>(src.data));
    SQLLEN* indicator = const_cast<SQLLEN*>(src.indicator);
    // When the length pointer is the indicator pointer it is passed as null, leaving that shared
    // location to the indicator alone.
    SQLLEN* octet_length = src.octet_length == src.indicator ? nullptr : const_cast<SQLLEN*>(src.octet_length);
    DRDA_TRACE(stmt, LOG_DETAIL, "calculated pointer target_ptr=%p, ind_ptr=%p, oct_ptr=%p", target,
               static_cast<void*>(indicator), static_cast<void*>(octet_length));
    // A parameter with neither data, indicator nor length bound has nowhere to go and counts as
    // delivered.
    if (!target && !indicator && !octet_length) return 0;
    if (v.is_null) {
        if (indicator) {
            *indicator = SQL_NULL_DATA;
            return 0;
        }
        DRDA_TRACE(stmt, LOG_ERROR, "output parameter %d is NULL and has no indicator", index + 1);
        // NULL with no indicator posts 22002 and returns 1, which the caller counts like a warning
        // while it goes on with the remaining parameters.
        drda_post_error(stmt, "22002", __LINE__, nullptr);
        return 1;
    }
    const int rc = drda_get_param_data(stmt, index + 1, rec->concise_type, target, rec->octet_length, indicator,
                                       octet_length, stmt->ipd, stmt->apd);
    DRDA_TRACE(stmt, LOG_DETAIL, "getting data returns %d", rc);
    // SQL_ERROR maps to -1, SQL_SUCCESS_WITH_INFO (truncation and the like) to 1, any other code
    // to 0.
    if (rc == SQL_ERROR) return -1;
    return rc == SQL_SUCCESS_WITH_INFO ? 1 : 0;
}

// The names serve only the trace; an unnamed group is traced by its number.
const char* group_name(uint8_t id) {
    switch (id) {
    case FDOCA_ID_SQLDTAGRP: return "GROUP USER DATA";
    case FDOCA_ID_SQLCADTA: return "GROUP CADTA";
    default: return nullptr;
    }
}

// The descriptions of one SQLDTAGRP or continuation triplet.
void add_fields(DrdaStatement* stmt, const unsigned char* p, size_t n, std::vector<ParamField>* fields) {
    // A triplet body is a run of 3-byte descriptions, one type byte and a big-endian 2-byte
    // length: 3F 00 04 is type 0x3F, length 4. A trailing fragment shorter than 3 bytes is
    // ignored.
    for (size_t k = 0; k + 3 <= n; k += 3) {
        ParamField f{p[k], get_u16_be(p + k + 1)};
        // Decimal descriptions pack precision and scale into the length, so they are traced split
        // in two.
        if (f.type == FDOCA_FD || f.type == FDOCA_NFD)
            DRDA_TRACE(stmt, LOG_DETAIL, "FDODSC:Column Def %x (%s), prec %d, scale %d", f.type, fdoca_type_name(f.type),
                       f.length >> 8, f.length & 0xFF);
        else
            DRDA_TRACE(stmt, LOG_DETAIL, "FDODSC:Column Def %x (%s), len %d", f.type, fdoca_type_name(f.type), f.length);
        fields->push_back(f);
    }
}

}  // namespace

// Scans the statement's own slice of the parameter records, from param_offset for param_count
// entries.
bool drda_has_output_params(const DrdaStatement* stmt) {
    if (!stmt || stmt->sql.param_count < 1) return false;
    const int32_t first = stmt->sql.param_offset;
    for (int32_t i = first; i < first + stmt->sql.param_count; ++i)
        if (param_is_output(stmt, i)) return true;
    return false;
}

// Each triplet starts with its own length (header included, so at least 3). Descriptions are
// appended in the order the server gives them, and drda_extract_into_parameters matches them to
// parameters by position. A continuation counts only right after an SQLDTAGRP or another
// continuation; any other triplet ends the group.
int drda_decode_fdodsc(DrdaStatement* stmt, const unsigned char* data, size_t length, std::vector<ParamField>* fields) {
    Span s{data, data ? length : 0};
    bool in_group = false;  // a continuation belongs to the SQLDTAGRP before it
    while (s.left() > 0) {
        const size_t n = s.at()[0];
        if (n < 3 || !s.have(n)) {
            refuse(stmt, __LINE__, "FDODSC triplet length");
            return -1;
        }
        const uint8_t type = s.at()[1], id = s.at()[2];
        const unsigned char* body = s.at() + 3;
        const size_t body_length = n - 3;
        if (type == FDOCA_TRIPLET_GDA && id == FDOCA_ID_SQLDTAGRP) {
            DRDA_TRACE(stmt, LOG_DETAIL, "FDODSC:SQLDTAGRP");
            add_fields(stmt, body, body_length, fields);
            in_group = true;
        } else if (type == FDOCA_TRIPLET_CPT && in_group) {
            DRDA_TRACE(stmt, LOG_DETAIL, "FDODSC:SQLDTAGRP continued");
            add_fields(stmt, body, body_length, fields);
        } else if (type == FDOCA_TRIPLET_RLO && id == FDOCA_ID_SQLDHROW) {
            in_group = false;
            for (size_t k = 0; k + 3 <= body_length; k += 3) {
                const uint8_t group = body[k];
                const int repeat = get_u16_be(body + k + 1);
                if (const char* name = group_name(group))
                    DRDA_TRACE(stmt, LOG_DETAIL, "FDODSC:%s, rep %d", name, repeat);
                else
                    DRDA_TRACE(stmt, LOG_DETAIL, "FDODSC:Group %x, rep %d", group, repeat);
            }
        } else if (type == FDOCA_TRIPLET_RLO && id == FDOCA_ID_LATE_DATA) {
            in_group = false;
            DRDA_TRACE(stmt, LOG_DETAIL, "FDODSC:Late Data Unit Descriptors");
        } else {
            in_group = false;
        }
        s.skip(n);
    }
    // A descriptor without any SQLDTAGRP still succeeds, leaving `fields` as it was.
    return 0;
}

// Returns the bytes the value took, so the caller can step past it; -1 after posting.
int64_t drda_get_output_param_value(DrdaStatement* stmt, const unsigned char* data, size_t length,
                                    const ParamField& field, column_value* value) {
    DRDA_TRACE(stmt, LOG_DETAIL, "drda_get_output_param_value: type %x, len %d", field.type, field.length);
    Span s{data, data ? length : 0};
    if (!decode_value(stmt, s, field, value)) return -1;
    return static_cast<int64_t>(s.pos);
}

// The FDODTA is read in order: SQLCA indicator, SQLCA when present, the data group indicator, then
// one indicator and value per parameter. Returns -1 on error, SQL_NO_DATA, 1 when a warning was
// posted, else 0.
int drda_extract_into_parameters(DrdaStatement* stmt, const std::vector<ParamField>& fields,
                                 const unsigned char* data, size_t length) {
    DRDA_TRACE(stmt, LOG_DETAIL, "Decoding parameter buffer, len=%d", static_cast<int>(length));
    Span s{data, data ? length : 0};
    int result = 0;
    uint8_t indicator = 0;
    if (!s.u8(indicator)) {
        refuse(stmt, __LINE__, "empty FDODTA");
        return -1;
    }
    if (indicator == IND_VALUE) {
        SqlcaRecord ca;
        size_t consumed = 0;
        // The SQLCA decoder is given the whole FDODTA, indicator included, so `consumed` is an
        // absolute position and replaces the span's position.
        if (drda_decode_sqlca(stmt, data, length, &ca, &consumed) != 0) return -1;
        if (ca.diag_group) {
            refuse(stmt, __LINE__, "SQLDIAGGRP in the FDODTA");
            return -1;
        }
        s.pos = consumed;
        // SQLCODE 100 ends the decoding before any parameter is touched.
        if (ca.sqlcode == 100 || drda_sqlca_is_nodata(ca)) return SQL_NO_DATA;
        if (ca.sqlcode < 0) {
            drda_post_sqlca(stmt, ca);
            return -1;
        }
        // A positive SQLCODE is posted as a warning and decoding goes on.
        if (ca.sqlcode > 0) {
            drda_post_sqlca(stmt, ca);
            result = 1;
        }
    } else if (indicator != IND_NULL) {
        DRDA_TRACE(stmt, LOG_ERROR, "drda_extract_into_parameters: SQLCA indicator %x", indicator);
        drda_post_error(stmt, "08S01", __LINE__, "unexpected byte");
        return -1;
    }
    if (!s.u8(indicator)) return result;  // an SQLCA alone: no parameter data
    if (indicator != IND_VALUE) {
        DRDA_TRACE(stmt, LOG_ERROR, "drda_extract_into_parameters: data group indicator %x", indicator);
        drda_post_error(stmt, "08S01", __LINE__, "unexpected byte");
        return -1;
    }
    const int32_t first = stmt->sql.param_offset;
    // The loop is limited to the APD records that exist from param_offset on, even if the
    // statement counts more parameters.
    const int32_t count = std::min(stmt->sql.param_count, stmt->apd->count - first);
    int32_t j = 0;
    // `j` is both the parameter's position in the slice and the index of its description; the loop
    // also stops when the data runs out.
    for (; j < count && s.left() > 0; ++j) {
        const int32_t index = first + j;
        const bool output = param_is_output(stmt, index);
        // The loop condition guarantees a byte is left, so this read cannot fail.
        s.u8(indicator);
        if (indicator == IND_NO_VALUE) {
            if (output) DRDA_TRACE(stmt, LOG_DETAIL, "drda_extract_into_parameters: input null indicator, but not input parameter");
            continue;
        }
        // An input parameter that nonetheless carries a value is decoded into a scratch value only
        // to step past its bytes, then dropped before delivery.
        if (!output) {
            if (indicator == IND_NULL) {
                DRDA_TRACE(stmt, LOG_DETAIL, "drda_extract_into_parameters: output null indicator, but not output parameter");
                continue;
            }
            DRDA_TRACE(stmt, LOG_DETAIL, "drda_extract_into_parameters: output data, but not output parameter");
        }
        // A value beyond the described fields cannot be decoded, since its width is unknown; this
        // also catches an FDODTA that arrives before any FDODSC.
        if (static_cast<size_t>(j) >= fields.size()) {
            refuse(stmt, __LINE__, "a value without a description");
            return -1;
        }
        column_value scratch;
        column_value* v = &scratch;
        if (output) {
            DescRecord* irec = ipd_record(stmt, index + 1);
            v = irec ? held_value(stmt, irec) : nullptr;
            if (!v) return -1;
        }
        // A NULL consumes no value bytes; the held type still comes from the description so later
        // conversions know the column's kind.
        if (indicator == IND_NULL) {
            v->held_type = held_type_of(fields[static_cast<size_t>(j)].type);
            v->is_null = 1;
        } else {
            const int64_t used =
                drda_get_output_param_value(stmt, s.at(), s.left(), fields[static_cast<size_t>(j)], v);
            if (used < 0) return -1;
            s.skip(static_cast<size_t>(used));
        }
        if (!output) continue;
        const int rc = deliver(stmt, index, *v);
        if (rc < 0) return -1;
        if (rc == 1) result = 1;
    }
    // Bytes left after the last parameter are only traced, not refused.
    if (s.left() > 0)
        DRDA_TRACE(stmt, LOG_DETAIL, "drda_extract_into_parameters: after last field (%d,%d,%d)", static_cast<int>(s.pos),
                   static_cast<int>(s.n), j);
    return result;
}

// The SQLDTARD payload is a sequence of DDM objects, each a 2-byte length (header included) and a
// 2-byte code point; the FDODSC must come first, filling `fields` for the FDODTA that follows.
int drda_decode_sqldtard(DrdaStatement* stmt, const DdmObject* sqldtard) {
    DRDA_TRACE(stmt, LOG_DETAIL, "Decoding SQLDTARD");
    StatementState* st = drda_state(stmt);
    if (!st) {
        drda_post_error(stmt, "HY001", __LINE__, nullptr);
        return -1;
    }
    const DdmParam* p = drda_reply_payload(sqldtard);
    if (!p) {
        drda_post_error(stmt, "HY000", __LINE__, "unexpected SQLDTARD without param");
        return -1;
    }
    DRDA_TRACE(stmt, LOG_DETAIL, "IPD count %d", stmt->ipd ? stmt->ipd->count : 0);
    std::vector<ParamField> fields;
    int result = 0;
    Span s{p->data, static_cast<size_t>(p->length)};
    // Allocation failures anywhere below (descriptions, value buffers) surface here as HY001.
    try {
        while (s.left() > 0) {
            uint16_t ll = 0, cp = 0;
            if (!s.u16(ll) || !s.u16(cp)) {
                refuse(stmt, __LINE__, "object header cut short");
                return -1;
            }
            size_t n;
            // With the 0x8000 bit, the low bits give the header size: 0x8008 means 4 length bytes
            // follow, 0x800C means 8, and 0x8004 means none, the object running to the payload's
            // end. A header under 4 gives a width of 1, which is refused.
            if (ll & 0x8000) {
                // Extended: the length field's bytes follow, or (none) the
                // object runs to the end.
                const size_t header = ll & 0x7FFF, extra = header >= 4 ? header - 4 : 1;
                uint64_t ext = 0;
                if (extra == 0) {
                    n = s.left();
                } else if ((extra == 4 || extra == 8) && s.uint_be(extra, ext) && ext <= s.left()) {
                    n = static_cast<size_t>(ext);
                } else {
                    refuse(stmt, __LINE__, "object length");
                    return -1;
                }
            } else if (ll < 4 || ll - 4u > s.left()) {
                refuse(stmt, __LINE__, "object length");
                return -1;
            } else {
                n = ll - 4u;
            }
            DRDA_TRACE(stmt, LOG_DETAIL, "Decoding SQLDTARD (%x,%d)", cp, static_cast<int>(n));
            const unsigned char* body = s.at();
            // The span moves past the object first; `n` was bounded by what was left, so the body
            // pointer stays inside the payload.
            s.skip(n);
            if (cp == CP_FDODSC) {
                if (drda_decode_fdodsc(stmt, body, n, &fields) < 0) return -1;
            } else if (cp == CP_FDODTA) {
                DRDA_TRACE(stmt, LOG_DETAIL, "FDODTA:");
                int rc = drda_extract_into_parameters(stmt, fields, body, n);
                if (rc < 0) return -1;
                // A warning from any FDODTA is kept while later objects are still decoded.
                if (rc == 1) result = 1;
            } else {
                DRDA_TRACE(stmt, LOG_ERROR, "unexpected data in SQLDTARD: %x", cp);
                drda_post_error(stmt, "HY000", __LINE__, "unexpected data in SQLDTARD");
                return -1;
            }
        }
    } catch (const std::bad_alloc&) {
        drda_post_error(stmt, "HY001", __LINE__, nullptr);
        return -1;
    }
    return result;
}
