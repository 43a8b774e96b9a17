// Cursor continuation and scrolling: the CNTQRY commands that bring further
// query blocks of an open query, forward or positioned for a scrollable
// cursor, and the search for the number of rows of a scrollable result.
// Closing a query (CLSQRY) is close_query in drda_exec.h.
//
// Every command names the statement's package section (the active package
// name of a procedure result set while it is in use) and the query instance
// id of the open query. The blocks received are handed to the row decoder
// (drda_data.h) without an intermediate copy.
#pragma once

#include <cstdint>
#include <vector>

struct DrdaStatement;
struct DrdaDescriptor;
struct DrdaConnection;

// Readies the connection's LOB statements (the LOB module): 0 when LOB
// columns may be asked for as locators, -1 otherwise (nothing posted).
int enable_lob_operations(DrdaConnection* conn);

// Forward continuation: asks for the next query block and stores it behind
// the rows held. 0, 1 (warnings posted), 100 (the query has ended: nothing
// was sent, or the server ended it without further rows), -1 (posted).
// Under autocommit the unit of work is committed once the query has ended.
int continue_query(DrdaStatement* stmt);

// Scroll orientations are the ODBC ones (SQL_FETCH_NEXT ... SQL_FETCH_BOOKMARK).
// Computes the absolute number of the first row of the requested rowset
// (StatementState::drda_row_number), sends the positioned CNTQRY for
// `rowset_size` rows and stores the returned rows numbered from that row.
// Returns 0, 1 (warning posted: 01S06 when the rowset was moved to start at
// row 1, or a server warning), 100 (nothing to fetch: before the start or
// after the end; the scroll flags say which), -1 (posted).
int continue_query_scroll(DrdaStatement* stmt, int orientation, int64_t offset, int64_t rowset_size);

// Asks the server for the number of rows of the scrollable result and sets
// StatementState::last_row_number. 0, 1 or -1.
int find_last_row_number(DrdaStatement* stmt);

// The OUTOVR data that asks for LOB columns as 4-byte locators, for the
// columns of `ird`. False when the IRD holds no LOB column or has too many
// columns for the one-byte length of the descriptor (3n + 3 > 255).
bool drda_build_outovr(const DrdaDescriptor* ird, std::vector<unsigned char>* out);
