// The logon of an ODBC connection: its settings become a logon request for
// the wire, and what the application asked for before connecting is applied
// to the new session.
#pragma once

struct DrdaConnection;

// Runs the logon on a connection whose settings are filled: opens the
// transport and exchanges EXCSAT, ACCSEC, SECCHK and ACCRDB. Returns an ODBC
// return code with diagnostics posted on the connection.
int drda_connect(DrdaConnection* conn);
