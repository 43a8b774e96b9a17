// Transactions: commit, rollback and the unit-of-work state.
#pragma once

struct DrdaConnection;

// Commits the connection's unit of work (RDBCMM). ODBC return code.
int drda_commit(DrdaConnection* conn);
// Rolls back the connection's unit of work (RDBRLLBCK). ODBC return code.
int drda_rollback(DrdaConnection* conn);
