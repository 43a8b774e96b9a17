#include <cstdint>

#include "engine/descriptor.h"
#include "odbc_entry.h"

#define DRDA_MODULE "SQLSetDescField"

namespace {

const EntryPoint narrow_entry{"SQLSetDescField", DRDA_DESCRIPTOR_HANDLE, ApiLock::Own};
const EntryPoint wide_entry{"SQLSetDescFieldW", DRDA_DESCRIPTOR_HANDLE, ApiLock::Own, true, 0, false,
                          "SQLSetDescField"};

// Integer fields arrive in the pointer argument itself.
int64_t int_value(SQLPOINTER value) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(value)); }

enum class FieldClass { Unknown, Header, Record };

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
    switch (field) {
    case SQL_DESC_ARRAY_SIZE:
        if (!app) return refuse(d, "HY016");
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
    case SQL_DESC_COUNT: {
        if (kind == DESC_KIND_IRD) return refuse(d, "HY016");
        int64_t n = int_value(value);
        if (n < 0 || n > DESC_MAX_RECORDS) return refuse(d, "07009");
        if (n > d->count) {
            if (!grow_records(d, static_cast<int32_t>(n))) {
                DRDA_TRACE(d, LOG_ERROR, "SQLSetDescField: failed to expand descriptor");
                drda_post_error(d, "HY001", __LINE__, "failed expanding descriptor");
                return SQL_ERROR;
            }
        } else {
            shrink_records(d, static_cast<int32_t>(n));
        }
        return SQL_SUCCESS;
    }
    default:  // SQL_DESC_ALLOC_TYPE is read-only
        return refuse(d, "HY091");
    }
}

SQLRETURN set_record_field(DrdaDescriptor* d, DescKind kind, SQLSMALLINT rec_number, SQLSMALLINT field,
                           SQLPOINTER value, SQLINTEGER buffer_length, bool wide) {
    const bool ipd = kind == DESC_KIND_IPD;
    if (kind == DESC_KIND_IRD) return refuse(d, "HY016");
    if (rec_number < 0 || (rec_number == 0 && ipd)) return refuse(d, "07009");
    if (rec_number > d->count && !grow_records(d, rec_number)) {
        DRDA_TRACE(d, LOG_ERROR, "SQLSetDescField: failed to expand descriptor");
        drda_post_error(d, "HY001", __LINE__, "failed expanding descriptor");
        return SQL_ERROR;
    }
    DescRecord* r = desc_record(d, rec_number);
    // Setting any other field unbinds the record: its data pointer goes.
    if (field != SQL_DESC_DATA_PTR && field != SQL_DESC_INDICATOR_PTR && field != SQL_DESC_OCTET_LENGTH_PTR) {
        r->data_ptr = nullptr;
    }
    const int64_t v = int_value(value);
    switch (field) {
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
    case SQL_DESC_OCTET_LENGTH_PTR:
        if (!ipd) r->octet_length_ptr = value;
        return SQL_SUCCESS;
    case SQL_DESC_INDICATOR_PTR:
        if (!ipd) r->indicator_ptr = value;
        return SQL_SUCCESS;
    case SQL_DESC_DATA_PTR:
        if (ipd) return SQL_SUCCESS;
        r->data_ptr = value;
        if (value && check_record(d, r) != 0) {
            // The application was refused: nothing may be written through it.
            r->data_ptr = nullptr;
            return SQL_ERROR;
        }
        return SQL_SUCCESS;
    case SQL_DESC_PARAMETER_TYPE:
        if (!ipd) return SQL_SUCCESS;
        if (v != SQL_PARAM_INPUT && v != SQL_PARAM_INPUT_OUTPUT && v != SQL_PARAM_OUTPUT) return refuse(d, "HY105");
        r->parameter_type = static_cast<int32_t>(v);
        return SQL_SUCCESS;
    case SQL_DESC_NAME: {
        if (!ipd) return SQL_SUCCESS;
        TextValue* name = nullptr;
        if (value) {
            if (wide) {
                // A byte length: halving a negative one could turn it into
                // SQL_NTS and read an unterminated value; keep it negative.
                int32_t units = buffer_length == SQL_NTS ? TEXT_NTS : buffer_length < 0 ? -1 : buffer_length / 2;
                name = text_from_wide(static_cast<const uint16_t*>(value), units);
            } else {
                name = text_from_app_narrow(conn_of(d), static_cast<const char*>(value), buffer_length);
            }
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
        return ipd ? refuse(d, "HY091") : SQL_SUCCESS;
    default:  // the read-only fields: accepted and ignored
        return SQL_SUCCESS;
    }
}

SQLRETURN set_desc_field(DrdaDescriptor* d, SQLSMALLINT rec_number, SQLSMALLINT field, SQLPOINTER value,
                         SQLINTEGER buffer_length, bool wide) {
    const DescKind kind = desc_kind(d);
    switch (classify(field)) {
    case FieldClass::Header: return set_header_field(d, kind, field, value);
    case FieldClass::Record: return set_record_field(d, kind, rec_number, field, value, buffer_length, wide);
    default: return refuse(d, "HY091");
    }
}

SQLRETURN set_desc_field_entry(const EntryPoint& entry, int line, SQLHDESC handle, SQLSMALLINT rec_number,
                               SQLSMALLINT field, SQLPOINTER value, SQLINTEGER buffer_length, bool wide) {
    return odbc_call(entry, line, handle, [&](CallFrame&) -> SQLRETURN {
        return set_desc_field(static_cast<DrdaDescriptor*>(handle), rec_number, field, value, buffer_length, wide);
    }, "%s: descriptor_handle=%p, rec=%d, field_identifier=%d, value=%p, buffer_length=%d", entry.name, handle,
       static_cast<int>(rec_number), static_cast<int>(field), value, static_cast<int>(buffer_length));
}

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLSetDescField(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                              SQLSMALLINT FieldIdentifier, SQLPOINTER ValuePtr,
                                              SQLINTEGER BufferLength) {
    return set_desc_field_entry(narrow_entry, __LINE__, DescriptorHandle, RecNumber, FieldIdentifier, ValuePtr,
                                BufferLength, false);
}

ODBC_EXPORT SQLRETURN SQL_API SQLSetDescFieldW(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                               SQLSMALLINT FieldIdentifier, SQLPOINTER ValuePtr,
                                               SQLINTEGER BufferLength) {
    return set_desc_field_entry(wide_entry, __LINE__, DescriptorHandle, RecNumber, FieldIdentifier, ValuePtr,
                                BufferLength, true);
}
