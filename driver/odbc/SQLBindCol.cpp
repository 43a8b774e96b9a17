#include "engine/descriptor.h"
#include "odbc_entry.h"

#define DRDA_MODULE "SQLBindCol"

namespace {

const EntryPoint entry{"SQLBindCol", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLBINDCOL};

void clear_pointers(DescRecord* r) {
    r->data_ptr = nullptr;
    r->indicator_ptr = nullptr;
    r->octet_length_ptr = nullptr;
}

bool has_pointer(const DescRecord* r) { return r->data_ptr || r->indicator_ptr || r->octet_length_ptr; }

SQLRETURN bind(DrdaStatement* stmt, int column, SQLSMALLINT target_type, SQLPOINTER value, SQLLEN buffer_length,
               SQLLEN* ind) {
    DRDA_TRACE(stmt, LOG_DETAIL, "binding column %d", column);
    DrdaDescriptor* ard = stmt->ard;
    DrdaDescriptor* ird = stmt->ird;
    const int32_t old_count = ard->count;
    DescRecord* rec = nullptr;
    if (column == 0) {
        if (target_type != SQL_C_VARBOOKMARK && target_type != SQL_C_UBIGINT) {
            DRDA_TRACE(stmt, LOG_ERROR, "SQLBindCol: invalid bookmark type");
            drda_post_error(stmt, "07006", __LINE__, nullptr);
            return SQL_ERROR;
        }
        rec = &ard->bookmark;
    } else {
        if (column > DESC_MAX_RECORDS) {
            drda_post_error(stmt, "07009", __LINE__, nullptr);
            return SQL_ERROR;
        }
        if (!grow_records(ard, column)) {
            DRDA_TRACE(stmt, LOG_ERROR, "SQLBindCol: failed to expand descriptor");
            drda_post_error(stmt, "HY001", __LINE__, "failed expanding descriptor");
            return SQL_ERROR;
        }
        rec = desc_record(ard, column);
    }
    const bool described = (stmt_facts(stmt) & STMT_FACT_DESCRIBED) != 0;
    DescRecord* irec = column > 0 && described ? desc_record(ird, column) : nullptr;

    int32_t type = target_type;
    if (type == SQL_C_DEFAULT) {
        if (!described) {
            drda_post_error(stmt, "HY000", __LINE__, "No prepared sql");
        } else if (!irec) {
            drda_post_error(stmt, "HY000", __LINE__, "No prepared with target column");
        } else {
            bool wide_as_char = drda_wchar_default_c(conn_of(stmt));
            type = default_c_type(irec->concise_type, true, wide_as_char);
        }
    }

    // A failed binding leaves the column unbound: the application was told
    // the binding did not happen, so nothing may be written to its buffers.
    auto fail = [&]() -> SQLRETURN {
        clear_pointers(rec);
        if (ard->count > old_count) shrink_records(ard, old_count);
        return SQL_ERROR;
    };
    rec->concise_type = type;
    rec->octet_length = buffer_length;
    if (tds_update_desc_type(stmt, rec, DESC_MODE_FROM_CONCISE, buffer_length) != 0) return fail();
    rec->bound_type = target_type;
    rec->data_ptr = value;
    rec->indicator_ptr = ind;
    rec->octet_length_ptr = ind;
    if (irec) {
        rec->length = irec->length;
        rec->precision = irec->precision;
        rec->scale = irec->scale;
        rec->datetime_interval_precision = irec->datetime_interval_precision;
    } else {
        // SQL_C_NUMERIC keeps its default precision (38): without a column
        // description there is nothing better, and 0 is not a valid one.
        if (rec->concise_type != SQL_C_NUMERIC) rec->precision = 0;
        rec->scale = 0;
        rec->datetime_interval_precision = 0;
    }
    if (check_record(stmt, rec) != 0) return fail();
    return SQL_SUCCESS;
}

SQLRETURN unbind(DrdaStatement* stmt, int column) {
    DRDA_TRACE(stmt, LOG_DETAIL, "unbinding binding columns %d", column);
    DrdaDescriptor* ard = stmt->ard;
    if (column == 0) {
        clear_pointers(&ard->bookmark);
        return SQL_SUCCESS;
    }
    if (column > ard->count) {
        DRDA_TRACE(stmt, LOG_DETAIL, "unbinding past end");
        return SQL_SUCCESS;
    }
    clear_pointers(desc_record(ard, column));
    DRDA_TRACE(stmt, LOG_DETAIL, "check if cleaup can be done %d, %d", column, static_cast<int>(ard->count));
    if (column != ard->count) return SQL_SUCCESS;
    DRDA_TRACE(stmt, LOG_DETAIL, "truncating ard list at %d", column);
    int32_t keep = 0;
    for (int32_t i = column; i >= 1; --i) {
        DescRecord* r = desc_record(ard, i);
        DRDA_TRACE(stmt, LOG_DETAIL, "checking ard %d (%p,%p,%p)", static_cast<int>(i), r->data_ptr, r->indicator_ptr,
                   r->octet_length_ptr);
        if (has_pointer(r)) {
            DRDA_TRACE(stmt, LOG_DETAIL, "stopping at %d", static_cast<int>(i));
            keep = i;
            break;
        }
    }
    DRDA_TRACE(stmt, LOG_DETAIL, "truncating ard list to %d", static_cast<int>(keep));
    if (keep == 0) DRDA_TRACE(stmt, LOG_DETAIL, "unbinding all");
    shrink_records(ard, keep);
    return SQL_SUCCESS;
}

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLBindCol(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLSMALLINT TargetType,
                                         SQLPOINTER TargetValuePtr, SQLLEN BufferLength, SQLLEN* StrLen_or_IndPtr) {
    return odbc_call(entry, __LINE__, StatementHandle, [&](CallFrame&) -> SQLRETURN {
        DrdaStatement* stmt = static_cast<DrdaStatement*>(StatementHandle);
        if (TargetValuePtr || StrLen_or_IndPtr) {
            return bind(stmt, ColumnNumber, TargetType, TargetValuePtr, BufferLength, StrLen_or_IndPtr);
        }
        return unbind(stmt, ColumnNumber);
    }, "SQLBindCol: statement_handle=%p, column_number=%d, target_type = %d, value=%p, buffer_len=%d, ind_ptr=%p",
       StatementHandle, static_cast<int>(ColumnNumber), static_cast<int>(TargetType), TargetValuePtr,
       static_cast<int>(BufferLength), static_cast<void*>(StrLen_or_IndPtr));
}
