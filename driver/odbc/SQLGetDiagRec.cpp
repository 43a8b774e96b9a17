/*
 * Exports the narrow and wide ODBC calls that return one diagnostic record: its state code, its
 * native error and its message text. Both calls go through get_diag_rec, which wraps
 * drda_get_diag_rec in odbc_call together with a trace line. The wide flag selects the trace text
 * and is forwarded, so the engine routine knows which of the two buffer forms it received.
 */
#include "odbc_entry.h"

namespace {

const EntryPoint narrow_entry{"SQLGetDiagRec", 0, ApiLock::None, false, 0, true};
// The wide descriptor carries the narrow name as an extra last field.
const EntryPoint wide_entry{"SQLGetDiagRecW", 0, ApiLock::None, false, 0, true, "SQLGetDiagRec"};

// Sqlstate and MessageText are typed void* so that one helper can accept the SQLCHAR* buffers of
// SQLGetDiagRec and the SQLWCHAR* buffers of SQLGetDiagRecW. BufferLength and TextLengthPtr keep
// the same types in both forms.
SQLRETURN get_diag_rec(const EntryPoint& entry, int line, SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber,
                       void* Sqlstate, SQLINTEGER* NativeErrorPtr, void* MessageText, SQLSMALLINT BufferLength,
                       SQLSMALLINT* TextLengthPtr, bool wide) {
    // The captures are by reference, so the lambda is valid only while get_diag_rec is still
    // running.
    return odbc_call(entry, line, Handle, [&](CallFrame&) -> SQLRETURN {
        // The trace list passes the two text buffers as plain pointers, so they are logged by
        // address, not by content.
        return drda_get_diag_rec(Handle, RecNumber, Sqlstate, NativeErrorPtr, MessageText, BufferLength,
                                 TextLengthPtr, wide);
    }, wide ? "SQLGetDiagRecW: handle_type=%d, handle=%p, rec_number=%d, sqlstate=%p, native=%p, message_text=%p, "
              "buffer_length=%d, text_length_ptr=%p"
            : "SQLGetDiagRec: handle_type=%d, handle=%p, rec_number=%d, sqlstate=%p, native=%p, message_text=%p, "
              "buffer_length=%d, text_length_ptr=%p",
       static_cast<int>(HandleType), Handle, static_cast<int>(RecNumber), Sqlstate,
       static_cast<void*>(NativeErrorPtr), MessageText, static_cast<int>(BufferLength),
       static_cast<void*>(TextLengthPtr));
}

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber,
                                            SQLCHAR* Sqlstate, SQLINTEGER* NativeErrorPtr, SQLCHAR* MessageText,
                                            SQLSMALLINT BufferLength, SQLSMALLINT* TextLengthPtr) {
    // SQLCHAR* converts to void* implicitly, so the narrow buffers need no cast on the way into
    // the shared helper.
    return get_diag_rec(narrow_entry, __LINE__, HandleType, Handle, RecNumber, Sqlstate, NativeErrorPtr, MessageText,
                        BufferLength, TextLengthPtr, false);
}

ODBC_EXPORT SQLRETURN SQL_API SQLGetDiagRecW(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber,
                                             SQLWCHAR* Sqlstate, SQLINTEGER* NativeErrorPtr, SQLWCHAR* MessageText,
                                             SQLSMALLINT BufferLength, SQLSMALLINT* TextLengthPtr) {
    // The same path as the narrow form, with SQLWCHAR* buffers and wide set to true.
    return get_diag_rec(wide_entry, __LINE__, HandleType, Handle, RecNumber, Sqlstate, NativeErrorPtr, MessageText,
                        BufferLength, TextLengthPtr, true);
}
