#include "odbc_entry.h"

#include "core/attributes.h"

namespace {

const EntrySpec narrow_spec{"SQLSetStmtAttr", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLSETSTMTATTR};
const EntrySpec wide_spec{"SQLSetStmtAttrW", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLSETSTMTATTR, false,
                          "SQLSetStmtAttr"};

SQLRETURN set_stmt_attr(const EntrySpec& spec, int line, SQLHSTMT StatementHandle, SQLINTEGER Attribute,
                        SQLPOINTER Value, SQLINTEGER StringLength) {
    return odbc_call(spec, line, StatementHandle, [&](CallFrame&) -> SQLRETURN {
        return static_cast<SQLRETURN>(
            attr_set_stmt(static_cast<DrdaStatement*>(StatementHandle), Attribute, Value, AttrCall::Attr));
    }, spec.module ? "SQLSetStmtAttrW: statement_handle=%p, attribute=%d, value=%p, string_length=%d"
                   : "SQLSetStmtAttr: statement_handle=%p, attribute=%d, value=%p, string_length=%d",
       StatementHandle, static_cast<int>(Attribute), Value, static_cast<int>(StringLength));
}

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                             SQLINTEGER StringLength) {
    return set_stmt_attr(narrow_spec, __LINE__, StatementHandle, Attribute, Value, StringLength);
}

ODBC_EXPORT SQLRETURN SQL_API SQLSetStmtAttrW(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                              SQLINTEGER StringLength) {
    return set_stmt_attr(wide_spec, __LINE__, StatementHandle, Attribute, Value, StringLength);
}
