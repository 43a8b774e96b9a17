#include "engine/descriptor.h"
#include "odbc_entry.h"

#define DRDA_MODULE "SQLSetDescRec"

namespace {

const EntryPoint entry{"SQLSetDescRec", DRDA_DESCRIPTOR_HANDLE, ApiLock::Own};

SQLRETURN set_desc_rec(DrdaDescriptor* d, SQLSMALLINT rec_number, SQLSMALLINT type, SQLSMALLINT sub_type,
                       SQLLEN length, SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER data,
                       SQLLEN* string_length, SQLLEN* indicator) {
    const DescKind kind = desc_kind(d);
    if (kind == DESC_KIND_IRD) {
        drda_post_error(d, "HY016", __LINE__, nullptr);
        return SQL_ERROR;
    }
    if (rec_number < 0 || (rec_number == 0 && kind == DESC_KIND_IPD)) {
        drda_post_error(d, "07009", __LINE__, nullptr);
        return SQL_ERROR;
    }
    if (rec_number > d->count && !grow_records(d, rec_number)) {
        DRDA_TRACE(d, LOG_ERROR, "SQLSetDescRec: failed to expand descriptor");
        drda_post_error(d, "HY001", __LINE__, "failed expanding descriptor");
        return SQL_ERROR;
    }
    DescRecord* r = desc_record(d, rec_number);
    // Until the record has passed the checks below it is not bound.
    r->data_ptr = nullptr;
    if (d->application) {
        r->type = type;
        r->datetime_interval_code = sub_type;
    }
    if (tds_update_desc_type(d, r, DESC_MODE_DEFAULTS, length) != 0) {
        DRDA_TRACE(d, LOG_ERROR, "SQLSetDescRec: failed in tds_update_desc_type");
        return SQL_ERROR;
    }
    if (d->application) {
        r->octet_length = length;
        r->precision = precision;
        r->scale = scale;
        r->data_ptr = data;
        r->octet_length_ptr = string_length;
        r->indicator_ptr = indicator;
    }
    if (check_record(d, r) != 0) {
        r->data_ptr = nullptr;
        return SQL_ERROR;
    }
    return SQL_SUCCESS;
}

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLSetDescRec(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLSMALLINT Type,
                                            SQLSMALLINT SubType, SQLLEN Length, SQLSMALLINT Precision,
                                            SQLSMALLINT Scale, SQLPOINTER DataPtr, SQLLEN* StringLengthPtr,
                                            SQLLEN* IndicatorPtr) {
    return odbc_call(entry, __LINE__, DescriptorHandle, [&](CallFrame&) -> SQLRETURN {
        return set_desc_rec(static_cast<DrdaDescriptor*>(DescriptorHandle), RecNumber, Type, SubType, Length,
                            Precision, Scale, DataPtr, StringLengthPtr, IndicatorPtr);
    }, "SQLSetDescRec: descriptor_handle=%p, rec=%d, type=%d, subtype=%d, length=%d, precision=%d, scale=%d, data=%p, "
       "string_lengt=%p, indicator=%p",
       DescriptorHandle, static_cast<int>(RecNumber), static_cast<int>(Type), static_cast<int>(SubType),
       static_cast<int>(Length), static_cast<int>(Precision), static_cast<int>(Scale), DataPtr,
       static_cast<void*>(StringLengthPtr), static_cast<void*>(IndicatorPtr));
}
