/*
 * Reads one descriptor record's name, type, subtype, length, precision, scale and nullability in a
 * single call, in narrow and wide forms. Both go through get_desc_rec_entry, which runs
 * drda_get_desc_rec in odbc_call under the descriptor's own api lock. Every output pointer is
 * passed through, so the engine writes straight into the caller's variables.
 */
#include "engine/descriptor_fields.h"
#include "odbc_entry.h"

namespace {

const EntryPoint narrow_entry{"SQLGetDescRec", DRDA_DESCRIPTOR_HANDLE, ApiLock::Own};
const EntryPoint wide_entry{"SQLGetDescRecW", DRDA_DESCRIPTOR_HANDLE, ApiLock::Own, true, 0, false, "SQLGetDescRec"};

// Shared body for both forms. The entry picks the lock and the traced name, line carries the
// exported function's __LINE__, and wide tells the engine which kind of name buffer it fills.
SQLRETURN get_desc_rec_entry(const EntryPoint& entry, int line, SQLHDESC handle, SQLSMALLINT rec_number,
                             SQLPOINTER name, SQLSMALLINT buffer_length, SQLSMALLINT* string_length,
                             SQLSMALLINT* type, SQLSMALLINT* sub_type, SQLLEN* length, SQLSMALLINT* precision,
                             SQLSMALLINT* scale, SQLSMALLINT* nullable, bool wide) {
    // The trace prints entry.name through %s, so one format names either form; the outputs appear
    // as pointers only.
    return odbc_call(entry, line, handle, [&](CallFrame&) -> SQLRETURN {
        // LengthPtr is reinterpreted as int64_t*, so the engine writes the record length into the
        // caller's SQLLEN directly, with no local copy.
        return static_cast<SQLRETURN>(drda_get_desc_rec(static_cast<DrdaDescriptor*>(handle), rec_number, name,
                                                        buffer_length, string_length, type, sub_type,
                                                        reinterpret_cast<int64_t*>(length), precision, scale,
                                                        nullable, wide));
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
    // Only the entry, the SQLWCHAR name buffer and the true flag differ from the narrow form.
    return get_desc_rec_entry(wide_entry, __LINE__, DescriptorHandle, RecNumber, Name, BufferLength, StringLengthPtr,
                              TypePtr, SubTypePtr, LengthPtr, PrecisionPtr, ScalePtr, NullablePtr, true);
}
