// LOB access through server locators: the connection's LOB statements and
// the locator handle that reads one LOB value piecewise (the readers are
// declared in engine/getdata.h, enable_lob_operations in engine/cursor.h).
#pragma once

#include <cstdint>

struct DrdaStatement;
struct LobHandle;

// Opens a handle for a locator of the statement's current row (the length
// call). Null on failure (posted on the statement).
LobHandle* drda_open_lob(DrdaStatement* stmt, uint32_t locator, int32_t sql_type);
// Releases the locator at the server and frees the handle.
void drda_close_lob(LobHandle* handle);
