#include "engine/descriptor.h"
#include "odbc_entry.h"

#define DRDA_MODULE "SQLGetDescRec"

namespace {

const EntryPoint narrow_entry{"SQLGetDescRec", DRDA_DESCRIPTOR_HANDLE, ApiLock::Own};
const EntryPoint wide_entry{"SQLGetDescRecW", DRDA_DESCRIPTOR_HANDLE, ApiLock::Own, true, 0, false, "SQLGetDescRec"};

// `buffer_length` counts bytes (narrow) or characters (wide); the name's
// length is returned in characters.
SQLRETURN get_desc_rec(DrdaDescriptor* d, SQLSMALLINT rec_number, SQLPOINTER name, SQLSMALLINT buffer_length,
                       SQLSMALLINT* string_length, SQLSMALLINT* type, SQLSMALLINT* sub_type, SQLLEN* length,
                       SQLSMALLINT* precision, SQLSMALLINT* scale, SQLSMALLINT* nullable, bool wide) {
    if (desc_populate(d, 0, "SQLGetDescRec", "SQLGetDescRecd: no prepared sql", "SQLGetDescRec: nothing to describe") !=
        SQL_SUCCESS) {
        return SQL_ERROR;
    }
    DrdaStatement* stmt = d->stmt;
    bool no_bookmark = stmt && (stmt->apd == d || stmt->ipd == d);
    DescRecord* r = rec_number == 0 && no_bookmark ? nullptr : desc_record(d, rec_number);
    if (!r) {
        drda_post_error(d, "07009", __LINE__, nullptr);
        return SQL_ERROR;
    }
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
    if (length) *length = static_cast<SQLLEN>(r->octet_length);
    if (precision) *precision = static_cast<SQLSMALLINT>(r->precision);
    if (scale) *scale = static_cast<SQLSMALLINT>(r->scale);
    if (nullable) *nullable = static_cast<SQLSMALLINT>(r->nullable);
    return rc;
}

SQLRETURN get_desc_rec_entry(const EntryPoint& entry, int line, SQLHDESC handle, SQLSMALLINT rec_number,
                             SQLPOINTER name, SQLSMALLINT buffer_length, SQLSMALLINT* string_length,
                             SQLSMALLINT* type, SQLSMALLINT* sub_type, SQLLEN* length, SQLSMALLINT* precision,
                             SQLSMALLINT* scale, SQLSMALLINT* nullable, bool wide) {
    return odbc_call(entry, line, handle, [&](CallFrame&) -> SQLRETURN {
        return get_desc_rec(static_cast<DrdaDescriptor*>(handle), rec_number, name, buffer_length, string_length, type,
                            sub_type, length, precision, scale, nullable, wide);
    }, "%s: descriptor_handle=%p, rsc=%d, name=%p, buffer_length=%d, string_length=%p, type=%p, sub_type=%p, "
       "length=%p, precision=%p, scale=%p, nullable=%p",
       entry.name, handle, static_cast<int>(rec_number), name, static_cast<int>(buffer_length),
       static_cast<void*>(string_length), static_cast<void*>(type), static_cast<void*>(sub_type),
       static_cast<void*>(length), static_cast<void*>(precision), static_cast<void*>(scale),
       static_cast<void*>(nullable));
}

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLGetDescRec(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLCHAR* Name,
                                            SQLSMALLINT BufferLength, SQLSMALLINT* StringLengthPtr,
                                            SQLSMALLINT* TypePtr, SQLSMALLINT* SubTypePtr, SQLLEN* LengthPtr,
                                            SQLSMALLINT* PrecisionPtr, SQLSMALLINT* ScalePtr,
                                            SQLSMALLINT* NullablePtr) {
    return get_desc_rec_entry(narrow_entry, __LINE__, DescriptorHandle, RecNumber, Name, BufferLength, StringLengthPtr,
                              TypePtr, SubTypePtr, LengthPtr, PrecisionPtr, ScalePtr, NullablePtr, false);
}

ODBC_EXPORT SQLRETURN SQL_API SQLGetDescRecW(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLWCHAR* Name,
                                             SQLSMALLINT BufferLength, SQLSMALLINT* StringLengthPtr,
                                             SQLSMALLINT* TypePtr, SQLSMALLINT* SubTypePtr, SQLLEN* LengthPtr,
                                             SQLSMALLINT* PrecisionPtr, SQLSMALLINT* ScalePtr,
                                             SQLSMALLINT* NullablePtr) {
    return get_desc_rec_entry(wide_entry, __LINE__, DescriptorHandle, RecNumber, Name, BufferLength, StringLengthPtr,
                              TypePtr, SubTypePtr, LengthPtr, PrecisionPtr, ScalePtr, NullablePtr, true);
}
