/*
 * Exports SQLColAttributes and SQLColAttributesW in the same way as SQLColAttribute. One helper
 * wraps drda_col_attribute in odbc_call, and each export differs only in the EntryPoint and the
 * ColAttrCall tag (Attrs or AttrsW) it hands over.
 */
#include "engine/column_description.h"
#include "odbc_entry.h"

namespace {
// Id SQL_API_SQLCOLATTRIBUTES, distinct from the SQL_API_SQLCOLATTRIBUTE that SQLColAttribute
// uses.
const EntryPoint entry{"SQLColAttributes", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLCOLATTRIBUTES};
// Wide entry: same kind, lock and id, then false and the narrow name "SQLColAttributes".
const EntryPoint wide_entry{"SQLColAttributesW", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLCOLATTRIBUTES,
                           false, "SQLColAttributes"};

// Shared body: s picks the EntryPoint and call picks the ColAttrCall variant. The remaining
// arguments pass straight through.
SQLRETURN col_attributes(const EntryPoint& s, SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber,
                         SQLUSMALLINT FieldIdentifier, SQLPOINTER CharacterAttributePtr, SQLSMALLINT BufferLength,
                         SQLSMALLINT* StringLengthPtr, SQLLEN* NumericAttributePtr, ColAttrCall call) {
    return odbc_call(s, __LINE__, StatementHandle, [&](CallFrame&) -> SQLRETURN {
        // Passes "SQLColAttributes" as the function name for both exports. The SQLLEN* numeric
        // attribute is reinterpreted as int64_t*, and the result already has type SQLRETURN.
        return drda_col_attribute(static_cast<DrdaStatement*>(StatementHandle), "SQLColAttributes", ColumnNumber,
                                  FieldIdentifier, CharacterAttributePtr, BufferLength, StringLengthPtr,
                                  reinterpret_cast<int64_t*>(NumericAttributePtr), call);
    }, "SQLColAttributes: statement_handle=%p, column_number=%d, field_identifier=%d, character_attribute=%p, "
       "buffer_length=%d, string_length=%p, numeric_attribute=%p",
       StatementHandle, static_cast<int>(ColumnNumber), static_cast<int>(FieldIdentifier), CharacterAttributePtr,
       static_cast<int>(BufferLength), static_cast<void*>(StringLengthPtr), static_cast<void*>(NumericAttributePtr));
}
}  // namespace

// Narrow export: entry with ColAttrCall::Attrs.
ODBC_EXPORT SQLRETURN SQL_API SQLColAttributes(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber,
                                               SQLUSMALLINT FieldIdentifier, SQLPOINTER CharacterAttributePtr,
                                               SQLSMALLINT BufferLength, SQLSMALLINT* StringLengthPtr,
                                               SQLLEN* NumericAttributePtr) {
    return col_attributes(entry, StatementHandle, ColumnNumber, FieldIdentifier, CharacterAttributePtr, BufferLength,
                          StringLengthPtr, NumericAttributePtr, ColAttrCall::Attrs);
}

// Wide export: wide_entry with ColAttrCall::AttrsW. The trace text still reads SQLColAttributes.
ODBC_EXPORT SQLRETURN SQL_API SQLColAttributesW(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber,
                                                SQLUSMALLINT FieldIdentifier, SQLPOINTER CharacterAttributePtr,
                                                SQLSMALLINT BufferLength, SQLSMALLINT* StringLengthPtr,
                                                SQLLEN* NumericAttributePtr) {
    return col_attributes(wide_entry, StatementHandle, ColumnNumber, FieldIdentifier, CharacterAttributePtr,
                          BufferLength, StringLengthPtr, NumericAttributePtr, ColAttrCall::AttrsW);
}
