// Interrupting a statement that runs on the server.
//
// The interrupt goes over a second, short-lived TCP connection to the server
// that runs the statement: EXCSAT followed by INTRDBRQS with the interrupt
// token the server handed out at ACCRDB. No logon happens on that
// connection, and the main connection's socket is never touched, so this can
// run on any thread while another one waits for the statement's reply (and
// holds its api lock).
//
// How the waiting flow learns about the interruption: from the server's
// reply to the interrupted request (normally an error SQLCA), which it reads
// as usual. A flow that gives up waiting on its own (query timeout: a read
// that timed out, DrdaConnection::timed_out set) calls drda_cancel itself and
// reads again. SQLCancel additionally calls the optional hook
// drda_note_cancel (below) so that the request flows can end a data-at-
// execution exchange or an asynchronous execution in progress.
#pragma once

#include <cstdint>

struct DrdaStatement;

// Sends the interrupt for the statement's connection. 0 when the server
// acknowledged it (CMDCMPRM), -1 otherwise (HY018 without an interrupt token
// or when the second connection cannot be made, HY000 "Interrupt Token
// Invalid" on INTTKNRM or when no reply came; other replies post nothing).
// With post_diagnostics false nothing is posted on the statement (the trace
// still tells what happened): for SQLCancel while another thread executes on
// the statement and owns its diagnostics.
int drda_cancel(DrdaStatement* stmt, bool post_diagnostics = true);

// Called by SQLCancel, without the statement's api lock, before any interrupt
// is sent.
// It runs concurrently with the executing call on another thread, so it may
// only touch state made for that (atomics). Returns true when it handled the
// cancel entirely (e.g. it ended a data-at-execution exchange that had no
// request at the server), in which case SQLCancel returns SQL_SUCCESS and
// sends nothing.
bool drda_note_cancel(DrdaStatement* stmt);

// The body of SQLCancel, which runs without the statement's api lock. While
// no other call runs on the statement, the statement is held for the cancel
// and its diagnostics are cleared and posted to; otherwise they belong to
// the running call and are left alone. drda_note_cancel comes first; with no
// unit of work open there is nothing to interrupt. ODBC return code.
int drda_cancel_stmt(DrdaStatement* stmt);
