// Allocation, linking and destruction of the four handle records, and the
// descriptor record storage they share.
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

#include <sql.h>
#include <sqlext.h>

#include "drda/tls.h"
#include "drda/transport.h"
#include "engine/diagnostics.h"
#include "engine/exec.h"
#include "drda/logon.h"
#include "engine/section.h"
#include "engine/settings.h"

#define DRDA_MODULE "drda_stmt"

// Each record starts with its HandleHeader, so the header pointer is cast back to the record. A
// connection's parent is the environment; a statement's or descriptor's parent is the connection,
// whose parent is the environment. A null handle, a statement or descriptor without a parent, and
// any other tag give null.
DrdaEnvironment* env_of(const void* handle) {
    const HandleHeader* h = static_cast<const HandleHeader*>(handle);
    if (!h) return nullptr;
    switch (h->tag) {
    case DRDA_ENVIRONMENT_HANDLE: return const_cast<DrdaEnvironment*>(reinterpret_cast<const DrdaEnvironment*>(h));
    case DRDA_CONNECTION_HANDLE: return reinterpret_cast<DrdaEnvironment*>(h->parent);
    case DRDA_STATEMENT_HANDLE:
    case DRDA_DESCRIPTOR_HANDLE: return h->parent ? reinterpret_cast<DrdaEnvironment*>(h->parent->parent) : nullptr;
    default: return nullptr;
    }
}

// Gives the connection itself, or the parent of a statement or descriptor. An environment, an
// unknown tag or a null handle give null.
DrdaConnection* conn_of(const void* handle) {
    const HandleHeader* h = static_cast<const HandleHeader*>(handle);
    if (!h) return nullptr;
    switch (h->tag) {
    case DRDA_CONNECTION_HANDLE: return const_cast<DrdaConnection*>(reinterpret_cast<const DrdaConnection*>(h));
    case DRDA_STATEMENT_HANDLE:
    case DRDA_DESCRIPTOR_HANDLE: return reinterpret_cast<DrdaConnection*>(h->parent);
    default: return nullptr;
    }
}

// ---- Lists ----------------------------------------------------------------

namespace {

// Walks the link fields themselves, not the nodes, so removing the head and removing an inner node
// are the same assignment. A child that is not in the list leaves the list unchanged. A removed
// child has its next cleared.
void unlink_child(HandleHeader** head, HandleHeader* child) {
    for (HandleHeader** p = head; *p; p = &(*p)->next) {
        if (*p == child) {
            *p = child->next;
            child->next = nullptr;
            return;
        }
    }
}

}  // namespace

// ---- Allocation -----------------------------------------------------------

DrdaEnvironment* drda_alloc_env() {
    // A failed allocation gives null, not an exception. The braces zero every field the lines
    // below do not set.
    DrdaEnvironment* env = new (std::nothrow) DrdaEnvironment{};
    if (!env) return nullptr;
    env->hdr.tag = DRDA_ENVIRONMENT_HANDLE;
    // The environment stays at ODBC 2 until the application sets SQL_ATTR_ODBC_VERSION.
    // drda_alloc_conn reads this value to choose the connection's behaviour.
    env->odbc_version = SQL_OV_ODBC2;
    env->output_nts = SQL_TRUE;
    env->connection_pooling = SQL_CP_OFF;
    env->cp_match = SQL_CP_STRICT_MATCH;
    // Without a context the environment still works; a connection asking
    // for TLS is then refused.
    env->tls_context = drda_ssl_init();
    return env;
}

TextValue* text_from_app_narrow(const DrdaConnection* conn, const char* bytes, int32_t n) {
    // A null connection, or one without SBUTF8, reads the bytes as Latin-1.
    if (conn && conn->sbutf8) return text_from_utf8_n(bytes, n);
    return text_from_latin1(bytes, n);
}

DrdaConnection* drda_alloc_conn(DrdaEnvironment* env, int32_t requested_behaviour) {
    DrdaConnection* conn = new (std::nothrow) DrdaConnection{};
    if (!conn) return nullptr;
    conn->hdr.tag = DRDA_CONNECTION_HANDLE;
    conn->hdr.log_flags = env->hdr.log_flags;
    conn->hdr.parent = &env->hdr;
    conn->session.owner = conn;
    conn->session.socket = -1;
    // While the environment is still at ODBC 2, the behaviour is 2 whatever was requested.
    // Otherwise the requested value is taken: an environment set to ODBC 3 with 3 requested gives
    // 3.
    conn->odbc_behaviour = env->odbc_version == SQL_OV_ODBC2 ? 2 : requested_behaviour;
    conn->default_bind_type = SQL_BIND_BY_COLUMN;
    settings_init(&conn->settings);
    server_info_reset(&conn->session.server);
    attributes_init_conn(conn);
    // Only the list insertion is locked, because no other thread can reach the new record before
    // it is linked.
    LockGuard g(&env->child_lock);
    // Pushes onto env->connections through the header's next field, so the list is chained by
    // headers. drda_free_conn casts the head back when it unlinks.
    conn->hdr.next = env->connections ? &env->connections->hdr : nullptr;
    env->connections = conn;
    return conn;
}

// Implicit descriptors record the statement they were made for; explicit ones start with none
// until drda_set_app_desc sets it. Descriptors go at the head of the connection's children, the
// same list that holds statements.
DrdaDescriptor* drda_alloc_desc(DrdaConnection* conn, int implicit, int application, DrdaStatement* stmt) {
    DrdaDescriptor* d = new (std::nothrow) DrdaDescriptor{};
    if (!d) return nullptr;
    d->hdr.tag = DRDA_DESCRIPTOR_HANDLE;
    d->hdr.log_flags = conn->hdr.log_flags;
    d->hdr.parent = &conn->hdr;
    d->implicit = implicit;
    d->application = application;
    d->array_size = 1;
    d->bind_type = conn->default_bind_type;
    d->stmt = implicit ? stmt : nullptr;
    desc_record_bookmark(&d->bookmark);
    LockGuard g(&conn->child_lock);
    d->hdr.next = conn->children;
    conn->children = &d->hdr;
    return d;
}

DrdaStatement* drda_alloc_stmt(DrdaConnection* conn) {
    DrdaStatement* s = new (std::nothrow) DrdaStatement{};
    if (!s) return nullptr;
    s->hdr.tag = DRDA_STATEMENT_HANDLE;
    s->hdr.log_flags = conn->hdr.log_flags;
    s->hdr.parent = &conn->hdr;
    // Each implicit descriptor is linked into the connection's children before the statement is.
    // The IRD and IPD are made with application 0, the ARD and APD with 1.
    s->implicit_ird = drda_alloc_desc(conn, 1, 0, s);
    s->implicit_ipd = drda_alloc_desc(conn, 1, 0, s);
    s->implicit_ard = drda_alloc_desc(conn, 1, 1, s);
    s->implicit_apd = drda_alloc_desc(conn, 1, 1, s);
    // On a partial failure only the descriptors that were made are freed. The statement is not yet
    // linked, so it is simply deleted.
    if (!s->implicit_ird || !s->implicit_ipd || !s->implicit_ard || !s->implicit_apd) {
        for (DrdaDescriptor* d : {s->implicit_ird, s->implicit_ipd, s->implicit_ard, s->implicit_apd}) {
            if (d) drda_free_desc(d, false);
        }
        delete s;
        return nullptr;
    }
    attributes_init_stmt(s);
    s->ird = s->implicit_ird;
    s->ipd = s->implicit_ipd;
    s->ard = s->implicit_ard;
    s->apd = s->implicit_apd;
    {
        // The section (slot, package name, cursor name) is chosen under the
        // child-list lock so that two allocations never take the same slot.
        LockGuard g(&conn->child_lock);
        // If no section can be assigned, the lock's scope ends before the cleanup below, because
        // drda_free_desc with false takes child_lock itself.
        if (assign_section(conn, s)) {
            s->hdr.next = conn->children;
            conn->children = &s->hdr;
            return s;
        }
    }
    for (DrdaDescriptor* d : {s->implicit_ird, s->implicit_ipd, s->implicit_ard, s->implicit_apd}) {
        d->stmt = nullptr;
        drda_free_desc(d, false);
    }
    delete s;
    return nullptr;
}

// ---- Destruction ----------------------------------------------------------

void drda_free_desc(DrdaDescriptor* d, bool parent_locked) {
    // Diagnostics, the statement association, the bookmark record and every numbered record are
    // released before the descriptor is unlinked.
    drda_clear_errors(d);
    d->stmt = nullptr;
    desc_record_free(&d->bookmark);
    shrink_records(d, 0);
    DrdaConnection* conn = conn_of(d);
    if (conn) {
        // A null lock is passed when the caller already holds child_lock, as drda_free_conn does.
        LockGuard g(parent_locked ? nullptr : &conn->child_lock);
        // An explicit descriptor may be the ARD or APD of several statements
        // (it remembers only the last one): every statement that still uses
        // it goes back to its implicit descriptor.
        if (!d->implicit) {
            for (HandleHeader* c = conn->children; c; c = c->next) {
                if (c->tag != DRDA_STATEMENT_HANDLE) continue;
                DrdaStatement* s = reinterpret_cast<DrdaStatement*>(c);
                if (s->apd == d) s->apd = s->implicit_apd;
                if (s->ard == d) s->ard = s->implicit_ard;
            }
        }
        unlink_child(&conn->children, &d->hdr);
    }
    d->hdr.tag = 0;
    delete d;
}

// Explicit descriptors are not freed here. One is only detached from this statement, and only when
// it still names this statement. The four implicit descriptors are freed with the same
// parent_locked flag, and then the statement is unlinked.
void drda_free_stmt(DrdaStatement* s, bool parent_locked) {
    drda_clear_errors(s);
    // An explicit descriptor shared with another statement keeps that
    // statement as its association.
    if (s->ard && !s->ard->implicit && s->ard->stmt == s) s->ard->stmt = nullptr;
    if (s->apd && !s->apd->implicit && s->apd->stmt == s) s->apd->stmt = nullptr;
    drda_release_stmt_state(s);
    text_free(s->cursor_name);
    s->cursor_name = nullptr;
    for (DrdaDescriptor* d : {s->implicit_ird, s->implicit_ipd, s->implicit_ard, s->implicit_apd}) {
        d->stmt = nullptr;
        drda_free_desc(d, parent_locked);
    }
    DrdaConnection* conn = conn_of(s);
    if (conn) {
        LockGuard g(parent_locked ? nullptr : &conn->child_lock);
        unlink_child(&conn->children, &s->hdr);
    }
    s->hdr.tag = 0;
    delete s;
}

void drda_free_conn(DrdaConnection* conn, bool parent_locked) {
    // The six LOB statements are closed and freed before child_lock is taken below, since
    // drda_free_stmt with false takes that lock. Each slot is cleared after its statement is
    // freed.
    for (DrdaStatement*& lob : conn->lob_stmts) {
        if (lob) {
            drda_close_stmt(lob);
            drda_free_stmt(lob, false);
            lob = nullptr;
        }
    }
    {
        LockGuard g(&conn->child_lock);
        // Each pass frees the current head, and every free unlinks what it frees, so the loop ends
        // when children is empty. A head with any other tag stops it.
        while (HandleHeader* child = conn->children) {
            if (child->tag == DRDA_STATEMENT_HANDLE) {
                drda_free_stmt(reinterpret_cast<DrdaStatement*>(child), true);
            } else if (child->tag == DRDA_DESCRIPTOR_HANDLE) {
                DrdaDescriptor* d = reinterpret_cast<DrdaDescriptor*>(child);
                // An implicit descriptor goes with its statement.
                if (d->implicit && d->stmt) {
                    drda_free_stmt(d->stmt, true);
                } else {
                    drda_free_desc(d, true);
                }
            } else {
                break;
            }
        }
    }
    drda_clear_errors(conn);
    // The session is closed only after every child is gone. The socket goes back to -1, the value
    // it had at allocation.
    drda_close(&conn->session);
    conn->session.socket = -1;
    settings_free(&conn->settings);
    server_info_reset(&conn->session.server);
    if (DrdaEnvironment* env = env_of(conn)) {
        LockGuard g(parent_locked ? nullptr : &env->child_lock);
        // unlink_child works on header links while env->connections holds a connection pointer.
        // The head is therefore copied as a header, unlinked, and cast back, which relies on hdr
        // being the first member.
        HandleHeader* head = env->connections ? &env->connections->hdr : nullptr;
        unlink_child(&head, &conn->hdr);
        env->connections = reinterpret_cast<DrdaConnection*>(head);
    }
    conn->hdr.tag = 0;
    delete conn;
}

void drda_free_env(DrdaEnvironment* env) {
    {
        LockGuard g(&env->child_lock);
        // drda_free_conn with true does not take env->child_lock again and unlinks the head, so
        // each pass meets a new head.
        while (DrdaConnection* conn = env->connections) {
            if (conn->hdr.tag != DRDA_CONNECTION_HANDLE) break;
            drda_free_conn(conn, true);
        }
    }
    drda_clear_errors(env);
    // The TLS context is freed only after all connections are gone, because they share it.
    drda_ssl_free_context(env->tls_context);
    env->tls_context = nullptr;
    env->hdr.tag = 0;
    delete env;
}

int drda_close_stmt(DrdaStatement* stmt) {
    return drda_close_query(stmt);
}

// The previous explicit descriptor loses its association only if it still names this statement.
// For example, a descriptor set on S1 and then on S2 names S2, so clearing it from S1 leaves S2 as
// its association. A null descriptor, or the implicit one, restores the implicit descriptor.
void drda_set_app_desc(DrdaStatement* stmt, DrdaDescriptor* desc, bool row) {
    DrdaDescriptor*& current = row ? stmt->ard : stmt->apd;
    DrdaDescriptor* implicit = row ? stmt->implicit_ard : stmt->implicit_apd;
    if (current && current != implicit && current->stmt == stmt) current->stmt = nullptr;
    if (!desc || desc == implicit) {
        current = implicit;
        return;
    }
    current = desc;
    desc->stmt = stmt;
}

// ---- The handle calls -------------------------------------------------------

namespace {

// SQLAllocHandle with a parent of the wrong kind.
int wrong_parent(void* input, const char* expected) {
    DRDA_TRACE(input, LOG_ERROR, "SQLAllocHandle: input handle %p is not of type %s, its %d", input, expected,
               handle_tag(input));
    drda_post_error(input, "HY000", __LINE__, "Invalid input handle passed to SQLAllocHandle");
    return SQL_ERROR;
}

}  // namespace

int drda_alloc_handle(int16_t type, void* input, void** output, int32_t requested_behaviour) {
    // With no output pointer and no input handle there is nowhere to post a diagnostic, so only
    // SQL_ERROR is returned.
    if (!output) {
        if (!input) return SQL_ERROR;
        DRDA_TRACE(input, LOG_ERROR, "SQLAllocHandle: output handle NULL");
        drda_post_error(input, "HY009", __LINE__, nullptr);
        return SQL_ERROR;
    }
    *output = nullptr;
    void* made = nullptr;
    switch (type) {
    case SQL_HANDLE_ENV:
        made = drda_alloc_env();
        if (made) DRDA_TRACE(input, LOG_DETAIL, "SQLAllocHandle: allocated new environment %p", made);
        break;
    case SQL_HANDLE_DBC:
        // handle_tag gives 0 for a null input, so a missing parent is also refused with HY000.
        if (handle_tag(input) != DRDA_ENVIRONMENT_HANDLE) return wrong_parent(input, "DRDA_ENVIRONMENT_HANDLE");
        made = drda_alloc_conn(static_cast<DrdaEnvironment*>(input), requested_behaviour);
        if (made) DRDA_TRACE(input, LOG_DETAIL, "SQLAllocHandle: allocated new connection %p", made);
        break;
    case SQL_HANDLE_STMT:
        if (handle_tag(input) != DRDA_CONNECTION_HANDLE) return wrong_parent(input, "DRDA_CONNECTION_HANDLE");
        made = drda_alloc_stmt(static_cast<DrdaConnection*>(input));
        if (made) DRDA_TRACE(input, LOG_DETAIL, "SQLAllocHandle: allocated new statement %p", made);
        break;
    case SQL_HANDLE_DESC:
        if (handle_tag(input) != DRDA_CONNECTION_HANDLE) return wrong_parent(input, "DRDA_CONNECTION_HANDLE");
        made = drda_alloc_desc(static_cast<DrdaConnection*>(input), 0, 1, nullptr);
        if (made) DRDA_TRACE(input, LOG_DETAIL, "SQLAllocHandle: allocated new descriptor %p", made);
        break;
    default:
        DRDA_TRACE(input, LOG_ERROR, "SQLAllocHandle: unexpected handle type %d", static_cast<int>(type));
        return SQL_ERROR;
    }
    // HY001 is posted only when there is an input handle. A failed environment allocation has none
    // to post it on.
    if (!made) {
        if (input) drda_post_error(input, "HY001", __LINE__, nullptr);
        return SQL_ERROR;
    }
    *output = made;
    return SQL_SUCCESS;
}

int drda_free_handle(int16_t type, void* handle, void** exit_handle) {
    *exit_handle = nullptr;
    // Indexed by the handle type: SQL_HANDLE_ENV through SQL_HANDLE_DESC are 1 to 4, so index 0 is
    // never used after the range check.
    static const int32_t expected[] = {0, DRDA_ENVIRONMENT_HANDLE, DRDA_CONNECTION_HANDLE, DRDA_STATEMENT_HANDLE,
                                       DRDA_DESCRIPTOR_HANDLE};
    if (type < SQL_HANDLE_ENV || type > SQL_HANDLE_DESC) {
        DRDA_TRACE(handle, LOG_ERROR, "SQLFreeHandle: unexpeceted handle type %d", static_cast<int>(type));
        return SQL_ERROR;
    }
    if (handle_tag(handle) != expected[type]) {
        DRDA_TRACE(handle, LOG_ERROR, "SQLFreeHandle: invalid handle");
        return SQL_INVALID_HANDLE;
    }
    switch (type) {
    case SQL_HANDLE_ENV:
        drda_free_env(static_cast<DrdaEnvironment*>(handle));
        return SQL_SUCCESS;
    case SQL_HANDLE_DBC:
        *exit_handle = env_of(handle);
        drda_free_conn(static_cast<DrdaConnection*>(handle), false);
        return SQL_SUCCESS;
    case SQL_HANDLE_STMT: {
        DrdaStatement* stmt = static_cast<DrdaStatement*>(handle);
        *exit_handle = conn_of(handle);
        drda_close_stmt(stmt);
        drda_free_stmt(stmt, false);
        return SQL_SUCCESS;
    }
    default: {  // SQL_HANDLE_DESC
        DrdaDescriptor* desc = static_cast<DrdaDescriptor*>(handle);
        // Implicit descriptors are freed only together with their statement. The refusal keeps the
        // EXIT line on the descriptor itself.
        if (desc->implicit) {
            drda_post_error(handle, "HY017", __LINE__, nullptr);
            *exit_handle = handle;
            return SQL_ERROR;
        }
        *exit_handle = conn_of(handle);
        drda_free_desc(desc, false);
        return SQL_SUCCESS;
    }
    }
}

int drda_free_stmt_option(DrdaStatement* stmt, uint16_t option, void** exit_handle) {
    switch (option) {
    case SQL_CLOSE:
        // Any close result other than SQL_ERROR, including SQL_SUCCESS_WITH_INFO, is reported as
        // SQL_SUCCESS.
        return drda_close_stmt(stmt) == SQL_ERROR ? SQL_ERROR : SQL_SUCCESS;
    case SQL_DROP:
        *exit_handle = conn_of(stmt);
        drda_close_stmt(stmt);
        drda_free_stmt(stmt, false);
        return SQL_SUCCESS;
    case SQL_UNBIND:
        // Acts on the statement's current ARD. If that is an explicit descriptor shared with other
        // statements, they lose their bindings too.
        shrink_records(stmt->ard, 0);
        stmt->ard->count = 0;
        return SQL_SUCCESS;
    case SQL_RESET_PARAMS:
        // Clears the APD's records and its count, and resets params_described along with them.
        shrink_records(stmt->apd, 0);
        stmt->apd->count = 0;
        stmt->params_described = 0;
        return SQL_SUCCESS;
    default:
        DRDA_TRACE(stmt, LOG_ERROR, "SQLFreeStmt: unexpected option=%d", static_cast<int>(option));
        drda_post_error(stmt, "HY000", __LINE__, "unexpected option %d supplied to SQLFreeStmt",
                        static_cast<int>(option));
        return SQL_ERROR;
    }
}
