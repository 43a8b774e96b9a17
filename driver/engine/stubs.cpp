// What the module still to come (LOB locators) will
// provide. Until then each entry point
// here is an explicit stand-in: the ones with a handle post HYC00 "Optional
// feature not implemented" and fail; the probes say "not available".
// Replacing a stand-in means deleting it here and defining the function in
// its module; the linker refuses a build where neither exists.
#define DRDA_MODULE "drda_stubs"

#include <sql.h>

#include "engine/handles.h"
#include "engine/cancel.h"
#include "drda/dss.h"
#include "engine/diagnostics.h"
#include "engine/exec.h"
#include "engine/getdata.h"

// LOB locators: the cursor asks for LOB columns as locators only when the
// connection's LOB statements are ready; they never are yet, so LOB values
// come inline or as EXTDTA.
int enable_lob_operations(DrdaConnection* /*conn*/) { return -1; }


// Reading a LOB through its locator: no locator handle is ever opened yet,
// so these only fail (SQLGetData reports 08S01 for such a value).
int64_t drda_lob_read_buffer(LobHandle* /*handle*/, void* /*destination*/, int64_t /*length*/) { return -1; }
int64_t drda_peek_read_buffer(LobHandle* /*handle*/, void* /*destination*/, int64_t /*length*/) { return -1; }
int64_t drda_lob_remaining(const LobHandle* /*handle*/) { return -1; }
