/*
 * Exports the narrow and wide SQLSetDescField calls, which set one field of one descriptor record
 * through drda_set_desc_field. Both go through set_desc_field_entry. That helper takes its trace
 * name from entry.name and forwards the wide flag, so one engine routine handles both forms.
 */
#include "engine/descriptor_fields.h"
#include "odbc_entry.h"

namespace {

const EntryPoint narrow_entry{"SQLSetDescField", DRDA_DESCRIPTOR_HANDLE, ApiLock::Own};
// As in SQLSetConnectAttrW, the narrow name is given as the last field.
const EntryPoint wide_entry{"SQLSetDescFieldW", DRDA_DESCRIPTOR_HANDLE, ApiLock::Own, true, 0, false,
                          "SQLSetDescField"};

// value is untyped, and its meaning depends on field. buffer_length goes to the engine together
// with it and with the wide flag.
SQLRETURN set_desc_field_entry(const EntryPoint& entry, int line, SQLHDESC handle, SQLSMALLINT rec_number,
                               SQLSMALLINT field, SQLPOINTER value, SQLINTEGER buffer_length, bool wide) {
    // The %s at the head of the trace takes entry.name, which is how the two forms share one
    // format string.
    return odbc_call(entry, line, handle, [&](CallFrame&) -> SQLRETURN {
        // The descriptor handle is cast to DrdaDescriptor* here, so odbc_call must have accepted
        // it as a descriptor handle before the lambda runs.
        return static_cast<SQLRETURN>(drda_set_desc_field(static_cast<DrdaDescriptor*>(handle), rec_number, field,
                                                          value, buffer_length, wide));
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
    // Only the descriptor, the source position and wide being true differ from SQLSetDescField.
    return set_desc_field_entry(wide_entry, __LINE__, DescriptorHandle, RecNumber, FieldIdentifier, ValuePtr,
                                BufferLength, true);
}
