/*
 * Exports the narrow and wide SQLGetStmtAttr calls. Both reach attr_get_stmt with AttrCall::Attr
 * through get_stmt_attr and odbc_call. The two forms pass identical arguments to the engine, so
 * they differ only in their descriptors and in the trace name.
 */
#include "odbc_entry.h"

#include "engine/attributes.h"

namespace {

// The fifth field is SQL_API_SQLGETSTMTATTR, while the descriptors for environment, connection and
// descriptor handles leave that position at 0 or omit it.
const EntryPoint narrow_entry{"SQLGetStmtAttr", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLGETSTMTATTR};
const EntryPoint wide_entry{"SQLGetStmtAttrW", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLGETSTMTATTR, false,
                          "SQLGetStmtAttr"};

// This helper takes no wide flag. It selects the trace text from entry.module instead.
SQLRETURN get_stmt_attr(const EntryPoint& entry, int line, SQLHSTMT StatementHandle, SQLINTEGER Attribute,
                        SQLPOINTER ValuePtr, SQLINTEGER BufferLength, SQLINTEGER* StringLengthPtr) {
    // If entry.module is non-null, the trace uses the SQLGetStmtAttrW text. Otherwise it uses the
    // narrow text.
    return odbc_call(entry, line, StatementHandle, [&](CallFrame&) -> SQLRETURN {
        // AttrCall::Attr separates this path from SQLGetStmtOption, which calls the same
        // attr_get_stmt with AttrCall::Option and no length pointer.
        return static_cast<SQLRETURN>(attr_get_stmt(static_cast<DrdaStatement*>(StatementHandle), Attribute, ValuePtr,
                                                    StringLengthPtr, AttrCall::Attr));
    }, entry.module
           ? "SQLGetStmtAttrW: statement_handle=%p, attribute=%d, value=%p, buffer_length=%d, string_length=%p"
           : "SQLGetStmtAttr: statement_handle=%p, attribute=%d, value=%p, buffer_length=%d, string_length=%p",
       StatementHandle, static_cast<int>(Attribute), ValuePtr, static_cast<int>(BufferLength),
       static_cast<void*>(StringLengthPtr));
}

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER ValuePtr,
                                             SQLINTEGER BufferLength, SQLINTEGER* StringLengthPtr) {
    return get_stmt_attr(narrow_entry, __LINE__, StatementHandle, Attribute, ValuePtr, BufferLength, StringLengthPtr);
}

ODBC_EXPORT SQLRETURN SQL_API SQLGetStmtAttrW(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER ValuePtr,
                                              SQLINTEGER BufferLength, SQLINTEGER* StringLengthPtr) {
    // The wide descriptor alone is enough to select the wide trace text, because nothing else in
    // the call differs.
    return get_stmt_attr(wide_entry, __LINE__, StatementHandle, Attribute, ValuePtr, BufferLength, StringLengthPtr);
}
