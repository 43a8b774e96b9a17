#include <cstdlib>
#include <functional>

#include "engine/descriptor.h"
#include "odbc_entry.h"

#define DRDA_MODULE "SQLCopyDesc"

namespace {

// The two api locks are taken in address order, so that two threads copying
// in opposite directions cannot deadlock.
// The target's diagnostics are cleared once both locks are held.
const EntryPoint entry{"SQLCopyDesc", DRDA_DESCRIPTOR_HANDLE, ApiLock::None, false};

// A deep copy of a record; the row value state stays with the source.
bool copy_record(DescRecord* to, const DescRecord& from) {
    *to = from;
    to->value_state = nullptr;
    TextValue** texts[] = {&to->name, &to->base_table_name, &to->table_name, &to->schema_name, &to->catalog_name,
                           &to->literal_prefix, &to->literal_suffix, &to->type_name, &to->local_type_name};
    bool ok = true;
    for (TextValue** t : texts) {
        if (!*t) continue;
        *t = text_dup(*t);
        if (!*t) ok = false;
    }
    return ok;
}

SQLRETURN copy_desc(DrdaDescriptor* src, DrdaDescriptor* dst) {
    if (src == dst) return SQL_SUCCESS;
    if (desc_kind(dst) == DESC_KIND_IRD) {
        drda_post_error(dst, "HY016", __LINE__, nullptr);
        return SQL_ERROR;
    }
    if (desc_kind(src) == DESC_KIND_IRD && !(stmt_facts(src->stmt) & STMT_FACT_DESCRIBED)) {
        drda_post_error(dst, "HY007", __LINE__, nullptr);
        return SQL_ERROR;
    }
    // Build the copy first, so that a failure leaves the target as it was.
    const int32_t n = src->count;
    DescRecord bookmark;
    desc_record_init(&bookmark);
    DescRecord* records = n > 0 ? static_cast<DescRecord*>(calloc(static_cast<size_t>(n), sizeof(DescRecord))) : nullptr;
    bool ok = n == 0 || records;
    ok = ok && copy_record(&bookmark, src->bookmark);
    for (int32_t i = 0; ok && i < n; ++i) ok = copy_record(&records[i], *desc_record(src, i + 1));
    if (!ok) {
        desc_record_free(&bookmark);
        for (int32_t i = 0; records && i < n; ++i) desc_record_free(&records[i]);
        free(records);
        drda_post_error(dst, "HY001", __LINE__, nullptr);
        return SQL_ERROR;
    }
    desc_record_free(&dst->bookmark);
    shrink_records(dst, 0);
    dst->bookmark = bookmark;
    dst->records = records;
    dst->capacity = n;
    dst->count = n;
    dst->array_size = src->array_size;
    dst->bind_type = src->bind_type;
    dst->bind_offset_ptr = src->bind_offset_ptr;
    dst->array_status_ptr = src->array_status_ptr;
    dst->rows_processed_ptr = src->rows_processed_ptr;
    dst->populated = src->populated;
    dst->extended_info = src->extended_info;
    return SQL_SUCCESS;
}

}  // namespace

ODBC_EXPORT SQLRETURN SQL_API SQLCopyDesc(SQLHDESC SourceDescHandle, SQLHDESC TargetDescHandle) {
    if (handle_tag(SourceDescHandle) != DRDA_DESCRIPTOR_HANDLE) return SQL_INVALID_HANDLE;
    return odbc_call(entry, __LINE__, TargetDescHandle, [&](CallFrame&) -> SQLRETURN {
        auto* src = static_cast<DrdaDescriptor*>(SourceDescHandle);
        auto* dst = static_cast<DrdaDescriptor*>(TargetDescHandle);
        DrdaDescriptor* first = std::less<DrdaDescriptor*>()(src, dst) ? src : dst;
        DrdaDescriptor* second = first == src ? dst : src;
        LockGuard lock_first(&first->api_lock);
        LockGuard lock_second(second == first ? nullptr : &second->api_lock);
        drda_clear_errors(dst);
        return copy_desc(src, dst);
    }, "SQLCopyDesc: source_handle=%p, target_handle=%p", SourceDescHandle, TargetDescHandle);
}
