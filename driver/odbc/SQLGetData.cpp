#include "engine/exec.h"
#include "engine/getdata.h"
#include "odbc_entry.h"

#define DRDA_MODULE "SQLGetData"

namespace {

const EntryPoint entry{"SQLGetData", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLGETDATA};

SQLRETURN get_data(DrdaStatement* stmt, SQLUSMALLINT column, SQLSMALLINT target_type, SQLPOINTER target,
                   SQLLEN buffer_length, SQLLEN* indicator) {
    if (stmt->async_op != 0) {
        drda_post_error(stmt, "HY010", 0, nullptr);
        return SQL_ERROR;
    }
    StatementState* st = stmt->state;
    if (!st || !drda_current_row(&st->rows)) {
        DRDA_TRACE(stmt, LOG_ERROR, "SQLGetData: no current packet or cursor");
        drda_post_error(stmt, "HY010", __LINE__, nullptr);
        return SQL_ERROR;
    }
    if (column == 0) {
        if (stmt->attrs.use_bookmarks == SQL_UB_OFF) {
            DRDA_TRACE(stmt, LOG_ERROR, "SQLGetData: bookmarks are off");
            drda_post_error(stmt, "07009", __LINE__, nullptr);
            return SQL_ERROR;
        }
        if (target_type != SQL_C_UBIGINT && target_type != SQL_C_BINARY) {
            DRDA_TRACE(stmt, LOG_ERROR, "SQLGetData: invalid bookmark type %d", target_type);
            drda_post_error(stmt, "HY003", __LINE__, nullptr);
            return SQL_ERROR;
        }
    } else if (!stmt->ird || column > stmt->ird->count) {
        DRDA_TRACE(stmt, LOG_ERROR, "Invalid descriptor index %d", static_cast<int>(column));
        drda_post_error(stmt, "07009", __LINE__, nullptr);
        return SQL_ERROR;
    }
    if (buffer_length < 0) {
        DRDA_TRACE(stmt, LOG_ERROR, "SQLGetData: negative buffer length");
        drda_post_error(stmt, "HY090", __LINE__, nullptr);
        return SQL_ERROR;
    }
    return static_cast<SQLRETURN>(drda_get_data(stmt, column, target_type, target, buffer_length, indicator, nullptr,
                                                stmt->ird, stmt->ard));
}

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLGetData(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLSMALLINT TargetType,
                                         SQLPOINTER TargetValuePtr, SQLLEN BufferLength, SQLLEN* StrLen_or_IndPtr) {
    return odbc_call(entry, __LINE__, StatementHandle, [&](CallFrame&) -> SQLRETURN {
        return get_data(static_cast<DrdaStatement*>(StatementHandle), ColumnNumber, TargetType, TargetValuePtr,
                        BufferLength, StrLen_or_IndPtr);
    }, "SQLGetData: statement_handle=%p, icol=%d, ctype=%d, rgb_value=%p, cb_value_max=%l, pcb_value=%p",
       StatementHandle, static_cast<int>(ColumnNumber), static_cast<int>(TargetType), TargetValuePtr,
       static_cast<long long>(BufferLength), StrLen_or_IndPtr);
}
