#include <cstring>

#include "engine/descriptor.h"
#include "odbc_entry.h"

#define DRDA_MODULE "SQLGetDescField"

namespace {

const EntryPoint narrow_entry{"SQLGetDescField", DRDA_DESCRIPTOR_HANDLE, ApiLock::Own};
const EntryPoint wide_entry{"SQLGetDescFieldW", DRDA_DESCRIPTOR_HANDLE, ApiLock::Own, true, 0, false,
                          "SQLGetDescField"};

template <class T>
SQLRETURN put(SQLPOINTER value, SQLINTEGER* string_length, T v) {
    if (value) memcpy(value, &v, sizeof v);
    if (string_length) *string_length = static_cast<SQLINTEGER>(sizeof v);
    return SQL_SUCCESS;
}

// Copies a text to the application's buffer: UTF-8 with the length in
// characters (narrow), or UTF-16 with buffer and length in bytes (wide).
SQLRETURN put_text(DrdaDescriptor* d, const TextValue* t, SQLPOINTER value, SQLINTEGER buffer_length,
                   SQLINTEGER* string_length, bool wide) {
    if (value && buffer_length < 0) {
        drda_post_error(d, "HY090", __LINE__, nullptr);
        return SQL_ERROR;
    }
    bool truncated = false;
    int32_t len = 0;
    if (wide) {
        len = text_copy_out_wide(t, static_cast<uint16_t*>(value), buffer_length / 2, &truncated);
        if (string_length) *string_length = len * 2;
    } else {
        len = text_copy_out_narrow(t, static_cast<char*>(value), buffer_length, &truncated);
        if (string_length) *string_length = len;
    }
    if (truncated && len > 0) {
        drda_post_error(d, "01004", __LINE__, nullptr);
        return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
}

SQLRETURN get_desc_field(DrdaDescriptor* d, SQLSMALLINT rec_number, SQLSMALLINT field, SQLPOINTER value,
                         SQLINTEGER buffer_length, SQLINTEGER* string_length, bool wide) {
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
    case SQL_DESC_COUNT: return put<SQLSMALLINT>(value, string_length, static_cast<SQLSMALLINT>(d->count));
    case SQL_DESC_ALLOC_TYPE:
        return put<SQLSMALLINT>(value, string_length, d->implicit ? SQL_DESC_ALLOC_AUTO : SQL_DESC_ALLOC_USER);
    default: break;
    }

    DrdaStatement* stmt = d->stmt;
    bool no_bookmark = stmt && (stmt->apd == d || stmt->ipd == d);
    DescRecord* r = rec_number == 0 && no_bookmark ? nullptr : desc_record(d, rec_number);
    if (!r) {
        drda_post_error(d, "07009", __LINE__, nullptr);
        return SQL_ERROR;
    }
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
    case SQL_DESC_PRECISION: return small(r->precision);
    case SQL_DESC_SCALE: return small(r->scale);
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

SQLRETURN get_desc_field_entry(const EntryPoint& entry, int line, SQLHDESC handle, SQLSMALLINT rec_number,
                               SQLSMALLINT field, SQLPOINTER value, SQLINTEGER buffer_length,
                               SQLINTEGER* string_length, bool wide) {
    return odbc_call(entry, line, handle, [&](CallFrame&) -> SQLRETURN {
        return get_desc_field(static_cast<DrdaDescriptor*>(handle), rec_number, field, value, buffer_length,
                              string_length, wide);
    }, "%s: descriptor_handle=%p, rsc=%d, field_identifier=%d, value=%p, buffer_length=%d, string_length=%p",
       entry.name, handle, static_cast<int>(rec_number), static_cast<int>(field), value, static_cast<int>(buffer_length),
       static_cast<void*>(string_length));
}

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLGetDescField(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                              SQLSMALLINT FieldIdentifier, SQLPOINTER ValuePtr,
                                              SQLINTEGER BufferLength, SQLINTEGER* StringLengthPtr) {
    return get_desc_field_entry(narrow_entry, __LINE__, DescriptorHandle, RecNumber, FieldIdentifier, ValuePtr,
                                BufferLength, StringLengthPtr, false);
}

ODBC_EXPORT SQLRETURN SQL_API SQLGetDescFieldW(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                               SQLSMALLINT FieldIdentifier, SQLPOINTER ValuePtr,
                                               SQLINTEGER BufferLength, SQLINTEGER* StringLengthPtr) {
    return get_desc_field_entry(wide_entry, __LINE__, DescriptorHandle, RecNumber, FieldIdentifier, ValuePtr,
                                BufferLength, StringLengthPtr, true);
}
