// Transactions: commit, rollback and the unit-of-work state.
#include "drda_tran.h"

#include <sql.h>

#include "drda_err.h"

#define DRDA_MODULE "drda_tran"

int drda_commit(DrdaConnection* conn) {
    if (!conn->connected) return SQL_SUCCESS;
    conn->in_unit_of_work = 0;
    return SQL_SUCCESS;
}

int drda_rollback(DrdaConnection* conn) {
    if (!conn->connected) return SQL_SUCCESS;
    conn->in_unit_of_work = 0;
    return SQL_SUCCESS;
}
