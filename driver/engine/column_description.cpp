// Column description and type mapping.
#include "engine/column_description.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include <sql.h>
#include <sqlext.h>

#include "engine/diagnostics.h"
#include "drda/sqlca.h"
#include "drda/types.h"
#include "engine/descriptor.h"

#define DRDA_MODULE "column_description"

namespace {

// What one row of the type table sets.
struct TypeRow {
    // The field order matches the brace initialisers in type_row, and apply copies each field into
    // the descriptor field of the same meaning, with local_name going to local_type_name.
    int32_t concise;
    int32_t type;
    int32_t interval;
    int64_t display;
    int32_t precision;
    int32_t scale;
    int64_t length;
    int64_t octet;
    const char* prefix;
    const char* suffix;
    const char* local_name;
    const char* type_name;
    int32_t radix;
    int32_t searchable;
    int32_t case_sensitive;
};

// Saturates a 64-bit server length to the int32 range, so a LOB length of 5000000000 becomes
// INT32_MAX instead of wrapping into a negative precision.
int32_t clamp32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Frees whatever the slot held, then stores a copy of the string. A null or empty string leaves
// the slot null, which callers test to tell named from unnamed columns. False means text_from_utf8
// returned null, which drda_describe_column reports as HY001.
bool set_text(TextValue*& slot, const char* utf8) {
    text_free(slot);
    slot = nullptr;
    if (!utf8 || !*utf8) return true;
    slot = text_from_utf8(utf8);
    return slot != nullptr;
}

// Overwrites the type-dependent descriptor fields with the table row and always resets
// datetime_interval_precision and fixed_prec_scale to 0. The && chain stops at the first text that
// cannot be stored and returns false.
bool apply(DescRecord* r, const TypeRow& row) {
    r->concise_type = row.concise;
    r->type = row.type;
    r->datetime_interval_code = row.interval;
    r->datetime_interval_precision = 0;
    r->display_size = row.display;
    r->precision = row.precision;
    r->scale = row.scale;
    r->length = row.length;
    r->octet_length = row.octet;
    r->num_prec_radix = row.radix;
    r->searchable = row.searchable;
    r->case_sensitive = row.case_sensitive;
    r->fixed_prec_scale = 0;
    return set_text(r->literal_prefix, row.prefix) && set_text(r->literal_suffix, row.suffix) &&
           set_text(r->local_type_name, row.local_name) && set_text(r->type_name, row.type_name);
}

// type_row treats character data with either CCSID as binary and describes it with the BINARY
// family and hex literals.
bool is_binary_ccsid(uint16_t ccsid) { return ccsid == 0 || ccsid == 65535; }

// Twice a length the server sent (bytes of UTF-16 text, hex digits of binary
// data), saturated: SQLLENGTH is any 8-byte value on the wire.
int64_t twice(int64_t v) {
    // The bounds check comes before doubling so the multiplication cannot overflow: twice(1000) is
    // 2000, and anything above INT64_MAX / 2 yields INT64_MAX.
    if (v > INT64_MAX / 2) return INT64_MAX;
    if (v < INT64_MIN / 2) return INT64_MIN;
    return 2 * v;
}

// Fixed sizes for DBCLOB and user-defined columns, whose descriptions do not use the server's
// length.
constexpr int64_t LOB_DISPLAY = 2097152;
constexpr int64_t LOB_LENGTH = 1048576;

// The table row for a description; false for a type the driver does not
// know. `described` is false for the integer family with an unusual length
// (only the common settings apply then).
bool type_row(const ColumnDescription& c, int32_t limit, bool odbc2, TypeRow& row, bool& described) {
    // The meaning of the server length depends on the type: characters, bytes, an integer's byte
    // width, or DECIMAL's packed precision and scale.
    const int64_t n = c.length;
    const bool binary = is_binary_ccsid(c.ccsid);
    // Set before the switch so that only the unusual integer width clears it.
    described = true;
    // Dispatches on the base type. Nullability is not part of the row; drda_describe_column sets
    // it afterwards from the full sql_type.
    switch (drda_base_type(c.sql_type)) {
    // Dates and times: the length is the column size (the characters of
    // the value's text), the precision the digits of the seconds' fraction,
    // the octet length the size of the C structure.
    case DrdaType::Date:
        // An ODBC 2 environment gets the old concise code while the verbose type stays
        // SQL_DATETIME. Ten characters is the yyyy-mm-dd text.
        row = {odbc2 ? SQL_DATE : SQL_TYPE_DATE, SQL_DATETIME, SQL_CODE_DATE, 10, 0, 0, 10, 6, "{d '", "'}", "DATE",
               "DATE", 0, SQL_PRED_BASIC, 0};
        return true;
    case DrdaType::Time:
        // Eight characters is the hh:mm:ss text; the choice of concise code for ODBC 2 works as
        // for DATE.
        row = {odbc2 ? SQL_TIME : SQL_TYPE_TIME, SQL_DATETIME, SQL_CODE_TIME, 8, 0, 0, 8, 6, "{t '", "'}", "TIME",
               "TIME", 0, SQL_PRED_BASIC, 0};
        return true;
    case DrdaType::Timestamp: {
        // 29 characters with nine fraction digits (26 and six from servers
        // before 10.6); the described length is the width of the value.
        const int64_t size = n > 0 ? n : c.precision;
        // A positive scale from the server wins. Otherwise the digits come from the width: 29
        // gives min(29 - 20, 9) = 9, 26 gives 6, and a width of 20 or less gives 0.
        const int32_t digits =
            c.scale > 0 ? c.scale : size > 20 ? static_cast<int32_t>(std::min<int64_t>(size - 20, 9)) : 0;
        // The fraction digits serve as both precision and scale, and 16 is the size of the
        // timestamp structure.
        row = {odbc2 ? SQL_TIMESTAMP : SQL_TYPE_TIMESTAMP, SQL_DATETIME, SQL_CODE_TIMESTAMP, size, digits, digits,
               size, 16, "{ts '", "'}", "TIMESTAMP", "TIMESTAMP", 0, SQL_PRED_BASIC, 0};
        return true;
    }
    // LOBs: the column size is the declared length (characters of a CLOB,
    // bytes of a BLOB). Derby compares neither; a CLOB takes LIKE.
    case DrdaType::Blob:
        // The display size is two hex digits per byte, so a BLOB(1000) displays 2000. The
        // precision is clamped because the length may exceed int32.
        row = {SQL_LONGVARBINARY, SQL_LONGVARBINARY, 0, twice(n), clamp32(n), 0, n, n, "CAST(X'", "' AS BLOB)", "BLOB",
               "BLOB", 0, SQL_PRED_NONE, 0};
        return true;
    case DrdaType::Clob:
        // The display size equals the declared character length. Unlike BLOB, the column is case
        // sensitive and takes LIKE.
        row = {SQL_LONGVARCHAR, SQL_LONGVARCHAR, 0, n, clamp32(n), 0, n, n, "'", "'", "CLOB", "CLOB", 0, SQL_PRED_CHAR,
               1};
        return true;
    case DrdaType::Dbclob:
        // The server's length is ignored here; the fixed LOB_DISPLAY and LOB_LENGTH are described
        // instead.
        row = {SQL_WLONGVARCHAR, -350, 0, LOB_DISPLAY, 0, 0, LOB_LENGTH, LOB_LENGTH, "'", "'", "DBCLOB",
               "LONGWVARCHAR", 0, 2, 1};
        return true;
    case DrdaType::Varchar:
        if (!binary) {
            // A positive limit_varchar below the declared length caps every size. With a limit of
            // 254, a VARCHAR(1000) is described as 254 wide and a VARCHAR(100) keeps 100. A limit
            // of 0 or less leaves n.
            int64_t v = (limit > 0 && limit < n) ? limit : n;
            row = {SQL_VARCHAR, SQL_VARCHAR, 0, v, clamp32(v), 0, v, v, "'", "'", "VARCHAR", "VARCHAR", 0, 3, 1};
        } else {
            // VARCHAR FOR BIT DATA is a varying binary type; shown as two hex
            // digits per byte.
            int64_t v = (limit > 0 && limit < n) ? limit : n;
            row = {SQL_VARBINARY, SQL_VARBINARY, 0, twice(v), clamp32(v), 0, v, v, "X'", "'", "VARBINARY",
                   "VARCHAR () FOR BIT DATA", 0, SQL_PRED_BASIC, 0};
        }
        return true;
    case DrdaType::Char:
        if (!binary) {
            // CHAR is never capped by limit_varchar, unlike VARCHAR.
            row = {SQL_CHAR, SQL_CHAR, 0, n, clamp32(n), 0, n, n, "'", "'", "CHAR", "CHAR", 0, 3, 1};
        } else {
            row = {SQL_BINARY, SQL_BINARY, 0, twice(n), clamp32(n), 0, n, n, "X'", "'", "BINARY", "CHAR () FOR BIT DATA",
                   0, SQL_PRED_BASIC, 0};
        }
        return true;
    case DrdaType::LongVarchar: {
        // A positive limit replaces the length outright, even when it is larger than n. Only a
        // limit below 1 keeps the server's length.
        int64_t l = limit < 1 ? n : limit;
        // Derby compares neither; LIKE takes the character form.
        if (!binary) {
            row = {SQL_LONGVARCHAR, SQL_LONGVARCHAR, 0, l, clamp32(l), 0, l, l, "'", "'", "LONG VARCHAR", "LONG VARCHAR",
                   0, SQL_PRED_CHAR, 1};
        } else {
            row = {SQL_LONGVARBINARY, SQL_LONGVARBINARY, 0, twice(l), clamp32(l), 0, l, l, "X'", "'",
                   "LONG VARCHAR FOR BIT DATA", "LONG VARCHAR FOR BIT DATA", 0, SQL_PRED_NONE, 0};
        }
        return true;
    }
    case DrdaType::Vargraphic:
        // Without a limit the size is n characters and the lengths twice that in bytes. A limit
        // below n caps them, e.g. n 100 with limit 50 gives size 50 and octet length 100.
        // Otherwise the precision is the byte count twice(n).
        if (limit < 1) {
            row = {SQL_WVARCHAR, SQL_WVARCHAR, 0, n, clamp32(n), 0, twice(n), twice(n), "'", "'",
                   "NATIONAL CHARACTER VARYING", "NVARCHAR", 0, 3, 1};
        } else if (limit < n) {
            row = {SQL_WVARCHAR, SQL_WVARCHAR, 0, limit, limit, 0, 2 * int64_t{limit}, 2 * int64_t{limit}, "'", "'",
                   "NATIONAL CHARACTER VARYING", "NVARCHAR", 0, 3, 1};
        } else {
            row = {SQL_WVARCHAR, SQL_WVARCHAR, 0, n, clamp32(twice(n)), 0, twice(n), twice(n), "'", "'",
                   "NATIONAL CHARACTER VARYING", "NVARCHAR", 0, 3, 1};
        }
        return true;
    case DrdaType::Graphic:
        // The column size is n characters, the lengths are twice(n) bytes, and the precision is
        // left 0.
        row = {SQL_WCHAR, SQL_WCHAR, 0, n, 0, 0, twice(n), twice(n), "'", "'", "NATIONAL CHARACTER", "NCHAR", 0, 3, 1};
        return true;
    case DrdaType::LongVargraphic: {
        // Same limit rule as LONG VARCHAR: a positive limit replaces n.
        int64_t l = limit < 1 ? n : limit;
        row = {SQL_WLONGVARCHAR, -97, 0, l, 0, 0, twice(l), twice(l), "'", "'", "NVARCHAR", "LONGNVARCHAR", 0, 2, 1};
        return true;
    }
    case DrdaType::Float:
        // An 8-byte float is a DOUBLE with 53 binary digits. Any other width is described as REAL
        // with 24, both with radix 2.
        if (n == 8) {
            row = {SQL_DOUBLE, SQL_DOUBLE, 0, 24, 53, 0, 53, 8, nullptr, nullptr, "DOUBLE", "DOUBLE", 2, 2, 0};
        } else {
            row = {SQL_REAL, SQL_REAL, 0, 14, 24, 0, 24, 4, nullptr, nullptr, "real", "real", 2, 2, 0};
        }
        return true;
    case DrdaType::Decimal: {
        // The packed decimal's SQLLENGTH is precision * 256 + scale: the
        // layout of the data that follows, so it decides.
        int32_t p = n > 0 ? static_cast<int32_t>((n >> 8) & 0xFF) : c.precision;
        int32_t s = n > 0 ? static_cast<int32_t>(n & 0xFF) : c.scale;
        int64_t display = p + 1 + (s > 0 ? 1 : 0);
        row = {SQL_DECIMAL, SQL_DECIMAL, 0, display, p, s, display, display, nullptr, nullptr, "DECIMAL", "DECIMAL",
               10, 2, 0};
        return true;
    }
    case DrdaType::Bigint:
        row = {SQL_BIGINT, SQL_BIGINT, 0, 20, 19, 0, 20, 8, nullptr, nullptr, "BIGINT", "BIGINT", 10, 2, 0};
        return true;
    case DrdaType::Boolean:
        // ODBC's type for booleans: one digit, one byte, shown as 0 or 1.
        row = {SQL_BIT, SQL_BIT, 0, 1, 1, 0, 1, 1, nullptr, nullptr, "BOOLEAN", "BOOLEAN", 0, SQL_PRED_BASIC, 0};
        return true;
    case DrdaType::Integer:
        // The integer family is sized by its byte width. Only 1, 2, 4 and 8 have rows.
        switch (n) {
        case 1:
            row = {SQL_TINYINT, SQL_TINYINT, 0, 4, 3, 0, 3, 1, nullptr, nullptr, "INTEGER", "TINYINT", 10, 2, 0};
            return true;
        case 2:
            row = {SQL_SMALLINT, SQL_SMALLINT, 0, 6, 5, 0, 5, 2, nullptr, nullptr, "INTEGER", "SMALLINT", 10, 2, 0};
            return true;
        case 4:
            row = {SQL_INTEGER, SQL_INTEGER, 0, 11, 10, 0, 11, 4, nullptr, nullptr, "INTEGER", "INTEGER", 10, 2, 0};
            return true;
        case 8:
            row = {SQL_BIGINT, SQL_BIGINT, 0, 19, 18, 0, 18, 8, nullptr, nullptr, "INTEGER", "BIGINT", 10, 2, 0};
            return true;
        default:
            // Returning true with described false makes drda_describe_column skip apply. The
            // record then keeps only the common settings, with concise_type 0 and the server's
            // length, precision and scale.
            described = false;
            return true;
        }
    case DrdaType::Smallint:
        row = {SQL_SMALLINT, SQL_SMALLINT, 0, 6, 5, 0, 5, 2, nullptr, nullptr, "SMALLINT", "SMALLINT", 10, 2, 0};
        return true;
    case DrdaType::Xml:
        // Every size is 0, so SQLDescribeCol reports a column size of 0 for XML.
        row = {SQL_LONGVARBINARY, SQL_LONGVARBINARY, 0, 0, 0, 0, 0, 0, "'", "'", "XML", "LONGVARBINARY", 0, 2, 0};
        return true;
    case DrdaType::Decfloat:
        row = {SQL_LONGVARCHAR, -360, 0, 42, 34, 0, 16, 16, nullptr, nullptr, "DECFLOAT", "LONGVARCHAR", 10, 2, 0};
        return true;
    case DrdaType::UserDefined:
        row = {SQL_LONGVARBINARY, SQL_LONGVARBINARY, 0, LOB_DISPLAY, 255, 0, LOB_LENGTH, LOB_LENGTH, "'", "'",
               "LONG VARBINARY", "LONG VARBINARY", 0, 0, 0};
        return true;
    default:
        // An unknown base type; drda_describe_column reports it as 08S01 and returns -6.
        return false;
    }
}

}  // namespace

// Fills IRD record rec from one column description: the common fields come from the server, then
// the type row overwrites the type-dependent ones. Returns 0; -1 for a missing record or a failed
// allocation; -6 for an unknown type.
int drda_describe_column(DrdaStatement* stmt, DrdaDescriptor* desc, int32_t rec, const ColumnDescription& col) {
    DescRecord* r = desc_record(desc, rec);
    // Record 0 is never described here; column 0 is answered from drda_bookmark_record.
    if (!r || rec < 1) {
        if (stmt) drda_post_error(stmt, "HY000", __LINE__, "no descriptor record %d to describe", rec);
        return -1;
    }
    DrdaConnection* conn = conn_of(stmt);
    DrdaEnvironment* env = env_of(stmt);
    // Without a connection no varchar limit applies, and without an environment the ODBC 3 codes
    // are used.
    const int32_t limit = conn ? conn->settings.limit_varchar : 0;
    const bool odbc2 = env && env->odbc_version == SQL_OV_ODBC2;

    TypeRow row{};
    bool described = false;
    // The type is resolved before any field is written, so an unsupported type leaves the record
    // as it was.
    if (!type_row(col, limit, odbc2, row, described)) {
        DRDA_TRACE(stmt, LOG_ERROR, "type not supported (%d)", col.sql_type);
        if (stmt) drda_post_error(stmt, "08S01", __LINE__, "type not supported (%d)", col.sql_type);
        return -6;
    }

    // Common settings.
    r->server_type = col.sql_type;
    // server_length is clamped to 32 bits while length keeps the full 64-bit value.
    r->server_length = clamp32(col.length);
    r->length = col.length;
    r->precision = col.precision;
    r->scale = col.scale;
    r->ccsid = col.ccsid;
    r->auto_unique = 0;
    r->is_unsigned = 0;
    // Both stay unknown on failure. updatable changes only with the extended description, nullable
    // only at the end.
    r->updatable = SQL_ATTR_READWRITE_UNKNOWN;
    r->nullable = SQL_NULLABLE_UNKNOWN;
    r->searchable = 0;
    r->case_sensitive = 0;
    r->rowver = 0;
    // Nothing of an earlier description of this record survives.
    r->concise_type = 0;
    r->type = 0;
    r->datetime_interval_code = 0;
    r->datetime_interval_precision = 0;
    r->display_size = 0;
    r->octet_length = 0;
    r->num_prec_radix = 0;
    r->fixed_prec_scale = 0;
    // Every text but the name is cleared. An empty name_m stores null, which marks the column
    // SQL_UNNAMED below.
    bool ok = set_text(r->name, col.name_m) && set_text(r->base_table_name, nullptr) &&
              set_text(r->table_name, nullptr) && set_text(r->schema_name, nullptr) &&
              set_text(r->catalog_name, nullptr) && set_text(r->literal_prefix, nullptr) &&
              set_text(r->literal_suffix, nullptr) && set_text(r->type_name, nullptr) &&
              set_text(r->local_type_name, nullptr);
    r->unnamed = r->name ? SQL_NAMED : SQL_UNNAMED;

    // A non-empty correlation name is preferred as table name, so FROM T AS X reports table X with
    // base table T. Only an updatable value of 1 makes the column writable.
    if (ok && col.has_extended) {
        ok = set_text(r->base_table_name, col.base_name_m) && set_text(r->schema_name, col.schema_m) &&
             set_text(r->catalog_name, col.server_name) &&
             set_text(r->table_name, col.correlation_m[0] ? col.correlation_m : col.base_name_m);
        r->updatable = col.updatable == 1 ? SQL_ATTR_WRITE : SQL_ATTR_READONLY;
    }
    // apply runs last so its type fields replace the server's precision, scale and length set
    // above.
    if (ok && described) ok = apply(r, row);
    if (!ok) {
        DRDA_TRACE(stmt, LOG_ERROR, "failed allocating space for a column description");
        if (stmt) drda_post_error(stmt, "HY001", __LINE__, nullptr);
        return -1;
    }
    // Reached only on success; the nullable flag comes from the full server type code.
    r->nullable = drda_is_nullable(col.sql_type) ? SQL_NULLABLE : SQL_NO_NULLS;
    return 0;
}

// Builds column 0 from scratch. SQL_UB_ON gives a 4-byte unsigned integer, and any other value an
// 8-byte varbinary. Callers pass a stack record, since the memset nulls text pointers without
// freeing them.
void drda_bookmark_record(DescRecord* r, int32_t use_bookmarks) {
    memset(r, 0, sizeof *r);
    r->unnamed = SQL_UNNAMED;
    if (use_bookmarks == SQL_UB_ON) {
        r->concise_type = SQL_INTEGER;
        r->type = SQL_INTEGER;
        r->is_unsigned = 1;
        r->display_size = 10;
        r->length = 11;
        r->octet_length = 4;
    } else {
        r->concise_type = SQL_VARBINARY;
        r->type = SQL_VARBINARY;
        r->display_size = 16;
        r->length = 8;
        r->octet_length = 8;
    }
}

// ---------------------------------------------------------------------------
// SQLDescribeCol, SQLColAttribute, SQLColAttributes

namespace {

// Steps shared by the per-column calls: a statement without any result
// description is refused; a prepared SELECT is described first.
bool ensure_description(DrdaStatement* stmt, const char* name) {
    // A statement is accepted when it is described, has prepared text or holds a catalog result.
    // Only an undescribed SELECT is prepared, so its IRD exists before columns are read.
    int facts = stmt_facts(stmt);
    if (!(facts & (STMT_FACT_DESCRIBED | STMT_FACT_PREPARED_TEXT | STMT_FACT_CATALOG))) {
        DRDA_TRACE(stmt, LOG_ERROR, "%s: no prepared sql", name);
        drda_post_error(stmt, "HY000", __LINE__, "no prepared sql");
        return false;
    }
    if (!(facts & STMT_FACT_DESCRIBED) && stmt->stmt_kind == STMT_SELECT) {
        if (prepare_stmt(stmt) == SQL_ERROR) return false;
    }
    return true;
}

// Without an IRD the count is 0, so every column number is then out of range.
int32_t ird_count(const DrdaStatement* stmt) { return stmt->ird ? stmt->ird->count : 0; }

// Copies a text out; returns true when a non-empty value was cut. Lengths:
// narrow in bytes of UTF-8, wide in bytes or characters as asked.
bool copy_text(const TextValue* v, void* out, int32_t buffer_length, bool wide, bool wide_bytes, int32_t* length) {
    bool truncated = false;
    if (wide) {
        // Wide lengths for SQLColAttribute are in bytes and are halved to UTF-16 units, e.g. 21
        // bytes give 10 units.
        int32_t units = wide_bytes ? buffer_length / 2 : buffer_length;
        int32_t n = text_length(v);
        // A buffer with no room counts as truncated only when a destination was given and there is
        // text. A null destination just reports the length.
        if (out && units > 0) text_copy_out_wide(v, static_cast<uint16_t*>(out), units, &truncated);
        else truncated = n > 0 && out;
        *length = wide_bytes ? 2 * n : n;
    } else {
        int32_t n = text_utf8_length(v);
        if (out && buffer_length > 0) text_copy_out_narrow(v, static_cast<char*>(out), buffer_length, &truncated);
        else truncated = n > 0 && out;
        *length = n;
    }
    // Requiring non-empty text means an empty value never raises 01004.
    return truncated && text_length(v) > 0;
}

// Caps lengths for 16-bit outputs, so a 40000-byte name reports 32767.
int16_t clamp16(int32_t v) { return static_cast<int16_t>(v > SHRT_MAX ? SHRT_MAX : v); }

}  // namespace

// Serves SQLDescribeCol and its wide form. It uses the bookmark record for column 0 when bookmarks
// are on and the IRD record otherwise; any other number is 07009.
int16_t drda_describe_col(DrdaStatement* stmt, const char* name, uint16_t column, void* column_name,
                          int16_t buffer_length, int16_t* name_length, int16_t* data_type, uint64_t* column_size,
                          int16_t* decimal_digits, int16_t* nullable, bool wide) {
    if (!ensure_description(stmt, name)) return SQL_ERROR;
    int32_t count = ird_count(stmt);
    DRDA_TRACE(stmt, LOG_DETAIL, "%s: column count=%d", name, count);
    DescRecord bookmark;
    const DescRecord* r = nullptr;
    // Column 0 with bookmarks off finds no record and falls through to 07009.
    if (column == 0 && stmt->attrs.use_bookmarks) {
        drda_bookmark_record(&bookmark, stmt->attrs.use_bookmarks);
        r = &bookmark;
    } else if (column >= 1 && column <= count) {
        r = desc_record(stmt->ird, column);
    }
    if (!r) {
        DRDA_TRACE(stmt, LOG_DETAIL, "%s: invalid column_number %d from %d", name, static_cast<int>(column), count);
        drda_post_error(stmt, "07009", __LINE__, nullptr);
        return SQL_ERROR;
    }
    int16_t rc = SQL_SUCCESS;
    int32_t len = 0;
    // The name length is in bytes of UTF-8 for narrow calls and in characters for wide ones
    // (wide_bytes false).
    if (copy_text(r->name, column_name, buffer_length, wide, false, &len)) {
        drda_post_error(stmt, "01004", __LINE__, nullptr);
        rc = SQL_SUCCESS_WITH_INFO;
    }
    if (name_length) *name_length = clamp16(len);
    if (data_type) *data_type = static_cast<int16_t>(r->concise_type);
    if (column_size) {
        // Types outside the list report display_size as their column size, e.g. 10 for DATE, 11
        // for a 4-byte INTEGER and n for CHAR(n).
        switch (r->concise_type) {
        case SQL_NUMERIC:
        case SQL_DECIMAL:
        case SQL_BINARY:
        case SQL_VARBINARY:
        case SQL_LONGVARBINARY:
            // Types described without a precision (long binary, the
            // bookmark): their size is the length.
            if (r->precision > 0 || r->length <= 0)
                *column_size = static_cast<uint64_t>(r->precision < 0 ? 0 : r->precision);
            else
                *column_size = static_cast<uint64_t>(r->length);
            break;
        default:
            *column_size = static_cast<uint64_t>(r->display_size < 0 ? 0 : r->display_size);
            break;
        }
    }
    // For timestamps the scale is the fraction digits that type_row set.
    if (decimal_digits) *decimal_digits = static_cast<int16_t>(r->scale);
    if (nullable) *nullable = static_cast<int16_t>(r->nullable);
    return rc;
}

// Serves SQLColAttribute and ODBC 2's SQLColAttributes, narrow and wide. call decides both: the
// Attrs forms get ODBC 2 answers, and the W forms return UTF-16 with byte lengths.
int16_t drda_col_attribute(DrdaStatement* stmt, const char* name, uint16_t column, uint16_t field,
                           void* character_attribute, int16_t buffer_length, int16_t* string_length,
                           int64_t* numeric_attribute, ColAttrCall call) {
    const bool odbc2_call = call == ColAttrCall::Attrs || call == ColAttrCall::AttrsW;
    const bool wide = call == ColAttrCall::AttrW || call == ColAttrCall::AttrsW;
    if (!ensure_description(stmt, name)) return SQL_ERROR;

    // Count fields need no column, so the column number is not checked and r stays null for them.
    const bool count_only = field == SQL_DESC_COUNT || field == SQL_COLUMN_COUNT;
    if (!count_only) {
        // Column 0 exists only with bookmarks on; a column beyond the IRD count is 07009.
        bool exists = column == 0 ? stmt->attrs.use_bookmarks != 0 : column <= ird_count(stmt);
        if (!exists) {
            DRDA_TRACE(stmt, LOG_ERROR, "Invalid descriptor index %d for type %d", static_cast<int>(column),
                       static_cast<int>(field));
            drda_post_error(stmt, "07009", __LINE__, nullptr);
            return SQL_ERROR;
        }
        // Table, schema, catalog names and the like need the extended
        // description, obtained on demand while no query is open.
        bool wants_extended = field == SQL_COLUMN_UPDATABLE || field == SQL_COLUMN_AUTO_INCREMENT ||
                              field == SQL_COLUMN_TABLE_NAME || field == SQL_COLUMN_OWNER_NAME ||
                              field == SQL_DESC_BASE_TABLE_NAME ||
                              (!odbc2_call && field == SQL_COLUMN_QUALIFIER_NAME);
        // describe_resultset runs only while extended_info is unset and no query is open. It can
        // change the IRD, so the column number is checked again.
        if (wants_extended && stmt->ird && !stmt->ird->extended_info && !stmt->query_open) {
            if (describe_resultset(stmt) == SQL_ERROR) return SQL_ERROR;
            if (column > ird_count(stmt) && column != 0) {
                drda_post_error(stmt, "07009", __LINE__, nullptr);
                return SQL_ERROR;
            }
        }
    }

    DescRecord bookmark;
    const DescRecord* r = nullptr;
    if (!count_only) {
        if (column == 0) {
            drda_bookmark_record(&bookmark, stmt->attrs.use_bookmarks);
            r = &bookmark;
        } else {
            r = desc_record(stmt->ird, column);
        }
        if (!r) {
            drda_post_error(stmt, "07009", __LINE__, nullptr);
            return SQL_ERROR;
        }
    }

    // string_length reports 8 for 64-bit fields and 4 for the others.
    auto number = [&](int64_t v, bool eight) -> int16_t {
        if (numeric_attribute) *numeric_attribute = v;
        if (string_length) *string_length = eight ? 8 : 4;
        if (eight) {
            DRDA_TRACE(stmt, LOG_ENTRY, "%s: returns ulen value '%l'", name, static_cast<long long>(v));
        } else {
            DRDA_TRACE(stmt, LOG_ENTRY, "%s: returns integer value '%d'", name, static_cast<int>(v));
        }
        return SQL_SUCCESS;
    };
    // Lengths are in bytes even for wide calls, unlike SQLDescribeCol's name length.
    auto text = [&](const TextValue* v) -> int16_t {
        DRDA_TRACE(stmt, LOG_ENTRY, "%s: returns string value '%S'", name, v);
        int32_t len = 0;
        bool cut = copy_text(v, character_attribute, buffer_length, wide, true, &len);
        if (string_length) *string_length = clamp16(len);
        if (cut) {
            drda_post_error(stmt, "01004", __LINE__, nullptr);
            return SQL_SUCCESS_WITH_INFO;
        }
        return SQL_SUCCESS;
    };

    switch (field) {
    case SQL_COLUMN_COUNT:
    case SQL_DESC_COUNT:
        return number(ird_count(stmt), false);
    case SQL_COLUMN_NAME:
    case SQL_DESC_LABEL:
    case SQL_DESC_BASE_COLUMN_NAME:
    case SQL_DESC_NAME:
        return text(r->name);
    case SQL_DESC_CONCISE_TYPE:  // 2, SQL_COLUMN_TYPE for ODBC 2
        // ODBC 2 calls get the verbose type. Under odbc_behaviour 2, date and time columns map by
        // interval code, e.g. SQL_CODE_TIME becomes SQL_TIME; otherwise they report SQL_DATETIME.
        if (odbc2_call) {
            int32_t t = r->type;
            if (t == SQL_DATETIME && conn_of(stmt) && conn_of(stmt)->odbc_behaviour == 2) {
                t = r->datetime_interval_code == SQL_CODE_TIME        ? SQL_TIME
                    : r->datetime_interval_code == SQL_CODE_TIMESTAMP ? SQL_TIMESTAMP
                                                                      : SQL_DATE;
            }
            return number(t, false);
        }
        return number(r->concise_type, false);
    // For example, a DATE reports 6 and a VARCHAR(40) reports 40.
    case SQL_COLUMN_LENGTH:
        // ODBC 2's length is what a transfer in the default C type takes:
        // for dates and times their structure.
        return number(r->type == SQL_DATETIME ? r->octet_length : r->length, true);
    case SQL_DESC_LENGTH:
        return number(r->length, true);
    case SQL_COLUMN_PRECISION:
        // Only the narrow ODBC 2 call reports display size for floating types, so a DOUBLE gives
        // 24 instead of 53.
        if (call == ColAttrCall::Attrs &&
            (r->concise_type == SQL_FLOAT || r->concise_type == SQL_REAL || r->concise_type == SQL_DOUBLE))
            return number(r->display_size, false);
        // ODBC 2's precision of a date or time is its column size; ODBC 3's
        // (SQL_DESC_PRECISION) the digits of the seconds' fraction.
        return number(r->type == SQL_DATETIME ? r->length : r->precision, false);
    case SQL_DESC_PRECISION:
        return number(r->precision, false);
    case SQL_COLUMN_SCALE:
    case SQL_DESC_SCALE:
        return number(r->scale, false);
    case SQL_DESC_DISPLAY_SIZE:
        return number(r->display_size, true);
    case SQL_COLUMN_NULLABLE:
    case SQL_DESC_NULLABLE:
        return number(r->nullable, false);
    case SQL_DESC_UNSIGNED:
        return number(r->is_unsigned, false);
    case SQL_DESC_FIXED_PREC_SCALE:  // SQL_COLUMN_MONEY
        // ODBC 2 callers always receive 0.
        return number(odbc2_call ? 0 : r->fixed_prec_scale, false);
    case SQL_DESC_UPDATABLE:
        return number(r->updatable, false);
    case SQL_DESC_AUTO_UNIQUE_VALUE:
        return number(r->auto_unique, false);
    case SQL_DESC_CASE_SENSITIVE:
        return number(r->case_sensitive, false);
    case SQL_DESC_SEARCHABLE:
        return number(r->searchable, false);
    case SQL_DESC_TYPE_NAME:
        return text(r->type_name);
    case SQL_DESC_TABLE_NAME:
        return text(r->table_name);
    case SQL_DESC_SCHEMA_NAME:
        return text(r->schema_name);
    case SQL_DESC_CATALOG_NAME:
        // ODBC 2 calls are given the null text instead of the catalog name.
        return text(odbc2_call ? nullptr : r->catalog_name);
    case SQL_DESC_BASE_TABLE_NAME:
        return text(r->base_table_name);
    case SQL_DESC_LITERAL_PREFIX:
        return text(r->literal_prefix);
    case SQL_DESC_LITERAL_SUFFIX:
        return text(r->literal_suffix);
    case SQL_DESC_LOCAL_TYPE_NAME:
        return text(r->local_type_name);
    case SQL_DESC_NUM_PREC_RADIX:
        return number(r->num_prec_radix, false);
    case SQL_DESC_TYPE:
        return number(r->type, false);
    case SQL_DESC_UNNAMED:
        // Derived from the name pointer, which set_text leaves null for an empty name.
        return number(r->name ? SQL_NAMED : SQL_UNNAMED, false);
    case SQL_DESC_OCTET_LENGTH:
        return number(r->octet_length, true);
    // Any other field identifier is HY091.
    default:
        DRDA_TRACE(stmt, LOG_ERROR, "Invalid descriptor field index %d for type %d", static_cast<int>(field),
                   static_cast<int>(column));
        drda_post_error(stmt, "HY091", __LINE__, nullptr);
        return SQL_ERROR;
    }
}
