// Fetch: rowsets of decoded rows moved into the application's bound
// buffers, the row status array and rows-fetched counter, and the
// client-side position of a scrollable cursor.
//
// Each row is converted straight from the decoded row into the bound
// buffers while the rowset is filled; nothing is allocated per row or per
// column.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>

struct DrdaStatement;
struct DrdaDescriptor;
struct DescRecord;
struct RowData;

// SQLFetch on a forward-only cursor: the next rowset (ARD array size rows).
// Further query blocks are asked for when the rows held are used up.
// Returns an ODBC result.
int drda_fetch(DrdaStatement* stmt);

// SQLFetchScroll / SQLExtendedFetch: the rowset at the given orientation.
// A forward-only cursor serves SQL_FETCH_NEXT (and SQL_FETCH_FIRST before
// the first fetch) and refuses the rest with HY106. HY010 while an
// asynchronous call is outstanding on the statement. Returns an ODBC result.
int drda_fetch_scroll(DrdaStatement* stmt, int orientation, int64_t offset);

// The body of SQLFetch: the next rowset, of a scrollable cursor through
// drda_fetch_scroll. HY010 while an asynchronous call is outstanding.
int drda_fetch_next(DrdaStatement* stmt);

// The body of SQLExtendedFetch, which reports through its own arguments:
// for the call the IRD's rows-processed pointer and status array become
// `row_count` and `row_status`, the ARD's array size the rowset size
// (SQL_ROWSET_SIZE), and a bookmark fetch takes its bookmark from `row`;
// everything is put back afterwards. HY010 while an asynchronous call is
// outstanding.
int drda_extended_fetch(DrdaStatement* stmt, int fetch_type, SQLLEN row, SQLULEN* row_count,
                        SQLUSMALLINT* row_status);

// Converts the current row into the bound columns (of rowset row 0).
// 0, 1 (a warning, e.g. truncation) or -1.
int transfer_bound_columns(DrdaStatement* stmt);

// Gives row data (the statement's) the layout of its current result, from its
// IRD. 0, or -1 (HY000 "unexpected null fields" / "unexpected empty result
// set", HY001). Called before the first block of a result is stored.
int drda_set_layout_from_ird(DrdaStatement* stmt, RowData* rows);

// Stores a QRYDTA payload of the statement's current result: as its first
// block (`first`, or when no block is held: the layout is taken from the
// IRD then) or behind the bytes held. `row_number` as for drda_append_data.
// 0 or -1 (posted).
int drda_store_query_data(DrdaStatement* stmt, const unsigned char* data, size_t length, int64_t row_number,
                          bool first);

// Bound-buffer addresses of one ARD record for rowset row `row` (0-based).
struct BoundAddresses {
    void* data = nullptr;
    SQLLEN* indicator = nullptr;
    SQLLEN* octet_length = nullptr;  // null when it is the indicator's address
};

// Bytes one element of a column-wise bound buffer takes: the fixed size of
// the fixed-size C types, else the record's octet length (buffer length).
int64_t bound_element_size(const DescRecord* rec);

// The addresses for row `row` under the ARD's bind type (0: column-wise,
// else the row size of row-wise binding) and bind offset.
void get_pointers_from_cols(const DescRecord* rec, const DrdaDescriptor* ard, int64_t row, BoundAddresses* out);
