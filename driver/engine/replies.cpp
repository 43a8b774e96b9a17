// Reply processing of the execution flows: query attributes, procedure
// result sets, query data and long data, output parameters, SQLCAs and the
// DDM error replies.
#define DRDA_MODULE "drda_reply"

#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <new>

#include "engine/handles.h"
#include "drda/query_data.h"
#include "drda/dss.h"
#include "engine/diagnostics.h"
#include "drda/logon.h"
#include "engine/exec.h"
#include "engine/fetch.h"
#include "engine/section.h"
#include "engine/sql_text.h"


namespace {

const char* prccnvcd_text(unsigned code) {
    switch (code) {
    case 0x01: return "RPYDSS received by target communications manager";
    case 0x02: return "Multiple DSSs sent without chaining or multiple DSS chains sent";
    case 0x03: return "ODJDSS sent when not allowed";
    case 0x04:
        return "Request correlation identifier of an RQSDSS is less than or equal to the previous RQSDSS request "
               "correlation identifier in the chain";
    case 0x05:
        return "Request correlation identifier of an OBJDSS does not equal the request correlation identifier of the "
               "preceding RQSDSS";
    case 0x06: return "EXCSAT was not the first command after the connection was established";
    case 0x10: return "ACCSEC or SECCHK command sent in wrong state";
    case 0x11: return "SYNCCTL or SYNCRSY command is used incorrectly";
    case 0x12: return "RDBNAM mismatch between ACCSEC, SECCHK, and ACCRDB";
    case 0x14:
        return "Incomplete scroll set is pending for a scrollable cursor, but the QRYROWSET value on the next CNTQRY "
               "did not match the number of rows pending in the rowset or QRYROWSET was not specified";
    case 0x15:
        return "Incomplete scroll set is pending for a scrollable cursor, but the QRYSCRORN/QRYROWNBR on the next "
               "CNTQRY did not default or resolve to a FETCH NEXT request";
    case 0x16:
        return "QRYROWSET value was specified for a cursor with a QRYPRCTYP of LMTBLKPRC, even though the OPNQRY or "
               "the first CNTQRY for the cursor did not specify a QRYROWSET parameter";
    case 0x17:
        return "QRYROWSET value was not specified for a cursor with a QRYPRCTYP of LMTBLKPRC, even though the OPNQRY "
               "or the first CNTQRY for the cursor did specify a QRYROWSET parameter";
    case 0x18: return "One or more scrolling parameters were received on a CNTQRY for a non-scrollable cursor";
    case 0x19:
        return "RTNEXTDTA value of RTNEXTALL was not received on a CNTQRY command even though a QRYROWSET value was "
               "specified";
    case 0x1A:
        return "QRYROWSET value was received on a CNTQRY command even though the QRYATTSNS value returned on the "
               "OPNQRYRM for the cursor was QRYSNSDYN";
    case 0x1C: return "The atomic EXCSQLSTT chain as initiated by a BGNATMCHN command contains an invalid command";
    case 0x1D: return "The ENDATMCHN command is sent without a prior matching BGNATMCHN command";
    case 0x1E:
        return "The value of the nbrrow instance variable on an EXCSQLSTT command for a multi-row input operation "
               "does not match the number of input data rows";
    case 0x1F:
        return "A reuse sequence was received containing the EXCSAT, ACCSEC, SECCHK, and ACCRDB commands to associate "
               "the existing connection to a new application, but the state of the connection does not allow the "
               "connection to be reused";
    case 0x20: return "Package name not provided. Default package name not established";
    case 0x21: return "This QRYROWSET value was not received on a CNTQRY for a rowset-enabled cursor or result set cursor";
    case 0x22:
        return "An override manager level in a MGRLVLOVR is greater than the corresponding manager level negotiated "
               "between the requester and server by EXCSAT/EXCSATRD";
    case 0x23: return "Security plug-in error";
    case 0x24:
        return "The DSS type is not Encrypted OBJDSS for security-sensitive data, even though the secmec negotiated "
               "between the requester and the server by ACCSEC/ACCSECRD requires encryption of security-sensitive data";
    default: return nullptr;
    }
}

// True for both call statement kinds. The execution walk uses it to send OPNQRYRM, ENDQRYRM,
// SQLCINRD and QRYDTA to procedure result-set entries instead of the statement's own result.
bool is_call(const DrdaStatement* stmt) {
    return stmt->stmt_kind == STMT_CALL || stmt->stmt_kind == STMT_CALL_RETURN;
}

// The SRVDGN parameter's bytes go along as diagnostic data when the message carries one; otherwise
// a null pointer and length 0 are passed.
void post_reply(void* handle, const DdmObject* o, const char* text) {
    const DdmParam* dgn = ddm_find_param(o, CP_SRVDGN);
    drda_post_reply_error(handle, dgn ? dgn->data : nullptr, dgn ? static_cast<size_t>(dgn->length) : 0, text);
}

// A QRYDTA payload in the reply chain, stored once the walk is done.
struct Span {
    // Borrowed from the reply chain or from a result-set entry's vector, so it must be stored
    // before that owner is freed.
    const unsigned char* data;
    size_t length;
};

// Stores the query data payloads of the statement's own result: the one
// copy they take on their way from the socket to the row decoder.
int store_query_data(DrdaStatement* stmt, const std::vector<Span>& blocks) {
    // Only block 0 is passed with true as the last argument; later blocks pass false. The first
    // failing block ends the loop with -1, and the blocks after it are not stored.
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (drda_store_query_data(stmt, blocks[i].data, blocks[i].length, 0, i == 0) < 0) return -1;
    }
    return 0;
}

// ---- The reply messages every flow treats alike -------------------------------------------

void ended_query(ReplyWalk& w) {
    // The flag lives in the statement's state, so it is set only when the walk has a statement and
    // that state exists.
    if (w.stmt && w.stmt->state) w.stmt->state->query_ended = 1;
}

// Posts HY000 with the caller's source line and sets stop. drda_walk_reply then leaves its loop
// before the next object and returns false.
void stop_walk(ReplyWalk& w, int line, const char* text) {
    drda_post_error(w.handle, "HY000", line, "%s", text);
    w.stop = true;
}

// Marks the walk failed but lets it go on, so later SQLCAs of the chain are still collected.
void on_prccnvrm(ReplyWalk& w, const DdmObject* o) {
    w.error = true;
    const DdmParam* p = ddm_find_param(o, CP_PRCCNVCD);
    if (!p || p->length < 1) {
        drda_post_error(w.handle, "HY000", __LINE__, "PRCCNVRM \xe2\x80\x94 Conversational Protocol Error, no PRCCNVCD");
        return;
    }
    // The reason code is the parameter's last byte, so a two-byte value 00 14 gives 0x14 and its
    // listed text. An unlisted code such as 0x30 is posted as "PRCCNVCD=30".
    unsigned code = p->data[p->length - 1];
    const char* text = prccnvcd_text(code);
    // The buffer is declared outside the if because text may point into it when it is traced and
    // posted below.
    char buf[32];
    if (!text) {
        drda_format(buf, sizeof buf, "PRCCNVCD=%x", code);
        text = buf;
    }
    DRDA_TRACE(w.handle, LOG_ERROR, "%s: PRCCNVRM \xe2\x80\x94 Conversational Protocol Error: %s", w.rules.flow, text);
    drda_post_error(w.handle, "HY000", __LINE__, "PRCCNVRM \xe2\x80\x94 Conversational Protocol Error: %s", text);
}

// Syntax and SQL error replies flag the walk but do not stop it. Their text comes from the flow's
// rules, so each flow names its own error.
void on_syntaxrm(ReplyWalk& w, const DdmObject* o) {
    w.error = true;
    post_reply(w.handle, o, w.rules.syntax_text);
}

void on_sqlerrrm(ReplyWalk& w, const DdmObject* o) {
    w.error = true;
    post_reply(w.handle, o, w.rules.error_text);
}

// This message is not expected in a flow that uses the common table, so it ends the walk.
void on_accrdbrm(ReplyWalk& w, const DdmObject*) {
    DRDA_TRACE(w.handle, LOG_ERROR, "%s: unexpected ACCRDBRM", w.rules.flow);
    stop_walk(w, __LINE__, "unexpected ACCRDBRM");
}

// The query is marked ended first, then the walk is stopped.
void on_qrynoprm(ReplyWalk& w, const DdmObject*) {
    ended_query(w);
    DRDA_TRACE(w.handle, LOG_ERROR, "%s: query not open", w.rules.flow);
    stop_walk(w, __LINE__, "query not open");
}

void on_endqryrm(ReplyWalk& w, const DdmObject*) { ended_query(w); }

// Besides ending the query, clears the connection's unit-of-work flag. execution_object takes this
// message over only when the open was sent with a commit.
void on_enduowrm(ReplyWalk& w, const DdmObject*) {
    ended_query(w);
    w.conn->in_unit_of_work = 0;
}

// The unit of work ended abnormally. Derby sends this message for any error
// that ends a query, also when only the statement failed; whether the
// transaction was rolled back is said by the SQLCA that follows (see
// abnormal_end_keeps_work), and the walk's end applies it.
void on_abnuowrm(ReplyWalk& w, const DdmObject* o) {
    // work_kept starts false, so a missing or undecodable SQLCARD after this message counts as a
    // rollback. drda_walk_reply resets it from the SQLCARD that directly follows and, after the
    // loop, clears in_unit_of_work only when it is still false.
    w.error = true;
    w.abnormal_end = true;
    w.work_kept = false;
    if (w.rules.abnormal_end_closes_query) ended_query(w);
    post_reply(w.handle, o, "DDM: Abnormal End Unit of Work Condition");
}

// Whether the SQLCARD after an ABNUOWRM reports an error that left the
// transaction open. Derby's SQLCODE is -(severity + 1): below transaction
// severity (30000) only the statement failed; SQLSTATE class 40 is a
// rollback whatever the code.
bool abnormal_end_keeps_work(const DdmObject* o) {
    // Examples: SQLCODE -20001 with SQLSTATE 22003 keeps the work. Codes -30001 and -40001 end it,
    // as does -20001 with SQLSTATE 40001. A positive or zero code, a null SQLCA or a decode
    // failure also return false.
    SqlcaRecord ca;
    if (drda_decode_sqlcard(nullptr, o, &ca) != 0 || ca.is_null()) return false;
    return ca.sqlcode < 0 && ca.sqlcode > -30001 && memcmp(ca.sqlstate, "40", 2) != 0;
}

// Codepoints mapped to this handler are consumed silently, so they are neither errors nor unknown
// messages.
void on_nothing(ReplyWalk&, const DdmObject*) {}

// Piggy-backed session data: the current schema and isolation level.
void on_pbsd(ReplyWalk& w, const DdmObject* o) { drda_apply_pbsd(&w.conn->session, o, LOG_ERROR); }

// A decode failure flags the walk's error but does not stop it.
void on_sqlcard(ReplyWalk& w, const DdmObject* o) { w.collect_sqlcard(o); }

// One row of the table: a reply codepoint and the handler drda_walk_reply calls for it when the
// flow's own handler declines the object.
struct CommonReply {
    uint16_t codepoint;
    void (*handle)(ReplyWalk& w, const DdmObject* o);
};

// The one table of what every reply walk does with the server's messages.
constexpr CommonReply common_replies[] = {
    {CP_PRCCNVRM, on_prccnvrm}, {CP_SYNTAXRM, on_syntaxrm}, {CP_SQLERRRM, on_sqlerrrm},
    {CP_ACCRDBRM, on_accrdbrm}, {CP_QRYNOPRM, on_qrynoprm}, {CP_ENDQRYRM, on_endqryrm},
    {CP_ENDUOWRM, on_enduowrm}, {CP_ABNUOWRM, on_abnuowrm}, {CP_RDBUPDRM, on_nothing},
    {CP_OPNQFLRM, on_nothing},  {CP_PBSD, on_pbsd},         {CP_SQLCARD, on_sqlcard},
};

}  // namespace

// The payload of a QRYDTA; null (and the walk stopped) when it has none.
const DdmParam* qrydta_payload(ReplyWalk& w, const DdmObject* o) {
    // Used by both flows' QRYDTA cases; a null result has already stopped the walk, and the caller
    // only returns.
    const DdmParam* p = drda_reply_payload(o);
    if (!p) {
        drda_post_error(w.handle, "HY000", __LINE__, "unexpected QRYDTA without param");
        w.stop = true;
    }
    return p;
}

// ---- The walker --------------------------------------------------------------------------

bool ReplyWalk::collect_sqlcard(const DdmObject* o) {
    // Once MAX_SQLCAS records are held, further SQLCARDs are skipped without decoding and still
    // count as handled. Only a decode failure returns false and sets error.
    if (n >= MAX_SQLCAS) return true;
    SqlcaRecord ca;
    if (drda_decode_sqlcard(handle, o, &ca) != 0) {
        error = true;
        return false;
    }
    cas[n++] = std::move(ca);
    return true;
}

// The payload is the object's first parameter, and only when it has data, a nonzero length and no
// nested entries. Otherwise, also for a null object, the result is null.
const DdmParam* drda_reply_payload(const DdmObject* o) {
    const DdmParam* p = o ? o->params : nullptr;
    return p && p->data && p->length && !p->entries ? p : nullptr;
}

// Each object is offered first to the flow's own handler, then to the common table, then to the
// flow's rules for unknown objects. previous is reset so that the first object never looks as if
// it followed an ABNUOWRM or an ENDQRYRM.
bool drda_walk_reply(ReplyWalk& w, const DdmChain* reply) {
    w.previous = 0;
    for (DdmObject* o = reply ? reply->objects : nullptr; o && !w.stop; o = o->next) {
        // This check runs before dispatch, so the SQLCARD following an ABNUOWRM sets work_kept and
        // is still collected by whichever handler takes it.
        if (w.previous == CP_ABNUOWRM && o->codepoint == CP_SQLCARD) w.work_kept = abnormal_end_keeps_work(o);
        // A handler returning true consumes the object. Returning false hands it to the common
        // table, which lets a flow decline a message such as ENDUOWRM case by case.
        bool done = w.own && w.own(w, o, w.context);
        if (!done) {
            for (const CommonReply& c : common_replies) {
                if (c.codepoint == o->codepoint) {
                    c.handle(w, o);
                    done = true;
                    break;
                }
            }
        }
        if (!done) {
            // Unhandled data objects stop the walk only when unknown_object_stops is set.
            // Unhandled messages stop it or are traced at detail level, as unknown_message says.
            if (ddm_is_data_object(o->codepoint)) {
                if (w.rules.unknown_object_stops) {
                    DRDA_TRACE(w.handle, LOG_ERROR, "%s: unexpected object %x", w.rules.flow, o->codepoint);
                    stop_walk(w, __LINE__, "unexpected command");
                }
            } else if (w.rules.unknown_message == UnknownReply::Stop) {
                DRDA_TRACE(w.handle, LOG_ERROR, "%s: unexpected command %x", w.rules.flow, o->codepoint);
                stop_walk(w, __LINE__, w.rules.unknown_text);
            } else {
                DRDA_TRACE(w.handle, LOG_DETAIL, "other command: %x", o->codepoint);
            }
        }
        // Updated after dispatch, so each handler sees the codepoint of the object before its own.
        // execution_object uses this to skip the SQLCA that follows an ENDQRYRM.
        w.previous = o->codepoint;
    }
    // Applied after the loop, also when the walk stopped. An ABNUOWRM whose following SQLCARD did
    // not show kept work clears the unit-of-work flag.
    if (w.abnormal_end && !w.work_kept) w.conn->in_unit_of_work = 0;
    // Only a stop fails the walk; a reply that merely set w.error still returns true.
    return !w.stop;
}

// ---- OPNQRYRM attributes ---------------------------------------------------------

int apply_opnqryrm(DrdaStatement* stmt, const DdmObject* opnqryrm, int* changed) {
    // Copies the cursor attributes of an OPNQRYRM onto the statement. *changed is set only when a
    // value really changes and is never cleared here, so a caller can collect it over several
    // replies. A malformed QRYINSID is the only -1 return.
    StatementState* st = drda_state(stmt);
    StmtAttrs& a = stmt->attrs;
    if (const DdmParam* p = ddm_find_param(opnqryrm, CP_QRYATTUPD); p && p->length >= 1) {
        int v = p->data[0];
        DRDA_TRACE(stmt, LOG_DETAIL, "QRYATTUPD: %d", v);
        // Values 0 and 1 force read-only. Values 2 and 4 raise a read-only request to
        // SQL_CONCUR_VALUES. Any other value, for example 3, leaves the requested concurrency as
        // it is.
        if (v < 2) {
            if (a.concurrency != SQL_CONCUR_READ_ONLY) {
                a.concurrency = SQL_CONCUR_READ_ONLY;
                *changed = 1;
            }
        } else if ((v == 2 || v == 4) && a.concurrency == SQL_CONCUR_READ_ONLY) {
            a.concurrency = SQL_CONCUR_VALUES;
            *changed = 1;
        }
    }
    if (const DdmParam* p = ddm_find_param(opnqryrm, CP_QRYPRCTYP); p && p->length >= 2) {
        // The processing type is only traced; it changes no attribute.
        uint16_t v = get_u16_be(p->data);
        if (v == CP_FIXROWPRC)
            DRDA_TRACE(stmt, LOG_DETAIL, "QRYPRCTYP: FIXROWPRC");
        else if (v == CP_LMTBLKPRC)
            DRDA_TRACE(stmt, LOG_DETAIL, "QRYPRCTYP: LMTBLKPRC");
        else
            DRDA_TRACE(stmt, LOG_DETAIL, "QRYPRCTYP: unknown %x", v);
    }
    if (const DdmParam* p = ddm_find_param(opnqryrm, CP_QRYATTSCR); p && p->length >= 1) {
        // Only the byte 0xF1 makes the cursor scrollable; any other first byte is taken as
        // nonscrollable.
        int32_t scrollable = p->data[0] == 0xF1 ? SQL_SCROLLABLE : SQL_NONSCROLLABLE;
        DRDA_TRACE(stmt, LOG_DETAIL, scrollable == SQL_SCROLLABLE ? "QRYATTSCR: Query Scrollable"
                                                                  : "QRYATTSCR: Query not scrollable");
        if (a.scrollable != scrollable) {
            a.scrollable = scrollable;
            *changed = 1;
        }
    }
    // Hold is only traced and changes nothing.
    if (const DdmParam* p = ddm_find_param(opnqryrm, CP_SQLCSRHLD); p && p->length >= 1)
        DRDA_TRACE(stmt, LOG_DETAIL, p->data[0] == 0xF1 ? "SQLCSRHLD: HOLD" : "SQLCSRHLD: WITHOUT HOLD");
    if (const DdmParam* p = ddm_find_param(opnqryrm, CP_QRYATTSNS); p && p->length >= 1) {
        int v = p->data[0];
        DRDA_TRACE(stmt, LOG_DETAIL, "QRYATTSNS: %d", v);
        // Values above 1 mean sensitive, and 0 or 1 mean insensitive. The attribute is overwritten
        // only when the application asked for a specific sensitivity, so SQL_UNSPECIFIED is kept.
        int32_t sens = v > 1 ? SQL_SENSITIVE : SQL_INSENSITIVE;
        if (a.sensitivity != SQL_UNSPECIFIED && a.sensitivity != sens) {
            a.sensitivity = sens;
            *changed = 1;
        }
    }
    // The 8-byte instance id is what close_query later sends for this cursor. Receiving it marks
    // the query open and not ended; an OPNQRYRM without it leaves query_open untouched.
    if (const DdmParam* p = ddm_find_param(opnqryrm, CP_QRYINSID)) {
        if (p->length != 8 || !p->data) {
            drda_post_error(stmt, "HY000", __LINE__, "unexpected instance id length");
            return -1;
        }
        memcpy(st->qryinsid, p->data, 8);
        stmt->query_open = 1;
        st->query_ended = 0;
        DRDA_TRACE(stmt, LOG_DETAIL, "QRYINSID[%d]", 8);
        DRDA_TRACE(stmt, LOG_DETAIL, "QRYINSID[] {%x,%x,%x,%x,%x,%x,%x,%x}", p->data[0], p->data[1], p->data[2],
                   p->data[3], p->data[4], p->data[5], p->data[6], p->data[7]);
    } else {
        DRDA_TRACE(stmt, LOG_DETAIL, "OPNQRYRM: No instance id");
    }
    return 0;
}

// ---- Procedure result sets --------------------------------------------------------------

int extract_resultset_open(DrdaStatement* stmt, const DdmObject* opnqryrm, int index) {
    // Starts a procedure result-set entry from a copy of its OPNQRYRM, because the reply chain is
    // freed later. The entry waits in st->pending until its SQLCINRD arrives, so a second open
    // while one is pending is an internal error. index picks the entry's package name from the
    // saved PKGSNLST.
    StatementState* st = drda_state(stmt);
    DRDA_TRACE(stmt, LOG_DETAIL, "extract_resultset_open: %d", index);
    if (st->pending) {
        drda_post_error(stmt, "HY000", __LINE__, "Invalid internal state 00001");
        return -1;
    }
    ResultSetEntry* e = new (std::nothrow) ResultSetEntry();
    // Both an allocation failure and a failed copy end here; deleting a null entry does nothing,
    // and HY001 is posted.
    if (e) e->opnqryrm = ddm_object_copy(opnqryrm);
    if (!e || !e->opnqryrm) {
        delete e;
        drda_post_error(stmt, "HY001", __LINE__, nullptr);
        return -1;
    }
    // Without a saved PKGSNLST no name is extracted. Later code switches packages only when
    // pkgnamcsn_len is above zero.
    if (!st->pkgsnlst.empty())
        drda_extract_pkgnamcsn_id(stmt, st->pkgsnlst.data(), st->pkgsnlst.size(), index, e->pkgnamcsn,
                                  sizeof e->pkgnamcsn, &e->pkgnamcsn_len);
    st->pending = e;
    return 0;
}

// Makes the oldest queued procedure result set current. Old rows are dropped, its OPNQRYRM
// attributes applied, its SQLCINRD decoded into the implicit IRD, its package name made active and
// its saved QRYDTA blocks stored. The entry leaves the queue before any step and is deleted at the
// end, also on failure. An empty queue returns 0.
int extract_next_resultset(DrdaStatement* stmt) {
    StatementState* st = drda_state(stmt);
    DRDA_TRACE(stmt, LOG_DETAIL, "extract_next_resultset");
    if (st->result_sets.empty()) {
        DRDA_TRACE(stmt, LOG_DETAIL, "extract_next_resultset: nothing to do");
        return 0;
    }
    ResultSetEntry* e = st->result_sets.front();
    st->result_sets.erase(st->result_sets.begin());
    drda_free_query_data(&st->rows);
    int changed = 0;
    int rc = apply_opnqryrm(stmt, e->opnqryrm, &changed);
    if (rc == 0) {
        if (!e->sqlcinrd || !drda_reply_payload(e->sqlcinrd)) {
            drda_post_error(stmt, "HY000", __LINE__, "unexpected SQLCINRD without param");
            rc = -1;
        } else {
            // The IRD is pointed back at the implicit descriptor before decoding, so the
            // description lands in the driver's own record.
            stmt->ird = stmt->implicit_ird;
            rc = drda_decode_sqlcinrd(stmt, e->sqlcinrd) == 0 ? 0 : -1;
            if (rc == 0) st->described = 1;
        }
    }
    if (rc == 0 && e->pkgnamcsn_len > 0) {
        SectionInfo& si = stmt->section_info;
        // From here on, requests for this cursor use the entry's package name instead of the
        // statement's own.
        memcpy(si.active_package_name, e->pkgnamcsn, static_cast<size_t>(e->pkgnamcsn_len));
        si.active_package_name_len = e->pkgnamcsn_len;
        si.use_active = 1;
    }
    if (rc == 0) {
        // Carries over an ENDQRYRM seen for this result set during the walk.
        st->query_ended = e->ended;
        std::vector<Span> blocks;
        // The spans point into the entry's vectors, which live until delete e below, after the
        // blocks are stored.
        for (const std::vector<unsigned char>& q : e->qrydta) blocks.push_back(Span{q.data(), q.size()});
        if (!blocks.empty() && store_query_data(stmt, blocks) < 0) rc = -1;
    }
    delete e;
    return rc;
}

// Drops all procedure result-set state: the pending entry, the saved PKGSNLST, the index counter
// and every queued entry. Queries still open are closed. One failed close makes the result -1, but
// the rest are still closed and deleted.
int release_resultsets(DrdaStatement* stmt) {
    StatementState* st = stmt->state;
    if (!st) return 0;
    delete st->pending;
    st->pending = nullptr;
    st->pkgsnlst.clear();
    st->result_set_index = 0;
    if (st->result_sets.empty()) return 0;
    std::vector<ResultSetEntry*> list;
    // Swapped out first, so st->result_sets is already empty during the close_query calls.
    list.swap(st->result_sets);
    int result = 0;
    // Every result set not made current still has its query open at the
    // server: each is closed with its own package name.
    SectionInfo saved = stmt->section_info;
    for (ResultSetEntry* e : list) {
        const DdmParam* id = ddm_find_param(e->opnqryrm, CP_QRYINSID);
        // Entries whose query already ended, or that have no instance id, are deleted without a
        // close. Those with a bad id or no package name are also not closed.
        if (id && !e->ended) {
            if (id->length != 8 || !id->data) {
                drda_post_error(stmt, "HY000", __LINE__, "unexpected instance id length");
                result = -1;
            } else if (e->pkgnamcsn_len > 0) {
                SectionInfo& si = stmt->section_info;
                memcpy(si.active_package_name, e->pkgnamcsn, static_cast<size_t>(e->pkgnamcsn_len));
                si.active_package_name_len = e->pkgnamcsn_len;
                si.use_active = 1;
                // query_ended is saved and restored around close_query, so closing a queued result
                // set leaves the current query's flag as it was.
                int32_t ended = st->query_ended;
                if (close_query(stmt, id->data) < 0) result = -1;
                st->query_ended = ended;
            }
        }
        delete e;
    }
    stmt->section_info = saved;
    return result;
}

// ---- drda_process_response ------------------------------------------------------------------

namespace {

// Rules of the execution flow: trace name, error texts, unknown-object handling and the text
// posted when an unknown message stops the walk.
const ReplyRules execution_rules = {"drda_process_response", "DDM: Syntax Error", "DDM: Error", true,
                                    UnknownReply::Stop, "unexpected command (dss not returned)", false};

// What the execution flows' walk keeps beside the statement.
struct ExecutionWalk {
    // Shared with the walk's handler through ReplyWalk::context for one drda_process_response
    // call.
    StatementState* st;
    bool call;
    // True when step 1 of drda_process_response already decoded the SQLDARDs, so the walk does not
    // decode them again.
    bool sqldard_done;
    std::vector<Span> own_data;         // QRYDTA of the statement's own query
    ResultSetEntry* last_entry = nullptr;  // the result set the following data belongs to
    // Caller's output flags, set by the handler: attribute change from OPNQRYRM, warning from
    // SQLDTARD.
    int* attributes_changed;
    int* warning;
};

// The execution flow's own handler. It returns false only for codepoints it leaves to the common
// table, and for ENDUOWRM when the open was not sent with a commit.
bool execution_object(ReplyWalk& w, DdmObject* o, void* context) {
    ExecutionWalk& x = *static_cast<ExecutionWalk*>(context);
    DrdaStatement* stmt = w.stmt;
    StatementState* st = x.st;
    switch (o->codepoint) {
    // Only when the open carried a commit is this message consumed here. That clears the
    // unit-of-work flag without marking the query ended; otherwise the common handler also ends
    // the query.
    case CP_ENDUOWRM:
        // The commit sent with a read-only query's open: the cursor is held
        // over it and goes on.
        if (!st->committed_with_open) return false;
        w.conn->in_unit_of_work = 0;
        return true;
    case CP_OPNQRYRM:
        // For a call, each OPNQRYRM opens a new result set numbered by arrival order. last_entry
        // then sends the following ENDQRYRM and QRYDTA to that set.
        if (x.call) {
            if (extract_resultset_open(stmt, o, st->result_set_index++) < 0) w.stop = true;
            x.last_entry = st->pending;
        } else if (apply_opnqryrm(stmt, o, x.attributes_changed) < 0) {
            w.stop = true;
        }
        return true;
    case CP_ENDQRYRM:
        if (x.call && x.last_entry)
            x.last_entry->ended = 1;
        else
            st->query_ended = 1;
        return true;
    case CP_RSLSETRM:
        // The raw list is kept so that extract_resultset_open can take the package name of each
        // result-set index.
        if (const DdmParam* p = ddm_find_param(o, CP_PKGSNLST); p && p->data) {
            st->pkgsnlst.assign(p->data, p->data + p->length);
            DRDA_TRACE(stmt, LOG_DETAIL, "PKGSNLST[%d]", static_cast<int>(p->length));
            drda_extract_pkgnamcsn(stmt, p->data, static_cast<size_t>(p->length));
        }
        return true;
    // EXTDTA objects were decoded in step 2 before the walk, so here they are only traced.
    case CP_EXTDTA: DRDA_TRACE(stmt, LOG_DETAIL, "EXTDTA: already processed"); return true;
    case CP_SQLCARD: {
        ParamRows& pr = st->param_rows;
        // The position in the parameter array of the row whose EXCSQLSTT drew this SQLCARD. With
        // first_correlation 5, correlation 7 gives sent 2, the third row sent, whose parameter-set
        // number is pr.rows[2].
        const int32_t sent = o->correlation - pr.first_correlation;
        const bool array_reply = !pr.rows.empty() && sent >= 0 && sent < static_cast<int32_t>(pr.rows.size());
        // Past MAX_SQLCAS, other SQLCAs are dropped undecoded. An array row's SQLCA is still
        // decoded so that its status and row count are recorded.
        if (w.n >= MAX_SQLCAS && !array_reply) return true;
        SqlcaRecord ca;
        if (drda_decode_sqlcard(stmt, o, &ca) != 0) {
            w.error = true;
            return true;
        }
        // The end-of-query SQLCA behind an ENDQRYRM is not the statement's
        // outcome.
        if (w.previous == CP_ENDQRYRM && drda_sqlca_is_nodata(ca)) return true;
        if (array_reply) {
            // One row of a parameter array: its own outcome, in its place of
            // the status array; the rows after it still ran.
            if (!ca.is_null() && ca.sqlcode < 0) {
                ++pr.failed;
                drda_post_sqlca(stmt, ca);
                if (SQLUSMALLINT* status = static_cast<SQLUSMALLINT*>(stmt->ipd->array_status_ptr))
                    status[pr.rows[static_cast<size_t>(sent)]] = SQL_PARAM_ERROR;
                return true;
            }
        }
        // Every row's count is summed, also beyond the SQLCAs kept.
        drda_sqlca_row_count(ca, &st->row_count, &st->row_count_valid);
        if (w.n >= MAX_SQLCAS) return true;
        w.cas[w.n++] = std::move(ca);
        return true;
    }
    case CP_SQLCINRD:
        // Outside a call, the SQLCINRD is only traced.
        if (!x.call) {
            DRDA_TRACE(stmt, LOG_DETAIL, "SQLCINRD");
            return true;
        }
        // The SQLCINRD completes the pending entry and queues it, so result_sets keeps the
        // server's order of result sets.
        if (!st->pending) {
            drda_post_error(stmt, "HY000", __LINE__, "Invalid internal state 00002");
            w.stop = true;
            return true;
        }
        st->pending->sqlcinrd = ddm_object_copy(o);
        if (!st->pending->sqlcinrd) {
            drda_post_error(stmt, "HY001", __LINE__, nullptr);
            w.stop = true;
            return true;
        }
        st->result_sets.push_back(st->pending);
        st->pending = nullptr;
        DRDA_TRACE(stmt, LOG_DETAIL, "Added resultset to list");
        return true;
    case CP_SQLDARD:
        // Skipped when step 1 ran. If the statement was already described before this reply, a
        // SQLDARD here is decoded into the columns again.
        if (!x.sqldard_done) {
            SqlcaRecord ca;
            if (drda_decode_sqldard(stmt, o, SqldaTarget::Columns, &ca) != 0)
                w.error = true;
            else
                st->described = 1;
        }
        return true;
    case CP_SQLDTARD: {
        if (!drda_reply_payload(o)) {
            drda_post_error(stmt, "HY000", __LINE__, "unexpected SQLDTARD without param");
            w.stop = true;
            return true;
        }
        // The outputs of a parameter array's row go to that row of the
        // bound buffers (each row's EXCSQLSTT has its own correlation id).
        const ParamRows& pr = st->param_rows;
        const int32_t sent = o->correlation - pr.first_correlation;
        const int32_t current = st->param_set_index;
        if (!pr.rows.empty() && sent >= 0 && sent < static_cast<int32_t>(pr.rows.size()))
            st->param_set_index = pr.rows[static_cast<size_t>(sent)];
        else if (pr.rows.empty())
            st->param_set_index = 0;
        int rc = drda_decode_sqldtard(stmt, o);
        st->param_set_index = current;
        // A value that could not be delivered fails the statement; the rest
        // of the reply (the commit's outcome) is still read.
        if (rc < 0) w.error = true;
        if (rc == 1) *x.warning = 1;
        return true;
    }
    case CP_QRYDTA: {
        const DdmParam* p = qrydta_payload(w, o);
        if (!p) return true;
        // Each block stays with the result it belongs to; no row of a
        // block is dropped for a later one.
        if (x.call && x.last_entry)
            x.last_entry->qrydta.emplace_back(p->data, p->data + p->length);
        else
            x.own_data.push_back(Span{p->data, static_cast<size_t>(p->length)});
        return true;
    }
    default: return false;
    }
}

}  // namespace

// Handles an execution reply in fixed steps and owns reply, freeing it on every return. Outputs
// are the SQLCAs kept (at most MAX_SQLCAS), whether attributes changed, whether the reply reported
// an error, and a warning flag. The return is -1 only when processing could not finish.
int drda_process_response(DrdaStatement* stmt, DdmChain* reply, SqlcaRecord* sqlcas, int* count,
                          int* attributes_changed, int* error, int* warning) {
    *count = 0;
    *attributes_changed = 0;
    *error = 0;
    *warning = 0;
    StatementState* st = drda_state(stmt);
    DrdaConnection* conn = conn_of(stmt);
    // Used for each early return before step 4, which frees the chain itself.
    auto stop = [&](int rc) {
        ddm_chain_free(reply);
        return rc;
    };
    if (!st) {
        drda_post_error(stmt, "HY001", __LINE__, nullptr);
        return stop(-1);
    }
    // call, not yet described, no borrowed data, no current entry.
    ExecutionWalk x{st, is_call(stmt), false, {}, nullptr, attributes_changed, warning};

    // 1. The result description first, so that it exists before any row.
    if (!st->described) {
        for (DdmObject* o = ddm_find_object(reply, DSS_ANY, CP_SQLDARD); o;
             o = ddm_find_next_object(reply, DSS_ANY, CP_SQLDARD, o)) {
            SqlcaRecord ca;
            if (drda_decode_sqldard(stmt, o, SqldaTarget::Columns, &ca) != 0) {
                *error = 1;
            } else {
                st->described = 1;
            }
        }
        x.sqldard_done = true;
    }

    // 2. Result sets of an earlier reply, long data.
    release_resultsets(stmt);
    // Long values are decoded into st->rows before the walk, ahead of any query data being stored.
    drda_clear_extdta(&st->rows);
    for (DdmObject* o = ddm_find_object(reply, DSS_ANY, CP_EXTDTA); o;
         o = ddm_find_next_object(reply, DSS_ANY, CP_EXTDTA, o)) {
        DRDA_TRACE(stmt, LOG_DETAIL, "EXTDTA");
        if (!o->params) {
            drda_post_error(stmt, "HY000", __LINE__, "unexpected EXTDTA without param");
            return stop(-1);
        }
        if (drda_decode_extdata(stmt, &st->rows, o) < 0) return stop(-1);
    }

    // 3. The walk.
    ReplyWalk w(execution_rules, stmt, stmt, conn);
    w.own = execution_object;
    w.context = &x;
    bool walked = drda_walk_reply(w, reply);
    // SQLCAs are copied out and the error flag set before the stop check, so the caller still gets
    // them when the walk stopped.
    for (int i = 0; i < w.n; ++i) sqlcas[i] = std::move(w.cas[i]);
    *count = w.n;
    if (w.error) *error = 1;
    if (!walked) return stop(-1);

    // 4. Query data of the statement's own result (still in the reply's
    // storage), then the first procedure result set.
    int rc = x.own_data.empty() ? 0 : store_query_data(stmt, x.own_data);
    ddm_chain_free(reply);
    if (rc < 0) return -1;
    // Only the first procedure result set becomes current; the others stay queued with their
    // queries open until extract_next_resultset or release_resultsets.
    if (x.call && !st->result_sets.empty()) {
        if (extract_next_resultset(stmt) < 0) return -1;
    }
    return 0;
}

// The reply of a catalog procedure call: as above, but an OPNQRYRM comes as
// an object, the SQLCINRD describes the result at once, and anything not
// listed is an error.
namespace {

// Rules of the catalog flow, whose unknown messages stop the walk with its own text.
const ReplyRules metadata_rules = {"drda_execute_metadata", "DDM: Metadata syntax error", "DDM: Metadata error",
                                   false, UnknownReply::Stop, "unexpected command", true};

// The catalog walk's state: the statement state and spans of query data borrowed from the reply.
struct MetadataWalk {
    StatementState* st;
    std::vector<Span> data;
};

// The catalog flow's handler. The listed messages are accepted without action, and OPNQRYRM
// attributes are applied without reporting a change.
bool metadata_object(ReplyWalk& w, DdmObject* o, void* context) {
    MetadataWalk& x = *static_cast<MetadataWalk*>(context);
    DrdaStatement* stmt = w.stmt;
    switch (o->codepoint) {
    case CP_RSLSETRM:
    case CP_QRYDSC:
    case CP_SQLRSLRD:
    case CP_SQLDTARD:
    case CP_SQLDARD: return true;
    case CP_OPNQRYRM: {
        int changed = 0;
        if (apply_opnqryrm(stmt, o, &changed) < 0) w.stop = true;
        return true;
    }
    // Here the SQLCINRD is the description of the result, and a decode failure stops the walk.
    case CP_SQLCINRD:
        stmt->ird = stmt->implicit_ird;
        if (drda_decode_sqlcinrd(stmt, o) != 0)
            w.stop = true;
        else
            x.st->described = 1;
        return true;
    case CP_QRYDTA: {
        const DdmParam* p = qrydta_payload(w, o);
        if (!p) return true;
        x.data.push_back(Span{p->data, static_cast<size_t>(p->length)});
        return true;
    }
    // Unlike the execution flow, long values are decoded during the walk itself.
    case CP_EXTDTA:
        if (drda_decode_extdata(stmt, &x.st->rows, o) < 0) w.stop = true;
        return true;
    default: return false;
    }
}

}  // namespace

// Handles a catalog reply and owns it, freeing it before returning. SQLCAs and the error flag are
// reported also when the walk stopped; the return is -1 then or when storing the data failed.
int drda_process_metadata_response(DrdaStatement* stmt, DdmChain* reply, SqlcaRecord* sqlcas, int* count,
                                   int* error) {
    *count = 0;
    *error = 0;
    StatementState* st = drda_state(stmt);
    // Earlier result sets, rows and long values are dropped first, so the catalog result replaces
    // them.
    release_resultsets(stmt);
    drda_free_query_data(&st->rows);
    drda_clear_extdta(&st->rows);
    MetadataWalk x{st, {}};
    ReplyWalk w(metadata_rules, stmt, stmt, conn_of(stmt));
    w.own = metadata_object;
    w.context = &x;
    bool walked = drda_walk_reply(w, reply);
    for (int i = 0; i < w.n; ++i) sqlcas[i] = std::move(w.cas[i]);
    *count = w.n;
    if (w.error) *error = 1;
    // Data is stored only after a walk that did not stop, and before the chain it points into is
    // freed.
    int rc = walked && !x.data.empty() ? store_query_data(stmt, x.data) : 0;
    ddm_chain_free(reply);
    if (!walked || rc < 0) return -1;
    return 0;
}
