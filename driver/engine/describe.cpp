// Server descriptions into descriptor records.
#define DRDA_MODULE "drda_sqlca"

#include "engine/describe.h"

#include "drda/dss.h"
#include "drda/types.h"
#include "engine/column_description.h"
#include "engine/descriptor.h"
#include "engine/diagnostics.h"

// Fills the implicit IRD (Columns) or the implicit IPD (either Params target) and makes it the
// statement's current one. The return-value record is added only when the server sent fewer
// descriptions than the statement has markers. For example, "? = CALL P(?, ?)" has param_count 3;
// with two descriptions the total is 3, record 1 is the INTEGER return value and the descriptions
// fill records 2 and 3.
int drda_describe_into(DrdaStatement* stmt, const std::vector<ColumnDescription>& columns, SqldaTarget target) {
    if (!stmt) return -1;
    const bool for_columns = target == SqldaTarget::Columns;
    // "? = CALL ...": record 1 is the return value. A server that describes
    // the procedure's parameters only gets a record added for it; Derby
    // describes the return value itself (one description per marker).
    const bool call_return = (target == SqldaTarget::ParamsCallReturn ||
                              (target == SqldaTarget::Params && stmt->stmt_kind == STMT_CALL_RETURN)) &&
                             static_cast<int64_t>(columns.size()) < stmt->sql.param_count;
    DrdaDescriptor* d = for_columns ? stmt->implicit_ird : stmt->implicit_ipd;
    if (!d) return -1;
    size_t total = columns.size() + (call_return ? 1 : 0);
    // This check comes before grow_records, which would also refuse the count but without posting
    // anything.
    if (total > static_cast<size_t>(DESC_MAX_RECORDS)) {
        drda_refuse(stmt, __LINE__, "SQLDA", "more descriptions than a descriptor holds");
        return -1;
    }
    int32_t n = static_cast<int32_t>(total);
    // The IPD is not cleared, so records beyond n that the application set stay as they are. The
    // IRD starts empty.
    if (for_columns) {
        // A new result: nothing of the previous description survives.
        shrink_records(d, 0);
        d->count = 0;
        d->populated = 0;
        d->extended_info = 0;
    }
    if (!grow_records(d, n)) {
        DRDA_TRACE(stmt, LOG_ERROR, "failed allocating space for SQLDA");
        drda_post_error(stmt, "HY001", __LINE__, nullptr);
        return -1;
    }
    if (for_columns) {
        stmt->ird = d;
    } else {
        stmt->ipd = d;
    }
    int32_t first = 1;
    if (call_return) {
        ColumnDescription ret;
        ret.length = 4;
        ret.sql_type = drda_code(DrdaType::Integer, true);
        ret.unnamed = 1;
        if (drda_describe_column(stmt, d, 1, ret) != 0) return -1;
        DRDA_TRACE(stmt, LOG_DETAIL, "Added RPC return descriptor");
        first = 2;
    }
    bool extended = false;
    for (size_t i = 0; i < columns.size(); ++i) {
        // On failure the IRD is emptied so that no half-described result remains. The IPD keeps
        // whatever records were already written.
        if (drda_describe_column(stmt, d, first + static_cast<int32_t>(i), columns[i]) != 0) {
            if (for_columns) {
                shrink_records(d, 0);
                d->count = 0;
            }
            return -1;
        }
        if (columns[i].has_extended) extended = true;
    }
    d->populated = 1;
    if (for_columns) {
        d->extended_info = extended ? 1 : 0;
    } else {
        // For the IPD the extended flag is only ever raised, never cleared by a later description.
        if (extended) d->extended_info = 1;
        stmt->params_described = 1;
    }
    return 0;
}

int drda_decode_sqldard(DrdaStatement* stmt, const DdmObject* reply, SqldaTarget target, SqlcaRecord* sqlca) {
    const DdmParam* p = drda_reply_data(stmt, reply, CP_SQLDARD, "SQLDARD");
    if (!p) return -1;
    std::vector<ColumnDescription> cols;
    // The descriptions are parsed into a local vector first, so a malformed SQLDARD leaves the
    // current descriptor untouched.
    if (drda_parse_sqlda(stmt, p->data, static_cast<size_t>(p->length), true, sqlca, nullptr, &cols) != 0) return -1;
    return drda_describe_into(stmt, cols, target);
}

int drda_decode_sqlcinrd(DrdaStatement* stmt, const DdmObject* reply) {
    const DdmParam* p = drda_reply_data(stmt, reply, CP_SQLCINRD, "SQLCINRD");
    if (!p) return -1;
    std::vector<ColumnDescription> cols;
    // An SQLCINRD has no SQLCA in front, so nothing is passed to receive one.
    if (drda_parse_sqlda(stmt, p->data, static_cast<size_t>(p->length), false, nullptr, nullptr, &cols) != 0)
        return -1;
    return drda_describe_into(stmt, cols, SqldaTarget::Columns);
}

