// Parameters: binding (SQLBindParameter), the description the server gives
// of them (SQLDescribeParam), and the SQLDTA that carries one parameter-set
// row to the server: an FDODSC describing each value with an FD:OCA type
// and an FDODTA with the values, long values following as EXTDTA objects.
#define DRDA_MODULE "drda_params"

#include "engine/params.h"

#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <vector>

#include "base/numeric.h"
#include "drda/dss.h"
#include "drda/logon.h"
#include "drda/query_data.h"
#include "drda/request.h"
#include "drda/types.h"
#include "engine/descriptor.h"
#include "engine/diagnostics.h"
#include "engine/exec.h"
#include "engine/fetch.h"
#include "engine/handles.h"

namespace {

// Character values longer than this go as EXTDTA.
constexpr size_t INLINE_TEXT_MAX = 2048;
// The server's largest decimal precision.
constexpr int MAX_DECIMAL_PRECISION = 31;


// True only for the fixed and varying character types, narrow or wide; the long ones are tested by
// is_long_char_type, so callers that mean any text test both.
bool is_char_type(int32_t t) {
    return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_WCHAR || t == SQL_WVARCHAR;
}
bool is_long_char_type(int32_t t) { return t == SQL_LONGVARCHAR || t == SQL_WLONGVARCHAR; }
bool is_binary_type(int32_t t) { return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY; }
bool is_datetime_type(int32_t t) {
    return t == SQL_DATE || t == SQL_TIME || t == SQL_TIMESTAMP || t == SQL_TYPE_DATE || t == SQL_TYPE_TIME ||
           t == SQL_TYPE_TIMESTAMP;
}
// SQL_LEN_DATA_AT_EXEC(n) gives SQL_LEN_DATA_AT_EXEC_OFFSET minus n, so every such indicator is at
// or below the offset: with the offset at -100, a declared length of 10 gives -110 and qualifies,
// while SQL_NULL_DATA (-1) and SQL_NTS (-3) do not.
bool is_data_at_exec(SQLLEN v) { return v == SQL_DATA_AT_EXEC || v <= SQL_LEN_DATA_AT_EXEC_OFFSET; }

// Appends the low n bytes of v, least significant first: v = 0x1234 with n = 2 gives 0x34 0x12.
// Fixed-size values in the FDODTA use this order.
void put_le(std::string& out, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// The same bytes most significant first (0x12 0x34 for the example above); the lengths of text,
// byte and LOB fields are written this way.
void put_be(std::string& out, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Precision and scale of a decimal parameter: the APD's, else the IPD's.
void decimal_shape(const DrdaStatement* stmt, const DescRecord* rec, int32_t index, int* precision, int* scale) {
    // A positive APD precision wins, and the APD scale goes with it; otherwise the IPD record at
    // the same 0-based index supplies both. The result is then clamped: an unknown precision
    // becomes 31 and the scale is kept within 0..p. For example, precision 0 with no IPD record
    // and scale 40 gives DECIMAL(31,31).
    int p = rec->precision, s = rec->scale;
    if (p <= 0 && stmt->ipd && index < stmt->ipd->count) {
        p = stmt->ipd->records[index].precision;
        s = stmt->ipd->records[index].scale;
    }
    if (p <= 0) p = MAX_DECIMAL_PRECISION;
    if (p > MAX_DECIMAL_PRECISION) p = MAX_DECIMAL_PRECISION;
    if (s < 0) s = 0;
    if (s > p) s = p;
    *precision = p;
    *scale = s;
}

bool timestamp_is_29(const DrdaStatement* stmt) {
    return !drda_server_older_than(&conn_of(stmt)->session, 10, 6, 1, 0);
}

// The field a NULL or ignored value is described with: the SQL type's own
// form with no data.
ParamField null_field(const DrdaStatement* stmt, const DescRecord* rec, int32_t index) {
    // Chooses the same FD:OCA type and length that encode_value would use for a value of this SQL
    // type, so that a NULL row describes the parameter as a value would. Types that cannot be sent
    // give {0, 0}, and drda_create_sqldta treats that as an error.
    const int32_t t = rec->bound_type;
    if (is_char_type(t) || is_long_char_type(t)) return {FDOCA_NVCM, FDOCA_VARIABLE_LENGTH};
    if (t == SQL_BIT) {
        // Before 10.7 a BIT goes as text (see the old_server branch in encode_value), so its NULL
        // is described as varying text as well.
        if (drda_server_older_than(&conn_of(stmt)->session, 10, 7, 0, 0)) return {FDOCA_NVCM, FDOCA_VARIABLE_LENGTH};
        return {FDOCA_NBOOLEAN, 1};
    }
    if (is_binary_type(t)) return {FDOCA_NVB, FDOCA_VARIABLE_LENGTH};
    if (t == SQL_INTEGER) return {FDOCA_NI4, 4};
    if (t == SQL_SMALLINT || t == SQL_TINYINT) return {FDOCA_NI2, 2};
    if (t == SQL_BIGINT) return {FDOCA_NI8, 8};
    if (t == SQL_FLOAT || t == SQL_REAL || t == SQL_DOUBLE) return {FDOCA_NBF8, 8};
    // Every date, time and timestamp type is sent as a timestamp; put_timestamp_field writes the
    // matching text.
    if (is_datetime_type(t)) return {FDOCA_NTS, static_cast<uint16_t>(timestamp_is_29(stmt) ? 29 : 26)};
    if (t == SQL_DECIMAL || t == SQL_NUMERIC) {
        int p, s;
        decimal_shape(stmt, rec, index, &p, &s);
        // The length word carries the precision in its high byte and the scale in its low byte:
        // DECIMAL(10,2) is described as 0x0A02.
        return {FDOCA_NFD, static_cast<uint16_t>((p << 8) | s)};
    }
    return {0, 0};
}

void unexpected_type(DrdaStatement* stmt, int32_t type, int32_t number) {
    DRDA_TRACE(stmt, LOG_ERROR, "unexpected target type %d found in drda_create_sqldta for param %d", type, number);
    drda_post_error(stmt, "HY000", __LINE__, "unexpected target type %d found in drda_create_sqldta for param %d", type,
                    number);
}

// Character or byte data: inline with a 2-byte length, or in LOB form (an
// 8-byte length here, the bytes as EXTDTA).
void put_text_field(SqldtaBuild& b, std::string&& value, bool lob, uint8_t inline_type, uint8_t lob_type) {
    // Both forms start with a 0x00 indicator byte, meaning not NULL. In LOB form the row carries
    // only the 8-byte length, and the bytes are moved onto b.lobs, to be sent later as EXTDTA by
    // drda_append_extdta in the order the fields were added. value is moved from, so the caller
    // must not read it afterwards.
    if (lob) {
        b.fields.push_back({lob_type, FDOCA_LOB_LENGTH});
        b.data.push_back(0x00);
        put_be(b.data, value.size(), 8);
        b.lobs.push_back(std::move(value));
    } else {
        // Inline form: a 2-byte big-endian length followed by the bytes themselves.
        b.fields.push_back({inline_type, FDOCA_VARIABLE_LENGTH});
        b.data.push_back(0x00);
        put_be(b.data, value.size(), 2);
        b.data.append(value);
    }
}

// The timestamp text of a date, time or timestamp parameter.
void put_timestamp_field(const DrdaStatement* stmt, SqldtaBuild& b, const SQL_TIMESTAMP_STRUCT& ts) {
    char text[40];
    const bool long_form = timestamp_is_29(stmt);
    // The server of the longer form takes nanoseconds: a value read with
    // nine fraction digits goes back unchanged.
    if (long_form) {
        snprintf(text, sizeof text, "%04d-%02d-%02d-%02d.%02d.%02d.%09lu", ts.year % 10000, ts.month % 100,
                 ts.day % 100, ts.hour % 100, ts.minute % 100, ts.second % 100,
                 static_cast<unsigned long>(ts.fraction % 1000000000u));
    } else {
        snprintf(text, sizeof text, "%04d-%02d-%02d-%02d.%02d.%02d.%06lu", ts.year % 10000, ts.month % 100,
                 ts.day % 100, ts.hour % 100, ts.minute % 100, ts.second % 100,
                 static_cast<unsigned long>((ts.fraction % 1000000000u) / 1000));
    }
    // 10 date characters, a dash, 8 time characters, a dot and 9 or 6 fraction digits make 29 or
    // 26. Only those n bytes are appended; the terminating zero snprintf wrote stays behind.
    const size_t n = long_form ? 29 : 26;
    b.fields.push_back({FDOCA_NTS, static_cast<uint16_t>(n)});
    b.data.push_back(0x00);
    b.data.append(text, n);
}

// A numeric structure in the parameter's precision and scale.
bool put_decimal_field(DrdaStatement* stmt, SqldtaBuild& b, const DescRecord* rec, int32_t index,
                       const SQL_NUMERIC_STRUCT& value) {
    // The structure goes through its text so that pack_decimal can re-scale it to the parameter's
    // shape. A value whose integer digits exceed p - s posts 22003, and encode_value then reports
    // a conversion error (1).
    int p, s;
    decimal_shape(stmt, rec, index, &p, &s);
    char text[NUMERIC_TEXT_MAX];
    numeric_to_text(&value, text, sizeof text, nullptr);
    // Sized for the largest precision: 31 digits plus the sign nibble fill 16 bytes.
    unsigned char packed[MAX_DECIMAL_PRECISION / 2 + 1];
    if (!pack_decimal(text, p, s, packed)) {
        DRDA_TRACE(stmt, LOG_ERROR, "decimal %s does not fit DECIMAL(%d,%d)", text, p, s);
        drda_post_error(stmt, "22003", __LINE__, nullptr);
        return false;
    }
    b.fields.push_back({FDOCA_NFD, static_cast<uint16_t>((p << 8) | s)});
    b.data.push_back(0x00);
    // Only p/2 + 1 bytes are sent: DECIMAL(10,2) takes 6 bytes, since 10 digits and a sign make 11
    // nibbles and the first nibble stays zero.
    b.data.append(reinterpret_cast<const char*>(packed), static_cast<size_t>(p / 2 + 1));
    return true;
}

// The converters of the two kinds of source: a bound buffer, or the bytes
// SQLPutData collected.
int convert(DrdaStatement* s, const ParamSource& src, int32_t* v) { return get_integer_from_param(s, src, v); }
// Overloads on the source and target type let encode_value call one name for either kind of
// source. The string targets need the separate names convert_text and convert_bytes, because text
// and bytes share std::string.
int convert(DrdaStatement* s, const ParamSource& src, int64_t* v) { return get_bigint_from_param(s, src, v); }
int convert(DrdaStatement* s, const ParamSource& src, double* v) { return get_double_from_param(s, src, v); }
int convert(DrdaStatement* s, const ParamSource& src, SQL_NUMERIC_STRUCT* v) {
    return get_numeric_from_param(s, src, v);
}
int convert(DrdaStatement* s, const ParamSource& src, SQL_TIMESTAMP_STRUCT* v) {
    // The parser's category is not needed to build the field, so it is dropped here.
    int category = 0;
    return get_timestamp_from_param(s, src, v, &category);
}
int convert_text(DrdaStatement* s, const ParamSource& src, std::string* v) { return get_char_from_param(s, src, v); }
int convert_bytes(DrdaStatement* s, const ParamSource& src, std::string* v) {
    return get_binary_from_param(s, src, v);
}
int convert(DrdaStatement* s, const DaeSource& src, int32_t* v) { return get_integer_from_dae_param(s, src, v); }
int convert(DrdaStatement* s, const DaeSource& src, int64_t* v) { return get_bigint_from_dae_param(s, src, v); }
int convert(DrdaStatement* s, const DaeSource& src, double* v) { return get_double_from_dae_param(s, src, v); }
int convert(DrdaStatement* s, const DaeSource& src, SQL_NUMERIC_STRUCT* v) {
    return get_numeric_from_dae_param(s, src, v);
}
int convert(DrdaStatement* s, const DaeSource& src, SQL_TIMESTAMP_STRUCT* v) {
    int category = 0;
    return get_timestamp_from_dae_param(s, src, v, &category);
}
int convert_text(DrdaStatement* s, const DaeSource& src, std::string* v) { return get_char_from_dae_param(s, src, v); }
int convert_bytes(DrdaStatement* s, const DaeSource& src, std::string* v) {
    return get_binary_from_dae_param(s, src, v);
}

// One value, from either kind of source. 0, 1 after a conversion error
// (posted), -1 for a type that cannot be sent.
template <class Source>
int encode_value(DrdaStatement* stmt, SqldtaBuild& b, const DescRecord* rec, int32_t index, const Source& src) {
    // Collected data is sent in LOB form whatever its length.
    constexpr bool collected = std::is_same_v<Source, DaeSource>;
    // The SQL type the application bound decides the wire form; the C type is handled only by the
    // converters.
    const int32_t t = rec->bound_type;
    const bool old_server = drda_server_older_than(&conn_of(stmt)->session, 10, 7, 0, 0);
    int rc = PARAM_OK;
    // Each field: the conversion's outcome, then the description and data.
    auto done = [&](auto&& put) {
        if (rc == PARAM_NULL) {
            b.fields.push_back(null_field(stmt, rec, index));
            b.data.push_back(static_cast<char>(0xFF));
            return 0;
        }
        if (rc != PARAM_OK) return 1;
        return put();
    };
    // Writes the 0x00 indicator and then the low `length` bytes little-endian: an INTEGER of 1
    // becomes 00 01 00 00 00.
    auto fixed = [&](uint8_t type, uint16_t length, uint64_t bits) {
        b.fields.push_back({type, length});
        b.data.push_back(0x00);
        put_le(b.data, bits, length);
        return 0;
    };
    // On a server older than 10.7 a BIT is converted and sent as text instead of as a boolean.
    if (is_char_type(t) || is_long_char_type(t) || (t == SQL_BIT && old_server)) {
        std::string text;
        rc = convert_text(stmt, src, &text);
        return done([&] {
            // The description follows the value, so that what is described
            // is what is sent.
            bool lob = is_long_char_type(t) ? !text.empty() : (is_char_type(t) && text.size() > INLINE_TEXT_MAX);
            // For collected data every text type goes as a LOB; a BIT sent as text still gets
            // false here.
            if (collected) lob = is_char_type(t) || is_long_char_type(t);
            put_text_field(b, std::move(text), lob, FDOCA_NVCM, FDOCA_NOCM);
            return 0;
        });
    }
    if (is_binary_type(t)) {
        std::string bytes;
        rc = convert_bytes(stmt, src, &bytes);
        return done([&] {
            // A bound empty byte string goes inline with length 0; a non-empty one, or anything
            // collected, goes in LOB form.
            put_text_field(b, std::move(bytes), collected || !bytes.empty(), FDOCA_NVB, FDOCA_NOB);
            return 0;
        });
    }
    switch (t) {
    case SQL_BIT: {
        // A boolean: the server takes one byte, 0 or 1.
        int32_t v = 0;
        rc = convert(stmt, src, &v);
        // Any nonzero integer is sent as 1; for example, 5 is sent as true.
        return done([&] { return fixed(FDOCA_NBOOLEAN, 1, v ? 1 : 0); });
    }
    case SQL_INTEGER: {
        int32_t v = 0;
        rc = convert(stmt, src, &v);
        // The cast keeps the two's-complement bits: -1 is sent as FF FF FF FF.
        return done([&] { return fixed(FDOCA_NI4, 4, static_cast<uint32_t>(v)); });
    }
    case SQL_SMALLINT:
    case SQL_TINYINT: {
        // The server has no TINYINT; as a SMALLINT it reaches every numeric
        // column and a BOOLEAN (which refuses the text "1").
        int32_t v = 0;
        rc = convert(stmt, src, &v);
        // The converter checks only the 32-bit range, so 40000 reaches this check and fails with
        // 22003. rc becomes PARAM_FAILED and done returns 1 without writing a field.
        if (rc == PARAM_OK && (v < -32768 || v > 32767)) {
            DRDA_TRACE(stmt, LOG_ERROR, "Value out of range for a drda_int16");
            drda_post_error(stmt, "22003", __LINE__, nullptr);
            rc = PARAM_FAILED;
        }
        // -2 becomes 0xFFFE and is written as FE FF.
        return done([&] { return fixed(FDOCA_NI2, 2, static_cast<uint16_t>(static_cast<int16_t>(v))); });
    }
    case SQL_BIGINT: {
        int64_t v = 0;
        rc = convert(stmt, src, &v);
        return done([&] { return fixed(FDOCA_NI8, 8, static_cast<uint64_t>(v)); });
    }
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE: {
        double v = 0;
        rc = convert(stmt, src, &v);
        // The bits are copied before done runs; on NULL or failure v stays 0 and the bits are not
        // used. The double's IEEE bit pattern goes out least significant byte first.
        uint64_t bits;
        memcpy(&bits, &v, 8);
        return done([&] { return fixed(FDOCA_NBF8, 8, bits); });
    }
    case SQL_DECIMAL:
    case SQL_NUMERIC: {
        SQL_NUMERIC_STRUCT v{};
        rc = convert(stmt, src, &v);
        return done([&] {
            return put_decimal_field(stmt, b, rec, index, v) ? 0 : 1;
        });
    }
    default: break;
    }
    if (is_datetime_type(t)) {
        SQL_TIMESTAMP_STRUCT ts{};
        rc = convert(stmt, src, &ts);
        // A date parameter keeps only its date part, even when the source text or structure
        // carried a time; the time fields and the fraction are set to zero.
        if (t == SQL_DATE || t == SQL_TYPE_DATE) ts.hour = ts.minute = ts.second = 0, ts.fraction = 0;
        return done([&] {
            put_timestamp_field(stmt, b, ts);
            return 0;
        });
    }
    // Posts HY000 for an SQL type with no wire form; the -1 returned here sets it apart from a
    // conversion error (1).
    unexpected_type(stmt, t, index + 1);
    return -1;
}

// The value collected by SQLPutData for a data-at-execution parameter.
int encode_collected(DrdaStatement* stmt, SqldtaBuild& b, const DescRecord* rec, int32_t index) {
    // SQLPutData with SQL_NULL_DATA sets collected_null, and no conversion is attempted in that
    // case.
    if (b.collected_null) {
        b.fields.push_back(null_field(stmt, rec, index));
        b.data.push_back(static_cast<char>(0xFF));
        return 0;
    }
    DaeSource src;
    src.c_type = rec->concise_type;
    src.sql_type = rec->bound_type;
    // src points into b.collected, so that buffer must stay unchanged until encode_value returns;
    // drda_create_sqldta clears it only afterwards.
    src.bytes = reinterpret_cast<const unsigned char*>(b.collected.data());
    src.length = static_cast<int64_t>(b.collected.size());
    src.precision = rec->precision;
    src.scale = rec->scale;
    src.narrow_utf8 = conn_of(stmt)->sbutf8 != 0;
    return encode_value(stmt, b, rec, index, src);
}

// On the APD this array is SQL_DESC_ARRAY_STATUS_PTR, read as the operation array; on the IPD it
// is the status array that is written.
SQLUSMALLINT* status_array(const DrdaDescriptor* d) { return static_cast<SQLUSMALLINT*>(d->array_status_ptr); }

void set_row_status(DrdaStatement* stmt, int64_t row, SQLUSMALLINT value) {
    // Nothing is recorded unless the application set an IPD status array.
    if (SQLUSMALLINT* s = status_array(stmt->ipd)) s[row] = value;
}

// The FDODSC of a row: one GDA triplet with a field per value, then the
// RLO (the group once).
size_t fdodsc_length(const SqldtaBuild& b) { return 3 * b.fields.size() + 9; }

// The GDA triplet's length byte counts its own three header bytes as well as 3 bytes per field (a
// type byte and a 2-byte big-endian length). The return value points just past the RLO, which
// write_payload relies on.
unsigned char* write_fdodsc(const SqldtaBuild& b, unsigned char* w) {
    *w++ = static_cast<unsigned char>(3 * b.fields.size() + 3);
    *w++ = FDOCA_TRIPLET_GDA;
    *w++ = FDOCA_ID_SQLDTAGRP;
    for (const ParamField& f : b.fields) {
        *w++ = f.type;
        put_u16_be(w, f.length);
        w += 2;
    }
    static const unsigned char rlo[] = {0x06, FDOCA_TRIPLET_RLO, FDOCA_ID_SQLDTA, FDOCA_ID_SQLDTAGRP, 0x00, 0x01};
    memcpy(w, rlo, sizeof rlo);
    return w + sizeof rlo;
}

// FDODSC and FDODTA, each with its short length and codepoint, into `w`
// (fdodsc_length + data + 8 bytes).
void write_payload(const SqldtaBuild& b, unsigned char* w) {
    // Layout: a 2-byte length of dsc + 4, the FDODSC codepoint and the descriptor; then a 2-byte
    // length of dta + 4, the FDODTA codepoint and the row data; dsc + dta + 8 bytes in all. Each
    // length must fit 16 bits, which is why callers check fits_short first.
    const size_t dsc = fdodsc_length(b), dta = b.data.size();
    put_u16_be(w, static_cast<uint16_t>(dsc + 4));
    put_u16_be(w + 2, CP_FDODSC);
    w = write_fdodsc(b, w + 4);
    put_u16_be(w, static_cast<uint16_t>(dta + 4));
    put_u16_be(w + 2, CP_FDODTA);
    // The copy is skipped for an empty row so that no null data pointer is passed to memcpy.
    if (dta) memcpy(w + 4, b.data.data(), dta);
}

// Both parts must be able to carry their 4-byte header within a short DDM length.
bool fits_short(const SqldtaBuild& b) {
    return b.data.size() + 4 <= DDM_SHORT_MAX && fdodsc_length(b) + 4 <= DDM_SHORT_MAX;
}

// The SQLDTA object as data entries, whose writer gives a part longer
// than a short length its extended length.
DdmObject* sqldta_object_long(const SqldtaBuild& b) {
    // The long path: the descriptor is built in a local buffer and each part becomes an entry, so
    // that lengths over the short limit are written by the entry writer. If any allocation fails,
    // whichever pieces were made are freed and nullptr is returned.
    std::vector<unsigned char> dsc(fdodsc_length(b));
    write_fdodsc(b, dsc.data());
    DdmObject* o = ddm_object_new(CP_SQLDTA, 0);
    DdmParam* p = ddm_param_bytes(CP_SQLDTA, nullptr, 0);
    DdmEntry* e1 = ddm_entry_new(CP_FDODSC, dsc.data(), dsc.size());
    DdmEntry* e2 = ddm_entry_new(CP_FDODTA, b.data.data(), b.data.size());
    if (!o || !p || !e1 || !e2) {
        ddm_object_free(o);
        ddm_param_free(p);
        ddm_entry_free(e1);
        ddm_entry_free(e2);
        return nullptr;
    }
    ddm_param_add_entry(p, e1);
    ddm_param_add_entry(p, e2);
    ddm_add_param(o, p);
    return o;
}

// The finished SQLDTA object: its FDODSC and FDODTA, written straight into
// the object's one data buffer.
DdmObject* sqldta_object(const SqldtaBuild& b) {
    // The short path writes both parts straight into one parameter buffer of fdodsc_length + data
    // + 8 bytes.
    if (!fits_short(b)) return sqldta_object_long(b);
    DdmObject* o = ddm_object_new(CP_SQLDTA, 0);
    DdmParam* p = ddm_param_bytes(CP_SQLDTA, nullptr, fdodsc_length(b) + b.data.size() + 8);
    if (!o || !p) {
        ddm_object_free(o);
        ddm_param_free(p);
        return nullptr;
    }
    write_payload(b, p->data);
    ddm_add_param(o, p);
    return o;
}

}  // namespace

// The same payload as sqldta_object's short form, as flat bytes; false when it is too long for
// short lengths, with *out left untouched.
bool drda_sqldta_bytes(const SqldtaBuild& b, std::vector<unsigned char>* out) {
    if (!fits_short(b)) return false;
    out->resize(fdodsc_length(b) + b.data.size() + 8);
    write_payload(b, out->data());
    return true;
}

// ---- Row addressing -----------------------------------------------------------

ParamSource param_row_source(const DrdaStatement* stmt, const DescRecord* rec, int64_t row, int32_t param_number) {
    // The row's addresses are derived here. Row-wise binding (bind_type > 0) steps value,
    // indicator and octet length alike by bind_type bytes per row; column-wise binding steps
    // values by the element size and lengths by sizeof(SQLLEN). The bind offset is added to each.
    // Example: bind_type 32, row 2, offset 8 puts all three at +72.
    const DrdaDescriptor* apd = stmt->apd;
    ParamSource s;
    s.c_type = rec->concise_type;
    s.sql_type = rec->bound_type;
    s.buffer_length = rec->octet_length;
    s.precision = rec->precision;
    s.scale = rec->scale;
    s.param_number = param_number;
    s.narrow_utf8 = conn_of(stmt)->sbutf8 != 0;
    int64_t offset = apd->bind_offset_ptr ? *static_cast<const SQLLEN*>(apd->bind_offset_ptr) : 0;
    // Column-wise arrays of a fixed-size C type are arrays of that type,
    // whatever buffer length was given with them (as for bound columns).
    const int64_t element = bound_element_size(rec);
    const int64_t value_step = apd->bind_type > 0 ? apd->bind_type * row : element * row;
    const int64_t length_step = apd->bind_type > 0 ? apd->bind_type * row : static_cast<int64_t>(sizeof(SQLLEN)) * row;
    // An unset pointer stays null rather than being offset, and the converters then see no data or
    // no indicator.
    if (rec->data_ptr) s.data = static_cast<const char*>(rec->data_ptr) + value_step + offset;
    if (rec->indicator_ptr)
        s.indicator = reinterpret_cast<const SQLLEN*>(static_cast<const char*>(rec->indicator_ptr) + length_step + offset);
    if (rec->octet_length_ptr)
        s.octet_length =
            reinterpret_cast<const SQLLEN*>(static_cast<const char*>(rec->octet_length_ptr) + length_step + offset);
    return s;
}

// Gives the SQL type used when SQLBindParameter passes SQL_DEFAULT. Tiny integers map to SMALLINT,
// as encode_value sends them anyway. A 0 return means no default exists, and drda_bind_parameter
// answers it with HY004.
int32_t default_sql_type(int32_t c_type) {
    switch (c_type) {
    case SQL_C_CHAR: return SQL_VARCHAR;
    case SQL_C_WCHAR: return SQL_WVARCHAR;
    case SQL_C_LONG: case SQL_C_SLONG: case SQL_C_ULONG: return SQL_INTEGER;
    case SQL_C_SHORT: case SQL_C_SSHORT: case SQL_C_USHORT: return SQL_SMALLINT;
    case SQL_C_TINYINT: case SQL_C_STINYINT: case SQL_C_UTINYINT: return SQL_SMALLINT;
    case SQL_C_SBIGINT: case SQL_C_UBIGINT: return SQL_BIGINT;
    case SQL_C_FLOAT: return SQL_REAL;
    case SQL_C_DOUBLE: return SQL_DOUBLE;
    case SQL_C_BIT: return SQL_BIT;
    case SQL_C_BINARY: return SQL_VARBINARY;
    case SQL_C_NUMERIC: return SQL_NUMERIC;
    case SQL_C_DATE: case SQL_C_TYPE_DATE: return SQL_TYPE_DATE;
    case SQL_C_TIME: case SQL_C_TYPE_TIME: return SQL_TYPE_TIME;
    case SQL_C_TIMESTAMP: case SQL_C_TYPE_TIMESTAMP: return SQL_TYPE_TIMESTAMP;
    default: return 0;
    }
}

// Writes precision/2 + 1 bytes of packed decimal with the sign in the last nibble (0x0C plus, 0x0D
// minus). Example: "-12.3" as DECIMAL(5,2) gives the digits 1230 and the bytes 01 23 0D. It
// returns false for a bad shape, more than 40 integer digits, or more integer digits than
// precision - scale.
bool pack_decimal(const char* text, int precision, int scale, unsigned char* out) {
    if (precision < 1 || precision > MAX_DECIMAL_PRECISION || scale < 0 || scale > precision) return false;
    bool negative = false;
    if (*text == '-') {
        negative = true;
        ++text;
    } else if (*text == '+') {
        ++text;
    }
    // The digits in the parameter's scale: the integer part, then exactly
    // `scale` fraction digits (missing ones are zeros, extra ones dropped).
    char digits[80];
    size_t n = 0;
    const char* p = text;
    while (*p == '0' && p[1] >= '0' && p[1] <= '9') ++p;  // leading zeros
    for (; *p >= '0' && *p <= '9'; ++p) {
        // At most 40 integer digits are kept, leaving room in digits[80] for up to 31 fraction
        // digits.
        if (n >= 40) return false;
        digits[n++] = *p;
    }
    const size_t integer_digits = (n == 1 && digits[0] == '0') ? 0 : n;
    // "1234.5" as DECIMAL(5,2) has 4 integer digits against a limit of 3 and fails, which the
    // caller reports as 22003.
    if (integer_digits > static_cast<size_t>(precision - scale)) return false;
    if (integer_digits == 0) n = 0;
    if (*p == '.') ++p;
    // Fraction digits are padded with zeros or cut off, never rounded: "1.999" at scale 1 gives
    // the digits 19, meaning 1.9.
    for (int i = 0; i < scale; ++i) {
        char c = (*p >= '0' && *p <= '9') ? *p++ : '0';
        digits[n++] = c;
    }
    const int bytes = precision / 2 + 1;
    memset(out, 0, static_cast<size_t>(bytes));
    bool zero = true;
    // An all-zero value keeps the plus sign, so "-0.00" packs exactly as "0.00" does.
    for (size_t i = 0; i < n; ++i) zero = zero && digits[i] == '0';
    out[bytes - 1] = (negative && !zero) ? 0x0D : 0x0C;
    // From the last digit backwards: the low nibble of the last byte holds
    // the sign, so digit k from the end sits in nibble k + 1.
    for (size_t k = 0; k < n; ++k) {
        unsigned d = static_cast<unsigned>(digits[n - 1 - k] - '0');
        size_t nibble = k + 1;
        size_t byte = static_cast<size_t>(bytes) - 1 - nibble / 2;
        if (nibble % 2)
            out[byte] |= static_cast<unsigned char>(d << 4);
        else
            out[byte] |= static_cast<unsigned char>(d);
    }
    return true;
}

// ---- SQLBindParameter -------------------------------------------------------------

int drda_bind_parameter(DrdaStatement* stmt, int32_t number, int32_t direction, int32_t c_type, int32_t sql_type,
                        uint64_t column_size, int32_t decimal_digits, void* value, int64_t buffer_length,
                        SQLLEN* indicator) {
    DrdaDescriptor* apd = stmt->apd;
    // Parameter numbers are 1-based, so 0 or less posts 07009.
    if (number < 1) {
        drda_post_error(stmt, "07009", __LINE__, nullptr);
        return SQL_ERROR;
    }
    // A null value pointer together with a null indicator unbinds the parameter. A number past the
    // last record has nothing to unbind and succeeds.
    if (!value && !indicator) {
        // Unbinding.
        if (number > apd->count) return SQL_SUCCESS;
        DescRecord* rec = desc_record(apd, number);
        rec->data_ptr = nullptr;
        rec->indicator_ptr = nullptr;
        rec->octet_length_ptr = nullptr;
        // The record list shrinks only when the last record is unbound, down to the highest record
        // that still has a pointer. With 5 records, record 4 unbound and record 3 bound, unbinding
        // 5 leaves 3; when no record is bound, the list is emptied.
        if (number != apd->count) return SQL_SUCCESS;
        int32_t keep = 0;
        for (int32_t i = number; i >= 1; --i) {
            const DescRecord* r = desc_record(apd, i);
            if (r->data_ptr || r->indicator_ptr || r->octet_length_ptr) {
                keep = i;
                break;
            }
        }
        if (keep > 0) {
            DRDA_TRACE(stmt, LOG_DETAIL, "truncating apd list to %d", keep);
        } else {
            DRDA_TRACE(stmt, LOG_DETAIL, "unbinding all");
        }
        shrink_records(apd, keep);
        return SQL_SUCCESS;
    }
    // Checks run in a fixed order and the first failure is reported: C type (HY003), SQL type
    // (HY004), direction (HY105), then both types default.
    if (c_type != SQL_C_DEFAULT && !is_valid_c_type(c_type)) {
        drda_post_error(stmt, "HY003", __LINE__, nullptr);
        return SQL_ERROR;
    }
    if (sql_type != SQL_DEFAULT && !is_valid_sql_type(sql_type)) {
        drda_post_error(stmt, "HY004", __LINE__, nullptr);
        return SQL_ERROR;
    }
    if (direction != SQL_PARAM_INPUT && direction != SQL_PARAM_INPUT_OUTPUT && direction != SQL_PARAM_OUTPUT) {
        drda_post_error(stmt, "HY105", __LINE__, nullptr);
        return SQL_ERROR;
    }
    if (c_type == SQL_C_DEFAULT && sql_type == SQL_DEFAULT) {
        drda_post_error(stmt, "HY000", __LINE__, "both C and SQL type can not be default");
        return SQL_ERROR;
    }
    // A default C type is taken from the SQL type, with the wide default depending on the
    // connection.
    if (c_type == SQL_C_DEFAULT) c_type = default_c_type(sql_type, false, drda_wchar_default_c(conn_of(stmt)));
    if (sql_type == SQL_DEFAULT) {
        sql_type = default_sql_type(c_type);
        if (sql_type == 0) {
            drda_post_error(stmt, "HY004", __LINE__, nullptr);
            return SQL_ERROR;
        }
    }
    // A buffer length of -1 becomes 4000 for the listed character and binary types and 0 for every
    // other type.
    if (buffer_length == -1) {
        switch (sql_type) {
        case SQL_CHAR: case SQL_VARCHAR: case SQL_WCHAR: case SQL_WVARCHAR: case SQL_WLONGVARCHAR:
        case SQL_LONGVARCHAR: case SQL_BINARY: case SQL_LONGVARBINARY: buffer_length = 4000; break;
        default: buffer_length = 0; break;
        }
    }
    // These types need a column size; 0 is refused with HY104. The long types and non-character
    // types pass with 0.
    if (column_size == 0 && (sql_type == SQL_CHAR || sql_type == SQL_NUMERIC || sql_type == SQL_DECIMAL ||
                             sql_type == SQL_VARCHAR || sql_type == SQL_WVARCHAR || sql_type == SQL_WCHAR ||
                             sql_type == SQL_VARBINARY || sql_type == SQL_BINARY)) {
        DRDA_TRACE(stmt, LOG_ERROR, "BindParameter: invalid precision value");
        drda_post_error(stmt, "HY104", __LINE__, nullptr);
        return SQL_ERROR;
    }
    // The old count is kept so that a failed type update can undo the growth, leaving the APD as
    // long as it was before the call.
    const int32_t old_count = apd->count;
    if (!grow_records(apd, number)) {
        drda_post_error(stmt, "HY001", __LINE__, "failed expanding descriptor");
        return SQL_ERROR;
    }
    DescRecord* rec = desc_record(apd, number);
    rec->concise_type = c_type;
    rec->octet_length = buffer_length;
    if (tds_update_desc_type(stmt, rec, DESC_MODE_FROM_CONCISE, buffer_length) != 0) {
        if (apd->count > old_count) shrink_records(apd, old_count);
        return SQL_ERROR;
    }
    // Set again after the update, so the application's buffer length is what remains stored.
    rec->octet_length = buffer_length;
    rec->bound_type = sql_type;
    rec->data_ptr = value;
    rec->indicator_ptr = indicator;
    // The octet length pointer is the same as the indicator pointer, which param_source_length
    // reads as lengths not set apart.
    rec->octet_length_ptr = indicator;
    rec->scale = decimal_digits;
    // Column sizes above INT32_MAX are clamped rather than wrapped.
    rec->precision = column_size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(column_size);
    rec->parameter_type = direction;

    // The implementation side takes what the application says of the
    // parameter.
    DrdaDescriptor* ipd = stmt->ipd;
    // If the IPD cannot grow, the bind still succeeds and only the APD is updated.
    if (ipd && grow_records(ipd, number)) {
        DescRecord* irec = desc_record(ipd, number);
        irec->concise_type = sql_type;
        // An SQL type is no C type: the defaults that do not apply are not
        // the application's error, so nothing is posted.
        tds_update_desc_type(nullptr, irec, DESC_MODE_FROM_CONCISE, static_cast<int64_t>(rec->precision));
        irec->precision = rec->precision;
        irec->scale = decimal_digits;
        irec->length = rec->precision;
        irec->parameter_type = direction;
    }
    // Binding clears the server's description, so that the next SQLDescribeParam asks the server
    // again through describe_parameters.
    if (stmt->params_described) {
        DRDA_TRACE(stmt, LOG_DETAIL, "BindParameter: mark to reprepare");
        stmt->params_described = 0;
    }
    return SQL_SUCCESS;
}

// ---- SQLDescribeParam ---------------------------------------------------------------

int drda_describe_param(DrdaStatement* stmt, int32_t number, int16_t* sql_type, uint64_t* size, int16_t* digits,
                        int16_t* nullable) {
    // Describing needs prepared text; without it the call fails with HY000 "Nothing to describe".
    if (!stmt->sql.prepared_sql) {
        drda_post_error(stmt, "HY000", __LINE__, "Nothing to describe");
        return SQL_ERROR;
    }
    if (number < 1 || number > stmt->sql.param_count) {
        drda_post_error(stmt, "07009", __LINE__, nullptr);
        return SQL_ERROR;
    }
    if (!stmt->params_described) {
        int rc = describe_parameters(stmt);
        // Only a negative result fails here. If the statement is still not described after the
        // call, the description falls back to the APD below.
        if (rc < 0 && rc != SQL_NO_DATA) {
            drda_post_error(stmt, "HY000", __LINE__, "Unable to describe parameters for this statement");
            return SQL_ERROR;
        }
    }
    // The server's description when there is one; else what the
    // application bound (the parameters of a batch's current statement
    // follow those of the statements before it in the APD).
    const DescRecord* rec = nullptr;
    bool from_apd = false;
    // The IPD is indexed by the statement's own parameter number, while the APD is indexed after
    // param_offset, which counts the parameters of earlier statements in the batch.
    if (stmt->params_described && stmt->ipd && number <= stmt->ipd->count) {
        rec = desc_record(stmt->ipd, number);
    } else if (stmt->apd && stmt->sql.param_offset + number <= stmt->apd->count) {
        const DescRecord* a = desc_record(stmt->apd, stmt->sql.param_offset + number);
        // An APD record with neither a data pointer nor an indicator counts as not described, and
        // the call posts 07009.
        if (a->data_ptr || a->indicator_ptr) {
            rec = a;
            from_apd = true;
        }
    }
    if (!rec) {
        drda_post_error(stmt, "07009", __LINE__, nullptr);
        return SQL_ERROR;
    }
    // What the server describes is given as ODBC defines it: the column
    // size of the type (the precision of numbers, the length of text and
    // binary data, the characters of a date/time value), and a BOOLEAN as
    // the ODBC type for booleans, SQL_BIT.
    int32_t type = from_apd ? rec->bound_type : rec->concise_type;
    uint64_t column_size = 0;
    if (from_apd) {
        column_size = static_cast<uint64_t>(rec->precision > 0 ? rec->precision : 0);
    } else if ((rec->server_type | 1) == (static_cast<int32_t>(DrdaType::Boolean) | 1)) {
        type = SQL_BIT;
        column_size = 1;
    } else {
        // The same low bit is cleared before the LOB types are compared.
        const int32_t server = rec->server_type & ~1;
        const bool lob = server == static_cast<int32_t>(DrdaType::Clob) ||
                         server == static_cast<int32_t>(DrdaType::Blob) ||
                         server == static_cast<int32_t>(DrdaType::Dbclob);
        switch (type) {
        case SQL_NUMERIC: case SQL_DECIMAL: case SQL_INTEGER: case SQL_SMALLINT: case SQL_BIGINT: case SQL_TINYINT:
        case SQL_BIT:
            column_size = static_cast<uint64_t>(rec->precision > 0 ? rec->precision : 0);
            break;
        // REAL is reported with 7 digits and FLOAT or DOUBLE with 15, whatever precision the
        // record holds.
        case SQL_REAL: column_size = 7; break;
        case SQL_FLOAT: case SQL_DOUBLE: column_size = 15; break;
        case SQL_TYPE_DATE: case SQL_TYPE_TIME: case SQL_TYPE_TIMESTAMP: case SQL_DATE: case SQL_TIME:
        case SQL_TIMESTAMP:
            // Date/time sizes are the character count kept in the record's display size.
            column_size = static_cast<uint64_t>(rec->display_size > 0 ? rec->display_size : 0);
            break;
        default:
            // A LOB's own declared length, which the server describes.
            if (lob && rec->server_length > 0)
                column_size = static_cast<uint64_t>(rec->server_length);
            else
                column_size = static_cast<uint64_t>(rec->length > 0 ? rec->length : 0);
            break;
        }
    }
    if (sql_type) *sql_type = static_cast<int16_t>(type);
    if (size) *size = column_size;
    if (digits) *digits = static_cast<int16_t>(rec->scale);
    // A bound value says nothing about nullability, so SQL_NULLABLE_UNKNOWN is reported for it.
    if (nullable) *nullable = static_cast<int16_t>(from_apd ? SQL_NULLABLE_UNKNOWN : rec->nullable);
    return SQL_SUCCESS;
}

// ---- The parameter check --------------------------------------------------------------

bool drda_check_params(DrdaStatement* stmt, bool quiet) {
    // A statement without parameters always passes. The statement's parameters occupy APD records
    // param_offset .. param_offset + param_count - 1.
    if (stmt->sql.param_count <= 0) return true;
    const DrdaDescriptor* apd = stmt->apd;
    const int32_t need = stmt->sql.param_offset + stmt->sql.param_count;
    if (!apd || apd->count < need) {
        // With quiet set, a failure returns false without tracing or posting 07002.
        if (!quiet) {
            DRDA_TRACE(stmt, LOG_ERROR, "Inconnect number of bound parameters %d %d", apd ? apd->count : 0, need);
            drda_post_error(stmt, "07002", __LINE__, nullptr);
        }
        return false;
    }
    for (int32_t i = stmt->sql.param_offset; i < need; ++i) {
        const DescRecord& rec = apd->records[i];
        // A parameter counts as bound when it has a data pointer or an indicator; an indicator
        // alone can carry NULL or data at execution.
        if (!rec.indicator_ptr && !rec.data_ptr) {
            if (!quiet) {
                DRDA_TRACE(stmt, LOG_ERROR, "Parameter %d is not bound", i + 1);
                drda_post_error(stmt, "07002", __LINE__, nullptr);
            }
            return false;
        }
    }
    return true;
}

// ---- SQLDTA -----------------------------------------------------------------------

int drda_create_sqldta(DrdaStatement* stmt, DdmObject** sqldta, int restart) {
    *sqldta = nullptr;
    // With restart == 0 this starts the row param_set_index from its first parameter; otherwise it
    // resumes after SQLPutData at the awaited parameter. Results are 0 with *sqldta set,
    // SQL_NEED_DATA when suspended, 1 after a conversion error, and -1 otherwise.
    StatementState* st = drda_state(stmt);
    if (!st) {
        drda_post_error(stmt, "HY001", __LINE__, nullptr);
        return -1;
    }
    SqldtaBuild& b = st->sqldta;
    DrdaDescriptor* apd = stmt->apd;
    const int32_t first = stmt->sql.param_offset;
    const int32_t count = stmt->sql.param_count;
    const int64_t row = st->param_set_index;
    if (apd->count < first + count) {
        DRDA_TRACE(stmt, LOG_ERROR, "Inconnect number of bound parameters %d %d", apd->count, first + count);
        drda_post_error(stmt, "07002", __LINE__, nullptr);
        return -1;
    }
    if (!restart) {
        b.reset();
        // rows_processed is zeroed only at the first row of the set; each finished row adds one at
        // the end.
        if (row == 0 && stmt->ipd->rows_processed_ptr) *static_cast<SQLULEN*>(stmt->ipd->rows_processed_ptr) = 0;
        const SQLUSMALLINT* ops = status_array(apd);
        // An ignored row is still sent, with every value described as its type and marked NULL,
        // and its status becomes SQL_PARAM_UNUSED.
        if (ops && ops[row] == SQL_PARAM_IGNORE) {
            // The executions of a statement leave an ignored row out; a
            // query still opens with it. The server takes no row without
            // data (an FDODTA of 0xFF alone is a syntax error to it and
            // ends the connection), so its values go as NULLs.
            b.data.assign(1, 0x00);
            for (int32_t i = 0; i < count; ++i) {
                b.fields.push_back(null_field(stmt, &apd->records[first + i], first + i));
                b.data.push_back(static_cast<char>(0xFF));
            }
            set_row_status(stmt, row, SQL_PARAM_UNUSED);
            *sqldta = sqldta_object(b);
            if (!*sqldta) {
                drda_post_error(stmt, "HY001", __LINE__, nullptr);
                return -1;
            }
            // The descriptor and data are cleared once the object is built, so the next row starts
            // empty.
            b.data.clear();
            b.fields.clear();
            return 0;
        }
        // The leading row byte; the status stays DIAG_UNAVAILABLE until the whole row is encoded.
        b.data.push_back(0x00);
        set_row_status(stmt, row, SQL_PARAM_DIAG_UNAVAILABLE);
        b.next = 0;
    } else {
        // A restart with no parameter awaited is out of sequence (HY010).
        if (b.awaited < 0) {
            drda_post_error(stmt, "HY010", __LINE__, nullptr);
            return -1;
        }
        const int32_t i = b.awaited;
        // The collected value is encoded into the row begun before the suspension, and the
        // exchange state is cleared whether or not encoding succeeded; a failure returns -1 or 1
        // as encode_value decides.
        int rc = encode_collected(stmt, b, &apd->records[first + i], first + i);
        b.collected.clear();
        b.collected.shrink_to_fit();
        b.collected_null = false;
        b.awaited = -1;
        b.exchange_state = 0;
        b.token = nullptr;
        if (rc != 0) return rc < 0 ? -1 : 1;
        b.next = i + 1;
    }
    for (int32_t i = b.next; i < count; ++i) {
        const DescRecord* rec = &apd->records[first + i];
        ParamSource src = param_row_source(stmt, rec, row, first + i + 1);
        // Without an indicator the value is neither NULL nor data at execution, and its length
        // comes from the converter.
        const SQLLEN ind = src.indicator ? *src.indicator : 0;
        // Output-only parameters send no value and go as NULL. A type with no description ends the
        // row with -1.
        if ((src.indicator && ind == SQL_NULL_DATA) || rec->parameter_type == SQL_PARAM_OUTPUT) {
            b.fields.push_back(null_field(stmt, rec, first + i));
            if (b.fields.back().type == 0) {
                unexpected_type(stmt, rec->bound_type, first + i + 1);
                return -1;
            }
            b.data.push_back(static_cast<char>(0xFF));
            continue;
        }
        // The row is suspended here. The fields and data built so far stay in b, next marks where
        // to resume, and token is the application's value pointer, which SQLParamData hands back.
        if (src.indicator && is_data_at_exec(ind)) {
            // Suspended until SQLPutData has supplied the value.
            b.awaited = i;
            b.next = i;
            b.exchange_state = 0;
            b.collected.clear();
            b.collected_null = false;
            b.token = const_cast<void*>(src.data);
            DRDA_TRACE(stmt, LOG_DETAIL, "data at execution for param %d", first + i + 1);
            return SQL_NEED_DATA;
        }
        // A failing value marks the row SQL_PARAM_ERROR, and the partly built row stays in b until
        // the next reset.
        int rc = encode_value(stmt, b, rec, first + i, src);
        if (rc != 0) {
            set_row_status(stmt, row, SQL_PARAM_ERROR);
            return rc < 0 ? -1 : 1;
        }
    }
    set_row_status(stmt, row, SQL_PARAM_SUCCESS);
    if (stmt->ipd->rows_processed_ptr) ++*static_cast<SQLULEN*>(stmt->ipd->rows_processed_ptr);
    *sqldta = sqldta_object(b);
    // Only the descriptor and data are cleared; the LOB values stay for drda_append_extdta.
    b.data.clear();
    b.fields.clear();
    if (!*sqldta) {
        drda_post_error(stmt, "HY001", __LINE__, nullptr);
        return -1;
    }
    return 0;
}

int drda_append_extdta(DrdaStatement* stmt, Request& r) {
    StatementState* st = drda_state(stmt);
    if (!st) return -1;
    SqldtaBuild& b = st->sqldta;
    DRDA_TRACE(stmt, LOG_DETAIL, "drda_append_extdta: count = %d", static_cast<int>(b.lobs.size()));
    const bool with_status = !drda_server_older_than(&conn_of(stmt)->session, 10, 6, 0, 0);
    for (std::string& v : b.lobs) {
        DdmObject* o = ddm_object_new(CP_EXTDTA, r.correlation());
        DdmParam* p = ddm_param_extdta(CP_EXTDTA, v.data(), v.size(), with_status);
        if (!o || !p) {
            ddm_object_free(o);
            ddm_param_free(p);
            drda_post_error(stmt, "HY001", __LINE__, nullptr);
            b.lobs.clear();
            return -1;
        }
        ddm_add_param(o, p);
        r.append(o);
        // Each value's memory is released as soon as its object is queued.
        std::string().swap(v);
    }
    b.lobs.clear();
    return r.ok() ? 0 : -1;
}

// ---- Data at execution ---------------------------------------------------------------

namespace {

// Drops a suspended execution and what was collected for it.
void end_exchange(DrdaStatement* stmt);

// The clean-up of the call that started the exchange, once it has ended.
void finish_exchange(DrdaStatement* stmt, StatementState* st, int rc) {
    // SQL_NO_DATA counts as having run, as do success and success with info.
    const bool ran = rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_NO_DATA;
    switch (st->last_api) {
    case SQL_API_SQLEXECDIRECT:
        if (ran) st->executed = 1;
        // The text of SQLExecDirect is freed whether or not it ran.
        text_free(stmt->sql.prepared_sql);
        stmt->sql.prepared_sql = nullptr;
        break;
    case SQL_API_SQLEXECUTE:
        if (ran) {
            st->executed = 1;
            st->prepared_on_server = 1;
        }
        // After SQLExecute the next execution starts again at the first parameter set.
        st->param_set_index = 0;
        break;
    default:
        if (ran) st->executed = 1;
        break;
    }
}

}  // namespace

// The first call after SQL_NEED_DATA only moves exchange_state to 1 and returns the token. The
// next call restarts the suspended execution through the recorded selector with restart set, and
// each further data-at-execution parameter returns SQL_NEED_DATA again.
int drda_param_data(DrdaStatement* stmt, void** token) {
    StatementState* st = drda_state(stmt);
    if (!st) {
        drda_post_error(stmt, "HY001", __LINE__, nullptr);
        return SQL_ERROR;
    }
    SqldtaBuild& b = st->sqldta;
    // A call that polls an asynchronous SQLParamData skips the sequence checks and goes straight
    // to the restart.
    const bool resuming = stmt->async_op == SQL_API_SQLPARAMDATA;
    if (!resuming && b.awaited < 0) {
        drda_post_error(stmt, "HY000", __LINE__, "SQLParamData: no active parameter");
        return SQL_ERROR;
    }
    if (!resuming && b.exchange_state == 0) {
        b.exchange_state = 1;
        if (token) *token = b.token;
        return SQL_NEED_DATA;
    }
    const int32_t selector = st->dae_selector;
    DRDA_TRACE(stmt, LOG_DETAIL, "SQLParamData: restart to %d", selector);
    const int op = SQL_API_SQLPARAMDATA;
    int rc;
    switch (selector) {
    case DAE_PREPARE_AND_EXECUTE_RS: rc = prepare_and_execute_rs(stmt, nullptr, 1, op); break;
    case DAE_EXECUTE_STMT_SIMPLE: rc = execute_stmt(stmt, 1, op); break;
    case DAE_EXECUTE_RS: rc = execute_rs(stmt, 1, op); break;
    default: rc = prepare_and_execute(stmt, nullptr, 1, op); break;
    }
    // Still executing: the exchange is left as it is for the next poll.
    if (rc == SQL_STILL_EXECUTING) return rc;
    if (rc == SQL_NEED_DATA) {
        b.exchange_state = 1;
        if (token) *token = b.token;
        return SQL_NEED_DATA;
    }
    finish_exchange(stmt, st, rc);
    return rc;
}

// Accepted only while a parameter is awaited and SQLParamData has handed out its token (state 1),
// or after a first piece (state 2).
int drda_put_data(DrdaStatement* stmt, const void* data, int64_t length) {
    StatementState* st = drda_state(stmt);
    SqldtaBuild* b = st ? &st->sqldta : nullptr;
    if (!b || b->awaited < 0 || (b->exchange_state != 1 && b->exchange_state != 2)) {
        if (!b || b->awaited < 0) DRDA_TRACE(stmt, LOG_ERROR, "SQLPutData: called without current_ldax");
        drda_post_error(stmt, "HY000", __LINE__, "SQLPutData: out of sequence");
        return SQL_ERROR;
    }
    const DescRecord* rec = &stmt->apd->records[stmt->sql.param_offset + b->awaited];
    const int32_t c_type = rec->concise_type;
    // SQL_NTS measures the text: wide text counts 2-byte units up to the zero, so L"ab" gives 4
    // bytes.
    if (length == SQL_NTS && data) {
        // Terminated text, as ODBC allows for character data.
        if (c_type == SQL_C_WCHAR) {
            const uint16_t* w = static_cast<const uint16_t*>(data);
            int64_t n = 0;
            while (w[n]) ++n;
            length = 2 * n;
        } else {
            length = static_cast<int64_t>(strlen(static_cast<const char*>(data)));
        }
    }
    // Any negative length other than SQL_NULL_DATA, including SQL_NTS with no data, fails and ends
    // the exchange.
    if (length < 0 && length != SQL_NULL_DATA) {
        drda_post_error(stmt, "HY000", __LINE__, "SQLPutData: invalid length");
        end_exchange(stmt);
        return SQL_ERROR;
    }
    if (length > 0 && !data) {
        drda_post_error(stmt, "HY009", __LINE__, nullptr);
        end_exchange(stmt);
        return SQL_ERROR;
    }
    int32_t fixed = 0;
    const bool is_fixed = param_fixed_c_size(c_type, &fixed);
    if (b->exchange_state == 1) {
        b->exchange_state = 2;
        if (length == SQL_NULL_DATA) {
            b->collected_null = true;
            return SQL_SUCCESS;
        }
        // A fixed-size C type always takes its own size, whatever length was passed.
        if (is_fixed) length = fixed;
        b->collected.assign(static_cast<const char*>(data), static_cast<size_t>(length));
        return SQL_SUCCESS;
    }
    // A piece that cannot be taken ends the execution (the application
    // starts it again).
    if (b->collected_null) {
        drda_post_error(stmt, "HY011", __LINE__, "SQL_NULL_DATA already set");
        end_exchange(stmt);
        return SQL_ERROR;
    }
    if (length == SQL_NULL_DATA || is_fixed) {
        drda_post_error(stmt, "HY011", __LINE__, "Non binary or character data in parts");
        end_exchange(stmt);
        return SQL_ERROR;
    }
    // Later pieces are appended to the collected bytes; a 0-length piece changes nothing.
    b->collected.append(static_cast<const char*>(data), static_cast<size_t>(length));
    return SQL_SUCCESS;
}

bool drda_note_cancel(DrdaStatement* stmt) {
    // Only while no call runs on the statement: a statement waiting for
    // data is idle between the application's calls.
    std::unique_lock<std::recursive_mutex> idle(stmt->api_lock.m, std::try_to_lock);
    if (!idle.owns_lock() || !stmt->state) return false;
    StatementState* st = stmt->state;
    // Returns true only when an exchange was pending (an awaited parameter or a saved chain) and
    // has now been dropped.
    if (st->sqldta.awaited < 0 && !st->saved_chain) return false;
    DRDA_TRACE(stmt, LOG_DETAIL, "SQLCancel: data at execution ended");
    end_exchange(stmt);
    return true;
}

namespace {

void end_exchange(DrdaStatement* stmt) {
    StatementState* st = stmt->state;
    if (!st) return;
    // The saved chain is freed and the selector reset, so SQLParamData cannot restart the
    // execution. Collected data, the row build and the set index start over, and the text of
    // SQLExecDirect is freed as finish_exchange does.
    ddm_chain_free(st->saved_chain);
    st->saved_chain = nullptr;
    st->saved_command = nullptr;
    st->dae_selector = -1;
    st->sqldta.reset();
    st->param_set_index = 0;
    if (st->last_api == SQL_API_SQLEXECDIRECT) {
        text_free(stmt->sql.prepared_sql);
        stmt->sql.prepared_sql = nullptr;
    }
}

}  // namespace
