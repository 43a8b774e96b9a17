/*
 * Exports SQLSetDescRec, which sets the type, length, precision, scale and buffer pointers of one
 * descriptor record at once through drda_set_desc_rec inside odbc_call.
 */
#include "engine/descriptor_fields.h"
#include "odbc_entry.h"

namespace {

// There is no wide form, because none of the arguments carries text.
const EntryPoint entry{"SQLSetDescRec", DRDA_DESCRIPTOR_HANDLE, ApiLock::Own};

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLSetDescRec(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLSMALLINT Type,
                                            SQLSMALLINT SubType, SQLLEN Length, SQLSMALLINT Precision,
                                            SQLSMALLINT Scale, SQLPOINTER DataPtr, SQLLEN* StringLengthPtr,
                                            SQLLEN* IndicatorPtr) {
    return odbc_call(entry, __LINE__, DescriptorHandle, [&](CallFrame&) -> SQLRETURN {
        // The two SQLLEN* buffers are reinterpreted as int64_t*. This requires SQLLEN to be 64
        // bits wide so that the engine reads and writes exactly the caller's variables. Length is
        // passed at full SQLLEN width, and only its trace copy is cast to int.
        return static_cast<SQLRETURN>(drda_set_desc_rec(static_cast<DrdaDescriptor*>(DescriptorHandle), RecNumber, Type,
                                                        SubType, Length, Precision, Scale, DataPtr,
                                                        reinterpret_cast<int64_t*>(StringLengthPtr),
                                                        reinterpret_cast<int64_t*>(IndicatorPtr)));
    }, "SQLSetDescRec: descriptor_handle=%p, rec=%d, type=%d, subtype=%d, length=%d, precision=%d, scale=%d, data=%p, "
       "string_lengt=%p, indicator=%p",
       DescriptorHandle, static_cast<int>(RecNumber), static_cast<int>(Type), static_cast<int>(SubType),
       static_cast<int>(Length), static_cast<int>(Precision), static_cast<int>(Scale), DataPtr,
       static_cast<void*>(StringLengthPtr), static_cast<void*>(IndicatorPtr));
}
