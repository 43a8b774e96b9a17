/*
 * Exposes the narrow and wide SQLSetStmtAttr, which share one helper: both run the entry frame on
 * a statement handle and pass the attribute and value unchanged to attr_set_stmt, so the two forms
 * differ only in their entry data and trace text.
 */
#include "odbc_entry.h"

#include "engine/attributes.h"

namespace {

const EntryPoint narrow_entry{"SQLSetStmtAttr", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLSETSTMTATTR};
// The module makes the wide form trace under "SQLSetStmtAttr", while its EXIT line still names
// SQLSetStmtAttrW through entry.name.
const EntryPoint wide_entry{"SQLSetStmtAttrW", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLSETSTMTATTR, false,
                          "SQLSetStmtAttr"};

SQLRETURN set_stmt_attr(const EntryPoint& entry, int line, SQLHSTMT StatementHandle, SQLINTEGER Attribute,
                        SQLPOINTER Value, SQLINTEGER StringLength) {
    // The ENTRY format is chosen by whether entry.module is set, which holds only for the wide
    // entry; StringLength is traced but never passed on.
    return odbc_call(entry, line, StatementHandle, [&](CallFrame&) -> SQLRETURN {
        return static_cast<SQLRETURN>(
            attr_set_stmt(static_cast<DrdaStatement*>(StatementHandle), Attribute, Value, AttrCall::Attr));
    }, entry.module ? "SQLSetStmtAttrW: statement_handle=%p, attribute=%d, value=%p, string_length=%d"
                   : "SQLSetStmtAttr: statement_handle=%p, attribute=%d, value=%p, string_length=%d",
       StatementHandle, static_cast<int>(Attribute), Value, static_cast<int>(StringLength));
}

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                             SQLINTEGER StringLength) {
    return set_stmt_attr(narrow_entry, __LINE__, StatementHandle, Attribute, Value, StringLength);
}

ODBC_EXPORT SQLRETURN SQL_API SQLSetStmtAttrW(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                              SQLINTEGER StringLength) {
    return set_stmt_attr(wide_entry, __LINE__, StatementHandle, Attribute, Value, StringLength);
}
