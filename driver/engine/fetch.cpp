// Fetch: rowsets, bound columns and the position of scrollable cursors.
#define DRDA_MODULE "drda_fetch"

#include "engine/fetch.h"

#include <sqlucode.h>

#include <new>
#include <vector>

#include "engine/catalog.h"
#include "engine/handles.h"
#include "engine/cursor.h"
#include "drda/query_data.h"
#include "engine/diagnostics.h"
#include "engine/exec.h"
#include "engine/getdata.h"
#include "drda/sqlca.h"
#include "engine/tran.h"


namespace {

// One bound column as the rows of one fetch call see it: the bindings cannot
// change while the call runs, so the addresses of rowset row 0, the steps to
// the next row, the types and the buffer length are worked out once.
struct BoundColumn {
    int32_t col;  // 0: the bookmark
    int32_t sql_type;
    const DescRecord* rec;
    char* data;
    char* indicator;
    char* octet_length;  // null when it is the indicator's address
    int64_t data_step;
    int64_t len_step;
    int32_t c_type;
    SQLLEN buffer_length;
};

constexpr int32_t PLAN_MAX = 32;

struct BoundPlan {
    enum State : int32_t { NONE, READY, TOO_WIDE };
    State state;
    int32_t count;
    BoundColumn cols[PLAN_MAX];  // the first `count` are set
    BoundPlan() : state(NONE), count(0) {}  // the columns are left unset: no fill per fetch
};

// The rowset row being filled by a fetch call, and what its rows share.
struct FetchContext {
    int32_t row = 0;
    int64_t rowset_size = 1;
    BoundPlan plan;
};

StatementState* fetch_state(DrdaStatement* stmt) {
    StatementState* st = drda_state(stmt);
    if (!st) drda_post_error(stmt, "HY001", __LINE__, nullptr);
    return st;
}

int64_t rowset_size(const DrdaStatement* stmt) {
    int64_t s = stmt->ard ? stmt->ard->array_size : 1;
    return s < 1 ? 1 : s;
}

// The IRD's rows-processed counter and row status array.
struct RowsetOutputs {
    SQLULEN* processed;
    SQLUSMALLINT* status;
    int64_t size;

    RowsetOutputs(DrdaStatement* stmt, int64_t s)
        : processed(static_cast<SQLULEN*>(stmt->ird->rows_processed_ptr)),
          status(static_cast<SQLUSMALLINT*>(stmt->ird->array_status_ptr)),
          size(s) {}
    void start() const {
        if (processed) *processed = 0;
        if (status)
            for (int64_t i = 0; i < size; ++i) status[i] = SQL_ROW_NOROW;
    }
    void row_done(int64_t r, int rc) const {
        if (status) status[r] = rc == 1 ? SQL_ROW_SUCCESS_WITH_INFO : SQL_ROW_SUCCESS;
        if (processed) *processed = static_cast<SQLULEN>(r + 1);
    }
    // The rows from `r` on after the loop stopped with `rc`.
    void rest(int64_t r, int rc) const {
        if (!status) return;
        for (; r < size; ++r) status[r] = rc == -1 ? SQL_ROW_ERROR : SQL_ROW_NOROW;
    }
};

SQLRETURN odbc_result(int rc) {
    switch (rc) {
    case 0: return SQL_SUCCESS;
    case 1: return SQL_SUCCESS_WITH_INFO;
    case 100: return SQL_NO_DATA;
    default: return SQL_ERROR;
    }
}

// The result of a rowset that stopped after n rows with `last`.
SQLRETURN rowset_result(int64_t n, int64_t size, int last) {
    if (n > 0 && size > 1) {
        // Rows were delivered; an error on a later row is reported in its
        // row status and as a diagnostic, so the call says there is one.
        return last == -1 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    }
    return odbc_result(last);
}

void trace_position(DrdaStatement* stmt, const StatementState* st, int rc) {
    if (!stmt->hdr.log_flags) return;
    DRDA_TRACE(stmt, LOG_DETAIL, "drda_fetch_scroll: return value = %d", rc);
    DRDA_TRACE(stmt, LOG_DETAIL, "drda_fetch_scroll: after_end = %d", st->after_end);
    DRDA_TRACE(stmt, LOG_DETAIL, "drda_fetch_scroll: before_start = %d", st->before_start);
    DRDA_TRACE(stmt, LOG_DETAIL, "drda_fetch_scroll: drda_row_number = %L", static_cast<long long>(st->drda_row_number));
    DRDA_TRACE(stmt, LOG_DETAIL, "drda_fetch_scroll: last_row_number = %L", static_cast<long long>(st->last_row_number));
    DRDA_TRACE(stmt, LOG_DETAIL, "drda_fetch_scroll: current_row = %L", static_cast<long long>(st->current_row));
    DRDA_TRACE(stmt, LOG_DETAIL, "drda_fetch_scroll: cur_rowset_start = %L", static_cast<long long>(st->cur_rowset_start));
}

void set_row_number_attr(DrdaStatement* stmt, const StatementState* st) {
    stmt->attrs.row_number = st->current_row > 0 ? st->current_row : 0;
}

// The position after a fetch that returned no rows. `past_end`: the server
// was asked for a row and had none there.
SQLRETURN no_data(DrdaStatement* stmt, StatementState* st, int orientation, bool past_end) {
    switch (orientation) {
    case SQL_FETCH_NEXT:
        st->after_end = 1;
        st->before_start = 0;
        if (st->last_row_number == 0 && st->drda_row_number > 0) st->last_row_number = st->drda_row_number - 1;
        break;
    case SQL_FETCH_PRIOR:
        st->before_start = 1;
        st->after_end = 0;
        break;
    case SQL_FETCH_FIRST:
    case SQL_FETCH_LAST:
        st->before_start = 1;
        st->after_end = 1;
        break;
    default:
        // ABSOLUTE, RELATIVE, BOOKMARK: past the end when the server had no
        // row there; otherwise the positioning has set the flags.
        if (past_end) {
            st->after_end = 1;
            st->before_start = 0;
        }
        break;
    }
    st->cur_rowset_start = -1;
    st->current_row = -1;
    set_row_number_attr(stmt, st);
    trace_position(stmt, st, SQL_NO_DATA);
    return SQL_NO_DATA;
}


}  // namespace

// ---- Bound buffers --------------------------------------------------------------

int64_t bound_element_size(const DescRecord* rec) {
    switch (rec->concise_type) {
    case SQL_C_NUMERIC: return 19;
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_ULONG:
    case SQL_C_FLOAT: return 4;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT: return 2;
    case SQL_C_DOUBLE:
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT: return 8;
    case SQL_C_DATE:
    case SQL_C_TIME:
    case SQL_C_TYPE_DATE:
    case SQL_C_TYPE_TIME: return 6;
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP: return 16;
    case SQL_C_GUID: return 16;
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
    case SQL_C_BIT: return 1;
    default:
        if (rec->concise_type >= 101 && rec->concise_type <= 113) return 28;  // intervals
        return rec->octet_length;
    }
}

void get_pointers_from_cols(const DescRecord* rec, const DrdaDescriptor* ard, int64_t row, BoundAddresses* out) {
    const int64_t bind_type = ard->bind_type;
    // The element size matters only past the first row of column-wise binding.
    const int64_t data_step = bind_type > 0 ? bind_type : row != 0 && rec->data_ptr ? bound_element_size(rec) : 0;
    const int64_t len_step = bind_type > 0 ? bind_type : static_cast<int64_t>(sizeof(SQLLEN));
    SQLLEN offset = 0;
    if (ard->bind_offset_ptr) offset = *static_cast<const SQLLEN*>(ard->bind_offset_ptr);
    auto at = [&](void* base, int64_t step) -> char* {
        if (!base) return nullptr;
        return static_cast<char*>(base) + step * row + offset;
    };
    out->data = at(rec->data_ptr, data_step);
    out->indicator = reinterpret_cast<SQLLEN*>(at(rec->indicator_ptr, len_step));
    out->octet_length = reinterpret_cast<SQLLEN*>(at(rec->octet_length_ptr, len_step));
    if (out->octet_length == out->indicator) out->octet_length = nullptr;
}

namespace {

// The plan of the statement's bound columns; false when there are more than
// PLAN_MAX of them.
bool build_plan(const DrdaDescriptor* ard, const DrdaDescriptor* ird, bool bookmarks,
                BoundPlan* plan) {
    const int32_t limit = ard->count < ird->count ? ard->count : ird->count;
    SQLLEN offset = 0;
    if (ard->bind_offset_ptr) offset = *static_cast<const SQLLEN*>(ard->bind_offset_ptr);
    const int64_t bind_type = ard->bind_type;
    const int64_t len_step = bind_type > 0 ? bind_type : static_cast<int64_t>(sizeof(SQLLEN));
    auto at = [&](void* base) -> char* { return base ? static_cast<char*>(base) + offset : nullptr; };
    int32_t n = 0;
    for (int32_t col = bookmarks ? 0 : 1; col <= limit; ++col) {
        const DescRecord* rec = col == 0 ? &ard->bookmark : &ard->records[col - 1];
        if (!rec->data_ptr && !rec->indicator_ptr && !rec->octet_length_ptr) continue;
        if (n == PLAN_MAX) return false;
        BoundColumn& b = plan->cols[n++];
        b.col = col;
        b.sql_type = col == 0 ? SQL_BIGINT : ird->records[col - 1].concise_type;
        b.rec = rec;
        b.data = at(rec->data_ptr);
        b.indicator = at(rec->indicator_ptr);
        b.octet_length = at(rec->octet_length_ptr);
        if (b.octet_length == b.indicator) b.octet_length = nullptr;
        b.data_step = bind_type > 0 ? bind_type : rec->data_ptr ? bound_element_size(rec) : 0;
        b.len_step = len_step;
        b.c_type = rec->concise_type;
        b.buffer_length = static_cast<SQLLEN>(rec->octet_length);
    }
    plan->count = n;
    return true;
}

// Rowset row `r` of the current row's bound columns.
int apply_plan(DrdaStatement* stmt, const BoundPlan& plan, fetched_row* row, int32_t r) {
    int result = 0;
    for (int32_t i = 0; i < plan.count; ++i) {
        const BoundColumn& b = plan.cols[i];
        column_value* value = row->column(b.col);
        if (!value) continue;
        GetDataTarget t;
        t.c_type = b.c_type;
        t.buffer = b.data ? b.data + b.data_step * r : nullptr;
        t.buffer_length = b.buffer_length;
        t.indicator = b.indicator ? reinterpret_cast<SQLLEN*>(b.indicator + b.len_step * r) : nullptr;
        t.octet_length = b.octet_length ? reinterpret_cast<SQLLEN*>(b.octet_length + b.len_step * r) : nullptr;
        int rc = drda_convert_bound_fast(value, t);
        if (rc == DRDA_CONVERT_NOT_HANDLED) rc = drda_convert_value(stmt, value, b.sql_type, b.rec, t);
        if (rc == SQL_ERROR) return -1;
        if (rc == SQL_SUCCESS_WITH_INFO) result = 1;
    }
    return result;
}

// One row without a plan (a rowset of one row, or more bound columns than a
// plan holds): the addresses worked out for this row only.
int transfer_direct(DrdaStatement* stmt, const DrdaDescriptor* ard, const DrdaDescriptor* ird, bool bookmarks,
                    fetched_row* row, int32_t r) {
    const int32_t limit = ard->count < ird->count ? ard->count : ird->count;
    SQLLEN offset = 0;
    if (ard->bind_offset_ptr) offset = *static_cast<const SQLLEN*>(ard->bind_offset_ptr);
    const int64_t bind_type = ard->bind_type;
    const int64_t len_step = bind_type > 0 ? bind_type : static_cast<int64_t>(sizeof(SQLLEN));
    int result = 0;
    for (int32_t col = bookmarks ? 0 : 1; col <= limit; ++col) {
        const DescRecord* rec = col == 0 ? &ard->bookmark : &ard->records[col - 1];
        if (!rec->data_ptr && !rec->indicator_ptr && !rec->octet_length_ptr) continue;
        column_value* value = row->column(col);
        if (!value) continue;
        // The element size matters only past the first row of column-wise binding.
        const int64_t data_step = r == 0 ? 0 : bind_type > 0 ? bind_type : bound_element_size(rec);
        const int64_t len_at = len_step * r + offset;
        GetDataTarget t;
        t.c_type = rec->concise_type;
        t.buffer = rec->data_ptr ? static_cast<char*>(rec->data_ptr) + data_step * r + offset : nullptr;
        t.buffer_length = static_cast<SQLLEN>(rec->octet_length);
        t.indicator = rec->indicator_ptr ? reinterpret_cast<SQLLEN*>(static_cast<char*>(rec->indicator_ptr) + len_at)
                                         : nullptr;
        t.octet_length = rec->octet_length_ptr && rec->octet_length_ptr != rec->indicator_ptr
                             ? reinterpret_cast<SQLLEN*>(static_cast<char*>(rec->octet_length_ptr) + len_at)
                             : nullptr;
        int rc = drda_convert_bound_fast(value, t);
        if (rc == DRDA_CONVERT_NOT_HANDLED) {
            const int32_t sql_type = col == 0 ? SQL_BIGINT : ird->records[col - 1].concise_type;
            rc = drda_convert_value(stmt, value, sql_type, rec, t);
        }
        if (rc == SQL_ERROR) return -1;
        if (rc == SQL_SUCCESS_WITH_INFO) result = 1;
    }
    return result;
}

}  // namespace

namespace {

// Moves the current row into the bound columns of rowset row ctx->row.
int transfer_row(DrdaStatement* stmt, FetchContext* ctx) {
    DrdaDescriptor* ard = stmt->ard;
    DrdaDescriptor* ird = stmt->ird;
    const bool bookmarks = stmt->attrs.use_bookmarks != SQL_UB_OFF;
    if (!ard || !ird || (ard->count == 0 && !bookmarks)) return 0;
    fetched_row* row = stmt->state ? drda_current_row(&stmt->state->rows) : nullptr;
    if (!row) return 0;
    if (!ctx || ctx->rowset_size <= 1) return transfer_direct(stmt, ard, ird, bookmarks, row, ctx ? ctx->row : 0);
    // Rows 1.. of a rowset reuse what row 0 worked out.
    BoundPlan& plan = ctx->plan;
    if (plan.state == BoundPlan::NONE)
        plan.state = build_plan(ard, ird, bookmarks, &plan) ? BoundPlan::READY : BoundPlan::TOO_WIDE;
    if (plan.state == BoundPlan::READY) return apply_plan(stmt, plan, row, ctx->row);
    return transfer_direct(stmt, ard, ird, bookmarks, row, ctx->row);
}

// Decodes the next row of the statement's result and moves it into the bound
// columns: a row cut at the end of the bytes held is completed from the
// server's next block (unless a positioned rowset is read, whose rows all
// came with it), and the row's SQLCA is posted. 0, 1 (a warning), 100 or -1.
inline int next_row(DrdaStatement* stmt, StatementState* st, FetchContext* ctx, bool may_continue) {
    RowData* rows = &st->rows;
    int rc;
    int empty_continuations = 0;
    for (;;) {
        rc = drda_fetch_row_from_data(stmt, rows, may_continue);
        if (rows->has_row_sqlca) drda_post_sqlca(stmt, rows->row_sqlca);
        if (rc != DRDA_ROW_INCOMPLETE) break;
        const size_t held = rows->block.unread();
        const int c = continue_query(stmt);
        if (c == -1) {
            DRDA_TRACE(stmt, LOG_ERROR, "drda_fetch_row_from_data: continue fails");
            return -1;
        }
        // A continuation that brings nothing and does not end the query is
        // not asked for again and again.
        if (rows->block.unread() == held && !st->query_ended && ++empty_continuations >= 3) {
            DRDA_TRACE(stmt, LOG_ERROR, "drda_fetch_row_from_data: row cut off, no more query data");
            drda_post_error(stmt, "08S01", __LINE__, "incomplete row: the query data ended in the middle of a row");
            return -1;
        }
    }
    if (rc != 0 && rc != 1) return rc;
    if (st->catalog_kind == 1 && st->type_code_columns)
        drda_catalog_type_codes(st->type_code_columns, drda_current_row(rows),
                                env_of(stmt)->odbc_version == SQL_OV_ODBC2);
    const int t = transfer_row(stmt, ctx);
    if (t == -1) return -1;
    return t == 1 ? 1 : rc;
}

}  // namespace

int transfer_bound_columns(DrdaStatement* stmt) { return transfer_row(stmt, nullptr); }

int drda_store_query_data(DrdaStatement* stmt, const unsigned char* data, size_t length, int64_t row_number,
                          bool first) {
    StatementState* st = fetch_state(stmt);
    if (!st) return -1;
    RowData* rows = &st->rows;
    if (first || !drda_has_query_data(rows)) {
        if (drda_set_layout_from_ird(stmt, rows) != 0) return -1;
        return drda_decode_data_bytes(stmt, rows, data, length, row_number);
    }
    return drda_append_data_bytes(stmt, rows, data, length, row_number);
}

int drda_set_layout_from_ird(DrdaStatement* stmt, RowData* rows) {
    DrdaDescriptor* ird = stmt ? stmt->ird : nullptr;
    if (!rows || !ird || !ird->records) {
        drda_post_error(stmt, "HY000", __LINE__, "unexpected null fields");
        return -1;
    }
    if (ird->count <= 0) {
        drda_post_error(stmt, "HY000", __LINE__, "unexpected empty result set");
        return -1;
    }
    try {
        // Filled in place: the vector keeps its capacity from result to result.
        std::vector<RowColumn>& layout = rows->layout;
        layout.resize(static_cast<size_t>(ird->count));
        for (int32_t i = 0; i < ird->count; ++i) {
            const DescRecord& r = ird->records[i];
            RowColumn& c = layout[static_cast<size_t>(i)];
            c.type = r.server_type;
            c.length = r.server_length;
            c.precision = r.precision;
            c.scale = r.scale;
            c.ccsid = r.ccsid;
        }
        drda_prepare_row_layout(rows);
    } catch (const std::bad_alloc&) {
        drda_post_error(stmt, "HY001", __LINE__, nullptr);
        return -1;
    }
    return 0;
}

// ---- Forward-only fetch ------------------------------------------------------------

int drda_fetch(DrdaStatement* stmt) {
    StatementState* st = fetch_state(stmt);
    if (!st) return SQL_ERROR;
    RowData* rows = &st->rows;
    if (!drda_has_query_data(rows) && !stmt->query_open) {
        DRDA_TRACE(stmt, LOG_DETAIL, "drda_fetch: No current cursor");
        return SQL_NO_DATA;
    }
    const int64_t size = rowset_size(stmt);
    RowsetOutputs out(stmt, size);
    out.start();
    FetchContext ctx;
    ctx.rowset_size = size;
    int64_t r = 0;
    int last = 0;
    for (; r < size; ++r) {
        ctx.row = static_cast<int32_t>(r);
        int rc;
        if (drda_has_query_data(rows)) {
            rc = next_row(stmt, st, &ctx, true);
        } else if (st->query_ended) {
            rc = SQL_NO_DATA;
        } else {
            rc = continue_query(stmt);
            if (rc != SQL_NO_DATA && rc != -1)
                rc = drda_has_query_data(rows) && stmt->query_open ? next_row(stmt, st, &ctx, true) : SQL_NO_DATA;
        }
        last = rc;
        if (rc != 0 && rc != 1) break;
        out.row_done(r, rc);
    }
    out.rest(r, last);
    if (r > 0) {
        st->before_start = 0;
        st->cur_rowset_start = st->current_row = st->drda_row_number + 1;
        st->drda_row_number += r;
    } else if (last == SQL_NO_DATA) {
        st->after_end = 1;
        st->current_row = st->cur_rowset_start = -1;
    }
    set_row_number_attr(stmt, st);
    if (last == SQL_NO_DATA && st->rows.block.end_of_data && !drda_query_closed_by_server(stmt)) return SQL_ERROR;
    return rowset_result(r, size, last);
}

// ---- Scrolling fetch -----------------------------------------------------------------

int drda_fetch_scroll(DrdaStatement* stmt, int orientation, int64_t offset) {
    if (drda_async_pending(stmt)) return SQL_ERROR;
    StatementState* st = fetch_state(stmt);
    if (!st) return SQL_ERROR;
    RowData* rows = &st->rows;
    if (!drda_has_query_data(rows) && !stmt->query_open) {
        DRDA_TRACE(stmt, LOG_DETAIL, "drda_fetch_scroll: No current cursor");
        return no_data(stmt, st, orientation, false);
    }
    if (stmt->attrs.cursor_type == SQL_CURSOR_FORWARD_ONLY) {
        if (orientation == SQL_FETCH_NEXT || (orientation == SQL_FETCH_FIRST && st->before_start))
            return drda_fetch(stmt);
        DRDA_TRACE(stmt, LOG_ERROR, "drda_fetch_scroll: orientation %d on a forward only cursor", orientation);
        drda_post_error(stmt, "HY106", __LINE__, nullptr);
        return SQL_ERROR;
    }
    if (st->query_ended) return no_data(stmt, st, orientation, false);

    const int64_t size = rowset_size(stmt);
    RowsetOutputs out(stmt, size);
    out.start();
    const int pos = continue_query_scroll(stmt, orientation, offset, size);
    if (pos == -1) {
        trace_position(stmt, st, SQL_ERROR);
        return SQL_ERROR;
    }
    if (pos == SQL_NO_DATA || !drda_has_query_data(rows) || !stmt->query_open)
        return no_data(stmt, st, orientation, pos != SQL_NO_DATA);

    // The rows of a positioned rowset all come in the positioning reply.
    FetchContext ctx;
    ctx.rowset_size = size;
    int64_t r = 0;
    int last = 0;
    for (; r < size; ++r) {
        ctx.row = static_cast<int32_t>(r);
        DRDA_TRACE(stmt, LOG_DETAIL, "fetching row local %d of %d", static_cast<int>(r), static_cast<int>(size));
        const int rc = next_row(stmt, st, &ctx, false);
        last = rc;
        if (rc != 0 && rc != 1) break;
        out.row_done(r, rc);
    }
    out.rest(r, last);
    SQLRETURN result;
    if (r > 0 && size > 1) {
        result = last == -1 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    } else if (last == SQL_NO_DATA) {
        return no_data(stmt, st, orientation, true);
    } else if (last == -1) {
        trace_position(stmt, st, SQL_ERROR);
        return SQL_ERROR;
    } else {
        result = odbc_result(last);
    }
    // The rowset starts at the row the positioning asked for.
    st->before_start = 0;
    st->after_end = 0;
    st->cur_rowset_start = st->current_row = st->drda_row_number;
    if (r < size && st->last_row_number == 0) st->last_row_number = st->drda_row_number + r - 1;
    set_row_number_attr(stmt, st);
    if (result == SQL_SUCCESS && pos == 1) result = SQL_SUCCESS_WITH_INFO;
    trace_position(stmt, st, result);
    return result;
}

// ---- The fetch calls ----------------------------------------------------------------

int drda_fetch_next(DrdaStatement* stmt) {
    if (drda_async_pending(stmt)) return SQL_ERROR;
    return stmt->attrs.cursor_type != SQL_CURSOR_FORWARD_ONLY ? drda_fetch_scroll(stmt, SQL_FETCH_NEXT, 0)
                                                              : drda_fetch(stmt);
}

namespace {

// What SQLExtendedFetch replaces for the call, put back when it ends.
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

int drda_extended_fetch(DrdaStatement* stmt, int fetch_type, SQLLEN row, SQLULEN* row_count,
                        SQLUSMALLINT* row_status) {
    if (drda_async_pending(stmt)) return SQL_ERROR;
    ExtendedFetchScope scope(stmt, row_count, row_status);
    int64_t offset = static_cast<int32_t>(row);
    if (fetch_type == SQL_FETCH_BOOKMARK) {
        scope.bookmark = static_cast<int64_t>(row);
        stmt->attrs.fetch_bookmark_ptr = &scope.bookmark;
        offset = 0;
    }
    return drda_fetch_scroll(stmt, fetch_type, offset);
}
