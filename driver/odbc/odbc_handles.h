// Shared bodies of the handle allocation and free calls and their ODBC 2 forms.
#pragma once

#include "odbc_entry.h"

SQLRETURN odbc_alloc_handle(const char* name, int line, SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output,
                            int32_t requested_behaviour) noexcept;
SQLRETURN odbc_free_handle(const char* name, int line, SQLSMALLINT type, SQLHANDLE handle) noexcept;
