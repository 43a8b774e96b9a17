/*
 * Reads one descriptor field in narrow and wide forms. Both reach drda_get_desc_field through
 * get_desc_field_entry, which runs it inside odbc_call under the descriptor's own api lock. The
 * wide flag is the only difference the engine sees, and the entry supplies the name the trace
 * prints.
 */
#include "engine/descriptor_fields.h"
#include "odbc_entry.h"

namespace {

const EntryPoint narrow_entry{"SQLGetDescField", DRDA_DESCRIPTOR_HANDLE, ApiLock::Own};
const EntryPoint wide_entry{"SQLGetDescFieldW", DRDA_DESCRIPTOR_HANDLE, ApiLock::Own, true, 0, false,
                          "SQLGetDescField"};

// line is the exported function's __LINE__, handed on so the trace records where the call came in.
SQLRETURN get_desc_field_entry(const EntryPoint& entry, int line, SQLHDESC handle, SQLSMALLINT rec_number,
                               SQLSMALLINT field, SQLPOINTER value, SQLINTEGER buffer_length,
                               SQLINTEGER* string_length, bool wide) {
    return odbc_call(entry, line, handle, [&](CallFrame&) -> SQLRETURN {
        // One format serves both forms: its %s takes entry.name, so the narrow call traces as
        // SQLGetDescField and the wide one as SQLGetDescFieldW. The rsc it prints is the record
        // number.
        return static_cast<SQLRETURN>(drda_get_desc_field(static_cast<DrdaDescriptor*>(handle), rec_number, field,
                                                          value, buffer_length, string_length, wide));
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
