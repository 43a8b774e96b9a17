// Environment, connection and statement attributes and the ODBC 2 options.
#include "engine/attributes.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>

#include <sql.h>
#include <sqlext.h>

#include "engine/handles.h"
#include "engine/diagnostics.h"
#include "engine/exec.h"
#include "engine/tran.h"

#define DRDA_MODULE "attributes"

namespace {

// Only the statement path in set_stmt_basic applies this floor, comparing unsigned: a request of
// 100 is stored as 32767 with SQLSTATE 01S02. The connection default in set_stmt_default stores
// any value unchanged.
constexpr int64_t MAX_LENGTH_FLOOR = 32767;   // SQL_ATTR_MAX_LENGTH below this is raised to it
// Both get paths of attr_get_conn report this for SQL_ATTR_PACKET_SIZE. Setting the packet size
// succeeds but stores nothing, so the reported value cannot change.
constexpr int32_t PACKET_SIZE = 32767;        // the query block size the driver asks for

// Attribute identifiers without a name in the unixODBC headers.
constexpr int32_t ATTR_WCHAR_TYPE = 1061;
// Kept in attr_1207 when set through either set call. Neither get path of attr_get_conn has a case
// for these two, so reading one yields S1092 or HY092.
constexpr int32_t ATTR_STORED_1207 = 1207;
constexpr int32_t ATTR_STORED_1208 = 1208;
// Answered only by attr_get_env, with the value 1; no set path accepts it.
constexpr int32_t ATTR_DRIVER_UNICODE_TYPE = 1065;
// Read-only: attr_set_conn has no case for it, so setting it fails with S1092 or HY092. Only the
// attribute path of attr_get_conn answers it.
constexpr int32_t ATTR_CONNECTION_DEAD = 1209;

// ODBC passes an integer attribute in the pointer value itself. These casts recover it; as_i32
// narrows to 32 bits, so a value above 2^31 does not keep its magnitude.
int32_t as_i32(void* v) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(v)); }
int64_t as_i64(void* v) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(v)); }

// Either pointer may be null. The length is set to 4 whenever len is given, even with no output
// buffer, so a caller can learn the size without storage.
void put_i32(void* out, int32_t v, int32_t* len) {
    if (out) std::memcpy(out, &v, sizeof v);
    if (len) *len = sizeof v;
}

// Same contract as put_i32, but with 8 bytes.
void put_i64(void* out, int64_t v, int32_t* len) {
    if (out) std::memcpy(out, &v, sizeof v);
    if (len) *len = sizeof v;
}

// Accepts only the four single ODBC levels. A combined bitmask such as READ_COMMITTED |
// SERIALIZABLE (2 | 8 = 10) matches none of them and is refused.
bool valid_isolation(int32_t v) {
    return v == SQL_TXN_READ_UNCOMMITTED || v == SQL_TXN_READ_COMMITTED || v == SQL_TXN_REPEATABLE_READ ||
           v == SQL_TXN_SERIALIZABLE;
}

// Statement attributes 0-12 at the connection level: plain stores into the
// defaults, no coupling.
void set_stmt_default(DrdaConnection* conn, int32_t attribute, void* value) {
    // Writes go to stmt_defaults, which attributes_init_stmt copies into each new statement, so
    // only statements allocated later see them. The row bind type goes to default_bind_type,
    // outside StmtAttrs, and that copy does not carry it.
    StmtAttrs& d = conn->stmt_defaults;
    switch (attribute) {
    case SQL_ATTR_QUERY_TIMEOUT: d.query_timeout = as_i32(value); break;
    case SQL_ATTR_MAX_ROWS: d.max_rows = as_i64(value); break;
    case SQL_ATTR_NOSCAN: d.noscan = as_i32(value); break;
    // Unlike the statement path, no 32767 floor is applied here.
    case SQL_ATTR_MAX_LENGTH: d.max_length = as_i64(value); break;
    case SQL_ATTR_ASYNC_ENABLE: d.async_enable = as_i32(value); break;
    case SQL_ATTR_ROW_BIND_TYPE: conn->default_bind_type = as_i32(value); break;
    case SQL_ATTR_CURSOR_TYPE: d.cursor_type = as_i32(value); break;
    case SQL_ATTR_CONCURRENCY: d.concurrency = as_i32(value); break;
    case SQL_ATTR_KEYSET_SIZE: d.keyset_size = as_i64(value); break;
    // A rowset of no rows would make every block fetch return nothing.
    case SQL_ROWSET_SIZE: d.rowset_size = as_i64(value) == 0 ? 1 : as_i64(value); break;
    case SQL_ATTR_SIMULATE_CURSOR: d.simulate_cursor = as_i32(value); break;
    case SQL_ATTR_RETRIEVE_DATA: d.retrieve_data = as_i32(value); break;
    case SQL_ATTR_USE_BOOKMARKS: d.use_bookmarks = as_i32(value); break;
    default: break;
    }
}

// Reads the connection's defaults, not any statement's; an attribute without a case gives 0. The
// scrollable and sensitivity cases lie outside 0-12 and are reached only through the attribute
// path of attr_get_conn.
int64_t get_stmt_default(const DrdaConnection* conn, int32_t attribute) {
    const StmtAttrs& d = conn->stmt_defaults;
    switch (attribute) {
    case SQL_ATTR_QUERY_TIMEOUT: return d.query_timeout;
    case SQL_ATTR_MAX_ROWS: return d.max_rows;
    case SQL_ATTR_NOSCAN: return d.noscan;
    case SQL_ATTR_MAX_LENGTH: return d.max_length;
    case SQL_ATTR_ASYNC_ENABLE: return d.async_enable;
    case SQL_ATTR_ROW_BIND_TYPE: return conn->default_bind_type;
    case SQL_ATTR_CURSOR_TYPE: return d.cursor_type;
    case SQL_ATTR_CONCURRENCY: return d.concurrency;
    case SQL_ATTR_KEYSET_SIZE: return d.keyset_size;
    case SQL_ROWSET_SIZE: return d.rowset_size;
    case SQL_ATTR_SIMULATE_CURSOR: return d.simulate_cursor;
    case SQL_ATTR_RETRIEVE_DATA: return d.retrieve_data;
    case SQL_ATTR_USE_BOOKMARKS: return d.use_bookmarks;
    case SQL_ATTR_CURSOR_SCROLLABLE: return d.scrollable;
    case SQL_ATTR_CURSOR_SENSITIVITY: return d.sensitivity;
    default: return 0;
    }
}

// Switching autocommit on while a unit of work may be open commits it first;
// autocommit only becomes on when that commit succeeds.
int set_autocommit(DrdaConnection* conn, int32_t value) {
    // Only the off-to-on change on a connected session commits. Setting autocommit off, setting it
    // on when it is already on, or any change before connecting just stores the value.
    if (conn->connected && conn->attrs.autocommit == SQL_AUTOCOMMIT_OFF && value == SQL_AUTOCOMMIT_ON) {
        int rc = drda_commit(conn);
        // If the commit fails, autocommit stays off and the commit's return code is passed back
        // unchanged.
        if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) conn->attrs.autocommit = value;
        return rc;
    }
    conn->attrs.autocommit = value;
    return SQL_SUCCESS;
}

// The cursor-attribute coupling: setting one of cursor type, concurrency,
// sensitivity and scrollability adjusts the others so that the four always
// describe a cursor the server can open.
int set_cursor_attr(DrdaStatement* stmt, int32_t attribute, int32_t v) {
    // All four fields are rewritten together so the statement's cursor stays one the server can
    // open. Each branch below shows which fields it forces and which it keeps.
    StmtAttrs& a = stmt->attrs;
    switch (attribute) {
    case SQL_ATTR_CURSOR_TYPE:
        switch (v) {
        // Forward-only forces the other three fields as well: read-only, insensitive and
        // non-scrollable.
        case SQL_CURSOR_FORWARD_ONLY:
            a.cursor_type = SQL_CURSOR_FORWARD_ONLY;
            a.concurrency = SQL_CONCUR_READ_ONLY;
            a.sensitivity = SQL_INSENSITIVE;
            a.scrollable = SQL_NONSCROLLABLE;
            return SQL_SUCCESS;
        case SQL_CURSOR_KEYSET_DRIVEN:
            a.cursor_type = SQL_CURSOR_KEYSET_DRIVEN;
            a.concurrency = SQL_CONCUR_VALUES;
            a.sensitivity = SQL_SENSITIVE;
            a.scrollable = SQL_SCROLLABLE;
            return SQL_SUCCESS;
        case SQL_CURSOR_DYNAMIC:
            // No dynamic cursors: a static one, or keyset-driven when the
            // application asked for a sensitive cursor.
            if (a.sensitivity == SQL_INSENSITIVE) {
                a.cursor_type = SQL_CURSOR_STATIC;
                a.concurrency = SQL_CONCUR_READ_ONLY;
            } else {
                a.cursor_type = SQL_CURSOR_KEYSET_DRIVEN;
                a.concurrency = SQL_CONCUR_VALUES;
            }
            a.scrollable = SQL_SCROLLABLE;
            // 01S02 with SQL_SUCCESS_WITH_INFO tells the application that a different type was
            // stored; it can read the substitute back.
            drda_post_error(stmt, "01S02", __LINE__, nullptr);
            return SQL_SUCCESS_WITH_INFO;
        case SQL_CURSOR_STATIC:
            a.cursor_type = SQL_CURSOR_STATIC;
            a.concurrency = SQL_CONCUR_READ_ONLY;
            a.sensitivity = SQL_INSENSITIVE;
            a.scrollable = SQL_SCROLLABLE;
            return SQL_SUCCESS;
        // An unknown cursor type leaves all four fields as they were.
        default:
            drda_post_error(stmt, "HY024", __LINE__, nullptr);
            return SQL_ERROR;
        }
    // Only sensitivity follows concurrency: read-only makes the cursor insensitive, and every
    // other concurrency makes it sensitive. Cursor type and scrollability are kept.
    case SQL_ATTR_CONCURRENCY:
        a.concurrency = v;
        a.sensitivity = v == SQL_CONCUR_READ_ONLY ? SQL_INSENSITIVE : SQL_SENSITIVE;
        return SQL_SUCCESS;
    case SQL_ATTR_CURSOR_SENSITIVITY:
        // An insensitive cursor keeps its scrollability and picks static or forward-only from it.
        // A sensitive cursor becomes static with VALUES concurrency. Any other value, such as
        // SQL_UNSPECIFIED, gives static and read-only. The scrollable field is not changed in any
        // branch.
        if (v == SQL_INSENSITIVE) {
            a.cursor_type = a.scrollable == SQL_SCROLLABLE ? SQL_CURSOR_STATIC : SQL_CURSOR_FORWARD_ONLY;
            a.concurrency = SQL_CONCUR_READ_ONLY;
        } else if (v == SQL_SENSITIVE) {
            a.cursor_type = SQL_CURSOR_STATIC;
            a.concurrency = SQL_CONCUR_VALUES;
        } else {
            a.cursor_type = SQL_CURSOR_STATIC;
            a.concurrency = SQL_CONCUR_READ_ONLY;
        }
        // The value is stored as given, even when it is neither of the two named ones.
        a.sensitivity = v;
        return SQL_SUCCESS;
    case SQL_ATTR_CURSOR_SCROLLABLE:
        // A scrollable cursor becomes keyset-driven if it is sensitive and static otherwise. Any
        // value other than SQL_SCROLLABLE counts as non-scrollable and gives forward-only.
        // Concurrency and sensitivity are kept.
        if (v == SQL_SCROLLABLE) {
            a.cursor_type = a.sensitivity == SQL_SENSITIVE ? SQL_CURSOR_KEYSET_DRIVEN : SQL_CURSOR_STATIC;
        } else {
            a.cursor_type = SQL_CURSOR_FORWARD_ONLY;
        }
        a.scrollable = v;
        return SQL_SUCCESS;
    default:
        // No diagnostic is posted here; both callers pass only the four attributes handled above.
        return SQL_ERROR;
    }
}

// SQL_ATTR_APP_ROW_DESC / SQL_ATTR_APP_PARAM_DESC. The value is looked up
// among the connection's own descriptors instead of being dereferenced, so a
// stale or foreign pointer is refused without being touched.
int set_app_desc(DrdaStatement* stmt, void* value, bool row) {
    if (!value) {
        // A null value is passed on to drda_set_app_desc without any lookup.
        drda_set_app_desc(stmt, nullptr, row);
        return SQL_SUCCESS;
    }
    DrdaConnection* conn = conn_of(stmt);
    DrdaDescriptor* found = nullptr;
    // Without a connection nothing can match, so found stays null and HY024 follows.
    if (conn) {
        // The walk runs under child_lock, which guards the children list. A match needs both the
        // same address and the descriptor tag, so a statement handle at that address is refused.
        LockGuard g(&conn->child_lock);
        for (HandleHeader* c = conn->children; c; c = c->next) {
            if (c == value && c->tag == DRDA_DESCRIPTOR_HANDLE) {
                found = reinterpret_cast<DrdaDescriptor*>(c);
                break;
            }
        }
    }
    if (!found) {
        drda_post_error(stmt, "HY024", __LINE__, nullptr);
        return SQL_ERROR;
    }
    // An implicit descriptor is accepted only as this statement's own, in the same role. Another
    // statement's implicit ARD, or this statement's implicit APD given as its ARD, gets HY017.
    if (found->implicit && found != (row ? stmt->implicit_ard : stmt->implicit_apd)) {
        drda_post_error(stmt, "HY017", __LINE__, nullptr);
        return SQL_ERROR;
    }
    drda_set_app_desc(stmt, found, row);
    return SQL_SUCCESS;
}

// Statement attributes 0-12, shared by SQLSetStmtAttr and SQLSetStmtOption.
int set_stmt_basic(DrdaStatement* stmt, int32_t attribute, void* value, AttrCall call) {
    // Unlike set_stmt_default, this path applies the max-length floor and the cursor coupling.
    StmtAttrs& a = stmt->attrs;
    switch (attribute) {
    case SQL_ATTR_QUERY_TIMEOUT: a.query_timeout = as_i32(value); return SQL_SUCCESS;
    case SQL_ATTR_MAX_ROWS: a.max_rows = as_i64(value); return SQL_SUCCESS;
    case SQL_ATTR_NOSCAN: a.noscan = as_i32(value); return SQL_SUCCESS;
    case SQL_ATTR_MAX_LENGTH: {
        // The value is an SQLULEN: compared unsigned.
        uint64_t v = static_cast<uint64_t>(as_i64(value));
        // A value of -1 becomes 2^64-1 when read unsigned, so it passes the floor and is stored
        // back as -1. A value of 100 is raised to 32767.
        if (v < static_cast<uint64_t>(MAX_LENGTH_FLOOR)) {
            DRDA_TRACE(stmt, LOG_DETAIL,
                       attr_call_is_option(call) ? "SQLSetStmtOption: max_length value %d less than default, reset to %d"
                                                : "SQLSetStmtAttr: max_length value %d less than default, reset to %d",
                       static_cast<int>(v), static_cast<int>(MAX_LENGTH_FLOOR));
            a.max_length = MAX_LENGTH_FLOOR;
            drda_post_error(stmt, "01S02", __LINE__, nullptr);
            return SQL_SUCCESS_WITH_INFO;
        }
        a.max_length = static_cast<int64_t>(v);
        return SQL_SUCCESS;
    }
    case SQL_ATTR_ASYNC_ENABLE: a.async_enable = as_i32(value); return SQL_SUCCESS;
    // The bind type lives in the ARD in use, not in StmtAttrs. It therefore follows any ARD swap
    // made through SQL_ATTR_APP_ROW_DESC.
    case SQL_ATTR_ROW_BIND_TYPE: stmt->ard->bind_type = as_i32(value); return SQL_SUCCESS;
    // Only these two coupled attributes are in the 0-12 range. Scrollability and sensitivity are
    // set only through the attribute path of attr_set_stmt, so the ODBC 2 option call cannot reach
    // them.
    case SQL_ATTR_CURSOR_TYPE:
    case SQL_ATTR_CONCURRENCY:
        return set_cursor_attr(stmt, attribute, as_i32(value));
    case SQL_ATTR_KEYSET_SIZE: a.keyset_size = as_i64(value); return SQL_SUCCESS;
    // Zero becomes 1, as in the connection defaults.
    case SQL_ROWSET_SIZE: a.rowset_size = as_i64(value) == 0 ? 1 : as_i64(value); return SQL_SUCCESS;
    case SQL_ATTR_SIMULATE_CURSOR: a.simulate_cursor = as_i32(value); return SQL_SUCCESS;
    case SQL_ATTR_RETRIEVE_DATA: a.retrieve_data = as_i32(value); return SQL_SUCCESS;
    case SQL_ATTR_USE_BOOKMARKS: a.use_bookmarks = as_i32(value); return SQL_SUCCESS;
    default: return SQL_ERROR;
    }
}

// The value of a statement attribute as the 64-bit answer of the get calls;
// false for an attribute the statement does not have.
bool get_stmt_value(const DrdaStatement* stmt, int32_t attribute, int64_t* out) {
    const StmtAttrs& a = stmt->attrs;
    // Pointer-valued attributes are answered with the address itself, widened to 64 bits.
    auto ptr = [](const void* p) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(p)); };
    switch (attribute) {
    case SQL_ATTR_QUERY_TIMEOUT: *out = a.query_timeout; return true;
    case SQL_ATTR_MAX_ROWS: *out = a.max_rows; return true;
    case SQL_ATTR_NOSCAN: *out = a.noscan; return true;
    case SQL_ATTR_MAX_LENGTH: *out = a.max_length; return true;
    case SQL_ATTR_ASYNC_ENABLE: *out = a.async_enable; return true;
    case SQL_ATTR_ROW_BIND_TYPE: *out = stmt->ard->bind_type; return true;
    case SQL_ATTR_CURSOR_TYPE: *out = a.cursor_type; return true;
    case SQL_ATTR_CONCURRENCY: *out = a.concurrency; return true;
    case SQL_ATTR_KEYSET_SIZE: *out = a.keyset_size; return true;
    case SQL_ROWSET_SIZE: *out = a.rowset_size; return true;
    case SQL_ATTR_SIMULATE_CURSOR: *out = a.simulate_cursor; return true;
    case SQL_ATTR_RETRIEVE_DATA: *out = a.retrieve_data; return true;
    case SQL_ATTR_USE_BOOKMARKS: *out = a.use_bookmarks; return true;
    // attributes_init_stmt resets this to 0, and attr_set_stmt ignores writes to
    // SQL_ATTR_ROW_NUMBER.
    case SQL_ATTR_ROW_NUMBER: *out = a.row_number; return true;
    case SQL_ATTR_ENABLE_AUTO_IPD: *out = a.enable_auto_ipd; return true;
    case SQL_ATTR_FETCH_BOOKMARK_PTR: *out = ptr(a.fetch_bookmark_ptr); return true;
    // Parameter pointers are split across two descriptors: binding offset, operation array and set
    // size are in the APD, and status and processed count are in the IPD. Row attributes split in
    // the same way between the ARD and the IRD.
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR: *out = ptr(stmt->apd->bind_offset_ptr); return true;
    case SQL_ATTR_PARAM_BIND_TYPE: *out = stmt->apd->bind_type; return true;
    case SQL_ATTR_PARAM_OPERATION_PTR: *out = ptr(stmt->apd->array_status_ptr); return true;
    case SQL_ATTR_PARAM_STATUS_PTR: *out = ptr(stmt->ipd->array_status_ptr); return true;
    case SQL_ATTR_PARAMS_PROCESSED_PTR: *out = ptr(stmt->ipd->rows_processed_ptr); return true;
    case SQL_ATTR_PARAMSET_SIZE: *out = stmt->apd->array_size; return true;
    case SQL_ATTR_ROW_BIND_OFFSET_PTR: *out = ptr(stmt->ard->bind_offset_ptr); return true;
    case SQL_ATTR_ROW_OPERATION_PTR: *out = ptr(stmt->ard->array_status_ptr); return true;
    case SQL_ATTR_ROW_STATUS_PTR: *out = ptr(stmt->ird->array_status_ptr); return true;
    case SQL_ATTR_ROWS_FETCHED_PTR: *out = ptr(stmt->ird->rows_processed_ptr); return true;
    case SQL_ATTR_ROW_ARRAY_SIZE: *out = stmt->ard->array_size; return true;
    // These return whichever descriptor is attached now, explicit or implicit.
    case SQL_ATTR_APP_ROW_DESC: *out = ptr(stmt->ard); return true;
    case SQL_ATTR_APP_PARAM_DESC: *out = ptr(stmt->apd); return true;
    case SQL_ATTR_IMP_ROW_DESC: *out = ptr(stmt->ird); return true;
    case SQL_ATTR_IMP_PARAM_DESC: *out = ptr(stmt->ipd); return true;
    case SQL_ATTR_METADATA_ID: *out = a.metadata_id; return true;
    case SQL_ATTR_CURSOR_SCROLLABLE: *out = a.scrollable; return true;
    case SQL_ATTR_CURSOR_SENSITIVITY: *out = a.sensitivity; return true;
    // The attribute path turns false into HY092. The option path checks its range first and
    // ignores this result.
    default: return false;
    }
}

}  // namespace

// ---- Defaults ---------------------------------------------------------------

void attributes_init_conn(DrdaConnection* conn) {
    ConnAttrs& c = conn->attrs;
    // Assigning ConnAttrs{} first resets every field not set below, such as txn_isolation_set and
    // the stored 1207/1208 values.
    c = ConnAttrs{};
    c.access_mode = SQL_MODE_READ_WRITE;
    c.autocommit = SQL_AUTOCOMMIT_ON;
    c.login_timeout = 0;
    // Derby's own default until the logon reports the session's level.
    c.txn_isolation = SQL_TXN_READ_COMMITTED;
    c.quiet_mode = 0;
    c.connection_timeout = 0;
    c.auto_ipd = SQL_TRUE;
    c.metadata_id = SQL_FALSE;
    // Can be changed later through ATTR_WCHAR_TYPE in attr_set_conn.
    c.wchar_type = 1;

    StmtAttrs& d = conn->stmt_defaults;
    // The statement defaults are reset the same way. Their sizes and cursor fields are then set to
    // describe a forward-only, read-only, single-row cursor.
    d = StmtAttrs{};
    d.cursor_type = SQL_CURSOR_FORWARD_ONLY;
    d.concurrency = SQL_CONCUR_READ_ONLY;
    d.rowset_size = 1;
    d.simulate_cursor = 2;
    d.retrieve_data = SQL_RD_ON;
    d.scrollable = SQL_NONSCROLLABLE;
    d.sensitivity = SQL_INSENSITIVE;
    // Copied from auto_ipd, so it has to come after that assignment.
    d.enable_auto_ipd = c.auto_ipd;
}

void attributes_init_stmt(DrdaStatement* stmt) {
    DrdaConnection* conn = conn_of(stmt);
    // A statement without a connection gets plain StmtAttrs{}, not the connection's cursor
    // defaults.
    if (!conn) {
        stmt->attrs = StmtAttrs{};
        return;
    }
    // A copy taken at allocation: later changes to the connection defaults do not reach statements
    // that already exist.
    stmt->attrs = conn->stmt_defaults;
    stmt->attrs.row_number = 0;
    // Taken from the connection's current auto_ipd, not from the copied default. After
    // SQL_ATTR_AUTO_IPD is set to 0, stmt_defaults.enable_auto_ipd still holds SQL_TRUE, but a new
    // statement gets 0.
    stmt->attrs.enable_auto_ipd = conn->attrs.auto_ipd;
    stmt->attrs.fetch_bookmark_ptr = nullptr;
    stmt->attrs.metadata_id = SQL_FALSE;
}

// ---- Environment ------------------------------------------------------------

int attr_set_env(DrdaEnvironment* env, int32_t attribute, void* value) {
    // Only the ODBC version can be set, and it is stored without checking its value. Any other
    // attribute gets HYC00, including SQL_ATTR_OUTPUT_NTS, which the get call does report.
    if (attribute == SQL_ATTR_ODBC_VERSION) {
        env->odbc_version = as_i32(value);
        DRDA_TRACE(env, LOG_DETAIL, "SQLSetEnvAttr: setting SQL_ATTR_ODBC_VERSION to %d", env->odbc_version);
        return SQL_SUCCESS;
    }
    DRDA_TRACE(env, LOG_ERROR, "SQLSetEnvAttr: invalid attribute %d", attribute);
    drda_post_error(env, "HYC00", __LINE__, nullptr);
    return SQL_ERROR;
}

int attr_get_env(DrdaEnvironment* env, int32_t attribute, void* value_ptr, int32_t* string_length) {
    switch (attribute) {
    case SQL_ATTR_ODBC_VERSION:
        // A null buffer is not an error: the trace records it, and put_i32 still reports a length
        // of 4.
        if (!value_ptr) {
            DRDA_TRACE(env, LOG_DETAIL, "SQLGetEnvAttr: would have returned SQL_ATTR_ODBC_VERSION, but value was NULL");
        } else {
            DRDA_TRACE(env, LOG_DETAIL, "SQLGetEnvAttr: returning SQL_ATTR_ODBC_VERSION as %d", env->odbc_version);
        }
        put_i32(value_ptr, env->odbc_version, string_length);
        return SQL_SUCCESS;
    case SQL_ATTR_OUTPUT_NTS:
        if (!value_ptr) {
            DRDA_TRACE(env, LOG_DETAIL, "SQLGetEnvAttr: would have returned SQL_ATTR_OUTPUT_NTS, but value was NULL");
        } else {
            DRDA_TRACE(env, LOG_DETAIL, "SQLGetEnvAttr: returning SQL_ATTR_OUTPUT_NTS version as %d", SQL_TRUE);
        }
        put_i32(value_ptr, SQL_TRUE, string_length);
        return SQL_SUCCESS;
    case ATTR_DRIVER_UNICODE_TYPE:  // UTF-16 wide text
        put_i32(value_ptr, 1, string_length);
        return SQL_SUCCESS;
    default:
        DRDA_TRACE(env, LOG_ERROR, "SQLGetEnvAttr: invalid attribute %d", attribute);
        drda_post_error(env, "HYC00", __LINE__, nullptr);
        return SQL_ERROR;
    }
}

// ---- Connection -------------------------------------------------------------

int attr_set_conn(DrdaConnection* conn, int32_t attribute, void* value, AttrCall call) {
    // The option flag selects the ODBC 2 SQLSTATEs, such as S1009 and S1092, in place of HY024 and
    // HY092.
    const bool option = attr_call_is_option(call);
    ConnAttrs& c = conn->attrs;
    // Statement attributes 0-12 set on a connection become defaults for later statements, and they
    // report success for any value.
    if (attribute >= SQL_ATTR_QUERY_TIMEOUT && attribute <= SQL_ATTR_USE_BOOKMARKS) {
        set_stmt_default(conn, attribute, value);
        return SQL_SUCCESS;
    }
    switch (attribute) {
    case SQL_ATTR_ACCESS_MODE: c.access_mode = as_i32(value); return SQL_SUCCESS;
    // When autocommit is switched on this may return the commit's error.
    case SQL_ATTR_AUTOCOMMIT: return set_autocommit(conn, as_i32(value));
    case SQL_ATTR_LOGIN_TIMEOUT: c.login_timeout = as_i32(value); return SQL_SUCCESS;
    // Kept at full pointer width, and both get paths return it as 8 bytes.
    case SQL_ATTR_QUIET_MODE: c.quiet_mode = as_i64(value); return SQL_SUCCESS;
    case SQL_ATTR_TXN_ISOLATION: {
        int32_t v = as_i32(value);
        if (!valid_isolation(v)) {
            DRDA_TRACE(conn, LOG_ERROR,
                       option ? "SQLSetConnectOption: TXN_ISOLATION value %d" : "SQLSetConnectAttr: TXN_ISOLATION value %d",
                       v);
            // The same check reports S1009 to the ODBC 2 option call and HY024 to the attribute
            // call.
            drda_post_error(conn, option ? "S1009" : "HY024", __LINE__, nullptr);
            return SQL_ERROR;
        }
        // Before the logon the level is kept and applied once connected;
        // on a connected session the server changes it now.
        if (!conn->connected) {
            c.txn_isolation = v;
            c.txn_isolation_set = 1;
            return SQL_SUCCESS;
        }
        // On failure neither field is touched. On success the stored txn_isolation is not updated
        // here; attr_current_isolation reads the level the session reports once connected.
        int rc = drda_set_isolation(conn, v);
        if (rc != SQL_ERROR) c.txn_isolation_set = 1;
        return rc;
    }
    // The catalog cannot be set, and both get paths report it as an empty string.
    case SQL_ATTR_CURRENT_CATALOG:
        drda_post_error(conn, "HYC00", __LINE__, nullptr);
        return SQL_ERROR;
    case ATTR_WCHAR_TYPE:
        c.wchar_type = as_i32(value);
        DRDA_TRACE(conn, LOG_DETAIL, "SQLSetConnectAttrW: setting wchar_type = %d", c.wchar_type);
        return SQL_SUCCESS;
    case ATTR_STORED_1207: c.attr_1207 = as_i64(value); return SQL_SUCCESS;
    case ATTR_STORED_1208: c.attr_1208 = as_i64(value); return SQL_SUCCESS;
    default: break;
    }
    // The option call stops here. Past the shared cases above, only these numbers are accepted,
    // and they are ignored. Everything else gets S1092, so settings such as the connection timeout
    // or metadata ID can be changed only through the attribute call.
    if (option) {
        switch (attribute) {
        case SQL_ATTR_PACKET_SIZE:
        case 1041:
        case 1042:
        case 1051:
        case 1064:
            return SQL_SUCCESS;
        default:
            DRDA_TRACE(conn, LOG_ERROR, "SQLSetConnectOption: unexpected option %d", attribute);
            drda_post_error(conn, "S1092", __LINE__, nullptr);
            return SQL_ERROR;
        }
    }
    switch (attribute) {
    case SQL_ATTR_CONNECTION_TIMEOUT: c.connection_timeout = as_i32(value); return SQL_SUCCESS;
    case SQL_ATTR_METADATA_ID: c.metadata_id = as_i32(value); return SQL_SUCCESS;
    // These are stored raw, without the coupling set_cursor_attr applies to a statement. Setting
    // SQL_SCROLLABLE here leaves the default cursor_type at forward-only, and new statements
    // inherit that pair.
    case SQL_ATTR_CURSOR_SCROLLABLE: conn->stmt_defaults.scrollable = as_i32(value); return SQL_SUCCESS;
    case SQL_ATTR_CURSOR_SENSITIVITY: conn->stmt_defaults.sensitivity = as_i32(value); return SQL_SUCCESS;
    // These are accepted and discarded. For the first five, attr_get_conn answers with HY000
    // because no value was kept.
    case SQL_ATTR_TRACE:
    case SQL_ATTR_TRACEFILE:
    case SQL_ATTR_TRANSLATE_LIB:
    case SQL_ATTR_TRANSLATE_OPTION:
    case SQL_ATTR_PACKET_SIZE:
    case SQL_ATTR_ANSI_APP:
    case 1041:
    case 1042:
    case 1064:
    case 30002:
        return SQL_SUCCESS;
    case SQL_ATTR_AUTO_IPD:
        // Only switching auto IPD off is accepted; a nonzero value breaks out to HY092.
        if (as_i32(value) == 0) {
            c.auto_ipd = 0;
            return SQL_SUCCESS;
        }
        break;
    default: break;
    }
    DRDA_TRACE(conn, LOG_ERROR, "SQLSetConnectAttr: unexpected attribute %d", attribute);
    drda_post_error(conn, "HY092", __LINE__, nullptr);
    return SQL_ERROR;
}

int32_t attr_current_isolation(const DrdaConnection* conn) {
    // The level the session reports is used only while connected and only when it is one of the
    // four. For example, SERIALIZABLE set before the logon is reported as stored until the session
    // reports a valid level of its own.
    if (conn->connected && valid_isolation(conn->session.server.isolation)) return conn->session.server.isolation;
    return conn->attrs.txn_isolation;
}

bool attr_connection_dead(const DrdaConnection* conn) {
    // A connection that is not logged on, or has no socket, counts as dead.
    if (!conn->connected || conn->session.socket < 0) return true;
    // A readable socket that yields end of file, or one in error, has lost
    // its peer. Peeking consumes nothing.
    pollfd p{conn->session.socket, POLLIN, 0};
    // A zero timeout makes this a check that does not wait.
    int r = ::poll(&p, 1, 0);
    // An interrupted poll counts as alive; any other poll failure counts as dead.
    if (r < 0) return errno != EINTR;
    // Nothing pending and no error means the peer may still be there.
    if (r == 0) return false;
    // POLLHUP is not tested here. A hung-up socket reaches the peek below, which returns 0 at end
    // of file.
    if (p.revents & (POLLERR | POLLNVAL)) return true;
    char c;
    ssize_t n = ::recv(conn->session.socket, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return true;
    // Would-block and interruption leave the connection alive; any other receive error marks it
    // dead.
    if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
    // Pending data means the peer is sending. The peeked byte stays queued for the next read.
    return false;
}

int attr_get_conn(DrdaConnection* conn, int32_t attribute, void* value_ptr, int32_t buffer_length,
                  int32_t* string_length, AttrCall call) {
    const ConnAttrs& c = conn->attrs;
    // The option path answers every supported value in 4 bytes except the quiet mode. A 64-bit
    // default such as max_rows is narrowed to 32 bits here.
    if (attr_call_is_option(call)) {
        if (attribute >= SQL_ATTR_QUERY_TIMEOUT && attribute <= SQL_ATTR_USE_BOOKMARKS) {
            put_i32(value_ptr, static_cast<int32_t>(get_stmt_default(conn, attribute)), string_length);
            return SQL_SUCCESS;
        }
        switch (attribute) {
        case SQL_ATTR_ACCESS_MODE: put_i32(value_ptr, c.access_mode, string_length); return SQL_SUCCESS;
        case SQL_ATTR_AUTOCOMMIT: put_i32(value_ptr, c.autocommit, string_length); return SQL_SUCCESS;
        case SQL_ATTR_LOGIN_TIMEOUT: put_i32(value_ptr, c.login_timeout, string_length); return SQL_SUCCESS;
        case SQL_ATTR_TXN_ISOLATION: put_i32(value_ptr, attr_current_isolation(conn), string_length); return SQL_SUCCESS;
        case SQL_ATTR_PACKET_SIZE: put_i32(value_ptr, PACKET_SIZE, string_length); return SQL_SUCCESS;
        case SQL_ATTR_QUIET_MODE: put_i64(value_ptr, c.quiet_mode, string_length); return SQL_SUCCESS;
        case SQL_ATTR_CURRENT_CATALOG:
            // The ODBC 2 call has no buffer length (the buffer holds 256
            // bytes); the current catalog is never set, so it is empty.
            if (value_ptr && call == AttrCall::OptionW) {
                // The wide option call gets a two-byte zero; the other option calls get a single
                // zero byte.
                static_cast<uint16_t*>(value_ptr)[0] = 0;
            } else if (value_ptr) {
                static_cast<char*>(value_ptr)[0] = 0;
            }
            if (string_length) *string_length = 0;
            return SQL_SUCCESS;
        default:
            DRDA_TRACE(conn, LOG_ERROR, "SQLGetConnectOption: unexpected option %d", attribute);
            drda_post_error(conn, "S1092", __LINE__, nullptr);
            return SQL_ERROR;
        }
    }
    // The attribute path answers statement defaults in 8 bytes, including scrollability and
    // sensitivity, which the option path refuses.
    if ((attribute >= SQL_ATTR_QUERY_TIMEOUT && attribute <= SQL_ATTR_USE_BOOKMARKS) ||
        attribute == SQL_ATTR_CURSOR_SCROLLABLE || attribute == SQL_ATTR_CURSOR_SENSITIVITY) {
        put_i64(value_ptr, get_stmt_default(conn, attribute), string_length);
        return SQL_SUCCESS;
    }
    switch (attribute) {
    case SQL_ATTR_QUIET_MODE: put_i64(value_ptr, c.quiet_mode, string_length); return SQL_SUCCESS;
    case SQL_ATTR_ACCESS_MODE: put_i32(value_ptr, c.access_mode, string_length); return SQL_SUCCESS;
    case SQL_ATTR_AUTOCOMMIT: put_i32(value_ptr, c.autocommit, string_length); return SQL_SUCCESS;
    case SQL_ATTR_LOGIN_TIMEOUT: put_i32(value_ptr, c.login_timeout, string_length); return SQL_SUCCESS;
    case SQL_ATTR_TXN_ISOLATION: put_i32(value_ptr, attr_current_isolation(conn), string_length); return SQL_SUCCESS;
    case SQL_ATTR_CONNECTION_TIMEOUT: put_i32(value_ptr, c.connection_timeout, string_length); return SQL_SUCCESS;
    case SQL_ATTR_AUTO_IPD: put_i32(value_ptr, c.auto_ipd, string_length); return SQL_SUCCESS;
    case SQL_ATTR_METADATA_ID: put_i32(value_ptr, c.metadata_id, string_length); return SQL_SUCCESS;
    case SQL_ATTR_PACKET_SIZE: put_i32(value_ptr, PACKET_SIZE, string_length); return SQL_SUCCESS;
    case ATTR_CONNECTION_DEAD:
        // An SQLUINTEGER: the Driver Manager's pool check reads 4 bytes.
        put_i32(value_ptr, attr_connection_dead(conn) ? SQL_CD_TRUE : SQL_CD_FALSE, string_length);
        return SQL_SUCCESS;
    case SQL_ATTR_CURRENT_CATALOG:
        // Never set: an empty string in either width.
        if (value_ptr) {
            // The terminator is written only when it fits: 2 bytes for the wide call and 1 for the
            // others. The reported length is 0 in either case.
            if (call == AttrCall::AttrW && buffer_length >= 2) {
                static_cast<uint16_t*>(value_ptr)[0] = 0;
            } else if (call != AttrCall::AttrW && buffer_length >= 1) {
                static_cast<char*>(value_ptr)[0] = 0;
            }
        }
        if (string_length) *string_length = 0;
        return SQL_SUCCESS;
    case SQL_ATTR_TRACE:
    case SQL_ATTR_TRACEFILE:
    case SQL_ATTR_TRANSLATE_LIB:
    case SQL_ATTR_TRANSLATE_OPTION:
    case SQL_ATTR_ANSI_APP:
        // Accepted when set, but not kept: nothing to return.
        drda_post_error(conn, "HY000", __LINE__, "unexpected internal error in SQLGetConnectAttr, unknown type %d", 0);
        return SQL_ERROR;
    default:
        DRDA_TRACE(conn, LOG_ERROR, "SQLGetConnectAttr: unexpected attribute %d", attribute);
        drda_post_error(conn, "HY092", __LINE__, nullptr);
        return SQL_ERROR;
    }
}

// ---- Statement --------------------------------------------------------------

int attr_set_stmt(DrdaStatement* stmt, int32_t attribute, void* value, AttrCall call) {
    // Option calls reach only attributes 0-12 and two accepted no-ops. Every other number gets
    // S1092.
    if (attr_call_is_option(call)) {
        if (attribute >= SQL_ATTR_QUERY_TIMEOUT && attribute <= SQL_ATTR_USE_BOOKMARKS) {
            return set_stmt_basic(stmt, attribute, value, call);
        }
        // These two are accepted without storing anything.
        if (attribute == SQL_GET_BOOKMARK || attribute == SQL_ATTR_ROW_NUMBER) return SQL_SUCCESS;
        DRDA_TRACE(stmt, LOG_ERROR, "SQLSetStmtOption: unexpected Option %d", attribute);
        drda_post_error(stmt, "S1092", __LINE__, nullptr);
        return SQL_ERROR;
    }
    if (attribute >= SQL_ATTR_QUERY_TIMEOUT && attribute <= SQL_ATTR_USE_BOOKMARKS) {
        return set_stmt_basic(stmt, attribute, value, call);
    }
    StmtAttrs& a = stmt->attrs;
    switch (attribute) {
    case SQL_ATTR_ROW_NUMBER: return SQL_SUCCESS;  // read only; ignored
    case SQL_ATTR_ENABLE_AUTO_IPD: a.enable_auto_ipd = as_i32(value); return SQL_SUCCESS;
    // The pointer is stored as given and is not dereferenced here.
    case SQL_ATTR_FETCH_BOOKMARK_PTR: a.fetch_bookmark_ptr = value; return SQL_SUCCESS;
    case SQL_ATTR_METADATA_ID: a.metadata_id = as_i32(value); return SQL_SUCCESS;
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR: stmt->apd->bind_offset_ptr = value; return SQL_SUCCESS;
    case SQL_ATTR_PARAM_BIND_TYPE: stmt->apd->bind_type = as_i32(value); return SQL_SUCCESS;
    case SQL_ATTR_PARAM_OPERATION_PTR: stmt->apd->array_status_ptr = value; return SQL_SUCCESS;
    case SQL_ATTR_PARAM_STATUS_PTR: stmt->ipd->array_status_ptr = value; return SQL_SUCCESS;
    case SQL_ATTR_PARAMS_PROCESSED_PTR: stmt->ipd->rows_processed_ptr = value; return SQL_SUCCESS;
    // Stored as given, zero included, unlike the row array size below.
    case SQL_ATTR_PARAMSET_SIZE: stmt->apd->array_size = as_i64(value); return SQL_SUCCESS;
    case SQL_ATTR_ROW_BIND_OFFSET_PTR: stmt->ard->bind_offset_ptr = value; return SQL_SUCCESS;
    case SQL_ATTR_ROW_OPERATION_PTR: stmt->ard->array_status_ptr = value; return SQL_SUCCESS;
    case SQL_ATTR_ROW_STATUS_PTR: stmt->ird->array_status_ptr = value; return SQL_SUCCESS;
    case SQL_ATTR_ROWS_FETCHED_PTR: stmt->ird->rows_processed_ptr = value; return SQL_SUCCESS;
    // A zero row array size becomes 1, as the rowset size does.
    case SQL_ATTR_ROW_ARRAY_SIZE: stmt->ard->array_size = as_i64(value) == 0 ? 1 : as_i64(value); return SQL_SUCCESS;
    case SQL_ATTR_CURSOR_SCROLLABLE:
    case SQL_ATTR_CURSOR_SENSITIVITY:
        return set_cursor_attr(stmt, attribute, as_i32(value));
    case SQL_ATTR_APP_ROW_DESC: return set_app_desc(stmt, value, true);
    case SQL_ATTR_APP_PARAM_DESC: return set_app_desc(stmt, value, false);
    // Implementation descriptors cannot be replaced: HY017.
    case SQL_ATTR_IMP_ROW_DESC:
    case SQL_ATTR_IMP_PARAM_DESC:
        drda_post_error(stmt, "HY017", __LINE__, nullptr);
        return SQL_ERROR;
    default:
        DRDA_TRACE(stmt, LOG_ERROR, "SQLSetStmtAttr: unexpected attribute %d", attribute);
        drda_post_error(stmt, "HY092", __LINE__, nullptr);
        return SQL_ERROR;
    }
}

int attr_get_stmt(DrdaStatement* stmt, int32_t attribute, void* value_ptr, int32_t* string_length, AttrCall call) {
    int64_t v = 0;
    if (attr_call_is_option(call)) {
        // The option path writes 8 bytes for every value it returns.
        if ((attribute >= SQL_ATTR_QUERY_TIMEOUT && attribute <= SQL_ATTR_USE_BOOKMARKS) ||
            attribute == SQL_ATTR_ROW_NUMBER) {
            // The result is ignored: every number that passes the range check has a case in
            // get_stmt_value.
            get_stmt_value(stmt, attribute, &v);
            put_i64(value_ptr, v, string_length);
            return SQL_SUCCESS;
        }
        // A bookmark is never available here, so the request fails with HY011.
        if (attribute == SQL_GET_BOOKMARK) {
            drda_post_error(stmt, "HY011", __LINE__, nullptr);
            return SQL_ERROR;
        }
        DRDA_TRACE(stmt, LOG_ERROR, "SQLGetStmtOption: unexpected option %d", attribute);
        drda_post_error(stmt, "S1092", __LINE__, nullptr);
        return SQL_ERROR;
    }
    // An unknown attribute posts two records, HY092 and then HY000, before failing.
    if (!get_stmt_value(stmt, attribute, &v)) {
        DRDA_TRACE(stmt, LOG_ERROR, "SQLGetStmtAttr: unexpected attribute %d", attribute);
        drda_post_error(stmt, "HY092", __LINE__, nullptr);
        drda_post_error(stmt, "HY000", __LINE__, "unexpected internal error in SQLGetStmtAttr, unknown type %d", 0);
        return SQL_ERROR;
    }
    put_i64(value_ptr, v, string_length);
    return SQL_SUCCESS;
}
