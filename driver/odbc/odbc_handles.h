// The entry frames of the handle allocation and free calls, shared with their
// ODBC 2 forms; the work is drda_alloc_handle and drda_free_handle.
#pragma once

#include "odbc_entry.h"

SQLRETURN odbc_alloc_handle(const char* name, int line, SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output,
                            int32_t requested_behaviour) noexcept;
SQLRETURN odbc_free_handle(const char* name, int line, SQLSMALLINT type, SQLHANDLE handle) noexcept;
