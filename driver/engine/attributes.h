// Environment, connection and statement attributes: the fields, their
// defaults, the cursor-attribute coupling rules and the bodies of the
// attribute calls (ODBC 3 attributes and the ODBC 2 options).
#pragma once

#include <cstdint>

struct DrdaEnvironment;
struct DrdaConnection;
struct DrdaStatement;

// Connection attributes. The default row-bind type of new descriptors lives
// in DrdaConnection::default_bind_type, the connected flag in
// DrdaConnection::connected. The driver has no catalogs: the current catalog
// is never set and reads as an empty string.
struct ConnAttrs {
    int32_t access_mode;         // SQL_ATTR_ACCESS_MODE, 0
    int32_t autocommit;          // SQL_ATTR_AUTOCOMMIT, 1 (read by transactions and the statement flows)
    int32_t login_timeout;       // SQL_ATTR_LOGIN_TIMEOUT, 0
    int32_t txn_isolation;       // SQL_ATTR_TXN_ISOLATION, read committed until the logon or the application sets it
    int32_t txn_isolation_set;   // the application chose txn_isolation: every logon applies it
    int64_t quiet_mode;          // SQL_ATTR_QUIET_MODE (a window handle), 0
    int32_t connection_timeout;  // SQL_ATTR_CONNECTION_TIMEOUT, 0
    int32_t auto_ipd;            // SQL_ATTR_AUTO_IPD, 1
    int32_t metadata_id;         // SQL_ATTR_METADATA_ID, 0
    int32_t wchar_type;          // attribute 1061, 1
    int64_t attr_1207;           // stored only
    int64_t attr_1208;           // stored only
};

// Statement attributes that are not descriptor fields. The connection keeps a
// set of defaults (DrdaConnection::stmt_defaults) that new statements copy.
struct StmtAttrs {
    int32_t query_timeout;       // SQL_ATTR_QUERY_TIMEOUT (0), seconds
    int64_t max_rows;            // SQL_ATTR_MAX_ROWS (1)
    int32_t noscan;              // SQL_ATTR_NOSCAN (2)
    int64_t max_length;          // SQL_ATTR_MAX_LENGTH (3)
    int32_t async_enable;        // SQL_ATTR_ASYNC_ENABLE (4)
    int32_t cursor_type;         // SQL_ATTR_CURSOR_TYPE (6), forward only
    int32_t concurrency;         // SQL_ATTR_CONCURRENCY (7), read only
    int64_t keyset_size;         // SQL_ATTR_KEYSET_SIZE (8)
    int64_t rowset_size;         // SQL_ROWSET_SIZE (9), 1
    int32_t simulate_cursor;     // SQL_ATTR_SIMULATE_CURSOR (10), 2
    int32_t retrieve_data;       // SQL_ATTR_RETRIEVE_DATA (11), SQL_RD_ON
    int32_t use_bookmarks;       // SQL_ATTR_USE_BOOKMARKS (12)
    int64_t row_number;          // SQL_ATTR_ROW_NUMBER (14), kept by fetch
    int32_t enable_auto_ipd;     // SQL_ATTR_ENABLE_AUTO_IPD (15), the connection's auto IPD
    void* fetch_bookmark_ptr;    // SQL_ATTR_FETCH_BOOKMARK_PTR (16)
    int32_t metadata_id;         // SQL_ATTR_METADATA_ID (10014), statement level, not copied
    int32_t scrollable;          // SQL_ATTR_CURSOR_SCROLLABLE (-1)
    int32_t sensitivity;         // SQL_ATTR_CURSOR_SENSITIVITY (-2), SQL_INSENSITIVE
};

// Defaults of a new connection (its attributes and the statement defaults).
void attributes_init_conn(DrdaConnection* conn);
// A new statement's attributes: a copy of its connection's defaults.
void attributes_init_stmt(DrdaStatement* stmt);

// Which entry point runs an attribute body: the answers of the ODBC 3 calls,
// their wide forms and the ODBC 2 option calls differ in places.
enum class AttrCall {
    Attr,    // SQLSetConnectAttr, SQLGetConnectAttr, SQLSetStmtAttr, SQLGetStmtAttr (and W forms)
    AttrW,   // the wide forms where they differ (SQLGetConnectAttrW)
    Option,  // SQLSetConnectOption, SQLGetConnectOption, SQLSetStmtOption, SQLGetStmtOption
    OptionW, // SQLSetConnectOptionW, SQLGetConnectOptionW
};

inline bool attr_call_is_option(AttrCall call) { return call == AttrCall::Option || call == AttrCall::OptionW; }

// Bodies of the attribute calls. Each returns an ODBC return code with its
// diagnostics posted on the handle. Values arrive as the SQLPOINTER the
// application passed (an integer for integer attributes).
int attr_set_env(DrdaEnvironment* env, int32_t attribute, void* value);
int attr_get_env(DrdaEnvironment* env, int32_t attribute, void* value_ptr, int32_t* string_length);
int attr_set_conn(DrdaConnection* conn, int32_t attribute, void* value, AttrCall call);
int attr_get_conn(DrdaConnection* conn, int32_t attribute, void* value_ptr, int32_t buffer_length,
                  int32_t* string_length, AttrCall call);
int attr_set_stmt(DrdaStatement* stmt, int32_t attribute, void* value, AttrCall call);
int attr_get_stmt(DrdaStatement* stmt, int32_t attribute, void* value_ptr, int32_t* string_length, AttrCall call);

// The isolation level in force: what the server last reported for the
// session (logon, SET ISOLATION statements), else the stored attribute.
int32_t attr_current_isolation(const DrdaConnection* conn);

// True when the connection can no longer carry an exchange: it never logged
// on, it has no socket, or the peer has closed or broken the socket.
bool attr_connection_dead(const DrdaConnection* conn);
