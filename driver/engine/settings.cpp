// Connection settings: defaults, the DSN reader of SQLConnect, the
// connection-string parser of SQLDriverConnect with its DSN fallback, the
// output connection string, and the two connect flows up to the logon.
#define DRDA_MODULE "drda_settings"

#include "engine/settings.h"

#include <langinfo.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>

#include "engine/handles.h"
#include "engine/dll.h"
#include "drda/transport.h"
#include "engine/diagnostics.h"
#include "drda/logon.h"
#include "engine/connect.h"

namespace {

// Size of the buffer each DSN lookup reads into; a value read back keeps at most 511 bytes, since
// the last byte is always forced to the terminator.
constexpr int DSN_VALUE_SIZE = 512;
// DPREC/FPREC 0: no precision chosen, a double or real becomes the shortest
// text that reads back as the same value.
constexpr int DEFAULT_PRECISION = 0;
// Precision the DSN fallback of SQLDriverConnect stores when neither the connection string nor the
// DSN sets DPREC or FPREC; it equals the default, so both connect paths end alike.
constexpr int DSN_FALLBACK_PRECISION = DEFAULT_PRECISION;
// Replaces a password in trace lines and in the masked input string; the masked output string
// writes the same four characters literally.
constexpr const char* MASK = "****";

// Whether the application's narrow text is UTF-8: SBUTF8 as the user set it
// (-1: not set). Unset, it follows the character set of the application's
// locale: Latin-1 under an ISO-8859-1 locale, UTF-8 otherwise (a UTF-8
// locale, and the C locale, where bytes above 127 have no meaning of their
// own and a UTF-8 terminal or file is what supplies them).
int32_t narrow_is_utf8(int32_t sbutf8) {
    // Any value the user set other than -1 decides alone: 0 means not UTF-8, and every other
    // number means UTF-8.
    if (sbutf8 != -1) return sbutf8 != 0;
    // nl_langinfo reports the codeset of the current LC_CTYPE locale; a null answer is read as an
    // empty name, which counts as UTF-8.
    const char* codeset = nl_langinfo(CODESET);
    std::string name;
    // Normalises the codeset name by dropping '-' and '_' and upper-casing the rest, so
    // "iso-8859-1" and "ISO_8859-1" both become "ISO88591", and "latin1" becomes "LATIN1".
    for (const char* p = codeset ? codeset : ""; *p; ++p) {
        if (*p == '-' || *p == '_') continue;
        name.push_back(static_cast<char>(toupper(static_cast<unsigned char>(*p))));
    }
    // Only those two spellings count as Latin-1; every other codeset, including "UTF8" and the C
    // locale's "ANSI_X3.4-1968", answers 1.
    return name == "ISO88591" || name == "LATIN1" ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Value words

// atol: optional blanks, a sign, decimal digits; stops at the first other
// character; kept within the 32-bit range.
int32_t parse_long(const char* s) {
    // A missing value reads as 0, the same as text with no leading digits such as "abc".
    if (!s) return 0;
    long long v = std::strtoll(s, nullptr, 10);
    // Clamps rather than wraps: "9999999999" gives INT32_MAX and "-9999999999" gives INT32_MIN.
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// strtol with base 0 (so 0x1f is read as hexadecimal); kept within 32 bits.
int32_t parse_number_any_base(const char* s) {
    if (!s) return 0;
    // Base 0 follows the C prefix rules: "0x1f" gives 31, "010" gives 8 because a leading zero
    // means octal, and "31" gives 31.
    long long v = std::strtoll(s, nullptr, 0);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Case-insensitive whole-word match; a null value matches no word, so it falls through to the
// numeric reading and becomes 0.
bool word_is(const char* s, const char* word) { return s && strcasecmp(s, word) == 0; }

// A flag from a DSN: yes -> 1, no -> 0, anything else its decimal value.
int32_t dsn_flag(const char* s) {
    // "YES", "Yes" and "yes" all give 1; "1" and "2" give 1 and 2 through parse_long, while "true"
    // gives 0 because it has no digits.
    if (word_is(s, "yes")) return 1;
    if (word_is(s, "no")) return 0;
    return parse_long(s);
}

// A flag from a connection string: 1 only for yes.
int32_t string_flag(const TextValue* v) { return text_keyword_compare(v, "yes") == 0 ? 1 : 0; }

// Which reader interprets a Logging value; each knows its own set of words.
enum class LogReader { Connect, ConnectionString, DriverConnectDsn };

// Maps a Logging value to a trace level. All three readers share yes/on, process and no/off; any
// other word goes to the any-base reader, so "0x1f" gives 31.
int32_t log_level_word(const char* s, LogReader reader) {
    if (word_is(s, "yes") || word_is(s, "on")) return 31;
    if (word_is(s, "process")) return 63;
    if (word_is(s, "no") || word_is(s, "off")) return 0;
    if (word_is(s, "onerror") && reader != LogReader::DriverConnectDsn) return 95;
    // "onerror" is known to SQLConnect's DSN reader and to the connection string, "error" to
    // SQLConnect's DSN reader and the DriverConnect DSN fallback; elsewhere each word reaches the
    // number reader and gives 0.
    if (word_is(s, "error") && reader != LogReader::ConnectionString) return 95;
    return parse_number_any_base(s);
}

// ---------------------------------------------------------------------------
// Small helpers

void set_text(TextValue** field, TextValue* value) {
    // Frees the old value before taking the new one, so the field owns exactly one text; a null
    // value simply clears the field.
    text_free(*field);
    *field = value;
}


TextValue* text_or_throw(TextValue* v) {
    // Turns a failed text allocation into std::bad_alloc, so the readers can build values step by
    // step and report HY001 from one catch block.
    if (!v) throw std::bad_alloc();
    return v;
}

void free_texts(ConnSettings* s) {
    // The eleven text fields of ConnSettings; each is nulled after freeing, so a later free_texts
    // or set_text does not free it a second time.
    for (TextValue** f : {&s->dsn, &s->user, &s->password, &s->server, &s->database, &s->locale,
                          &s->private_key_file, &s->certificate_file, &s->entropy, &s->cypher, &s->gsslib}) {
        text_free(*f);
        *f = nullptr;
    }
}

// Stores a log file path. A path the field cannot hold whole is not cut
// (that would write to some other file): it is dropped, and the trace goes
// to standard error.
void set_log_path(DrdaConnection* conn, const std::string& path) {
    // The field needs one byte for the terminator, so a path of exactly LOG_PATH_SIZE bytes is
    // already rejected; LOG_PATH_SIZE - 1 bytes is the longest that fits.
    if (path.size() >= static_cast<size_t>(LOG_PATH_SIZE)) {
        // Clearing the first byte leaves an empty path, which is what sends the trace to standard
        // error.
        conn->log_path[0] = 0;
        DRDA_TRACE(conn, LOG_DETAIL, "log file path of %d bytes is too long, tracing to standard error",
                   static_cast<int32_t>(path.size()));
        return;
    }
    // Copies the terminator too, hence size + 1.
    std::memcpy(conn->log_path, path.c_str(), path.size() + 1);
}

void set_log_level(DrdaConnection* conn, int32_t level) {
    // Keeps the stored level and the header flags equal; the trace calls in this file test
    // hdr.log_flags, so a new level affects tracing as soon as it is set.
    conn->settings.log_level = level;
    conn->hdr.log_flags = level;
}

// One value of a DSN section in odbc.ini; "" when absent. An empty DSN name
// names no section (the installer library would answer from some other one).
std::string read_dsn(const std::string& section, const char* key) {
    // Returns empty without calling the installer library at all.
    if (section.empty()) return std::string();
    char buf[DSN_VALUE_SIZE];
    buf[0] = 0;
    // The default "" makes a missing key come back as an empty string, which every caller in this
    // file treats as "not in the DSN".
    SQLGetPrivateProfileString(section.c_str(), key, "", buf, sizeof buf, "odbc.ini");
    // Forces the terminator even if the library filled the buffer to its end.
    buf[sizeof buf - 1] = 0;
    return std::string(buf);
}

// Case-insensitive, so "password", "PWD" and "pwd" all have their values masked in traces.
bool is_password_key(const char* key) {
    return strcasecmp(key, "Password") == 0 || strcasecmp(key, "PWD") == 0;
}

void trace_dsn_value(const DrdaConnection* conn, const char* reader, const char* key, const std::string& value) {
    // Nothing is formatted while tracing is off.
    if (!conn->hdr.log_flags) return;
    // An empty password is shown as '' rather than masked, so the trace still tells an absent
    // password from a set one.
    drda_log(conn, DRDA_MODULE, __LINE__, LOG_DETAIL, "%s: looking for '%s' in ini file, found '%s'", reader, key,
             is_password_key(key) && !value.empty() ? MASK : value.c_str());
}

// ---------------------------------------------------------------------------
// Output string pieces

struct Builder {
    // UTF-16 code units of the string under construction; every piece is appended in order and
    // converted to a TextValue once, in done.
    std::u16string units;
    // Widens each byte to one unit, so it suits only ASCII keys, separators and digits.
    void ascii(const char* s) {
        for (; *s; ++s) units.push_back(static_cast<unsigned char>(*s));
    }
    void text(const TextValue* v) {
        // Appends the value's units unchanged; a value whose length is 0 or less adds nothing.
        int32_t n = text_length(v);
        if (n > 0) units.append(reinterpret_cast<const char16_t*>(v->units), static_cast<size_t>(n));
    }
    // Decimal text with a leading '-' for negatives, e.g. 15 gives "15" and -1 gives "-1".
    void number(int32_t n) { ascii(std::to_string(n).c_str()); }
    // Writes "key value;" where the key passed in already ends with '=', e.g. item("UID=", u)
    // gives "UID=u;".
    void item(const char* key, const TextValue* v) {
        ascii(key);
        text(v);
        ascii(";");
    }
    TextValue* done() const {
        // A null result here is how the builder reports a failed conversion without an exception;
        // callers pass it on as null.
        return text_from_wide(reinterpret_cast<const uint16_t*>(units.data()), static_cast<int32_t>(units.size()));
    }
};

// The hooks used in production: the real logon and the two set-up library calls. Both connect
// flows take their hooks as a parameter, so another set can be passed in their place.
const ConnectHooks default_hooks{drda_connect, setup_complete_info, setup_complete_error};

// Both success codes count, so a logon that returned SQL_SUCCESS_WITH_INFO still marks the
// connection as connected.
bool succeeded(int rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// Joins the connection's diagnostic messages, record 1 first, each followed
// by a newline, into at most DIAG_MESSAGE_SIZE bytes with the terminator. A
// message that does not fit is cut at a character boundary.
std::string join_messages(const DrdaConnection* conn) {
    std::string out;
    // One byte of DIAG_MESSAGE_SIZE stays free for the terminator of the buffer the text is later
    // copied into.
    const size_t limit = DIAG_MESSAGE_SIZE - 1;
    int32_t n = drda_error_count(conn);
    // Stops once the text is full, or at the first record number for which no record comes back.
    for (int32_t i = 1; i <= n && out.size() < limit; ++i) {
        DiagRecord* r = drda_get_error(conn, i);
        if (!r) break;
        // Each message gets its newline before the length check, so the newline counts towards the
        // limit and may itself be cut off.
        std::string m = text_utf8(r->message) + "\n";
        if (out.size() + m.size() > limit) {
            // Cuts at the room left, then steps back over UTF-8 continuation bytes so no character
            // is split: with 2 bytes left and a message of 'a', 0xC3, 0xA9, cut starts at 2, m[2]
            // is a continuation byte, so cut becomes 1 and only "a" is kept.
            size_t cut = limit - out.size();
            while (cut > 0 && (static_cast<unsigned char>(m[cut]) & 0xC0) == 0x80) --cut;
            m.resize(cut);
        }
        out += m;
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Defaults

void settings_init(ConnSettings* s) {
    // A null pointer is ignored.
    if (!s) return;
    *s = ConnSettings{};
    // Every other field keeps its value-initialised state: null texts and zero numbers.
    s->port = DRDA_DEFAULT_PORT;
    s->dprec = DEFAULT_PRECISION;
    s->fprec = DEFAULT_PRECISION;
}

void settings_free(ConnSettings* s) {
    // Frees only the text fields; the numbers keep their values.
    if (s) free_texts(s);
}

// After a disconnect the texts are freed and the listed flags and both precisions go back to their
// starting values, so the next connect begins from its own reading; port, ipv6, rcvbuffer and the
// log settings are not touched here.
void settings_reset_after_disconnect(DrdaConnection* conn) {
    if (!conn) return;
    ConnSettings* s = &conn->settings;
    free_texts(s);
    s->client_lb = 0;
    s->limit_varchar = 0;
    s->encrypt = 0;
    s->trust_server_certificate = 0;
    s->verify_server_name = 0;
    s->gssflag = 0;
    s->sbutf8 = 0;
    s->enclogin = 0;
    s->aes = 0;
    s->dprec = DEFAULT_PRECISION;
    s->fprec = DEFAULT_PRECISION;
    // The connection's own UTF-8 decision is reset together with the stored SBUTF8 setting.
    conn->sbutf8 = 0;
}

// ---------------------------------------------------------------------------
// SQLConnect's reader

bool sql_connect_read_dsn(DrdaConnection* conn, const TextValue* dsn, const TextValue* user,
                          const TextValue* password) {
    ConnSettings* s = &conn->settings;
    // Every allocation below throws std::bad_alloc through text_or_throw; the catch at the end
    // turns that into HY001.
    try {
        free_texts(s);
        // Values from an earlier connect are cleared so that only this DSN's keys count; DPREC,
        // FPREC and the log settings keep their current values when the DSN does not name them.
        s->port = 0;
        s->client_lb = 0;
        s->ipv6 = 0;
        s->rcvbuffer = 0;
        s->limit_varchar = 0;
        s->encrypt = 0;
        s->trust_server_certificate = 0;
        s->verify_server_name = 0;
        s->gssflag = 0;
        s->sbutf8 = 0;
        s->enclogin = 0;
        conn->sbutf8 = 0;

        // The DSN name is stored even when its section turns out to lack a Server.
        if (dsn) s->dsn = text_or_throw(text_dup(dsn));
        // A null DSN gives an empty section name, for which read_dsn returns nothing, so the flow
        // stops at the Server check below.
        const std::string section = dsn ? text_utf8(dsn) : std::string();
        const char* reader = "SQLConnect";

        std::string v = read_dsn(section, "Server");
        trace_dsn_value(conn, reader, "Server", v);
        // Returns success with no server stored and without keeping the user and password
        // arguments; sql_connect_run then reports the missing server name.
        if (v.empty()) {
            DRDA_TRACE(conn, LOG_DETAIL, "SQLConnect: Server not specified");
            return true;
        }
        s->server = text_or_throw(text_from_utf8(v.c_str()));
        // The caller's user and password are stored before the DSN is read, so they take
        // precedence over the DSN's User and Password.
        if (user) s->user = text_or_throw(text_dup(user));
        if (password) s->password = text_or_throw(text_dup(password));

        // only_if_absent skips the DSN when the field already holds a value; an empty DSN value
        // never replaces a stored one.
        auto text_key = [&](const char* key, TextValue** field, bool only_if_absent) {
            if (only_if_absent && *field) return;
            std::string value = read_dsn(section, key);
            if (value.empty()) return;
            trace_dsn_value(conn, reader, key, value);
            set_text(field, text_or_throw(text_from_utf8(value.c_str())));
        };
        // Converts a non-empty DSN value with the given reader and stores it; an absent key leaves
        // the field as reset above.
        auto int_key = [&](const char* key, int32_t* field, int32_t (*convert)(const char*)) {
            std::string value = read_dsn(section, key);
            if (value.empty()) return;
            trace_dsn_value(conn, reader, key, value);
            *field = convert(value.c_str());
        };

        text_key("Database", &s->database, false);
        text_key("User", &s->user, true);
        text_key("Password", &s->password, true);
        // The log file is taken before tracing starts, so that the first
        // trace lines go to the file rather than to standard error.
        v = read_dsn(section, "Logging");
        // LogFile is applied before Logging, so the trace line written once the level is set
        // already goes to the file.
        std::string log_file = read_dsn(section, "LogFile");
        if (!log_file.empty()) set_log_path(conn, log_file);
        if (!v.empty()) {
            // The DSN's level replaces any earlier level, even when it reads as 0.
            set_log_level(conn, log_level_word(v.c_str(), LogReader::Connect));
            trace_dsn_value(conn, reader, "Logging", v);
        }
        // The LogFile value is traced last, once a level may exist to let it through.
        if (!log_file.empty()) trace_dsn_value(conn, reader, "LogFile", log_file);
        v = read_dsn(section, "Port");
        // Port 0 stands for no chosen port; "Port=50000" gives 50000, and "Port=abc" also ends as
        // 0 through parse_long.
        if (v.empty()) {
            s->port = 0;
            DRDA_TRACE(conn, LOG_DETAIL, "SQLConnect: using default port setting");
        } else {
            trace_dsn_value(conn, reader, "Port", v);
            s->port = parse_long(v.c_str());
        }
        int_key("ClientLB", &s->client_lb, dsn_flag);
        int_key("ipv6", &s->ipv6, dsn_flag);
        int_key("RCVBUFFER", &s->rcvbuffer, parse_long);
        int_key("DPREC", &s->dprec, parse_long);
        int_key("FPREC", &s->fprec, parse_long);
        int_key("LimitVarchar", &s->limit_varchar, parse_long);
        text_key("Locale", &s->locale, false);
        int_key("Encrypt", &s->encrypt, dsn_flag);
        int_key("TrustServerCertificate", &s->trust_server_certificate, dsn_flag);
        int_key("VerifyServerName", &s->verify_server_name, dsn_flag);
        text_key("PrivateKeyFile", &s->private_key_file, false);
        text_key("CertificateFile", &s->certificate_file, false);
        text_key("Entropy", &s->entropy, false);
        text_key("Cypher", &s->cypher, false);
        text_key("GSSLIB", &s->gsslib, false);
        int_key("GSSFLAG", &s->gssflag, parse_long);
        // -1 marks SBUTF8 as not given, so narrow_is_utf8 can fall back to the locale; an SBUTF8
        // key in the DSN overwrites it.
        s->sbutf8 = -1;
        int_key("SBUTF8", &s->sbutf8, dsn_flag);
        int_key("ENCLOGIN", &s->enclogin, dsn_flag);
        // The decision must see the -1 before the next line replaces it with 0; in the other order
        // an absent SBUTF8 would always mean not UTF-8.
        conn->sbutf8 = narrow_is_utf8(s->sbutf8);
        if (s->sbutf8 == -1) s->sbutf8 = 0;
        return true;
    } catch (const std::bad_alloc&) {
        // Whatever was stored before the failure stays in the settings; the flow only posts HY001
        // and returns false.
        drda_post_error(conn, "HY001", __LINE__, nullptr);
        return false;
    }
}

// ---------------------------------------------------------------------------
// SQLDriverConnect's parser

namespace {

// One keyword=value piece of a connection string.
void apply_keyword(DrdaConnection* conn, const TextValue* key, const TextValue* value) {
    ConnSettings* s = &conn->settings;
    struct TextKey {
        const char* name;
        TextValue* ConnSettings::*field;
    };
    // Text keywords keep their first occurrence: "UID=a;UID=b" leaves "a". The value is
    // duplicated, so the caller still frees its own copy.
    static const TextKey first_occurrence[] = {
        {"DSN", &ConnSettings::dsn},           {"UID", &ConnSettings::user},
        {"PWD", &ConnSettings::password},      {"SERVER", &ConnSettings::server},
        {"DATABASE", &ConnSettings::database}, {"LOCALE", &ConnSettings::locale},
        {"GSSLIB", &ConnSettings::gsslib},
    };
    for (const TextKey& k : first_occurrence) {
        if (text_keyword_compare(key, k.name) == 0) {
            if (!(s->*k.field)) s->*k.field = text_or_throw(text_dup(value));
            return;
        }
    }
    struct IntKey {
        const char* name;
        int32_t ConnSettings::*field;
        bool flag;  // yes-rule instead of a number
    };
    // Number keywords keep their last occurrence: "PORT=1;PORT=2" gives 2. Flag entries read only
    // yes as 1, so "ENCRYPT=1" gives 0; the rest go through parse_long, so "DPREC=abc" gives 0.
    static const IntKey last_occurrence[] = {
        {"PORT", &ConnSettings::port, false},
        {"RCVBUFFER", &ConnSettings::rcvbuffer, false},
        {"DPREC", &ConnSettings::dprec, false},
        {"FPREC", &ConnSettings::fprec, false},
        {"LIMITVARCHAR", &ConnSettings::limit_varchar, false},
        {"GSSFLAG", &ConnSettings::gssflag, false},
        {"IPV6", &ConnSettings::ipv6, true},
        {"CLIENTLB", &ConnSettings::client_lb, true},
        {"ENCRYPT", &ConnSettings::encrypt, true},
        {"TRUSTSERVERCERTIFICATE", &ConnSettings::trust_server_certificate, true},
        {"VERIFYSERVERNAME", &ConnSettings::verify_server_name, true},
        {"SBUTF8", &ConnSettings::sbutf8, true},
        {"ENCLOGIN", &ConnSettings::enclogin, true},
    };
    for (const IntKey& k : last_occurrence) {
        if (text_keyword_compare(key, k.name) == 0) {
            // Storing here replaces the -1 sentinel set by sql_driver_connect_parse, which stops
            // the DSN fallback from reading that key.
            s->*k.field = k.flag ? string_flag(value) : parse_long(text_utf8(value).c_str());
            return;
        }
    }
    // LOGGING and LOGFILE apply at once, the last occurrence winning; a keyword in neither table
    // nor here is ignored.
    if (text_keyword_compare(key, "LOGGING") == 0) {
        set_log_level(conn, log_level_word(text_utf8(value).c_str(), LogReader::ConnectionString));
    } else if (text_keyword_compare(key, "LOGFILE") == 0) {
        set_log_path(conn, text_utf8(value));
    }
}

// Fills what the connection string left open from the DSN.
void dsn_fallback(DrdaConnection* conn) {
    ConnSettings* s = &conn->settings;
    // The connection string's DSN value names the odbc.ini section.
    const std::string section = text_utf8(s->dsn);
    const char* reader = "SQLDriverConnect";

    // store_empty true stores an empty text even when the DSN lacks the key, so the field is no
    // longer null afterwards; false leaves an absent key's field null.
    auto text_key = [&](const char* key, TextValue** field, bool store_empty) {
        if (*field) return;
        std::string v = read_dsn(section, key);
        if (v.empty() && !store_empty) return;
        trace_dsn_value(conn, reader, key, v);
        *field = text_or_throw(text_from_utf8(v.c_str()));
    };
    // A number still missing: `empty` when the DSN has no value, else the
    // converted value; skip_empty leaves the -1 for the final defaults.
    auto int_key = [&](const char* key, int32_t* field, int32_t (*convert)(const char*), int32_t empty,
                       bool skip_empty) {
        // -1 means the connection string did not set the key; any other value came from the string
        // and wins over the DSN.
        if (*field != -1) return;
        std::string v = read_dsn(section, key);
        if (v.empty()) {
            if (!skip_empty) *field = empty;
            return;
        }
        trace_dsn_value(conn, reader, key, v);
        *field = convert(v.c_str());
    };

    text_key("User", &s->user, true);
    text_key("Password", &s->password, true);
    text_key("Database", &s->database, true);
    text_key("Locale", &s->locale, true);
    text_key("Server", &s->server, true);
    int_key("Port", &s->port, parse_long, 0, false);
    int_key("ipv6", &s->ipv6, dsn_flag, 0, false);
    int_key("ClientLB", &s->client_lb, dsn_flag, 0, false);
    int_key("RCVBUFFER", &s->rcvbuffer, parse_long, 0, false);
    int_key("DPREC", &s->dprec, parse_long, DSN_FALLBACK_PRECISION, false);
    int_key("FPREC", &s->fprec, parse_long, DSN_FALLBACK_PRECISION, false);
    // LimitVarchar and GSSFLAG stay -1 when the DSN lacks them; sql_driver_connect_parse then sets
    // them to 0.
    int_key("LimitVarchar", &s->limit_varchar, parse_long, 0, true);
    int_key("Encrypt", &s->encrypt, dsn_flag, 0, false);
    int_key("TrustServerCertificate", &s->trust_server_certificate, dsn_flag, 0, false);
    int_key("VerifyServerName", &s->verify_server_name, dsn_flag, 0, false);
    text_key("PrivateKeyFile", &s->private_key_file, false);
    text_key("CertificateFile", &s->certificate_file, false);
    text_key("Entropy", &s->entropy, false);
    text_key("Cypher", &s->cypher, false);
    text_key("GSSLIB", &s->gsslib, false);
    int_key("GSSFLAG", &s->gssflag, parse_long, 0, true);
    int_key("SBUTF8", &s->sbutf8, dsn_flag, 0, false);
    int_key("ENCLOGIN", &s->enclogin, dsn_flag, 0, false);
    std::string log_file;
    // The DSN's LogFile is used only when no path is set yet, for example none came from LOGFILE
    // in the string.
    if (conn->log_path[0] == 0) {
        log_file = read_dsn(section, "LogFile");
        if (!log_file.empty()) set_log_path(conn, log_file);
    }
    // The DSN's Logging is read only while the stored level is still 0.
    if (s->log_level == 0) {
        std::string v = read_dsn(section, "Logging");
        if (!v.empty()) {
            set_log_level(conn, log_level_word(v.c_str(), LogReader::DriverConnectDsn));
            trace_dsn_value(conn, reader, "Logging", v);
        }
    }
    // Traced after Logging, so the level read just above can already let the line through.
    if (!log_file.empty()) trace_dsn_value(conn, reader, "LogFile", log_file);
}

}  // namespace

// The log level is not part of the -1 list below; it keeps its earlier value unless LOGGING or the
// DSN sets it.
bool sql_driver_connect_parse(DrdaConnection* conn, const TextValue* in) {
    ConnSettings* s = &conn->settings;
    try {
        free_texts(s);
        // -1 marks each number keyword as not set by the string; dsn_fallback and the defaults
        // below fill only those.
        for (int32_t* f : {&s->port, &s->ipv6, &s->client_lb, &s->rcvbuffer, &s->fprec, &s->dprec,
                           &s->limit_varchar, &s->encrypt, &s->trust_server_certificate, &s->verify_server_name,
                           &s->gssflag, &s->sbutf8, &s->enclogin}) {
            *f = -1;
        }

        const int32_t len = text_length(in);
        // Each pass takes one piece up to the next ';' outside braces, so "PWD={a;b};UID=c" yields
        // two pieces; start then moves past that ';'.
        for (int32_t start = 0; start < len;) {
            int32_t end = text_find_unbraced(in, start, ';');
            TextValue* piece = text_or_throw(text_sub(in, start, end - start));
            TextValue* key = nullptr;
            TextValue* value = nullptr;
            // A failed split counts as an allocation failure; key and value are freed whether or
            // not they were produced.
            bool ok = text_split_unbraced(piece, '=', &key, &value);
            text_free(piece);
            if (!ok) {
                text_free(key);
                text_free(value);
                throw std::bad_alloc();
            }
            // Frees key and value before rethrowing, so nothing leaks when apply_keyword runs out
            // of memory.
            try {
                apply_keyword(conn, key, value);
            } catch (...) {
                text_free(key);
                text_free(value);
                throw;
            }
            text_free(key);
            text_free(value);
            start = end + 1;
        }

        // Without a non-empty DSN nothing is read from odbc.ini, and every unset number falls to
        // the defaults below.
        if (text_length(s->dsn) > 0) dsn_fallback(conn);

        // Without a DSN an SBUTF8 the string left unset is still -1 here, so the locale decides;
        // with a DSN the fallback has already turned an absent SBUTF8 into 0.
        conn->sbutf8 = narrow_is_utf8(s->sbutf8);
        // For example "SERVER=h;DATABASE=d" with no DSN ends with port 0 and every flag 0.
        for (int32_t* f : {&s->port, &s->client_lb, &s->ipv6, &s->rcvbuffer, &s->limit_varchar, &s->encrypt,
                           &s->trust_server_certificate, &s->verify_server_name, &s->gssflag, &s->sbutf8,
                           &s->enclogin}) {
            if (*f == -1) *f = 0;
        }
        if (s->dprec == -1) s->dprec = DEFAULT_PRECISION;
        if (s->fprec == -1) s->fprec = DEFAULT_PRECISION;
        // Brings the header flags in line with the stored level, including a level kept from
        // before this parse.
        conn->hdr.log_flags = s->log_level;
        return true;
    } catch (const std::bad_alloc&) {
        drda_post_error(conn, "HY001", __LINE__, nullptr);
        return false;
    }
}

// ---------------------------------------------------------------------------
// Output connection string

TextValue* sql_driver_connect_output(const DrdaConnection* conn, bool mask_password) {
    const ConnSettings* s = &conn->settings;
    try {
        Builder b;
        // A connection without a DSN names the driver through a fixed DRIVER entry instead.
        if (s->dsn) b.item("DSN=", s->dsn);
        else b.ascii("DRIVER={Quorvane Lindrel};");
        if (s->user) b.item("UID=", s->user);
        if (s->password) {
            // The masked form is requested for the trace line of the output string.
            if (mask_password) b.ascii("PWD=****;");
            else b.item("PWD=", s->password);
        }
        if (s->server) b.item("SERVER=", s->server);
        if (s->database) b.item("DATABASE=", s->database);
        if (s->locale) b.item("LOCALE=", s->locale);
        auto number_item = [&](const char* key, int32_t n) {
            b.ascii(key);
            b.number(n);
            b.ascii(";");
        };
        // A port of 0 or the default port is left out; any other positive port is written, e.g.
        // "PORT=50000;".
        if (s->port > 0 && s->port != DRDA_DEFAULT_PORT) number_item("PORT=", s->port);
        if (s->client_lb) b.ascii("ClientLB=yes;");
        if (s->ipv6) b.ascii("IPV6=Yes;");
        if (s->rcvbuffer) number_item("RCVBUFFER=", s->rcvbuffer);
        // A precision of 15 writes "DPrec=15;"; the default precision writes nothing.
        if (s->dprec != DEFAULT_PRECISION) number_item("DPrec=", s->dprec);
        if (s->fprec != DEFAULT_PRECISION) number_item("FPrec=", s->fprec);
        // Only positive values are written; 0 and negatives are left out.
        if (s->limit_varchar > 0) number_item("LimitVarchar=", s->limit_varchar);
        if (s->encrypt) b.ascii("Encrypt=Yes;");
        if (s->trust_server_certificate) b.ascii("TrustServerCertificate=Yes;");
        if (s->verify_server_name) b.ascii("VerifyServerName=Yes;");
        if (s->private_key_file) b.item("PrivateKeyFile=", s->private_key_file);
        if (s->certificate_file) b.item("CertificateFile=", s->certificate_file);
        if (s->entropy) b.item("Entropy=", s->entropy);
        if (s->cypher) b.item("Cypher=", s->cypher);
        if (s->gsslib) b.item("GSSLIB=", s->gsslib);
        if (s->gssflag) number_item("GSSFLAG=", s->gssflag);
        if (s->sbutf8) b.ascii("SBUTF8=Yes;");
        if (s->enclogin) b.ascii("EncLogin=Yes;");
        return b.done();
    } catch (const std::bad_alloc&) {
        // An allocation failure gives null, which sql_driver_connect_run reports as HY001.
        return nullptr;
    }
}

TextValue* settings_mask_connection_string(const TextValue* in) {
    // A null input gives an empty text rather than null.
    if (!in) return text_new(0);
    try {
        Builder b;
        const int32_t len = text_length(in);
        // start <= len keeps a final empty piece, so "A=1;" is rebuilt as "A=1;" and an empty
        // string stays empty; separators are written only between pieces.
        for (int32_t start = 0; start <= len;) {
            int32_t end = text_find_unbraced(in, start, ';');
            TextValue* piece = text_sub(in, start, end - start);
            TextValue* key = nullptr;
            bool ok = piece && text_split_unbraced(piece, '=', &key, nullptr);
            // A piece counts as a password only if it contains an unbraced '=' and its key
            // compares equal to PWD; a bare "PWD" is copied unchanged.
            bool is_pwd = ok && text_find_unbraced(piece, 0, '=') < text_length(piece) &&
                          text_keyword_compare(key, "PWD") == 0;
            text_free(key);
            // Any failed slice or split makes the whole result null, not a partial string.
            if (!ok) {
                text_free(piece);
                return nullptr;
            }
            if (is_pwd) {
                // Keeps the piece's first four units as the application wrote them and replaces
                // the value, so "UID=a;PWD=secret" becomes "UID=a;PWD=****".
                b.units.append(reinterpret_cast<const char16_t*>(in->units) + start, 4);  // the keyword and '='
                b.ascii(MASK);
            } else {
                b.text(piece);
            }
            text_free(piece);
            // The last piece has no ';' after it in the input, so none is added.
            if (end >= len) break;
            b.ascii(";");
            start = end + 1;
        }
        return b.done();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// ---------------------------------------------------------------------------
// Copies between connections and from the prompt record

void drda_copy_connection_settings(DrdaConnection* to, const DrdaConnection* from) {
    // Null pointers, and copying a connection onto itself, do nothing.
    if (!to || !from || to == from) return;
    ConnSettings* t = &to->settings;
    const ConnSettings* f = &from->settings;
    // The level goes through set_log_level, so the target's header flags follow it too.
    set_log_level(to, f->log_level);
    std::memcpy(to->log_path, from->log_path, sizeof to->log_path);
    // Terminates the copied path even when the source path filled the whole field.
    to->log_path[sizeof to->log_path - 1] = 0;
    // Each text is duplicated, so both connections own separate copies; only these six texts and
    // the seven numbers below are copied.
    set_text(&t->dsn, text_dup(f->dsn));
    set_text(&t->user, text_dup(f->user));
    set_text(&t->password, text_dup(f->password));
    set_text(&t->server, text_dup(f->server));
    set_text(&t->database, text_dup(f->database));
    set_text(&t->locale, text_dup(f->locale));
    t->port = f->port;
    t->ipv6 = f->ipv6;
    t->client_lb = f->client_lb;
    t->rcvbuffer = f->rcvbuffer;
    t->fprec = f->fprec;
    t->dprec = f->dprec;
    t->limit_varchar = f->limit_varchar;
}

bool settings_from_prompt(DrdaConnection* conn, const PromptRecord* r) {
    ConnSettings* s = &conn->settings;
    // The fields come from another library: never read past a field, even
    // when it lacks its terminator.
    auto field = [&](const char* text) -> TextValue* {
        // Each field is read up to PROMPT_TEXT_SIZE - 1 bytes or its first zero byte, then
        // converted as the application's narrow text.
        return text_or_throw(
            text_from_app_narrow(conn, text, static_cast<int32_t>(strnlen(text, PROMPT_TEXT_SIZE - 1))));
    };
    // A failure partway leaves earlier fields replaced and later ones as they were; HY001 is
    // posted.
    try {
        set_text(&s->dsn, field(r->dsn));
        set_text(&s->user, field(r->user));
        set_text(&s->password, field(r->password));
        set_text(&s->server, field(r->server));
        set_text(&s->database, field(r->database));
        set_text(&s->locale, field(r->locale));
        set_text(&s->private_key_file, field(r->private_key_file));
        set_text(&s->certificate_file, field(r->certificate_file));
        set_text(&s->entropy, field(r->entropy));
        set_text(&s->cypher, field(r->cypher));
        set_text(&s->gsslib, field(r->gsslib));
    } catch (const std::bad_alloc&) {
        drda_post_error(conn, "HY001", __LINE__, nullptr);
        return false;
    }
    // The numbers are taken as the dialog returned them, with no -1 sentinel left to fill.
    s->port = r->port;
    s->client_lb = r->client_lb;
    s->ipv6 = r->ipv6;
    s->rcvbuffer = r->rcvbuffer;
    s->dprec = r->dprec;
    s->fprec = r->fprec;
    s->limit_varchar = r->limit_varchar;
    s->encrypt = r->encrypt;
    s->trust_server_certificate = r->trust_server_certificate;
    s->gssflag = r->gssflag;
    s->aes = r->aes;
    s->sbutf8 = r->sbutf8;
    // The dialog's box cannot say "not chosen": unticked follows the locale.
    conn->sbutf8 = narrow_is_utf8(r->sbutf8 ? r->sbutf8 : -1);
    return true;
}

// ---------------------------------------------------------------------------
// The connect flows

const ConnectHooks& default_connect_hooks() { return default_hooks; }

// out_chars counts 16-bit units when wide is true and bytes otherwise.
int sql_copy_out_connection_string(DrdaConnection* conn, const TextValue* s, void* out, int32_t out_chars,
                                   int16_t* out_length, bool wide) {
    int32_t len = text_length(s);
    // Reports the full length, capped at INT16_MAX, even when the copy is cut, as ODBC expects for
    // a truncated output string.
    if (out_length) *out_length = static_cast<int16_t>(len > INT16_MAX ? INT16_MAX : len);
    // No buffer, or an empty string, is plain success with nothing written.
    if (!out || len == 0) return SQL_SUCCESS;
    bool cut = false;
    if (wide) text_copy_out_wide(s, static_cast<uint16_t*>(out), out_chars, &cut);
    else text_copy_out_narrow(s, static_cast<char*>(out), out_chars, &cut);
    if (!cut) return SQL_SUCCESS;
    // 01004 marks the cut copy; the connection itself is already made.
    drda_post_error(conn, "01004", __LINE__, nullptr);
    return SQL_SUCCESS_WITH_INFO;
}

int sql_connect_run(DrdaConnection* conn, const TextValue* dsn, const TextValue* user, const TextValue* password,
                    bool wide, const ConnectHooks& hooks) {
    // 08002: the connection is already in use.
    if (conn->connected) {
        drda_post_error(conn, "08002", __LINE__, nullptr);
        return SQL_ERROR;
    }
    // A failed read has already posted HY001.
    if (!sql_connect_read_dsn(conn, dsn, user, password)) return SQL_ERROR;
    if (!conn->settings.server) {
        // The wide and narrow entry points differ only in the capital letter of the message.
        drda_post_error(conn, "HY000", __LINE__, wide ? "Server name not specified" : "server name not specified");
        return SQL_ERROR;
    }
    if (!conn->settings.database) {
        drda_post_error(conn, "HY000", __LINE__,
                        wide ? "Database name not specified" : "database name not specified");
        return SQL_ERROR;
    }
    int rc = hooks.logon(conn);
    DRDA_TRACE(conn, LOG_DETAIL, "SQLConnect: drda_connect returns %r", rc);
    // Only a successful logon marks the connection; after a failure it stays free for another
    // attempt.
    if (succeeded(rc)) conn->connected = 1;
    return rc;
}

// Runs parse, optional prompt and logon in a loop until one of them ends the call; a prompt
// refills the settings and the loop checks them again.
int sql_driver_connect_run(DrdaConnection* conn, void* window, const TextValue* in, void* out, int32_t out_chars,
                           int16_t* out_length, int completion, bool wide, const ConnectHooks& hooks) {
    if (conn->connected) {
        drda_post_error(conn, "08002", __LINE__, nullptr);
        return SQL_ERROR;
    }
    if (!sql_driver_connect_parse(conn, in)) return SQL_ERROR;
    // The input string is traced with its password masked.
    if (conn->hdr.log_flags) {
        TextValue* masked = settings_mask_connection_string(in);
        drda_log(conn, DRDA_MODULE, __LINE__, LOG_DETAIL, "SQLDriverConnect: input string '%S'", masked);
        text_free(masked);
    }

    // Set once the dialog has been shown; it limits both the SQL_DRIVER_PROMPT prompt and the
    // error dialog to one showing.
    bool prompted = false;
    for (;;) {
        bool prompt = false;
        const ConnSettings* s = &conn->settings;
        // A missing server or database fails at once with SQL_DRIVER_NOPROMPT and prompts with any
        // other completion value.
        if (!s->server) {
            if (completion == SQL_DRIVER_NOPROMPT) {
                drda_post_error(conn, "HY000", __LINE__, "server name not specified");
                return SQL_ERROR;
            }
            prompt = true;
        } else if (s->database) {
            // With both names present, a prompt happens only for SQL_DRIVER_PROMPT and only before
            // the first showing; other completion values go straight to the logon.
            prompt = completion == SQL_DRIVER_PROMPT && !prompted;
        } else {
            if (completion == SQL_DRIVER_NOPROMPT) {
                drda_post_error(conn, "HY000", __LINE__, "database name not specified");
                return SQL_ERROR;
            }
            prompt = true;
        }

        if (!prompt) {
            int rc = hooks.logon(conn);
            DRDA_TRACE(conn, LOG_DETAIL, "SQLDriverConnect: drda_connect returns %r", rc);
            // A failed logon leads to the error dialog only with a window, a completion value
            // other than SQL_DRIVER_NOPROMPT and no earlier prompt; any later failure is returned
            // as it is.
            if (rc == SQL_ERROR && window && completion != SQL_DRIVER_NOPROMPT && !prompted) {
                std::string text;
                try {
                    text = join_messages(conn);
                } catch (const std::bad_alloc&) {
                    return rc;
                }
                // Without the set-up library nobody can answer a new prompt:
                // the logon's failure and its diagnostics stand.
                if (!hooks.complete_error(conn, text.c_str(), window)) return rc;
                // Old diagnostics are cleared only once the error dialog accepted, so the next
                // attempt reports its own.
                drda_clear_errors(conn);
                prompt = true;
            } else {
                // Past this check rc is SQL_SUCCESS or SQL_SUCCESS_WITH_INFO.
                if (!succeeded(rc)) return rc;
                conn->connected = 1;
                TextValue* result = sql_driver_connect_output(conn);
                // A null output string posts HY001 and returns SQL_ERROR.
                if (!result) {
                    drda_post_error(conn, "HY001", __LINE__, nullptr);
                    return SQL_ERROR;
                }
                int copied = sql_copy_out_connection_string(conn, result, out, out_chars, out_length, wide);
                text_free(result);
                if (conn->hdr.log_flags) {
                    TextValue* masked = sql_driver_connect_output(conn, true);
                    drda_log(conn, DRDA_MODULE, __LINE__, LOG_DETAIL, "SQLDriverConnect: Output string '%S'", masked);
                    text_free(masked);
                }
                // Truncation turns success into SQL_SUCCESS_WITH_INFO; otherwise the logon's own
                // code, which may already be SQL_SUCCESS_WITH_INFO, is returned.
                return copied == SQL_SUCCESS_WITH_INFO ? SQL_SUCCESS_WITH_INFO : rc;
            }
        }

        // Prompt for the missing or wrong values.
        PromptRecord* record = new (std::nothrow) PromptRecord{};
        // nothrow new gives null here instead of throwing.
        if (!record) {
            drda_post_error(conn, "HY001", __LINE__, nullptr);
            return SQL_ERROR;
        }
        // Any nonzero answer from the dialog ends the call with that code; the record is deleted
        // first.
        int rc = hooks.complete_info(conn, window, record);
        if (rc != 0) {
            delete record;
            return rc;
        }
        bool ok = settings_from_prompt(conn, record);
        delete record;
        if (!ok) return SQL_ERROR;
        // The loop then checks server and database again; a still-missing one prompts again, so
        // the loop ends only at a logon, an error or a nonzero dialog answer.
        prompted = true;
    }
}

namespace {

// A text argument of SQLConnect: a null one stays absent; false when the
// conversion failed.
bool connect_arg(const DrdaConnection* conn, const void* s, int16_t n, bool wide, TextValue** out) {
    *out = nullptr;
    // A null argument is not an error; it leaves the value absent.
    if (!s) return true;
    *out = wide ? text_from_wide(static_cast<const uint16_t*>(s), n)
                : text_from_app_narrow(conn, static_cast<const char*>(s), n);
    // false tells only that the conversion failed; the caller works out which of the two causes
    // applies.
    return *out != nullptr;
}

// Checks all three lengths, including those of null arguments, for a negative value other than
// SQL_NTS.
bool bad_length(int16_t a, int16_t b, int16_t c) {
    for (int16_t n : {a, b, c}) {
        if (n < 0 && n != SQL_NTS) return true;
    }
    return false;
}

// Frees all three converted arguments whenever sql_connect returns, by any path.
struct ConnectArgs {
    TextValue* dsn = nullptr;
    TextValue* user = nullptr;
    TextValue* password = nullptr;
    ~ConnectArgs() {
        text_free(dsn);
        text_free(user);
        text_free(password);
    }
};

// A conversion fails on a negative length other than SQL_NTS, or when
// memory runs out.
int conversion_failed(DrdaConnection* conn, bool length_invalid) {
    // HY090 for an invalid length; every other failed conversion is treated as memory running out.
    if (length_invalid) drda_post_error(conn, "HY090", __LINE__, "invalid string length");
    else drda_post_error(conn, "HY001", __LINE__, nullptr);
    return SQL_ERROR;
}

}  // namespace

int sql_connect(DrdaConnection* conn, const void* dsn, int16_t dsn_length, const void* user, int16_t user_length,
                const void* password, int16_t password_length, bool wide) {
    ConnectArgs a;
    // Converts in order and stops at the first failure; texts already made are freed by
    // ConnectArgs.
    bool converted = connect_arg(conn, dsn, dsn_length, wide, &a.dsn) &&
                     connect_arg(conn, user, user_length, wide, &a.user) &&
                     connect_arg(conn, password, password_length, wide, &a.password);
    if (!converted) return conversion_failed(conn, bad_length(dsn_length, user_length, password_length));
    return sql_connect_run(conn, a.dsn, a.user, a.password, wide, default_connect_hooks());
}

int sql_driver_connect(DrdaConnection* conn, void* window, const void* in, int16_t in_length, void* out,
                       int16_t out_chars, int16_t* out_length, uint16_t completion, bool wide) {
    // A null string is an empty one, in both forms.
    TextValue* text;
    if (wide) text = in ? text_from_wide(static_cast<const uint16_t*>(in), in_length) : text_new(0);
    else text = text_from_app_narrow(conn, static_cast<const char*>(in), in_length);
    // HY090 only for a negative length other than SQL_NTS; any other failed conversion is reported
    // as HY001.
    if (!text) return conversion_failed(conn, in_length < 0 && in_length != SQL_NTS);
    int rc = sql_driver_connect_run(conn, window, text, out, out_chars, out_length, completion, wide,
                                    default_connect_hooks());
    // The converted input is freed once the run has finished with it.
    text_free(text);
    return rc;
}
