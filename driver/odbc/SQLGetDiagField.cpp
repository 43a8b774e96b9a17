/*
 * Exports the narrow and wide ODBC calls that read one diagnostic field, and both hand off to
 * get_diag_field. That helper gives odbc_call four things: the entry descriptor, the caller's
 * source position, the handle, and a lambda that forwards every argument to drda_get_diag_field.
 * It also gives a printf-style trace format with its arguments. The wide flag has two uses. It
 * selects the trace text, and it is passed unchanged to drda_get_diag_field so one engine routine
 * serves both forms.
 */
#include "odbc_entry.h"

namespace {

const EntryPoint narrow_entry{"SQLGetDiagField", 0, ApiLock::None, false, 0, true};
// The wide descriptor adds the narrow function name as a seventh field, which the six-field narrow
// descriptor does not have.
const EntryPoint wide_entry{"SQLGetDiagFieldW", 0, ApiLock::None, false, 0, true, "SQLGetDiagField"};

// The small integer arguments are widened to int and the typed out-pointer is cast to void* before
// they reach the variadic trace list, so that each %d and %p reads an argument of the size it
// expects.
SQLRETURN get_diag_field(const EntryPoint& entry, int line, SQLSMALLINT HandleType, SQLHANDLE Handle,
                         SQLSMALLINT RecNumber, SQLSMALLINT DiagIdentifier, SQLPOINTER DiagInfoPtr,
                         SQLSMALLINT BufferLength, SQLSMALLINT* StringLengthPtr, bool wide) {
    // The lambda captures every parameter by reference, so odbc_call must run it before
    // get_diag_field returns. Its CallFrame argument is ignored.
    return odbc_call(entry, line, Handle, [&](CallFrame&) -> SQLRETURN {
        return drda_get_diag_field(HandleType, Handle, RecNumber, DiagIdentifier, DiagInfoPtr, BufferLength,
                                   StringLengthPtr, wide);
    }, wide ? "SQLGetDiagFieldW: handle_type=%d, handle=%p, rec_number=%d, diag_identifier=%d, diag_info_ptr=%p, "
              "buffer_length=%d, string_length_ptr=%p"
            : "SQLGetDiagField: handle_type=%d, handle=%p, rec_number=%d, diag_identifier=%d, diag_info_ptr=%p, "
              "buffer_length=%d, string_length_ptr=%p",
       static_cast<int>(HandleType), Handle, static_cast<int>(RecNumber), static_cast<int>(DiagIdentifier),
       DiagInfoPtr, static_cast<int>(BufferLength), static_cast<void*>(StringLengthPtr));
}

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber,
                                              SQLSMALLINT DiagIdentifier, SQLPOINTER DiagInfoPtr,
                                              SQLSMALLINT BufferLength, SQLSMALLINT* StringLengthPtr) {
    // Passing __LINE__ here, and not inside the helper, gives odbc_call the source position of
    // this exported function rather than one position shared by both forms.
    return get_diag_field(narrow_entry, __LINE__, HandleType, Handle, RecNumber, DiagIdentifier, DiagInfoPtr,
                          BufferLength, StringLengthPtr, false);
}

ODBC_EXPORT SQLRETURN SQL_API SQLGetDiagFieldW(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber,
                                               SQLSMALLINT DiagIdentifier, SQLPOINTER DiagInfoPtr,
                                               SQLSMALLINT BufferLength, SQLSMALLINT* StringLengthPtr) {
    // Differs from SQLGetDiagField only in the descriptor, the position and wide being true.
    return get_diag_field(wide_entry, __LINE__, HandleType, Handle, RecNumber, DiagIdentifier, DiagInfoPtr,
                          BufferLength, StringLengthPtr, true);
}
