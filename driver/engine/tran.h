// Transactions: commit, rollback and the unit-of-work state.
#pragma once

#include <cstdint>

struct DrdaConnection;

// Sends one RDBCMM (commit, correlation 1) or RDBRLLBCK (rollback,
// correlation 0) and evaluates its reply: 0, 1 (warnings posted) or -1.
// Diagnostics go to the connection.
int commit_query(DrdaConnection* conn, int rollback);

// Commits the connection's unit of work. ODBC return code.
int drda_commit(DrdaConnection* conn);
// Rolls back the connection's unit of work after closing every statement
// of the connection. ODBC return code.
int drda_rollback(DrdaConnection* conn);

// Closes every statement of the connection (drda_close_stmt); descriptors
// are skipped. Returns 0, or -1 when a close failed (the rest are closed
// all the same).
int drda_close_all_statements(DrdaConnection* conn);

// The rollback that ends a session at disconnect; its reply is not examined.
void drda_final_rollback(DrdaConnection* conn);

// SQLDisconnect: refuses (25000) while a unit of work is open, otherwise
// ends the session with a final rollback, closes the transport and resets
// the connection for the next connect. A session whose stream broke off is
// closed without a word to the server. ODBC return code.
int drda_disconnect(DrdaConnection* conn);

// SQLEndTran: only a connection handle is taken (HY000 otherwise), under its
// api lock. Under autocommit there is nothing to do; else a commit or a
// rollback (HY000 for any other completion type). ODBC return code.
int drda_end_tran(int16_t handle_type, void* handle, int16_t completion_type);
