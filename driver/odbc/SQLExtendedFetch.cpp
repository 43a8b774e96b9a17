#include "engine/fetch.h"
#include "odbc_entry.h"

#define DRDA_MODULE "SQLExtendedFetch"

namespace {

const EntryPoint entry{"SQLExtendedFetch", DRDA_STATEMENT_HANDLE, ApiLock::Own, true, SQL_API_SQLEXTENDEDFETCH};

// The ODBC 2 fetch reports through its own arguments: for the call the IRD's
// rows-processed pointer and status array and the ARD's array size are
// replaced (the rowset size is SQL_ROWSET_SIZE), and a bookmark fetch takes
// its bookmark from the row argument. Everything is put back afterwards.
struct ExtendedFetchScope {
    DrdaStatement* stmt;
    void* processed;
    void* status;
    int64_t array_size;
    void* bookmark_ptr;
    int64_t bookmark = 0;

    ExtendedFetchScope(DrdaStatement* s, SQLULEN* row_count, SQLUSMALLINT* row_status)
        : stmt(s),
          processed(s->ird->rows_processed_ptr),
          status(s->ird->array_status_ptr),
          array_size(s->ard->array_size),
          bookmark_ptr(s->attrs.fetch_bookmark_ptr) {
        s->ird->rows_processed_ptr = row_count;
        s->ird->array_status_ptr = row_status;
        s->ard->array_size = s->attrs.rowset_size < 1 ? 1 : s->attrs.rowset_size;
    }
    ~ExtendedFetchScope() {
        stmt->ird->rows_processed_ptr = processed;
        stmt->ird->array_status_ptr = status;
        stmt->ard->array_size = array_size;
        stmt->attrs.fetch_bookmark_ptr = bookmark_ptr;
    }
    ExtendedFetchScope(const ExtendedFetchScope&) = delete;
    ExtendedFetchScope& operator=(const ExtendedFetchScope&) = delete;
};

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLExtendedFetch(SQLHSTMT StatementHandle, SQLUSMALLINT FetchType, SQLLEN Row,
                                               SQLULEN* RowCount, SQLUSMALLINT* RowStatus) {
    return odbc_call(entry, __LINE__, StatementHandle, [&](CallFrame&) -> SQLRETURN {
        DrdaStatement* stmt = static_cast<DrdaStatement*>(StatementHandle);
        if (stmt->async_op != 0) {
            drda_post_error(stmt, "HY010", 0, nullptr);
            return SQL_ERROR;
        }
        ExtendedFetchScope scope(stmt, RowCount, RowStatus);
        int64_t offset = static_cast<int32_t>(Row);
        if (FetchType == SQL_FETCH_BOOKMARK) {
            scope.bookmark = static_cast<int64_t>(Row);
            stmt->attrs.fetch_bookmark_ptr = &scope.bookmark;
            offset = 0;
        }
        return static_cast<SQLRETURN>(drda_fetch_scroll(stmt, FetchType, offset));
    }, "SQLExtendedFetch: statement_handle=%p, fetch_type=%d, row=%L, row_count=%p, row_status=%p", StatementHandle,
       static_cast<int>(FetchType), static_cast<long long>(Row), static_cast<void*>(RowCount),
       static_cast<void*>(RowStatus));
}
