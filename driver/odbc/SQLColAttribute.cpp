/*
 * Exports SQLColAttribute and SQLColAttributeW. Both run through col_attribute, which wraps
 * drda_col_attribute in odbc_call. The two exports differ only in the EntryPoint and the
 * ColAttrCall tag (Attr or AttrW) they pass, so all handling that depends on the variant sits in
 * the engine.
 */
#include "engine/column_description.h"
#include "odbc_entry.h"

namespace {
// Narrow entry: statement handle, own API lock, id SQL_API_SQLCOLATTRIBUTE.
const EntryPoint entry{"SQLColAttribute", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLCOLATTRIBUTE};
// Wide entry: same kind, lock and id, then false and the narrow name "SQLColAttribute".
const EntryPoint wide_entry{"SQLColAttributeW", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLCOLATTRIBUTE,
                           false, "SQLColAttribute"};

// s chooses the EntryPoint and call chooses the ColAttrCall variant. Every other argument is
// forwarded unchanged apart from pointer casts.
SQLRETURN col_attribute(const EntryPoint& s, SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber,
                        SQLUSMALLINT FieldIdentifier, SQLPOINTER CharacterAttributePtr, SQLSMALLINT BufferLength,
                        SQLSMALLINT* StringLengthPtr, SQLLEN* NumericAttributePtr, ColAttrCall call) {
    return odbc_call(s, __LINE__, StatementHandle, [&](CallFrame&) -> SQLRETURN {
        // The engine is told "SQLColAttribute" for both exports and returns SQLRETURN itself, so
        // no cast wraps the result. NumericAttributePtr is reinterpreted as int64_t*.
        return drda_col_attribute(static_cast<DrdaStatement*>(StatementHandle), "SQLColAttribute", ColumnNumber,
                                  FieldIdentifier, CharacterAttributePtr, BufferLength, StringLengthPtr,
                                  reinterpret_cast<int64_t*>(NumericAttributePtr), call);
    }, "SQLColAttribute: statement_handle=%p, column_number=%d, field_identifier=%d, character_attribute=%p, "
       "buffer_length=%d, string_length=%p, numeric_attribute=%p",
       StatementHandle, static_cast<int>(ColumnNumber), static_cast<int>(FieldIdentifier), CharacterAttributePtr,
       static_cast<int>(BufferLength), static_cast<void*>(StringLengthPtr), static_cast<void*>(NumericAttributePtr));
}
}  // namespace

// Narrow export: entry with ColAttrCall::Attr.
ODBC_EXPORT SQLRETURN SQL_API SQLColAttribute(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber,
                                              SQLUSMALLINT FieldIdentifier, SQLPOINTER CharacterAttributePtr,
                                              SQLSMALLINT BufferLength, SQLSMALLINT* StringLengthPtr,
                                              SQLLEN* NumericAttributePtr) {
    return col_attribute(entry, StatementHandle, ColumnNumber, FieldIdentifier, CharacterAttributePtr, BufferLength,
                         StringLengthPtr, NumericAttributePtr, ColAttrCall::Attr);
}

// Wide export: wide_entry with ColAttrCall::AttrW. The trace line still begins with
// SQLColAttribute.
ODBC_EXPORT SQLRETURN SQL_API SQLColAttributeW(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber,
                                               SQLUSMALLINT FieldIdentifier, SQLPOINTER CharacterAttributePtr,
                                               SQLSMALLINT BufferLength, SQLSMALLINT* StringLengthPtr,
                                               SQLLEN* NumericAttributePtr) {
    return col_attribute(wide_entry, StatementHandle, ColumnNumber, FieldIdentifier, CharacterAttributePtr,
                         BufferLength, StringLengthPtr, NumericAttributePtr, ColAttrCall::AttrW);
}
