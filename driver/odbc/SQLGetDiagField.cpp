#include "odbc_entry.h"

namespace {

const EntrySpec narrow_spec{"SQLGetDiagField", 0, ApiLock::None, false, 0, true};
const EntrySpec wide_spec{"SQLGetDiagFieldW", 0, ApiLock::None, false, 0, true, "SQLGetDiagField"};

SQLRETURN get_diag_field(const EntrySpec& spec, int line, SQLSMALLINT HandleType, SQLHANDLE Handle,
                         SQLSMALLINT RecNumber, SQLSMALLINT DiagIdentifier, SQLPOINTER DiagInfoPtr,
                         SQLSMALLINT BufferLength, SQLSMALLINT* StringLengthPtr, bool wide) {
    return odbc_call(spec, line, Handle, [&](CallFrame&) -> SQLRETURN {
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
    return get_diag_field(narrow_spec, __LINE__, HandleType, Handle, RecNumber, DiagIdentifier, DiagInfoPtr,
                          BufferLength, StringLengthPtr, false);
}

ODBC_EXPORT SQLRETURN SQL_API SQLGetDiagFieldW(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber,
                                               SQLSMALLINT DiagIdentifier, SQLPOINTER DiagInfoPtr,
                                               SQLSMALLINT BufferLength, SQLSMALLINT* StringLengthPtr) {
    return get_diag_field(wide_spec, __LINE__, HandleType, Handle, RecNumber, DiagIdentifier, DiagInfoPtr,
                          BufferLength, StringLengthPtr, true);
}
