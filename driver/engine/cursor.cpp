// Cursor continuation and scrolling (CNTQRY).
#define DRDA_MODULE "drda_cursor"

#include "engine/cursor.h"

#include <sql.h>
#include <sqlext.h>

#include <cstring>

#include "engine/handles.h"
#include "drda/query_data.h"
#include "drda/dss.h"
#include "drda/request.h"
#include "engine/diagnostics.h"
#include "engine/exec.h"
#include "engine/fetch.h"
#include "engine/section.h"
#include "drda/sqlca.h"
#include "engine/tran.h"
#include "drda/types.h"


namespace {

constexpr uint8_t RTNEXTALL = 2;            // all long data in EXTDTA objects
constexpr uint8_t QRYSCRABS = 2;            // absolute positioning
constexpr uint8_t QRYSCRAFT = 3;            // after the last row
constexpr uint8_t DRDA_TRUE = 0xF1;
constexpr uint8_t DRDA_FALSE = 0xF0;

// True when any IRD record has a LOB server type; false for a null descriptor or one without
// records.
bool has_lob_column(const DrdaDescriptor* ird) {
    if (!ird || !ird->records) return false;
    for (int32_t i = 0; i < ird->count; ++i)
        if (drda_is_lob(ird->records[i].server_type)) return true;
    return false;
}

// Locators are only asked for when they can be read: the connection's LOB
// statements are ready.
bool locators_ready(DrdaStatement* stmt) { return enable_lob_operations(conn_of(stmt)) == 0; }

// The transport and the DSS layer post on the connection; a statement call
// reports them on the statement.
void move_conn_errors(DrdaStatement* stmt) { drda_move_errors(conn_of(stmt), stmt); }

// CNTQRY with the package name, block size and query instance id.
DdmObject* add_cntqry(Request& r, DrdaStatement* stmt, int corr, const unsigned char qryinsid[8], bool scrolling) {
    DdmObject* o = r.command_at(CP_CNTQRY, corr);
    int32_t len = 0;
    const unsigned char* pk = drda_pkgnamcsn(stmt, true, &len);
    // With no package name the PKGNAMCSN parameter is still written, with zero length.
    r.bytes(o, CP_PKGNAMCSN, pk, pk ? static_cast<size_t>(len) : 0);
    r.u32(o, CP_QRYBLKSZ, QUERY_BLOCK_SIZE);
    if (scrolling) r.u16(o, CP_MAXBLKEXT, 0xFFFF);
    r.bytes(o, CP_QRYINSID, qryinsid, 8);
    return o;
}

// Sends the chain and reads the reply (no query-timeout loop: the query is
// already running). Null on failure (posted on the statement).
DdmChain* exchange(Request& r, DrdaStatement* stmt, const char* flow) {
    // On failure the errors the exchange posted on the connection are moved to the statement, so
    // the caller only has to return -1.
    DdmChain* reply = drda_request_reply(r, flow);
    if (!reply) move_conn_errors(stmt);
    return reply;
}

void trace_qryinsid(DrdaStatement* stmt, const unsigned char* id) {
    DRDA_TRACE(stmt, LOG_DETAIL, "Continue QRYINSID[] {%x,%x,%x,%x,%x,%x,%x,%x}", id[0], id[1], id[2], id[3], id[4],
               id[5], id[6], id[7]);
}

// The three rule sets differ only in the flow name that comes first.
const ReplyRules continue_rules = {"continue_query", "DDM: Syntax Error", "DDM: Error", true, UnknownReply::Stop,
                                   "unexpected command (dss not returned)", true};
const ReplyRules scroll_rules = {"continue_query_scroll", "DDM: Syntax Error", "DDM: Error", true,
                                 UnknownReply::Stop, "unexpected command (dss not returned)", true};
const ReplyRules last_row_rules = {"find_last_row_number", "DDM: Syntax Error", "DDM: Error", true,
                                   UnknownReply::Stop, "unexpected command (dss not returned)", true};

// A continuation reply's rows go to the row decoder, the first block
// numbered from `row_number` (0: numbering goes on). With `extdta_in_walk`
// the long data objects are stored as they come, otherwise they were stored
// before the walk.
struct RowsWalk {
    StatementState* st;
    int64_t row_number;
    bool extdta_in_walk;
    bool stored = false;  // rows were stored
};

// Reply callback for continuation and scrolling: it returns true for the codepoints it handles,
// including QRYDSC, which it ignores, and false for others so the walk applies its rules; a store
// or decode failure sets w.stop.
bool rows_object(ReplyWalk& w, DdmObject* o, void* context) {
    RowsWalk& x = *static_cast<RowsWalk*>(context);
    DrdaStatement* stmt = w.stmt;
    switch (o->codepoint) {
    case CP_QRYDTA: {
        const DdmParam* p = qrydta_payload(w, o);
        // A QRYDTA without a payload is skipped without an error.
        if (!p) return true;
        if (drda_store_query_data(stmt, p->data, static_cast<size_t>(p->length), x.row_number, false) < 0) {
            w.stop = true;
            return true;
        }
        // Only the first stored block gets the explicit row number; later blocks continue from
        // where the decoder left off.
        x.row_number = 0;
        x.stored = true;
        return true;
    }
    case CP_EXTDTA:
        // continue_query stores the EXTDTA objects before the walk, so meeting them again here
        // must not store them twice.
        if (!x.extdta_in_walk) {
            DRDA_TRACE(stmt, LOG_DETAIL, "EXTDTA: already done");
            return true;
        }
        if (!o->params) {
            drda_post_error(stmt, "HY000", __LINE__, "unexpected EXTDTA without param");
            w.stop = true;
            return true;
        }
        if (drda_decode_extdata(stmt, &x.st->rows, o) < 0) w.stop = true;
        return true;
    case CP_QRYDSC: return true;  // the layout comes from the column descriptions
    default: return false;
    }
}

// The number of rows of a scrollable result: the positioning reply's block
// holds the SQLCA of the position.
bool last_row_object(ReplyWalk& w, DdmObject* o, void* context) {
    StatementState* st = static_cast<StatementState*>(context);
    DrdaStatement* stmt = w.stmt;
    switch (o->codepoint) {
    case CP_QRYDTA: {
        const DdmParam* p = drda_reply_payload(o);
        // Blocks without a payload or whose first byte is not zero are skipped without reading an
        // SQLCA.
        if (!p || p->data[0] != 0x00) return true;
        SqlcaRecord ca;
        size_t used = 0;
        if (drda_decode_sqlca(stmt, p->data, static_cast<size_t>(p->length), &ca, &used) != 0) {
            w.stop = true;
            return true;
        }
        // The count is kept only for a zero SQLCODE with all six SQLERRD values; e.g. SQLERRD(1)=1
        // and SQLERRD(2)=5 give 4294967301. The uint32_t casts keep a negative low word from
        // sign-extending: SQLERRD(2)=-1 contributes 4294967295.
        if (ca.sqlcode == 0 && ca.sqlerrd_count == 6) {
            // The row count is 64-bit: SQLERRD(1) holds its high and
            // SQLERRD(2) its low 32 bits.
            st->last_row_number = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(ca.sqlerrd[0])) << 32) |
                                                       static_cast<uint32_t>(ca.sqlerrd[1]));
            DRDA_TRACE(stmt, LOG_DETAIL, "last row count set to %L", static_cast<long long>(st->last_row_number));
        }
        return true;
    }
    case CP_EXTDTA: DRDA_TRACE(stmt, LOG_DETAIL, "EXTDTA: already done"); return true;
    case CP_QRYDSC: return true;
    default: return false;
    }
}

// The SQLCA rules and the commit of an ended query under autocommit.
int finish(DrdaStatement* stmt, StatementState* st, const ReplyWalk& w) {
    DrdaConnection* conn = conn_of(stmt);
    // A walk that stopped or saw an error skips the SQLCA rules, yet an ended query may still be
    // committed below before -1 is returned.
    const bool failed = w.stop || w.error;
    bool warning = false;
    int rules = failed ? 0 : apply_sqlca_rules(stmt, w.cas, w.n, false, nullptr, &warning);
    // With locators the commit waits for the cursor's close: the rows
    // already received still read their LOBs in this unit of work.
    if (st->query_ended && conn->in_unit_of_work && conn->attrs.autocommit == SQL_AUTOCOMMIT_ON &&
        (!st->locator_mode || failed)) {
        // A failed commit returns -1 with the connection's errors moved to the statement, whatever
        // the rules gave.
        if (commit_query(conn, 0) < 0) {
            move_conn_errors(stmt);
            return -1;
        }
    }
    if (failed || rules < 0) return -1;
    // Returns -1 on failure, 1 when the rules reported a warning, else 0.
    return warning ? 1 : 0;
}

}  // namespace

// Builds an OUTOVR descriptor asking for locators instead of LOB values: one three-byte entry per
// IRD column, all zero for non-LOB columns, then a fixed tail. Returns false with an empty vector
// when no column is a LOB.
bool drda_build_outovr(const DrdaDescriptor* ird, std::vector<unsigned char>* out) {
    out->clear();
    if (!has_lob_column(ird)) return false;
    const int32_t n = ird->count;
    // The first byte holds the group's own length, three header bytes plus three per column, so at
    // most 84 columns fit: 3*84+3=255, while 85 columns give 258 and no override is built.
    if (3 * n + 3 > 255) return false;
    // The tail adds 15 bytes (a 9-byte and a 6-byte triplet, each led by its length), so two
    // columns give 9+15=24 bytes.
    out->reserve(static_cast<size_t>(3 * n + 18));
    out->push_back(static_cast<unsigned char>(3 * n + 3));
    out->push_back(FDOCA_TRIPLET_GDA);
    out->push_back(FDOCA_ID_SQLDTAGRP);
    for (int32_t i = 0; i < n; ++i) {
        unsigned char type = 0, len = 0;
        switch (ird->records[i].server_type) {
        case drda_code(DrdaType::Blob): type = FDOCA_BLOB_LOCATOR; len = 4; break;
        case drda_code(DrdaType::Blob, true): type = FDOCA_NBLOB_LOCATOR; len = 4; break;
        case drda_code(DrdaType::Clob): type = FDOCA_CLOB_LOCATOR; len = 4; break;
        case drda_code(DrdaType::Clob, true): type = FDOCA_NCLOB_LOCATOR; len = 4; break;
        case drda_code(DrdaType::Dbclob): type = FDOCA_DBCLOB_LOCATOR; len = 4; break;
        case drda_code(DrdaType::Dbclob, true): type = FDOCA_NDBCLOB_LOCATOR; len = 4; break;
        default: break;
        }
        out->push_back(type);
        out->push_back(0x00);
        out->push_back(len);
    }
    static const unsigned char tail[] = {0x09, FDOCA_TRIPLET_RLO, FDOCA_ID_SQLDHROW, FDOCA_ID_SQLCADTA, 0x00, 0x01,
                                         FDOCA_ID_SQLDTAGRP, 0x00, 0x01,
                                         0x06, FDOCA_TRIPLET_RLO, FDOCA_ID_LATE_DATA, FDOCA_ID_SQLDHROW, 0x00, 0x00};
    out->insert(out->end(), tail, tail + sizeof tail);
    return true;
}

// Fetches the next blocks of a forward-only cursor with one CNTQRY; returns SQL_NO_DATA without a
// flow once the query ended or was closed, -1 on failure, 1 for a warning, else 0.
int continue_query(DrdaStatement* stmt) {
    StatementState* st = drda_state(stmt);
    if (!st) {
        drda_post_error(stmt, "HY001", __LINE__, nullptr);
        return -1;
    }
    if (st->query_ended || !stmt->query_open) {
        DRDA_TRACE(stmt, LOG_DETAIL, "continue_query: query ended");
        return SQL_NO_DATA;
    }
    DRDA_TRACE(stmt, LOG_DETAIL, "continue_query: Issue CNTQRY");
    Request r(&conn_of(stmt)->session);
    std::vector<unsigned char> outovr;
    bool send_outovr = false;
    // The locator override goes only with the first continuation, and only when a LOB column
    // exists, LOB operations are ready and the descriptor fits; continued is set either way, so
    // later calls never retry.
    if (!st->continued) {
        send_outovr = has_lob_column(stmt->ird) && locators_ready(stmt) && drda_build_outovr(stmt->ird, &outovr);
        st->continued = 1;
    }
    trace_qryinsid(stmt, st->qryinsid);
    DdmObject* o = add_cntqry(r, stmt, 1, st->qryinsid, false);
    r.u8(o, CP_RTNEXTDTA, RTNEXTALL);
    if (send_outovr) {
        r.object(CP_OUTOVR, outovr.data(), outovr.size());
        // locator_mode later makes finish hold back the autocommit commit of an ended query unless
        // the walk failed.
        st->locator_mode = 1;
    }
    DdmChain* reply = exchange(r, stmt, "continue_query");
    if (!reply) return -1;
    // Reading on after the commit sent with the open: the held cursor reads
    // in a unit of work of its own, which its end or close commits.
    if (st->committed_with_open) conn_of(stmt)->in_unit_of_work = 1;

    ReplyWalk w(continue_rules, stmt, stmt, conn_of(stmt));
    RowsWalk x{st, 0, false};
    // Every EXTDTA of the reply is decoded before the rows are walked, replacing the long data
    // held for the previous block; the walk then skips EXTDTA objects because extdta_in_walk is
    // false.
    drda_clear_extdta(&st->rows);
    for (DdmObject* e = ddm_find_object(reply, DSS_ANY, CP_EXTDTA); e && !w.stop;
         e = ddm_find_next_object(reply, DSS_ANY, CP_EXTDTA, e)) {
        if (!e->params) {
            drda_post_error(stmt, "HY000", __LINE__, "unexpected EXTDTA without param");
            w.stop = true;
        } else if (drda_decode_extdata(stmt, &st->rows, e) < 0) {
            w.stop = true;
        }
    }
    w.own = rows_object;
    w.context = &x;
    // After an EXTDTA failure the rows are not walked; finish still runs and turns the stop into
    // -1.
    if (!w.stop) drda_walk_reply(w, reply);
    ddm_chain_free(reply);
    int rc = finish(stmt, st, w);
    if (rc < 0) return -1;
    // A reply with no rows for an ended query is SQL_NO_DATA even if the rules gave a warning.
    if (!x.stored && st->query_ended) return SQL_NO_DATA;
    return rc;
}

// Learns the row count of a scrollable cursor with two chained CNTQRYs: the first positions after
// the last row, the second asks for absolute row 0 with QRYRTNDTA false; last_row_object reads the
// count from a reply SQLCA. Returns 0, 1 for a warning, or -1.
int find_last_row_number(DrdaStatement* stmt) {
    StatementState* st = drda_state(stmt);
    if (!st) {
        drda_post_error(stmt, "HY001", __LINE__, nullptr);
        return -1;
    }
    DRDA_TRACE(stmt, LOG_DETAIL, "find_last_row_number: Issue CNTQRY");
    Request r(&conn_of(stmt)->session);
    trace_qryinsid(stmt, st->qryinsid);
    DdmObject* o = add_cntqry(r, stmt, 1, st->qryinsid, true);
    r.u32(o, CP_QRYROWSET, 1);
    r.u8(o, CP_RTNEXTDTA, RTNEXTALL);
    r.u8(o, CP_QRYSCRORN, QRYSCRAFT);
    r.u8(o, CP_QRYBLKRST, DRDA_TRUE);
    o = add_cntqry(r, stmt, 2, st->qryinsid, true);
    r.u32(o, CP_QRYROWSET, 1);
    r.u8(o, CP_RTNEXTDTA, RTNEXTALL);
    r.u8(o, CP_QRYSCRORN, QRYSCRABS);
    r.u64(o, CP_QRYROWNBR, 0);
    r.u8(o, CP_QRYBLKRST, DRDA_TRUE);
    r.u8(o, CP_QRYRTNDTA, DRDA_FALSE);
    DdmChain* reply = exchange(r, stmt, "find_last_row_number");
    if (!reply) return -1;

    ReplyWalk w(last_row_rules, stmt, stmt, conn_of(stmt));
    w.own = last_row_object;
    w.context = st;
    drda_walk_reply(w, reply);
    ddm_chain_free(reply);
    int rc = finish(stmt, st, w);
    return rc < 0 ? -1 : rc;
}

namespace {

// The last row number, found when not known yet. 0/1 or -1.
int need_last_row(DrdaStatement* stmt, StatementState* st) {
    // A known count is reused; a count of 0 is not cached, so an empty result is asked for again
    // on each need.
    if (st->last_row_number > 0) return 0;
    return find_last_row_number(stmt);
}

// Puts the cursor before the first row: a later NEXT starts at row 1 and PRIOR returns
// SQL_NO_DATA.
void go_before_start(StatementState* st) {
    st->drda_row_number = 0;
    st->before_start = 1;
    st->after_end = 0;
}

void post_01s06(DrdaStatement* stmt) {
    drda_post_error(stmt, "01S06", __LINE__, nullptr);
}

}  // namespace

// Turns a scroll orientation into an absolute start row, then sends one CNTQRY for a rowset of R
// rows at that row; the held rows are replaced by the reply's. Returns SQL_NO_DATA, -1, 1 for a
// warning (SQLCA rules, row-count search or 01S06 clamp) or 0.
int continue_query_scroll(DrdaStatement* stmt, int orientation, int64_t offset, int64_t rowset_size) {
    StatementState* st = drda_state(stmt);
    if (!st) {
        drda_post_error(stmt, "HY001", __LINE__, nullptr);
        return -1;
    }
    DRDA_TRACE(stmt, LOG_DETAIL, "continue_query_scroll: Issue CNTQRY, mode = %d, offset = %L, rowset_size = %d",
               orientation, static_cast<long long>(offset), static_cast<int>(rowset_size));
    if (st->query_ended || !stmt->query_open) {
        DRDA_TRACE(stmt, LOG_DETAIL, "continue_query_scroll: query ended");
        return SQL_NO_DATA;
    }
    // A rowset size below 1 counts as 1.
    const int64_t R = rowset_size < 1 ? 1 : rowset_size;
    bool clamped = false;  // the rowset was moved to start at row 1 (01S06)
    int found = 0;         // a warning of the row-count search
    int64_t row = 0;
    switch (orientation) {
    case SQL_FETCH_NEXT:
        if (st->after_end) return SQL_NO_DATA;
        // NEXT after a rowset starting at 11 with R=10 asks for row 21; from before the start it
        // asks for row 1.
        row = st->before_start ? 1 : st->cur_rowset_start + R;
        break;
    case SQL_FETCH_FIRST: row = 1; break;
    case SQL_FETCH_LAST:
        if ((found = need_last_row(stmt, st)) < 0) return -1;
        if (st->last_row_number <= 0) return SQL_NO_DATA;  // an empty result
        // With 25 rows and R=10 the last rowset starts at row 16; a result shorter than R starts
        // it at row 1 without 01S06.
        row = st->last_row_number - R + 1;
        if (row < 1) row = 1;
        break;
    case SQL_FETCH_PRIOR:
        if (st->before_start) return SQL_NO_DATA;
        if (st->after_end) {
            if ((found = need_last_row(stmt, st)) < 0) return -1;
            if (st->last_row_number <= 0) {
                go_before_start(st);
                return SQL_NO_DATA;
            }
            row = st->last_row_number - R + 1;
        } else {
            // At row 1 there is no earlier rowset, so PRIOR moves before the start with
            // SQL_NO_DATA.
            if (st->drda_row_number == 1 || st->cur_rowset_start <= 1) {
                go_before_start(st);
                return SQL_NO_DATA;
            }
            row = st->cur_rowset_start - R;
        }
        // PRIOR from row 5 with R=10 gives row -5, which becomes row 1 with 01S06 posted.
        if (row < 1) {
            row = 1;
            clamped = true;
        }
        break;
    case SQL_FETCH_ABSOLUTE:
        if (offset >= 0) {
            // A non-negative offset is the row itself, with 0 read as row 1.
            row = offset < 1 ? 1 : offset;
        } else {
            if ((found = need_last_row(stmt, st)) < 0) return -1;
            // A negative offset counts from the end: with 25 rows, -3 gives row 23, and -30 gives
            // -4, moved to row 1 with 01S06.
            row = st->last_row_number + offset + 1;
            if (row < 1) {
                row = 1;
                clamped = true;
            }
        }
        break;
    case SQL_FETCH_RELATIVE:
        if (st->before_start) {
            if (offset <= 0) return SQL_NO_DATA;
            // From before the start the offset is the row number itself: RELATIVE 3 gives row 3.
            row = offset;
        } else if (st->after_end) {
            if (offset >= 0) return SQL_NO_DATA;
            if ((found = need_last_row(stmt, st)) < 0) return -1;
            // From after the end only negative offsets move: -1 with 25 rows gives row 25.
            row = st->last_row_number + offset + 1;
        } else {
            // Otherwise the offset is taken from the current rowset start; a result below 1 moves
            // before the start with SQL_NO_DATA, not a clamp.
            row = st->cur_rowset_start + offset;
        }
        if (row < 1) {
            go_before_start(st);
            return SQL_NO_DATA;
        }
        break;
    case SQL_FETCH_BOOKMARK: {
        if (stmt->attrs.use_bookmarks == SQL_UB_OFF) {
            DRDA_TRACE(stmt, LOG_ERROR, "mode is SQL_FETCH_BOOKMARK but use_bookmarks is SQL_UB_OFF");
            drda_post_error(stmt, "HY106", __LINE__, nullptr);
            return -1;
        }
        if (!stmt->attrs.fetch_bookmark_ptr) {
            DRDA_TRACE(stmt, LOG_ERROR, "mode is SQL_FETCH_BOOKMARK but fetch_bookmark_ptr is NULL");
            drda_post_error(stmt, "HY111", __LINE__, nullptr);
            return -1;
        }
        int64_t bookmark;
        // SQL_UB_ON bookmarks are 32-bit values, and any other setting reads 64 bits; memcpy reads
        // the bytes whatever the buffer's alignment.
        if (stmt->attrs.use_bookmarks == SQL_UB_ON) {
            int32_t b32;
            memcpy(&b32, stmt->attrs.fetch_bookmark_ptr, sizeof b32);
            bookmark = b32;
        } else {
            memcpy(&bookmark, stmt->attrs.fetch_bookmark_ptr, sizeof bookmark);
        }
        DRDA_TRACE(stmt, LOG_DETAIL, "mode is SQL_FETCH_BOOKMARK fetch_bookmark_ptr=%L, offset=%L",
                   static_cast<long long>(bookmark), static_cast<long long>(offset));
        // The target row is the bookmark plus the offset: bookmark 7 with offset 2 gives row 9.
        row = bookmark + offset;
        if (row < 1) {
            go_before_start(st);
            return SQL_NO_DATA;
        }
        break;
    }
    default:
        drda_post_error(stmt, "HY106", __LINE__, nullptr);
        return -1;
    }
    st->drda_row_number = row;
    DRDA_TRACE(stmt, LOG_DETAIL, "continue_query_scroll: after_end = %d", st->after_end);
    DRDA_TRACE(stmt, LOG_DETAIL, "continue_query_scroll: before_start = %d", st->before_start);
    DRDA_TRACE(stmt, LOG_DETAIL, "continue_query_scroll: drda_row_number = %L", static_cast<long long>(st->drda_row_number));
    DRDA_TRACE(stmt, LOG_DETAIL, "continue_query_scroll: last_row_number = %L", static_cast<long long>(st->last_row_number));
    DRDA_TRACE(stmt, LOG_DETAIL, "continue_query_scroll: current_row = %L", static_cast<long long>(st->current_row));
    DRDA_TRACE(stmt, LOG_DETAIL, "continue_query_scroll: cur_rowset_start = %L", static_cast<long long>(st->cur_rowset_start));

    Request r(&conn_of(stmt)->session);
    trace_qryinsid(stmt, st->qryinsid);
    DdmObject* o = add_cntqry(r, stmt, 1, st->qryinsid, true);
    // The rowset size goes out as QRYROWSET, with blocks reset and absolute positioning to the
    // computed row.
    r.u32(o, CP_QRYROWSET, static_cast<uint32_t>(R));
    r.u8(o, CP_RTNEXTDTA, RTNEXTALL);
    r.u8(o, CP_QRYBLKRST, DRDA_TRUE);
    r.u8(o, CP_QRYSCRORN, QRYSCRABS);
    r.u64(o, CP_QRYROWNBR, static_cast<uint64_t>(row));
    // Marking the cursor continued keeps a later continue_query from sending the locator override.
    st->continued = 1;
    DdmChain* reply = exchange(r, stmt, "continue_query_scroll");
    if (!reply) return -1;

    // The rows held belong to the earlier position.
    drda_discard_unread(&st->rows);
    drda_clear_extdta(&st->rows);
    ReplyWalk w(scroll_rules, stmt, stmt, conn_of(stmt));
    // Rows are numbered from the target row, and EXTDTA objects are stored during the walk as they
    // arrive.
    RowsWalk x{st, row, true};
    w.own = rows_object;
    w.context = &x;
    drda_walk_reply(w, reply);
    ddm_chain_free(reply);
    int rc = finish(stmt, st, w);
    if (rc < 0) return -1;
    // No rows at the target position is SQL_NO_DATA, whether or not the query ended; 01S06 is
    // posted only when rows came back.
    if (!x.stored) return SQL_NO_DATA;
    if (clamped) post_01s06(stmt);
    return rc == 1 || found == 1 || clamped ? 1 : 0;
}
