// SQLDriverConnect's connection-string handling: the input, read as UTF-8,
// is parsed (with the DSN fallback over a small odbc.ini held in memory),
// the logon is a stand-in that succeeds, and the output connection string
// is copied to narrow and wide buffers of varying sizes.
#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>
#include <strings.h>

#include <cstddef>
#include <cstdint>

#include "base/strfunc.h"
#include "engine/settings.h"
#include "fuzz_common.h"

namespace {

int fake_logon(DrdaConnection*) { return SQL_SUCCESS; }
int no_prompt(DrdaConnection*, void*, PromptRecord*) { abort(); }
bool no_error_prompt(DrdaConnection*, const char*, void*) { abort(); }
const ConnectHooks hooks{fake_logon, no_prompt, no_error_prompt};

// The DSN fallback reads odbc.ini through the installer library, whose
// lookups grow slower with every new DSN name asked for (a few hundred
// inputs a second fall to tens within minutes), and which would read the
// machine's own files. This stand-in (the executable's definition wins over
// the shared library's) answers from a fixed odbc.ini in memory instead.
struct IniValue {
    const char* section;
    const char* key;
    const char* value;
};
const IniValue odbc_ini[] = {
    {"fuzzdsn", "Server", "localhost"}, {"fuzzdsn", "Port", "1528"},       {"fuzzdsn", "Database", "db1"},
    {"fuzzdsn", "User", "u"},           {"fuzzdsn", "Password", "p"},      {"fuzzdsn", "DPREC", "9"},
    {"fuzzdsn", "FPREC", "12"},         {"fuzzdsn", "LimitVarchar", "100"}, {"fuzzdsn", "Encrypt", "yes"},
    {"fuzzdsn", "SBUTF8", "1"},         {"fuzzdsn", "Locale", "en_US"},    {"fuzzdsn", "Cypher", "AES256-SHA"},
    {"other", "Database", "a database name with blanks, braces {} and a semicolon ;"},
};

}  // namespace

extern "C" int INSTAPI SQLGetPrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR def, LPSTR out, int size,
                                                  LPCSTR) {
    const char* value = def ? def : "";
    for (const IniValue& v : odbc_ini)
        if (section && key && strcasecmp(section, v.section) == 0 && strcasecmp(key, v.key) == 0) value = v.value;
    if (!out || size <= 0) return 0;
    int n = static_cast<int>(strlen(value));
    if (n > size - 1) n = size - 1;
    memcpy(out, value, static_cast<size_t>(n));
    out[n] = 0;
    return n;
}

namespace {

// Connection strings may name a trace file and level; the fuzzer must not
// write files where its inputs say, so LOGFILE and LOGGING are never
// keywords here (their first letter becomes 'X'). The trace stays on,
// into /dev/null.
void defuse_trace_keywords(TextValue* t) {
    static const char* const words[] = {"LOGFILE", "LOGGING"};
    for (int32_t i = 0; i + 7 <= t->length; ++i) {
        for (const char* w : words) {
            int32_t k = 0;
            while (k < 7) {
                uint16_t u = t->units[i + k];
                if (u >= 'a' && u <= 'z') u = static_cast<uint16_t>(u - 32);
                if (u != static_cast<unsigned char>(w[k])) break;
                ++k;
            }
            if (k == 7) t->units[i] = 'X';
        }
    }
}

void drain(DrdaConnection* conn) {
    int32_t n = drda_error_count(conn);
    for (int32_t i = 1; i <= n; ++i) {
        DiagRecord* r = drda_get_error(conn, i);
        FUZZ_CHECK(r != nullptr);
        free(text_to_utf8(r->message));
    }
    drda_clear_errors(conn);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return -1;
    DrdaConnection* conn = fuzz_handles_for(size).conn;
    TextValue* in = text_from_utf8_n(reinterpret_cast<const char*>(data), static_cast<int32_t>(size));
    FUZZ_CHECK(in != nullptr);
    defuse_trace_keywords(in);

    TextValue* masked = settings_mask_connection_string(in);
    FUZZ_CHECK(masked != nullptr);
    text_free(masked);

    for (bool wide : {false, true}) {
        // Output buffers from none at all to roomy, exactly sized on the heap.
        int32_t chars = static_cast<int32_t>((size * 7 + (wide ? 3 : 0)) % 300);
        size_t bytes = static_cast<size_t>(chars) * (wide ? 2 : 1);
        unsigned char* out = bytes ? static_cast<unsigned char*>(malloc(bytes)) : nullptr;
        int16_t out_length = -1;
        int rc = sql_driver_connect_run(conn, nullptr, in, out, chars, &out_length, SQL_DRIVER_NOPROMPT, wide, hooks);
        FUZZ_CHECK(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_ERROR);
        if (rc != SQL_ERROR) {
            FUZZ_CHECK(out_length >= 0);
            TextValue* shown = sql_driver_connect_output(conn, true);
            FUZZ_CHECK(shown != nullptr);
            text_free(shown);
        }
        free(out);
        conn->connected = 0;
        drain(conn);
        fuzz_trace_to_null(conn);
    }
    text_free(in);
    return 0;
}
