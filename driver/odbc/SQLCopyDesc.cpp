#include "engine/descriptor_fields.h"
#include "odbc_entry.h"

namespace {

// No api lock and no clearing here: drda_copy_desc takes both descriptors'
// locks in address order and clears the target's diagnostics once it holds
// them.
const EntryPoint entry{"SQLCopyDesc", DRDA_DESCRIPTOR_HANDLE, ApiLock::None, false};

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLCopyDesc(SQLHDESC SourceDescHandle, SQLHDESC TargetDescHandle) {
    if (handle_tag(SourceDescHandle) != DRDA_DESCRIPTOR_HANDLE) return SQL_INVALID_HANDLE;
    return odbc_call(entry, __LINE__, TargetDescHandle, [&](CallFrame&) -> SQLRETURN {
        return static_cast<SQLRETURN>(drda_copy_desc(static_cast<DrdaDescriptor*>(SourceDescHandle),
                                                     static_cast<DrdaDescriptor*>(TargetDescHandle)));
    }, "SQLCopyDesc: source_handle=%p, target_handle=%p", SourceDescHandle, TargetDescHandle);
}
