// The descriptor calls: SQLSetDescField, SQLGetDescField, SQLSetDescRec,
// SQLGetDescRec, SQLCopyDesc and SQLBindCol.
#define DRDA_MODULE "descriptor_fields"

#include "engine/descriptor_fields.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <sql.h>
#include <sqlext.h>

#include "engine/descriptor.h"
#include "engine/diagnostics.h"

namespace {

// HY001 after the records could not be grown (the trace line `what` first).
SQLRETURN expand_failed(void* handle, const char* what) {
    DRDA_TRACE(handle, LOG_ERROR, "%s", what);
    drda_post_error(handle, "HY001", __LINE__, "failed expanding descriptor");
    return SQL_ERROR;
}

// The record a get call reads; 07009 for record 0 of an APD or IPD (they
// have no bookmark record) and for a record that does not exist.
DescRecord* readable_record(DrdaDescriptor* d, SQLSMALLINT rec_number) {
    // APD and IPD have no bookmark record, so record 0 is refused for them. For ARD and IRD,
    // record 0 is the bookmark. Records beyond the count come back null from desc_record and also
    // get 07009.
    DrdaStatement* stmt = d->stmt;
    bool no_bookmark = stmt && (stmt->apd == d || stmt->ipd == d);
    DescRecord* r = rec_number == 0 && no_bookmark ? nullptr : desc_record(d, rec_number);
    if (!r) drda_post_error(d, "07009", __LINE__, nullptr);
    return r;
}

// ---- SQLSetDescField ----------------------------------------------------------------

// Integer fields arrive in the pointer argument itself.
int64_t int_value(SQLPOINTER value) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(value)); }

enum class FieldClass { Unknown, Header, Record };

// Header fields act on the descriptor, record fields on one record. Anything else becomes HY091 in
// drda_set_desc_field.
FieldClass classify(SQLSMALLINT field) {
    switch (field) {
    case SQL_DESC_ARRAY_SIZE:
    case SQL_DESC_BIND_OFFSET_PTR:
    case SQL_DESC_BIND_TYPE:
    case SQL_DESC_ARRAY_STATUS_PTR:
    case SQL_DESC_ROWS_PROCESSED_PTR:
    case SQL_DESC_COUNT:
    case SQL_DESC_ALLOC_TYPE:
        return FieldClass::Header;
    case SQL_DESC_CONCISE_TYPE:
    case SQL_DESC_TYPE:
    case SQL_DESC_DATETIME_INTERVAL_CODE:
    case SQL_DESC_LENGTH:
    case SQL_DESC_OCTET_LENGTH:
    case SQL_DESC_PRECISION:
    case SQL_DESC_SCALE:
    case SQL_DESC_DATETIME_INTERVAL_PRECISION:
    case SQL_DESC_NUM_PREC_RADIX:
    case SQL_DESC_ROWVER:
    case SQL_DESC_OCTET_LENGTH_PTR:
    case SQL_DESC_INDICATOR_PTR:
    case SQL_DESC_DATA_PTR:
    case SQL_DESC_PARAMETER_TYPE:
    case SQL_DESC_NAME:
    case SQL_DESC_UNNAMED:
    case SQL_DESC_UNSIGNED:
    case SQL_DESC_FIXED_PREC_SCALE:
    case SQL_DESC_CASE_SENSITIVE:
    case SQL_DESC_TYPE_NAME:
    case SQL_DESC_LOCAL_TYPE_NAME:
    case SQL_DESC_NULLABLE:
    case SQL_DESC_DISPLAY_SIZE:
    case SQL_DESC_UPDATABLE:
    case SQL_DESC_AUTO_UNIQUE_VALUE:
    case SQL_DESC_SEARCHABLE:
    case SQL_DESC_TABLE_NAME:
    case SQL_DESC_SCHEMA_NAME:
    case SQL_DESC_CATALOG_NAME:
    case SQL_DESC_LABEL:
    case SQL_DESC_BASE_COLUMN_NAME:
    case SQL_DESC_BASE_TABLE_NAME:
    case SQL_DESC_LITERAL_PREFIX:
    case SQL_DESC_LITERAL_SUFFIX:
        return FieldClass::Record;
    default:
        return FieldClass::Unknown;
    }
}

SQLRETURN refuse(DrdaDescriptor* d, const char* state) {
    drda_post_error(d, state, __LINE__, nullptr);
    return SQL_ERROR;
}

SQLRETURN set_header_field(DrdaDescriptor* d, DescKind kind, SQLSMALLINT field, SQLPOINTER value) {
    // An explicit descriptor no statement has taken yet is an application
    // descriptor being prepared for use as ARD or APD.
    const bool app = kind == DESC_KIND_ARD || kind == DESC_KIND_APD || (kind == DESC_KIND_UNASSOCIATED && d->application);
    // Array size, bind offset and bind type apply only to application descriptors. The status and
    // rows-processed pointers may be set on any kind.
    switch (field) {
    case SQL_DESC_ARRAY_SIZE:
        if (!app) return refuse(d, "HY016");
        // An array size of 0 is refused with HY024.
        if (reinterpret_cast<uintptr_t>(value) == 0) return refuse(d, "HY024");
        d->array_size = static_cast<int64_t>(reinterpret_cast<uintptr_t>(value));
        return SQL_SUCCESS;
    case SQL_DESC_BIND_OFFSET_PTR:
        if (!app) return refuse(d, "HY016");
        d->bind_offset_ptr = value;
        return SQL_SUCCESS;
    case SQL_DESC_BIND_TYPE:
        if (!app) return refuse(d, "HY016");
        d->bind_type = static_cast<int32_t>(int_value(value));
        return SQL_SUCCESS;
    case SQL_DESC_ARRAY_STATUS_PTR:
        d->array_status_ptr = value;
        return SQL_SUCCESS;
    case SQL_DESC_ROWS_PROCESSED_PTR:
        d->rows_processed_ptr = value;
        return SQL_SUCCESS;
    // The count cannot be set on the IRD, and values outside 0..32767 give 07009. For example,
    // setting 5 on a count of 2 creates fresh records 3 to 5, while setting 1 frees records 2 and
    // beyond.
    case SQL_DESC_COUNT: {
        if (kind == DESC_KIND_IRD) return refuse(d, "HY016");
        int64_t n = int_value(value);
        if (n < 0 || n > DESC_MAX_RECORDS) return refuse(d, "07009");
        if (n > d->count) {
            if (!grow_records(d, static_cast<int32_t>(n)))
                return expand_failed(d, "SQLSetDescField: failed to expand descriptor");
        } else {
            shrink_records(d, static_cast<int32_t>(n));
        }
        return SQL_SUCCESS;
    }
    // Only SQL_DESC_ALLOC_TYPE reaches this point, because classify already sorted out everything
    // else.
    default:  // SQL_DESC_ALLOC_TYPE is read-only
        return refuse(d, "HY091");
    }
}

SQLRETURN set_record_field(DrdaDescriptor* d, DescKind kind, SQLSMALLINT rec_number, SQLSMALLINT field,
                           SQLPOINTER value, SQLINTEGER buffer_length, bool wide) {
    const bool ipd = kind == DESC_KIND_IPD;
    // The IRD is read-only. An IPD has no record 0, and a negative record number is never valid.
    if (kind == DESC_KIND_IRD) return refuse(d, "HY016");
    if (rec_number < 0 || (rec_number == 0 && ipd)) return refuse(d, "07009");
    // Setting a field of a record past the count raises the count to that record. For example,
    // record 4 on a count of 1 creates fresh records 2 to 4.
    if (rec_number > d->count && !grow_records(d, rec_number))
        return expand_failed(d, "SQLSetDescField: failed to expand descriptor");
    DescRecord* r = desc_record(d, rec_number);
    // Setting any other field unbinds the record: its data pointer goes.
    if (field != SQL_DESC_DATA_PTR && field != SQL_DESC_INDICATOR_PTR && field != SQL_DESC_OCTET_LENGTH_PTR) {
        r->data_ptr = nullptr;
    }
    // This value is meaningful only for the integer fields; the pointer fields use `value` itself.
    const int64_t v = int_value(value);
    switch (field) {
    // Each of the three type fields runs the type rules with the record's current length.
    // CONCISE_TYPE derives the interval code, INTERVAL_CODE derives the concise type, and TYPE
    // keeps the verbose type as it was given.
    case SQL_DESC_CONCISE_TYPE:
        r->concise_type = static_cast<int32_t>(v);
        return tds_update_desc_type(d, r, DESC_MODE_FROM_CONCISE, r->length) == 0 ? SQL_SUCCESS : SQL_ERROR;
    case SQL_DESC_TYPE:
        r->type = static_cast<int32_t>(v);
        return tds_update_desc_type(d, r, DESC_MODE_DEFAULTS, r->length) == 0 ? SQL_SUCCESS : SQL_ERROR;
    case SQL_DESC_DATETIME_INTERVAL_CODE:
        r->datetime_interval_code = static_cast<int32_t>(v);
        return tds_update_desc_type(d, r, DESC_MODE_FROM_INTERVAL, r->length) == 0 ? SQL_SUCCESS : SQL_ERROR;
    case SQL_DESC_LENGTH: r->length = v; return SQL_SUCCESS;
    case SQL_DESC_OCTET_LENGTH: r->octet_length = v; return SQL_SUCCESS;
    case SQL_DESC_PRECISION: r->precision = static_cast<int32_t>(v); return SQL_SUCCESS;
    case SQL_DESC_SCALE: r->scale = static_cast<int32_t>(v); return SQL_SUCCESS;
    case SQL_DESC_DATETIME_INTERVAL_PRECISION: r->datetime_interval_precision = static_cast<int32_t>(v); return SQL_SUCCESS;
    case SQL_DESC_NUM_PREC_RADIX: r->num_prec_radix = static_cast<int32_t>(v); return SQL_SUCCESS;
    case SQL_DESC_ROWVER: r->rowver = static_cast<int32_t>(v); return SQL_SUCCESS;
    // The pointer fields are accepted but not stored on an IPD.
    case SQL_DESC_OCTET_LENGTH_PTR:
        if (!ipd) r->octet_length_ptr = value;
        return SQL_SUCCESS;
    case SQL_DESC_INDICATOR_PTR:
        if (!ipd) r->indicator_ptr = value;
        return SQL_SUCCESS;
    case SQL_DESC_DATA_PTR:
        // Binding through DATA_PTR runs the consistency check. A null pointer unbinds without a
        // check.
        if (ipd) return SQL_SUCCESS;
        r->data_ptr = value;
        if (value && check_record(d, r) != 0) {
            // The application was refused: nothing may be written through it.
            r->data_ptr = nullptr;
            return SQL_ERROR;
        }
        return SQL_SUCCESS;
    case SQL_DESC_PARAMETER_TYPE:
        // PARAMETER_TYPE takes effect only on an IPD; other kinds accept and ignore it. Only
        // input, input/output and output are valid; any other value gives HY105.
        if (!ipd) return SQL_SUCCESS;
        if (v != SQL_PARAM_INPUT && v != SQL_PARAM_INPUT_OUTPUT && v != SQL_PARAM_OUTPUT) return refuse(d, "HY105");
        r->parameter_type = static_cast<int32_t>(v);
        return SQL_SUCCESS;
    // Only an IPD stores a name. A null value clears the name and marks the record unnamed.
    case SQL_DESC_NAME: {
        if (!ipd) return SQL_SUCCESS;
        TextValue* name = nullptr;
        if (value) {
            if (wide) {
                // A byte length: halving a negative one could turn it into
                // SQL_NTS and read an unterminated value; keep it negative.
                int32_t units = buffer_length == SQL_NTS ? TEXT_NTS : buffer_length < 0 ? -1 : buffer_length / 2;
                // The wide length arrives in bytes and is passed on in UTF-16 units; for example,
                // 20 bytes become 10 units.
                name = text_from_wide(static_cast<const uint16_t*>(value), units);
            } else {
                name = text_from_app_narrow(conn_of(d), static_cast<const char*>(value), buffer_length);
            }
            // A conversion failure caused by an invalid negative length is reported as HY024.
            // Every other null result is taken as an allocation failure.
            if (!name && buffer_length < 0 && buffer_length != SQL_NTS) {
                drda_post_error(d, "HY024", __LINE__, "invalid string length %d", static_cast<int>(buffer_length));
                return SQL_ERROR;
            }
            if (!name) return refuse(d, "HY001");
        }
        text_free(r->name);
        r->name = name;
        r->unnamed = name ? SQL_NAMED : SQL_UNNAMED;
        return SQL_SUCCESS;
    }
    case SQL_DESC_UNNAMED:
        if (!ipd) return SQL_SUCCESS;
        // UNNAMED can only be set to SQL_UNNAMED, which drops any name.
        if (v != SQL_UNNAMED) return refuse(d, "HY092");
        text_free(r->name);
        r->name = nullptr;
        r->unnamed = SQL_UNNAMED;
        return SQL_SUCCESS;
    case SQL_DESC_UNSIGNED:
    case SQL_DESC_FIXED_PREC_SCALE:
    case SQL_DESC_CASE_SENSITIVE:
    case SQL_DESC_TYPE_NAME:
    case SQL_DESC_LOCAL_TYPE_NAME:
    case SQL_DESC_NULLABLE:
        // These fields are read-only on an IPD (HY091) and ignored on the other kinds.
        return ipd ? refuse(d, "HY091") : SQL_SUCCESS;
    default:  // the read-only fields: accepted and ignored
        return SQL_SUCCESS;
    }
}

// ---- SQLGetDescField ----------------------------------------------------------------

// SQL_DESC_PRECISION is a SQLSMALLINT: a larger precision (the declared
// length of a LOB) reads as the largest one it holds, not wrapped around.
SQLSMALLINT precision_field(int32_t precision) {
    // For example, a precision of 1048576 reads as 32767.
    return static_cast<SQLSMALLINT>(precision > SHRT_MAX ? SHRT_MAX : precision < SHRT_MIN ? SHRT_MIN : precision);
}

template <class T>
SQLRETURN put(SQLPOINTER value, SQLINTEGER* string_length, T v) {
    // The bytes of v are written only when a buffer was given. The size of the type (2 for
    // SQLSMALLINT, for example) is reported in either case.
    if (value) memcpy(value, &v, sizeof v);
    if (string_length) *string_length = static_cast<SQLINTEGER>(sizeof v);
    return SQL_SUCCESS;
}

// Copies a text to the application's buffer: UTF-8 with the length in
// characters (narrow), or UTF-16 with buffer and length in bytes (wide).
SQLRETURN put_text(DrdaDescriptor* d, const TextValue* t, SQLPOINTER value, SQLINTEGER buffer_length,
                   SQLINTEGER* string_length, bool wide) {
    // A negative buffer length is refused (HY090) only when there is a buffer to write into.
    if (value && buffer_length < 0) {
        drda_post_error(d, "HY090", __LINE__, nullptr);
        return SQL_ERROR;
    }
    bool truncated = false;
    int32_t len = 0;
    if (wide) {
        // The wide buffer length is halved into UTF-16 units, and the reported length is doubled
        // back into bytes; for example, 5 characters report 10.
        len = text_copy_out_wide(t, static_cast<uint16_t*>(value), buffer_length / 2, &truncated);
        if (string_length) *string_length = len * 2;
    } else {
        len = text_copy_out_narrow(t, static_cast<char*>(value), buffer_length, &truncated);
        if (string_length) *string_length = len;
    }
    // Truncation is reported as 01004 only when something was actually copied.
    if (truncated && len > 0) {
        drda_post_error(d, "01004", __LINE__, nullptr);
        return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
}

// ---- SQLCopyDesc --------------------------------------------------------------------

// A deep copy of a record; the row value state stays with the source.
bool copy_record(DescRecord* to, const DescRecord& from) {
    *to = from;
    to->value_state = nullptr;
    TextValue** texts[] = {&to->name, &to->base_table_name, &to->table_name, &to->schema_name, &to->catalog_name,
                           &to->literal_prefix, &to->literal_suffix, &to->type_name, &to->local_type_name};
    bool ok = true;
    for (TextValue** t : texts) {
        if (!*t) continue;
        *t = text_dup(*t);
        if (!*t) ok = false;
    }
    return ok;
}

SQLRETURN copy_desc(DrdaDescriptor* src, DrdaDescriptor* dst) {
    // Copying a descriptor onto itself changes nothing.
    if (src == dst) return SQL_SUCCESS;
    // The IRD cannot be written (HY016). An IRD can be read as a source only once a result has
    // been described (HY007 otherwise).
    if (desc_kind(dst) == DESC_KIND_IRD) {
        drda_post_error(dst, "HY016", __LINE__, nullptr);
        return SQL_ERROR;
    }
    if (desc_kind(src) == DESC_KIND_IRD && !(stmt_facts(src->stmt) & STMT_FACT_DESCRIBED)) {
        drda_post_error(dst, "HY007", __LINE__, nullptr);
        return SQL_ERROR;
    }
    // Build the copy first, so that a failure leaves the target as it was.
    const int32_t n = src->count;
    DescRecord bookmark;
    desc_record_init(&bookmark);
    // calloc zeroes the records, so a failure midway leaves the remaining records null and
    // harmless to free.
    DescRecord* records = n > 0 ? static_cast<DescRecord*>(calloc(static_cast<size_t>(n), sizeof(DescRecord))) : nullptr;
    bool ok = n == 0 || records;
    ok = ok && copy_record(&bookmark, src->bookmark);
    for (int32_t i = 0; ok && i < n; ++i) ok = copy_record(&records[i], *desc_record(src, i + 1));
    if (!ok) {
        desc_record_free(&bookmark);
        for (int32_t i = 0; records && i < n; ++i) desc_record_free(&records[i]);
        free(records);
        drda_post_error(dst, "HY001", __LINE__, nullptr);
        return SQL_ERROR;
    }
    // The target's old bookmark and records are released only after the whole copy succeeded. The
    // new array then replaces the old one with capacity equal to count. The target keeps its
    // statement, its application flag and its lock.
    desc_record_free(&dst->bookmark);
    shrink_records(dst, 0);
    dst->bookmark = bookmark;
    dst->records = records;
    dst->capacity = n;
    dst->count = n;
    dst->array_size = src->array_size;
    dst->bind_type = src->bind_type;
    dst->bind_offset_ptr = src->bind_offset_ptr;
    dst->array_status_ptr = src->array_status_ptr;
    dst->rows_processed_ptr = src->rows_processed_ptr;
    dst->populated = src->populated;
    dst->extended_info = src->extended_info;
    return SQL_SUCCESS;
}

// ---- SQLBindCol ---------------------------------------------------------------------

void clear_pointers(DescRecord* r) {
    // The application's buffers are only forgotten here, never freed.
    r->data_ptr = nullptr;
    r->indicator_ptr = nullptr;
    r->octet_length_ptr = nullptr;
}

bool has_pointer(const DescRecord* r) { return r->data_ptr || r->indicator_ptr || r->octet_length_ptr; }

// Column 0 binds the ARD bookmark and accepts only SQL_C_VARBOOKMARK or SQL_C_UBIGINT (07006
// otherwise). Any other column first grows the ARD to that column.
SQLRETURN bind(DrdaStatement* stmt, int column, SQLSMALLINT target_type, SQLPOINTER value, int64_t buffer_length,
               int64_t* ind) {
    DRDA_TRACE(stmt, LOG_DETAIL, "binding column %d", column);
    DrdaDescriptor* ard = stmt->ard;
    DrdaDescriptor* ird = stmt->ird;
    const int32_t old_count = ard->count;
    DescRecord* rec = nullptr;
    if (column == 0) {
        if (target_type != SQL_C_VARBOOKMARK && target_type != SQL_C_UBIGINT) {
            DRDA_TRACE(stmt, LOG_ERROR, "SQLBindCol: invalid bookmark type");
            drda_post_error(stmt, "07006", __LINE__, nullptr);
            return SQL_ERROR;
        }
        rec = &ard->bookmark;
    } else {
        if (column > DESC_MAX_RECORDS) {
            drda_post_error(stmt, "07009", __LINE__, nullptr);
            return SQL_ERROR;
        }
        if (!grow_records(ard, column)) return expand_failed(stmt, "SQLBindCol: failed to expand descriptor");
        rec = desc_record(ard, column);
    }
    const bool described = (stmt_facts(stmt) & STMT_FACT_DESCRIBED) != 0;
    // irec is null when there is no description, or when the column lies beyond the IRD's count.
    DescRecord* irec = column > 0 && described ? desc_record(ird, column) : nullptr;

    int32_t type = target_type;
    // SQL_C_DEFAULT is resolved from the IRD column's concise type, with numerics as characters
    // and wide text as the connection's flag says. Without a column description it stays
    // SQL_C_DEFAULT (99). The type rules then refuse that with HY003, and the bind fails.
    if (type == SQL_C_DEFAULT) {
        if (!described) {
            drda_post_error(stmt, "HY000", __LINE__, "No prepared sql");
        } else if (!irec) {
            drda_post_error(stmt, "HY000", __LINE__, "No prepared with target column");
        } else {
            bool wide_as_char = drda_wchar_default_c(conn_of(stmt));
            type = default_c_type(irec->concise_type, true, wide_as_char);
        }
    }

    // A failed binding leaves the column unbound: the application was told
    // the binding did not happen, so nothing may be written to its buffers.
    auto fail = [&]() -> SQLRETURN {
        clear_pointers(rec);
        if (ard->count > old_count) shrink_records(ard, old_count);
        return SQL_ERROR;
    };
    rec->concise_type = type;
    // The octet length is stored before the type rules run, because the binary, wide and interval
    // branches derive their length and display size from it.
    rec->octet_length = buffer_length;
    if (tds_update_desc_type(stmt, rec, DESC_MODE_FROM_CONCISE, buffer_length) != 0) return fail();
    rec->bound_type = target_type;
    rec->data_ptr = value;
    rec->indicator_ptr = ind;
    // SQLBindCol takes a single length/indicator pointer, so it serves as both the indicator and
    // the octet-length pointer.
    rec->octet_length_ptr = ind;
    // For example, a DECIMAL(10,2) column bound as SQL_C_NUMERIC takes precision 10 and scale 2
    // here instead of the default 38 and 0.
    if (irec) {
        rec->length = irec->length;
        rec->precision = irec->precision;
        rec->scale = irec->scale;
        rec->datetime_interval_precision = irec->datetime_interval_precision;
    } else {
        // SQL_C_NUMERIC keeps its default precision (38): without a column
        // description there is nothing better, and 0 is not a valid one.
        if (rec->concise_type != SQL_C_NUMERIC) rec->precision = 0;
        rec->scale = 0;
        rec->datetime_interval_precision = 0;
    }
    if (check_record(stmt, rec) != 0) return fail();
    return SQL_SUCCESS;
}

// For column 0 only the bookmark pointers are cleared. A column past the count is a no-op.
// Unbinding the last record trims the ARD down to the highest record still holding a pointer. For
// example, with a count of 5 and columns 2 and 5 bound, unbinding 5 leaves a count of 2.
SQLRETURN unbind(DrdaStatement* stmt, int column) {
    DRDA_TRACE(stmt, LOG_DETAIL, "unbinding binding columns %d", column);
    DrdaDescriptor* ard = stmt->ard;
    if (column == 0) {
        clear_pointers(&ard->bookmark);
        return SQL_SUCCESS;
    }
    if (column > ard->count) {
        DRDA_TRACE(stmt, LOG_DETAIL, "unbinding past end");
        return SQL_SUCCESS;
    }
    clear_pointers(desc_record(ard, column));
    DRDA_TRACE(stmt, LOG_DETAIL, "check if cleaup can be done %d, %d", column, static_cast<int>(ard->count));
    // Earlier records only lose their pointers; the count stays.
    if (column != ard->count) return SQL_SUCCESS;
    DRDA_TRACE(stmt, LOG_DETAIL, "truncating ard list at %d", column);
    int32_t keep = 0;
    for (int32_t i = column; i >= 1; --i) {
        DescRecord* r = desc_record(ard, i);
        DRDA_TRACE(stmt, LOG_DETAIL, "checking ard %d (%p,%p,%p)", static_cast<int>(i), r->data_ptr, r->indicator_ptr,
                   r->octet_length_ptr);
        if (has_pointer(r)) {
            DRDA_TRACE(stmt, LOG_DETAIL, "stopping at %d", static_cast<int>(i));
            keep = i;
            break;
        }
    }
    DRDA_TRACE(stmt, LOG_DETAIL, "truncating ard list to %d", static_cast<int>(keep));
    if (keep == 0) DRDA_TRACE(stmt, LOG_DETAIL, "unbinding all");
    shrink_records(ard, keep);
    return SQL_SUCCESS;
}

}  // namespace

int drda_set_desc_field(DrdaDescriptor* d, int16_t rec_number, int16_t field, void* value, int32_t buffer_length,
                        bool wide) {
    // The kind is taken once here, before any record is grown.
    const DescKind kind = desc_kind(d);
    switch (classify(field)) {
    case FieldClass::Header: return set_header_field(d, kind, field, value);
    case FieldClass::Record: return set_record_field(d, kind, rec_number, field, value, buffer_length, wide);
    default: return refuse(d, "HY091");
    }
}

int drda_get_desc_field(DrdaDescriptor* d, int16_t rec_number, int16_t field, void* value, int32_t buffer_length,
                        int32_t* string_length, bool wide) {
    // The descriptor is populated first, so the IRD or IPD may be described by this call before
    // any field is read.
    if (desc_populate(d, field, "SQLGetDescField", "SQLGetDescFieldW: no prepared sql",
                      "SQLGetDescFieldW: nothing to describe") != SQL_SUCCESS) {
        return SQL_ERROR;
    }
    switch (field) {
    case SQL_DESC_ARRAY_SIZE: return put<SQLULEN>(value, string_length, static_cast<SQLULEN>(d->array_size));
    case SQL_DESC_ARRAY_STATUS_PTR: return put<SQLPOINTER>(value, string_length, d->array_status_ptr);
    case SQL_DESC_BIND_OFFSET_PTR: return put<SQLPOINTER>(value, string_length, d->bind_offset_ptr);
    case SQL_DESC_BIND_TYPE: return put<SQLINTEGER>(value, string_length, d->bind_type);
    case SQL_DESC_ROWS_PROCESSED_PTR: return put<SQLPOINTER>(value, string_length, d->rows_processed_ptr);
    // This cast cannot truncate: the count never exceeds DESC_MAX_RECORDS, which fits a
    // SQLSMALLINT.
    case SQL_DESC_COUNT: return put<SQLSMALLINT>(value, string_length, static_cast<SQLSMALLINT>(d->count));
    case SQL_DESC_ALLOC_TYPE:
        // Descriptors the driver allocated report AUTO; explicit ones report USER.
        return put<SQLSMALLINT>(value, string_length, d->implicit ? SQL_DESC_ALLOC_AUTO : SQL_DESC_ALLOC_USER);
    default: break;
    }

    DescRecord* r = readable_record(d, rec_number);
    if (!r) return SQL_ERROR;
    // Each field is written at its ODBC width: 2 bytes for small, 4 for integer, and pointer size
    // for len and ptr.
    auto small = [&](int64_t v) { return put<SQLSMALLINT>(value, string_length, static_cast<SQLSMALLINT>(v)); };
    auto integer = [&](int64_t v) { return put<SQLINTEGER>(value, string_length, static_cast<SQLINTEGER>(v)); };
    // Lengths and sizes are SQLLEN in the ODBC API.
    auto len = [&](int64_t v) { return put<SQLLEN>(value, string_length, static_cast<SQLLEN>(v)); };
    auto ptr = [&](void* p) { return put<SQLPOINTER>(value, string_length, p); };
    auto text = [&](const TextValue* t) { return put_text(d, t, value, buffer_length, string_length, wide); };
    switch (field) {
    case SQL_DESC_CONCISE_TYPE: return small(r->concise_type);
    case SQL_DESC_TYPE: return small(r->type);
    case SQL_DESC_PARAMETER_TYPE: return small(r->parameter_type);
    case SQL_DESC_UNSIGNED: return small(r->is_unsigned);
    case SQL_DESC_UPDATABLE: return small(r->updatable);
    case SQL_DESC_SEARCHABLE: return small(r->searchable);
    case SQL_DESC_NULLABLE: return small(r->nullable);
    case SQL_DESC_ROWVER: return small(r->rowver);
    case SQL_DESC_FIXED_PREC_SCALE: return small(r->fixed_prec_scale);
    case SQL_DESC_DATETIME_INTERVAL_CODE: return small(r->datetime_interval_code);
    case SQL_DESC_PRECISION: return small(precision_field(r->precision));
    case SQL_DESC_SCALE: return small(r->scale);
    // UNNAMED is answered from whether a name exists, not from the stored unnamed field.
    case SQL_DESC_UNNAMED: return small(r->name ? SQL_NAMED : SQL_UNNAMED);
    case SQL_DESC_AUTO_UNIQUE_VALUE: return integer(r->auto_unique);
    case SQL_DESC_CASE_SENSITIVE: return integer(r->case_sensitive);
    case SQL_DESC_DATETIME_INTERVAL_PRECISION: return integer(r->datetime_interval_precision);
    case SQL_DESC_NUM_PREC_RADIX: return integer(r->num_prec_radix);
    case SQL_DESC_DISPLAY_SIZE: return len(r->display_size);
    case SQL_DESC_LENGTH: return len(r->length);
    case SQL_DESC_OCTET_LENGTH: return len(r->octet_length);
    case SQL_DESC_OCTET_LENGTH_PTR: return ptr(r->octet_length_ptr);
    case SQL_DESC_INDICATOR_PTR: return ptr(r->indicator_ptr);
    case SQL_DESC_DATA_PTR: return ptr(r->data_ptr);
    // The label and base column name both read the record's name. TABLE_NAME reads
    // base_table_name; the table_name field is not read by any case here.
    case SQL_DESC_LABEL:
    case SQL_DESC_BASE_COLUMN_NAME:
    case SQL_DESC_NAME: return text(r->name);
    case SQL_DESC_TABLE_NAME:
    case SQL_DESC_BASE_TABLE_NAME: return text(r->base_table_name);
    case SQL_DESC_SCHEMA_NAME: return text(r->schema_name);
    case SQL_DESC_CATALOG_NAME: return text(r->catalog_name);
    case SQL_DESC_TYPE_NAME: return text(r->type_name);
    case SQL_DESC_LITERAL_PREFIX: return text(r->literal_prefix);
    case SQL_DESC_LITERAL_SUFFIX: return text(r->literal_suffix);
    case SQL_DESC_LOCAL_TYPE_NAME: return text(r->local_type_name);
    default:
        drda_post_error(d, "HY091", __LINE__, nullptr);
        return SQL_ERROR;
    }
}

// The refusals follow set_record_field: the IRD is read-only, an IPD has no record 0, and a record
// past the count grows the descriptor.
int drda_set_desc_rec(DrdaDescriptor* d, int16_t rec_number, int16_t type, int16_t sub_type, int64_t length,
                      int16_t precision, int16_t scale, void* data, int64_t* string_length, int64_t* indicator) {
    const DescKind kind = desc_kind(d);
    if (kind == DESC_KIND_IRD) {
        drda_post_error(d, "HY016", __LINE__, nullptr);
        return SQL_ERROR;
    }
    if (rec_number < 0 || (rec_number == 0 && kind == DESC_KIND_IPD)) {
        drda_post_error(d, "07009", __LINE__, nullptr);
        return SQL_ERROR;
    }
    if (rec_number > d->count && !grow_records(d, rec_number))
        return expand_failed(d, "SQLSetDescRec: failed to expand descriptor");
    DescRecord* r = desc_record(d, rec_number);
    // Until the record has passed the checks below it is not bound.
    r->data_ptr = nullptr;
    // Type and subtype are stored only on application descriptors. The type rules then run in
    // DEFAULTS mode, which keeps r->type.
    if (d->application) {
        r->type = type;
        r->datetime_interval_code = sub_type;
    }
    if (tds_update_desc_type(d, r, DESC_MODE_DEFAULTS, length) != 0) {
        DRDA_TRACE(d, LOG_ERROR, "SQLSetDescRec: failed in tds_update_desc_type");
        return SQL_ERROR;
    }
    // Only application descriptors take the length, precision, scale and the three pointers. An
    // IPD record gets only the derived defaults.
    if (d->application) {
        r->octet_length = length;
        r->precision = precision;
        r->scale = scale;
        r->data_ptr = data;
        r->octet_length_ptr = string_length;
        r->indicator_ptr = indicator;
    }
    // A failed check leaves the other fields set, but no data pointer.
    if (check_record(d, r) != 0) {
        r->data_ptr = nullptr;
        return SQL_ERROR;
    }
    return SQL_SUCCESS;
}

// The name is copied into `name` with buffer_length in characters for both the narrow and the wide
// form. The type reported is the verbose type, and the length is the octet length.
int drda_get_desc_rec(DrdaDescriptor* d, int16_t rec_number, void* name, int16_t buffer_length,
                      int16_t* string_length, int16_t* type, int16_t* sub_type, int64_t* length, int16_t* precision,
                      int16_t* scale, int16_t* nullable, bool wide) {
    if (desc_populate(d, 0, "SQLGetDescRec", "SQLGetDescRecd: no prepared sql", "SQLGetDescRec: nothing to describe") !=
        SQL_SUCCESS) {
        return SQL_ERROR;
    }
    DescRecord* r = readable_record(d, rec_number);
    if (!r) return SQL_ERROR;
    SQLRETURN rc = SQL_SUCCESS;
    bool truncated = false;
    int32_t chars = wide ? text_copy_out_wide(r->name, static_cast<uint16_t*>(name), buffer_length, &truncated)
                         : text_copy_out_narrow(r->name, static_cast<char*>(name), buffer_length, &truncated);
    if (string_length) *string_length = static_cast<SQLSMALLINT>(chars);
    if (truncated && chars > 0) {
        drda_post_error(d, "01004", __LINE__, nullptr);
        rc = SQL_SUCCESS_WITH_INFO;
    }
    if (type) *type = static_cast<SQLSMALLINT>(r->type);
    if (sub_type) *sub_type = static_cast<SQLSMALLINT>(r->datetime_interval_code);
    if (length) *length = r->octet_length;
    if (precision) *precision = precision_field(r->precision);
    if (scale) *scale = static_cast<SQLSMALLINT>(r->scale);
    if (nullable) *nullable = static_cast<SQLSMALLINT>(r->nullable);
    return rc;
}

int drda_copy_desc(DrdaDescriptor* src, DrdaDescriptor* dst) {
    // Both locks are taken in address order, so two threads copying A to B and B to A cannot
    // deadlock. When source and target are the same descriptor, its lock is taken once.
    DrdaDescriptor* first = std::less<DrdaDescriptor*>()(src, dst) ? src : dst;
    DrdaDescriptor* second = first == src ? dst : src;
    LockGuard lock_first(&first->api_lock);
    LockGuard lock_second(second == first ? nullptr : &second->api_lock);
    // Only the target's diagnostics are cleared; errors are posted on the target.
    drda_clear_errors(dst);
    return copy_desc(src, dst);
}

int drda_bind_col(DrdaStatement* stmt, int column, int16_t target_type, void* value, int64_t buffer_length,
                  int64_t* indicator) {
    // A binding happens when either the data pointer or the indicator is given. Only when both are
    // null is the column unbound.
    if (value || indicator) return bind(stmt, column, target_type, value, buffer_length, indicator);
    return unbind(stmt, column);
}
