// What the server describes (SQLDARD, SQLCINRD) becomes descriptor records:
// the columns of a result in the statement's IRD, its parameters in the IPD.
#pragma once

#include <vector>

#include "drda/sqlca.h"

struct DrdaStatement;
struct DdmObject;

// Where an SQLDARD's descriptions go.
enum class SqldaTarget {
    Columns,          // the statement's implicit IRD
    Params,           // the statement's implicit IPD (a STMT_CALL_RETURN statement
                      // gets the return value as record 1, as below)
    ParamsCallReturn  // the IPD of "? = CALL ...": record 1 is the return value
};

// Decodes an SQLDARD into the statement's implicit IRD or IPD (which becomes
// the current one and is marked populated; the IRD is marked as holding
// extended information when any column carried an SQLDXGRP). The SQLCA in
// front goes to *sqlca when given. Returns 0, or -1 with a diagnostic
// (HY000 for bad bytes, 08S01 for an unsupported type, HY001) - or without
// one when the object has no SQLDARD (trace "SQLDARD not found").
int drda_decode_sqldard(DrdaStatement* stmt, const DdmObject* reply, SqldaTarget target, SqlcaRecord* sqlca);

// The same for a procedure result set: an SQLCINRD (no SQLCA) described into
// the implicit IRD.
int drda_decode_sqlcinrd(DrdaStatement* stmt, const DdmObject* reply);

// Fills a statement's implicit IRD/IPD from decoded descriptions (what the
// two functions above do after parsing). Returns 0 or -1 with a diagnostic.
int drda_describe_into(DrdaStatement* stmt, const std::vector<ColumnDescription>& columns, SqldaTarget target);

