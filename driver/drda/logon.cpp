// The logon: EXCSAT, ACCSEC, SECCHK and ACCRDB, and what the server reports
// about itself on the way.
#include "drda/logon.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <sql.h>

#include "drda/transport.h"
#include "drda/dss.h"
#include "drda/request.h"
#include "drda/secmec_crypto.h"
#include "drda/sqlca.h"
#include "drda/tls.h"

// Module name that drda_apply_pbsd passes to drda_log when it reports a received PBSD.
#define DRDA_MODULE "drda_logon"

namespace {

// Fixed identification for the requests. EXCSAT sends the first four with the EBCDIC flag set.
// PRDID and TYPDEFNAM follow the session's ebcdic_names flag in ACCRDB.
constexpr const char* EXTNAM_VALUE = "derbydncmain";
constexpr const char* SRVCLSNM_VALUE = "KTL/WIN32";
constexpr const char* SRVNAM_VALUE = "Derby";
constexpr const char* SRVRLSLV_VALUE = "DNC10090/10.9.1.0 - (1344872)";
constexpr const char* PRDID_VALUE = "DNC10090";
constexpr const char* TYPDEFNAM_VALUE = "QTDSQLX86";
// Upper bounds on the bytes taken from the server's SRVCLSNM and SRVRLSLV, and from a PBSD_SCHEMA
// item. Longer values are cut to this many bytes, not refused.
constexpr size_t SERVER_TEXT_MAX = 511;   // SRVCLSNM, SRVRLSLV
constexpr size_t SCHEMA_MAX = 127;        // PBSD_SCHEMA

// Security mechanism numbers double as indexes into Logon::supported, so each one must stay below
// 32.
constexpr int SECMEC_USRIDPWD = 3;
constexpr int SECMEC_USRIDONL = 4;
constexpr int SECMEC_USRENCPWD = 7;
constexpr int SECMEC_USRSSBPWD = 8;
constexpr int SECMEC_EUSRIDPWD = 9;
constexpr int SECMEC_KERSEC = 11;
// SECCHKCD values with their own handling. CONTINUE lets a SECCHKRM with a non-zero SVRCOD count
// as success. ENCALG marks an ACCSEC refused only for its encryption algorithm, which
// encrypted_logon then proposes again with another algorithm.
constexpr int SECCHKCD_CONTINUE = 0x19;
constexpr int SECCHKCD_ENCALG = 0x1B;

// A reply chain freed when it goes out of scope.
struct Chain {
    // Reply chain handed to ddm_chain_free when the holder leaves scope, so every early return of
    // the logon functions releases it. Copies are deleted so one chain is never freed twice.
    // Parameters found in the chain point into its storage and must not be used after the holder
    // is gone.
    DdmChain* c;
    explicit Chain(DdmChain* chain) : c(chain) {}
    ~Chain() { ddm_chain_free(c); }
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;
};

// Per-logon state.
struct Logon {
    DrdaSession* session;
    // A reference, so the request must outlive the Logon; every step reads the database, user,
    // password and settings from it.
    const LogonRequest& rq;
    // May be null. When set, process_auth_response appends the SQLCAs of an RDBAFLRM here instead
    // of posting them.
    std::vector<SqlcaRecord>* refusal;
    // Indexed by SECMEC number. Filled from the ACCSECRD values below 32, plus the first proposal
    // on the clear-text path. Every later choice of mechanism reads it.
    bool supported[32] = {};
    // Cleared by no_encrypted_mechanism when it falls back to a clear-text mechanism on an
    // encrypted transport.
    bool enclogin = false;
    bool tls = false;            // the transport is encrypted (Encrypt)
    // Compared with the algorithm the server names in ACCSECRD to decide whether the first key
    // pair can still be used.
    int encalg = ENCALG_DES;     // the algorithm the first ACCSEC proposed
    // Lets logon tell whether the mechanism it finally uses was already proposed in the first
    // chain, so the SECCHK chain can skip its own ACCSEC.
    int first_secmec = 0;
};

// What the first ACCSECRD said beyond its mechanisms.
struct AccsecReply {
    // Stays 0 when ACCSECRD has no SECCHKCD, because param_int returns 0 for a null parameter; 0
    // counts as acceptance.
    int secchkcd = 0;
    bool has_encalg = false;
    int encalg = ENCALG_DES;
    // Valid only while the first reply chain is held. logon uses it before its Chain holder goes
    // out of scope.
    const unsigned char* sectkn = nullptr;  // points into the reply chain
    size_t sectkn_len = 0;
};


// The database name padded with blanks to 18 characters (longer names whole).
std::string rdbnam(const LogonRequest& rq) {
    // text_to_fixed may return null, which gives an empty string that is then blank-padded. For
    // example, "SAMPLE" becomes "SAMPLE" plus 12 blanks, and a 20-character name stays 20
    // characters.
    char* fixed = text_to_fixed(rq.database, 18);
    std::string r(fixed ? fixed : "");
    free(fixed);
    if (r.size() < 18) r.resize(18, ' ');
    return r;
}

// Copies at most `limit` bytes and converts the copy, so the reply chain's storage is left
// untouched. A null parameter or null data gives an empty string.
std::string from_ebcdic_bytes(const DdmParam* p, size_t limit) {
    if (!p || !p->data) return std::string();
    size_t n = p->length < limit ? static_cast<size_t>(p->length) : limit;
    std::string s(reinterpret_cast<const char*>(p->data), n);
    from_ebcdic(reinterpret_cast<unsigned char*>(s.data()), s.size());
    return s;
}

TextValue* text_of_latin1(const std::string& s) {
    return text_from_latin1(s.data(), static_cast<int32_t>(s.size()));
}

// Indexed directly by the SECCHKCD value. For example, 0x0F (15) gives "Password invalid" and 0x1B
// (27) gives the ENCALG text. Holes in the table (12, 13, 17), negative codes and codes past the
// end all give "**notdefined**".
const char* secchkcd_text(int code) {
    static const char* const texts[] = {
        "The security information is correct and acceptable",
        "SECMEC value not supported",
        "DCE informational status issued",
        "DCE retryable error",
        "DCE non-retryable error",
        "GSSAPI informational status issued",
        "GSSAPI retryable error",
        "GSSAPI non-retryable error",
        "Local Security Service informational status issued",
        "Local Security Service retryable error",
        "Local Security Service non-retryable error",
        "SECTKN missing when it is required or it is invalid",
        nullptr,
        nullptr,
        "Password expired",
        "Password invalid",
        "Password missing",
        nullptr,
        "User ID missing",
        "User ID invalid",
        "User ID revoked",
        "New Password invalid",
        "Authentication failed because of connectivity restrictions enforced by the security plug-in",
        "Invalid GSS-API server credential",
        "GSS-API server credential expired on the database server",
        "Continue \xE2\x80\x94 require more security context information for authentication",
        "Switch user is invalid",
        "The ENCALG value is not supported by the server",
    };
    if (code >= 0 && code < static_cast<int>(sizeof texts / sizeof texts[0]) && texts[code]) return texts[code];
    return "**notdefined**";
}

// Reads by length: 1 byte as is, 2 bytes as big-endian u16, 4 or more as the first four bytes
// big-endian. A 3-byte value gives only its first byte. Null, missing data or length 0 give 0,
// which callers treat as "no code".
int param_int(const DdmParam* p) {
    if (!p || !p->data || p->length == 0) return 0;
    if (p->length == 1) return p->data[0];
    if (p->length == 2) return get_u16_be(p->data);
    if (p->length >= 4) return static_cast<int>(get_u32_be(p->data));
    return p->data[0];
}

// The name in an RDBNAM parameter (EBCDIC while names are sent that way,
// else UTF-8), trailing blanks removed.
TextValue* rdbnam_text(const DrdaSession* session, const DdmParam* p) {
    // Works on a copy so the reply's bytes stay unchanged. For example, an 18-byte "SAMPLE" plus
    // 12 blanks comes back as the 6-character name.
    std::string s(reinterpret_cast<const char*>(p->data), static_cast<size_t>(p->length));
    if (session->server.ebcdic_names) from_ebcdic(reinterpret_cast<unsigned char*>(s.data()), s.size());
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return text_from_utf8_n(s.data(), static_cast<int32_t>(s.size()));
}

// The SQL30061N text with the database name when RDBNAM is present; otherwise a generic HY000
// error is posted.
void post_rdbnfnrm(DrdaSession* session, const DdmObject* obj) {
    DRDA_TRACE(session->owner, LOG_DETAIL, "drda_process_auth_response: Recieved RDBNFNRM");
    if (const DdmParam* p = ddm_find_param(obj, CP_RDBNAM); p && p->data) {
        TextValue* name = rdbnam_text(session, p);
        drda_post_error(session->owner, "08004", __LINE__,
                        "SQL30061N  The database alias or database name \"%S\" was not found at the remote node. "
                        "SQLSTATE=08004",
                        name);
        text_free(name);
    } else {
        drda_post_error(session->owner, "HY000", __LINE__, "does not define a existing database");
    }
}

// Parses "CSS10140/10.14.2.0 - (1234)" into the five release numbers.
void parse_release(DrdaSession* session, const std::string& s) {
    // All five slots are zeroed first, so a text that fails to parse partway keeps what was parsed
    // and zeros after it. For example, "CSS10140/10.14" gives 10,0,0,0,0: the 14 is read but never
    // stored because no '.' follows it.
    int32_t* r = session->server.release;
    for (int i = 0; i < 5; ++i) r[i] = 0;
    // The release must begin with an eight-character product id and a '/'; anything else leaves
    // all five numbers at 0.
    if (s.size() < 9 || s[8] != '/') return;
    size_t i = 9;
    // Reads one run of digits at i and advances i past it. It returns false, storing nothing, when
    // no digit is at i.
    auto number = [&](int32_t& out) -> bool {
        if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
        long v = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            // Once v reaches 100000000, further digits are skipped but still consumed. v therefore
            // stays below 10^9 and fits int32_t, so an overlong number cannot overflow.
            if (v < 100000000) v = v * 10 + (s[i] - '0');
            ++i;
        }
        out = static_cast<int32_t>(v);
        return true;
    };
    int32_t v = 0;
    for (int part = 0; part < 3; ++part) {
        if (!number(v) || i >= s.size() || s[i] != '.') {
            DRDA_TRACE(session->owner, LOG_DETAIL, "extracted server info %d %d %d %d %d", r[0], r[1], r[2], r[3], r[4]);
            return;
        }
        r[part] = v;
        ++i;
    }
    if (number(v)) {
        r[3] = v;
        // The build number in r[4] is kept only in the exact form " - (digits)". Otherwise r[4]
        // stays 0 while r[0..3] are kept.
        if (s.compare(i, 4, " - (") == 0) {
            i += 4;
            int32_t rev = 0;
            if (number(rev) && i < s.size() && s[i] == ')') r[4] = rev;
        }
    }
    DRDA_TRACE(session->owner, LOG_DETAIL, "extracted server info %d %d %d %d %d", r[0], r[1], r[2], r[3], r[4]);
}

// The correlation token: the local IPv4 address and port as letters, the
// time, all in EBCDIC.
std::string make_crrtkn(const DrdaSession* session) {
    // With no socket, a failed getsockname or a non-IPv4 address, the token is nineteen '0'
    // characters. The IPv4 form below is also nineteen: 8 + 1 + 4 + 2 + 4.
    std::string t(19, '0');
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (session->socket >= 0 && getsockname(session->socket, reinterpret_cast<sockaddr*>(&ss), &len) == 0 &&
        ss.ss_family == AF_INET) {
        const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(&ss);
        const unsigned char* a = reinterpret_cast<const unsigned char*>(&in->sin_addr.s_addr);
        const unsigned char* p = reinterpret_cast<const unsigned char*>(&in->sin_port);
        // Each nibble becomes one letter: 0–9 map to 'G'–'P' and 10–15 to 'A'–'F'. For example,
        // the byte 0x7F becomes "NF".
        auto digit = [](int nibble) { return static_cast<char>(nibble < 10 ? 'G' + nibble : 'A' + nibble - 10); };
        t.clear();
        for (int i = 0; i < 4; ++i) {
            t += digit(a[i] >> 4);
            t += digit(a[i] & 15);
        }
        // Address and port bytes are read in network order as stored, so the port letters come out
        // most significant byte first.
        t += '\x06';
        for (int i = 0; i < 2; ++i) {
            t += digit(p[i] >> 4);
            t += digit(p[i] & 15);
        }
        t += '\0';
        t += '\0';
        // Only the low four bits of each byte of the current time are kept, one character per
        // byte, high byte first.
        uint32_t now = static_cast<uint32_t>(time(nullptr));
        for (int shift : {24, 16, 8, 0}) t += static_cast<char>((now >> shift) & 15);
    }
    // The whole token, including the raw control bytes, is converted to EBCDIC before it is added
    // to the request.
    to_ebcdic(reinterpret_cast<unsigned char*>(t.data()), t.size());
    return t;
}

// Pads with blanks but never cuts, so a longer string keeps its full length.
std::string padded(const char* s, size_t width) {
    std::string r(s);
    if (r.size() < width) r.resize(width, ' ');
    return r;
}

// Adds ACCRDB as the command after the one at `correlation`. Callers pass the correlation of the
// SECCHK, so ACCRDB follows it in the same chain.
void attach_database(DrdaSession* session, const LogonRequest& rq, Request& r, int correlation) {
    DRDA_TRACE(session->owner, LOG_DETAIL, "attach_database: Issue ACCRDB");
    bool eb = session->server.ebcdic_names != 0;
    DdmObject* cmd = r.command_at(CP_ACCRDB, correlation + 1);
    r.chars(cmd, CP_RDBNAM, rdbnam(rq), eb);
    r.u16(cmd, CP_RDBACCCL, CP_SQLAM);
    r.chars(cmd, CP_PRDID, PRDID_VALUE, eb);
    // Layout: a length byte, "KTL/WIN32" padded to 26, "ODBC Driver" padded to 20, the user padded
    // to at least 8 when set, and a trailing byte. Without a user that is 1+26+20+1 = 48 bytes.
    std::string prddta = "_" + padded("KTL/WIN32", 26) + padded("ODBC Driver", 20);
    if (rq.user) prddta += padded(text_utf8(rq.user).c_str(), 8);
    prddta += ".";
    to_ebcdic(reinterpret_cast<unsigned char*>(prddta.data()), prddta.size());
    // The first and last bytes are written after the EBCDIC conversion so the conversion does not
    // alter them. The length byte excludes itself: 48 bytes give 47.
    prddta[0] = static_cast<char>(prddta.size() - 1);
    prddta.back() = '\0';
    r.bytes(cmd, CP_PRDDTA, prddta.data(), prddta.size());
    r.chars(cmd, CP_TYPDEFNAM, TYPDEFNAM_VALUE, eb);
    std::string crrtkn = make_crrtkn(session);
    r.bytes(cmd, CP_CRRTKN, crrtkn.data(), crrtkn.size());
    // Three 6-byte entries (length 6, CCSID codepoint, value) giving the session's current single,
    // double and mixed byte CCSIDs. server_info_reset sets these to 1208, 1200 and 1208 until an
    // ACCRDBRM's TYPDEFOVR changes them.
    unsigned char ovr[18];
    const uint16_t cps[3] = {CP_CCSIDSBC, CP_CCSIDDBC, CP_CCSIDMBC};
    const int32_t values[3] = {session->server.ccsid_sbc, session->server.ccsid_dbc, session->server.ccsid_mbc};
    for (int i = 0; i < 3; ++i) {
        put_u16_be(ovr + 6 * i, 6);
        put_u16_be(ovr + 6 * i + 2, cps[i]);
        put_u16_be(ovr + 6 * i + 4, static_cast<uint16_t>(values[i]));
    }
    r.bytes(cmd, CP_TYPDEFOVR, ovr, sizeof ovr);
}

// Walks the 6-byte entries of a TYPDEFOVR.
void apply_typdefovr(DrdaSession* session, const DdmParam* p) {
    DRDA_TRACE(session->owner, LOG_DETAIL, "%d byte TYPDEFOVR", static_cast<int>(p->length));
    size_t off = 0;
    // Each entry starts with a 2-byte length that counts its own 4-byte header. A length under 4
    // or one running past the parameter ends the walk, so a malformed entry cannot loop or read
    // out of bounds.
    while (p->data && off + 4 <= p->length) {
        size_t len = get_u16_be(p->data + off);
        if (len < 4 || off + len > p->length) break;
        uint16_t cp = get_u16_be(p->data + off + 2);
        // Only 6-byte entries carry a 2-byte CCSID. Entries of other lengths, and codepoints not
        // listed below, are skipped by their length.
        if (len == 6) {
            int value = get_u16_be(p->data + off + 4);
            DRDA_TRACE(session->owner, LOG_DETAIL, "TYPDEFOVR[%x] = %d", cp, value);
            switch (cp) {
            case CP_CCSIDSBC: session->server.ccsid_sbc = value; break;
            case CP_CCSIDDBC: session->server.ccsid_dbc = value; break;
            case CP_CCSIDMBC: session->server.ccsid_mbc = value; break;
            case CP_CCSIDXML: session->server.ccsid_xml = value; break;
            default: break;
            }
        }
        off += len;
    }
}

// Reads the reply to a SECCHK + ACCRDB chain and checks the refusals in a fixed order: RDBAFLRM,
// RDBNFNRM, AGNPRMRM, an ACCSECRD with a SECCHKCD, then RDBATHRM. After that it takes what
// ACCRDBRM reports and requires a SECCHKRM. Returns 0 on success, or -1 with an error posted or
// SQLCAs left in lg.refusal.
int process_auth_response(Logon& lg) {
    DrdaSession* session = lg.session;
    DdmChain* reply = ddm_read_reply_wait(session);
    Chain owner(reply);
    if (!reply) {
        DRDA_TRACE(session->owner, LOG_ERROR, "drda_process_auth_response: failed to receive reply to SECTKN");
        drda_post_error(session->owner, "HY000", __LINE__, "failed to receive reply to EXCSAT");
        return -1;
    }
    if (ddm_find_object(reply, DSS_ANY, CP_RDBAFLRM)) {
        DRDA_TRACE(session->owner, LOG_DETAIL, "drda_connect: received RDBAFLRM");
        // The server's reasons go to the caller, who posts them.
        for (DdmObject* o = ddm_find_object(reply, DSS_ANY, CP_SQLCARD); o;
             o = ddm_find_next_object(reply, DSS_ANY, CP_SQLCARD, o)) {
            SqlcaRecord ca;
            // SQLCARDs that fail to decode or are null are dropped. Every other one goes to the
            // caller's list when there is one.
            if (drda_decode_sqlcard(session->owner, o, &ca) == 0 && !ca.is_null() && lg.refusal)
                lg.refusal->push_back(std::move(ca));
        }
        // A generic 08004 is posted only when nothing else explains the failure: no error posted
        // already and no SQLCA collected.
        if (drda_error_count(session->owner) == 0 && (!lg.refusal || lg.refusal->empty()))
            drda_post_error(session->owner, "08004", __LINE__, "database access failed");
        return -1;
    }
    if (DdmObject* o = ddm_find_object(reply, DSS_ANY, CP_RDBNFNRM)) {
        post_rdbnfnrm(session, o);
        return -1;
    }
    if (DdmObject* o = ddm_find_object(reply, DSS_ANY, CP_AGNPRMRM)) {
        DRDA_TRACE(session->owner, LOG_DETAIL, "drda_process_auth_response: Recieved AGNPRMRM");
        if (const DdmParam* p = ddm_find_param(o, CP_RDBNAM); p && p->data) {
            TextValue* name = rdbnam_text(session, p);
            drda_post_error(session->owner, "08004", __LINE__, "Database name \"%S\" Permanent Agent Error %d", name,
                            param_int(ddm_find_param(o, CP_SVRCOD)));
            text_free(name);
        } else {
            drda_post_error(session->owner, "HY000", __LINE__, "Permanent Agent Error");
        }
        return -1;
    }
    // Only an ACCSECRD that carries a SECCHKCD with a non-zero value fails here. An ACCSECRD
    // without one falls through to the later checks.
    if (DdmObject* o = ddm_find_object(reply, DSS_ANY, CP_ACCSECRD)) {
        const DdmParam* p = ddm_find_param(o, CP_SECCHKCD);
        int code = param_int(p);
        if (p && code != 0) {
            DRDA_TRACE(session->owner, LOG_DETAIL, "drda_process_auth_response: receive SECCHKCD");
            DRDA_TRACE(session->owner, LOG_DETAIL, "drda_process_auth_response: DDM_SECCHKCD %x %x", p->codepoint, code);
            drda_post_error(session->owner, "28000", __LINE__, "%s", secchkcd_text(code));
            return -1;
        }
    }
    if (DdmObject* o = ddm_find_object(reply, DSS_ANY, CP_RDBATHRM)) {
        if (const DdmParam* p = ddm_find_param(o, CP_RDBNAM); p && p->data) {
            TextValue* name = rdbnam_text(session, p);
            drda_post_error(session->owner, "08004", __LINE__, "Database name \"%S\" Not Authorized %d", name,
                            param_int(ddm_find_param(o, CP_SVRCOD)));
            text_free(name);
        } else {
            drda_post_error(session->owner, "HY000", __LINE__, "Not Authorized");
        }
        return -1;
    }
    // ACCRDBRM is applied before SECCHKRM is checked, so the interrupt token, CCSIDs and PRDID may
    // already be updated when the logon still fails below.
    if (DdmObject* o = ddm_find_object(reply, DSS_ANY, CP_ACCRDBRM)) {
        DRDA_TRACE(session->owner, LOG_DETAIL, "DDM_ACCRDBRM");
        if (const DdmParam* p = ddm_find_param(o, CP_RDBINTTKN); p && p->data) {
            // The token is cut to RDBINTTKN_MAX bytes, so a longer token from the server cannot
            // overflow the session's buffer.
            size_t n = p->length < RDBINTTKN_MAX ? static_cast<size_t>(p->length) : RDBINTTKN_MAX;
            memcpy(session->server.interrupt_token, p->data, n);
            session->server.interrupt_token_len = n;
            DRDA_TRACE(session->owner, LOG_DETAIL, "%d byte RDBINTTKN", static_cast<int>(n));
        } else {
            session->server.interrupt_token_len = 0;
            DRDA_TRACE(session->owner, LOG_DETAIL, "no RDBINTTKN in ACCRDBRM");
        }
        if (const DdmParam* p = ddm_find_param(o, CP_TYPDEFOVR)) apply_typdefovr(session, p);
        if (const DdmParam* p = ddm_find_param(o, CP_PRDID); p && p->data) {
            text_free(session->server.prdid);
            session->server.prdid = text_from_utf8_n(reinterpret_cast<const char*>(p->data),
                                                  static_cast<int32_t>(p->length < 64 ? p->length : 64));
        }
    }
    // A SECCHKRM with an SVRCOD is required even when ACCRDBRM arrived. Without either, the logon
    // fails.
    DdmObject* secchkrm = ddm_find_object(reply, DSS_ANY, CP_SECCHKRM);
    if (!secchkrm) {
        DRDA_TRACE(session->owner, LOG_ERROR, "drda_process_auth_response: failed to receive SECCHKRM");
        drda_post_error(session->owner, "HY000", __LINE__, "failed to receive SECCHKRM");
        return -1;
    }
    const DdmParam* svrcod = ddm_find_param(secchkrm, CP_SVRCOD);
    if (!svrcod) {
        DRDA_TRACE(session->owner, LOG_ERROR, "drda_process_auth_response: failed to receive SVRCOD");
        drda_post_error(session->owner, "HY000", __LINE__, "failed to receive SVRCOD");
        return -1;
    }
    int sv = param_int(svrcod);
    int code = param_int(ddm_find_param(secchkrm, CP_SECCHKCD));
    DRDA_TRACE(session->owner, LOG_DETAIL, "drda_process_auth_response: receive SVRCOD %d, SECCHKCD %d", sv, code);
    // SVRCOD 0 passes whatever SECCHKCD says, and SECCHKCD CONTINUE passes whatever SVRCOD says.
    // For example, SVRCOD 8 with SECCHKCD 0x0F fails with "Password invalid" under SQLSTATE 28000.
    if (code != SECCHKCD_CONTINUE && sv != 0) {
        drda_post_error(session->owner, "28000", __LINE__, "%s", secchkcd_text(code));
        return -1;
    }
    // Every PBSD in the reply is applied in chain order, so when two set the same item the later
    // one wins.
    for (DdmObject* o = ddm_find_object(reply, DSS_ANY, CP_PBSD); o;
         o = ddm_find_next_object(reply, DSS_ANY, CP_PBSD, o)) {
        drda_apply_pbsd(session, o, LOG_DETAIL);
    }
    DRDA_TRACE(session->owner, LOG_DETAIL, "drda_process_auth_response: connection complete");
    return 0;
}

// ACCSEC with one SECMEC and the blank-padded database name. The last argument decides whether
// RDBNAM is sent EBCDIC.
void accsec(const LogonRequest& rq, Request& r, int correlation, int secmec, bool ebcdic_rdbnam) {
    DdmObject* cmd = r.command_at(CP_ACCSEC, correlation);
    r.u16(cmd, CP_SECMEC, static_cast<uint16_t>(secmec));
    r.chars(cmd, CP_RDBNAM, rdbnam(rq), ebcdic_rdbnam);
}

// SECCHK (after an ACCSEC when the first chain did not already propose the
// mechanism) and ACCRDB in one chain, then the reply.
int authenticate(Logon& lg, int secmec, bool with_accsec) {
    DrdaSession* session = lg.session;
    bool eb = session->server.ebcdic_names != 0;
    Request r(session);
    int corr = 1;
    // With the ACCSEC, the correlations are ACCSEC 1, SECCHK 2, ACCRDB 3. Without it they are
    // SECCHK 1, ACCRDB 2.
    if (with_accsec) {
        // The user-id-only path sends this RDBNAM as it is.
        accsec(lg.rq, r, 1, secmec, secmec == SECMEC_USRIDPWD && eb);
        corr = 2;
    }
    DdmObject* cmd = r.command_at(CP_SECCHK, corr);
    r.u16(cmd, CP_SECMEC, static_cast<uint16_t>(secmec));
    r.chars(cmd, CP_RDBNAM, rdbnam(lg.rq), eb);
    const TextValue* user = lg.rq.user;
    // USRIDPWD distinguishes absent from empty for both values. The other mechanisms send "APP"
    // for either case.
    if (secmec == SECMEC_USRIDPWD) {
        // PASSWORD precedes USRID; "APP" stands in for an absent value,
        // an empty one is left out.
        const TextValue* pw = lg.rq.password;
        if (!pw) {
            r.chars(cmd, CP_PASSWORD, "APP", eb);
        } else if (text_length(pw) > 0) {
            r.chars(cmd, CP_PASSWORD, text_utf8(pw), eb);
        }
        if (!user) {
            r.chars(cmd, CP_USRID, "APP", eb);
        } else if (text_length(user) > 0) {
            r.chars(cmd, CP_USRID, text_utf8(user), eb);
        }
    } else {
        // Mechanisms other than USRIDPWD, in practice USRIDONL here, send no password at all and
        // always send a user id.
        std::string id = text_length(user) > 0 ? text_utf8(user) : std::string("APP");
        r.chars(cmd, CP_USRID, id, eb);
    }
    // ACCRDB goes in the same chain as SECCHK, so process_auth_response must handle both replies
    // from a single read.
    attach_database(session, lg.rq, r, corr);
    if (r.send() != 0) return -1;
    return process_auth_response(lg);
}

int authenticate_usridpwd(Logon& lg, bool with_accsec) {
    DRDA_TRACE(lg.session->owner, LOG_DETAIL, "drda_authenticate_usridpwd(%d)", with_accsec ? 1 : 0);
    return authenticate(lg, SECMEC_USRIDPWD, with_accsec);
}

int authenticate_usridonl(Logon& lg, bool with_accsec) {
    DRDA_TRACE(lg.session->owner, LOG_DETAIL, "drda_authenticate_usridol");
    return authenticate(lg, SECMEC_USRIDONL, with_accsec);
}

// ---------------------------------------------------------------------------
// The encrypted mechanisms: EUSRIDPWD (9), USRENCPWD (7) and Derby's strong
// password substitute (8).

LogonKeys* logon_keys(DrdaSession* session) {
    // Created on first use and kept on the session until server_info_reset deletes it. The key
    // pair, the shared key and the derived keys therefore survive from the first ACCSEC to the
    // SECCHK.
    if (!session->server.logon_keys) session->server.logon_keys = new LogonKeys;
    return session->server.logon_keys;
}

// Decrypts an encrypted object DSS with the DES key of the logon.
int decrypt_dss(DrdaSession* session, unsigned char* data, size_t length) {
    // Installed as the wire's decrypt hook for encrypted object DSSs. It needs DES keys with an
    // 8-byte IV; an AES key or a missing key fails with HY000.
    const LogonKeys* k = session->server.logon_keys;
    if (!k || k->encalg != ENCALG_DES || k->iv_len != 8) {
        DRDA_TRACE(session->owner, LOG_ERROR, "encrypted DSS without a DES key");
        drda_post_error(session->owner, "HY000", __LINE__,
                        "Encrypted data received but no encryption key is established");
        return -1;
    }
    // Decrypts in place. A length that is not a whole number of DES blocks is refused, per the
    // error text.
    if (!des_cbc_decrypt(k->des_key, k->iv, data, length)) {
        DRDA_TRACE(session->owner, LOG_ERROR, "encrypted DSS of %d bytes is not whole DES blocks",
                   static_cast<int>(length));
        drda_post_error(session->owner, "HY000", __LINE__, "Encrypted data of %d bytes is not whole DES blocks",
                        static_cast<int>(length));
        return -1;
    }
    return 0;
}

// ACCSEC with `mechanism` and a new public value (correlation base + 1).
int chain_authenticate_eusridpwd(Logon& lg, Request& r, int base, int mechanism, int encalg) {
    // Makes a new key pair on every call and adds the ACCSEC at base + 1: correlation 2 after
    // EXCSAT in logon, 1 on its own in the retry. Nothing is sent here.
    DrdaSession* session = lg.session;
    LogonKeys* keys = logon_keys(session);
    // The system's generator is seeded already: a seed file that cannot be
    // read is only traced.
    if (!lg.rq.entropy.empty()) drda_ssl_load_entropy(session, lg.rq.entropy, false);
    if (!dh_generate(keys, encalg)) {
        DRDA_TRACE(session->owner, LOG_ERROR, "drda_chain_authenticate_eusridpwd: failed generating key");
        drda_post_error(session->owner, "HY000", __LINE__, "failed generating DH key");
        return -1;
    }
    DdmObject* cmd = r.command_at(CP_ACCSEC, base + 1);
    r.u16(cmd, CP_SECMEC, static_cast<uint16_t>(mechanism));
    // RDBNAM is sent EBCDIC here whatever ebcdic_names says. This ACCSEC may go out before the
    // EXCSATRD has said otherwise.
    r.chars(cmd, CP_RDBNAM, rdbnam(lg.rq), true);
    r.bytes(cmd, CP_SECTKN, keys->public_value, keys->public_len);
    // ENCALG is only sent for AES; without it the algorithm is DES.
    if (encalg == ENCALG_AES) r.u16(cmd, CP_ENCALG, ENCALG_AES);
    return 0;
}

int dh_exchange(Logon& lg, int encalg, const unsigned char* sectkn, size_t len) {
    DrdaSession* session = lg.session;
    DRDA_TRACE(session->owner, LOG_DETAIL, "drda_dh_exchange: create shared key, encalg = %d, sectkn_len = %d", encalg,
               static_cast<int>(len));
    // Computes the shared key from the server's public value into the session's LogonKeys.
    // authenticate_eusridpwd derives its encryption keys from that shared key.
    LogonKeys* keys = logon_keys(session);
    // The key pair was made in the group of the algorithm proposed; a value
    // of another group (or length) cannot be combined with it.
    if (encalg != keys->encalg || !dh_compute_shared(keys, sectkn, len)) {
        DRDA_TRACE(session->owner, LOG_ERROR, "drda_authenticate: failed to create shared key");
        drda_post_error(session->owner, "HY000", __LINE__, "failed to create shared key");
        return -1;
    }
    DRDA_TRACE(session->owner, LOG_DETAIL, "drda_authenticate: shared key %d bytes", static_cast<int>(keys->shared_len));
    return 0;
}

// The setting's UTF-8 form, "APP" when absent or empty.
std::string value_or_app(const TextValue* t) { return text_length(t) > 0 ? text_utf8(t) : std::string("APP"); }

// SECCHK with the encrypted password (and, for 9, user id), and ACCRDB.
int authenticate_eusridpwd(Logon& lg, int mechanism, bool enc_user) {
    // Encrypts the password (and for mechanism 9 the user id) with keys derived from the shared
    // key, then sends SECCHK at correlation 1 and ACCRDB at 2, and reads the reply. A shared key
    // must already exist.
    DrdaSession* session = lg.session;
    DRDA_TRACE(session->owner, LOG_DETAIL, "drda_authenticate_eusridpwd: mech=%d, enc_user=%d", mechanism,
               enc_user ? 1 : 0);
    LogonKeys* keys = logon_keys(session);
    const TextValue* user = lg.rq.user;
    // USRENCPWD with DES requires a user, because the user id goes into the key derivation below.
    // An empty one is refused before anything is sent.
    if (mechanism == SECMEC_USRENCPWD && keys->encalg == ENCALG_DES && text_length(user) == 0) {
        DRDA_TRACE(session->owner, LOG_ERROR, "drda_authenticate_eusridpwd: no user for USRENCPWD");
        drda_post_error(session->owner, "HY000", __LINE__, "No username supplied");
        return -1;
    }
    // The EBCDIC user for the key derivation is empty when no user is set, while the encrypted and
    // clear ids use "APP" instead.
    std::string user_ebcdic = text_length(user) > 0 ? text_utf8(user) : std::string();
    to_ebcdic(reinterpret_cast<unsigned char*>(user_ebcdic.data()), user_ebcdic.size());
    std::vector<unsigned char> enc_id, enc_pw;
    std::string id = value_or_app(user);
    std::string pw = value_or_app(lg.rq.password);
    // Evaluation stops at the first failing step. The user id is encrypted only for mechanism 9.
    bool ok = derive_logon_keys(keys, mechanism, user_ebcdic) && (!enc_user || encrypt_logon_value(keys, id, &enc_id)) &&
              encrypt_logon_value(keys, pw, &enc_pw);
    // The clear password copy is wiped before the failure check, so it is cleared on both paths.
    logon_wipe(pw.data(), pw.size());
    if (!ok) {
        DRDA_TRACE(session->owner, LOG_ERROR, "drda_authenticate_eusridpwd: encryption failed");
        drda_post_error(session->owner, "HY000", __LINE__, "failed to encrypt the user id and password");
        return -1;
    }
    const bool eb = session->server.ebcdic_names != 0;
    Request r(session);
    DdmObject* cmd = r.command_at(CP_SECCHK, 1);
    r.u16(cmd, CP_SECMEC, static_cast<uint16_t>(mechanism));
    r.chars(cmd, CP_RDBNAM, rdbnam(lg.rq), false);
    // Mechanism 9 sends two SECTKN parameters, the encrypted user id first and the encrypted
    // password second. Mechanism 7 sends the user id in clear, then the password token.
    if (mechanism == SECMEC_EUSRIDPWD) {
        r.bytes(cmd, CP_SECTKN, enc_id.data(), enc_id.size());
    } else {
        r.chars(cmd, CP_USRID, id, eb);
    }
    r.bytes(cmd, CP_SECTKN, enc_pw.data(), enc_pw.size());
    attach_database(session, lg.rq, r, 1);
    // Replies the server encrypts with the DES key are read with it.
    if (keys->encalg == ENCALG_DES) {
        if (WireState* w = drda_wire(session)) w->decrypt = decrypt_dss;
    }
    if (r.send() != 0) return -1;
    return process_auth_response(lg);
}

// A new ACCSEC for `mechanism` with a new key pair, and the logon with the
// key agreed in its reply.
int authenticate_eusridpwd_retry(Logon& lg, int mechanism, int encalg, bool enc_user) {
    DrdaSession* session = lg.session;
    DRDA_TRACE(session->owner, LOG_DETAIL, "drda_authenticate_eusridpwd_retry: mode=%d encalg=%d enc_user=%d",
               mechanism, encalg, enc_user ? 1 : 0);
    Request r(session);
    // A fresh key pair is proposed on its own at correlation 1, and the reply is read before the
    // SECCHK chain is built.
    if (chain_authenticate_eusridpwd(lg, r, 0, mechanism, encalg) != 0) return -1;
    if (r.send() != 0) return -1;
    DdmChain* reply = ddm_read_reply_wait(session);
    Chain owner(reply);
    DdmObject* o = reply ? ddm_find_object(reply, DSS_ANY, CP_ACCSECRD) : nullptr;
    if (!o) {
        DRDA_TRACE(session->owner, LOG_ERROR,
                   "drda_authenticate_eusridpwd_retry: failed to receive expected reply to EXCSAT");
        drda_post_error(session->owner, "HY000", __LINE__, "failed to receive expected reply to EXCSAT");
        return -1;
    }
    DRDA_TRACE(session->owner, LOG_DETAIL, "drda_authenticate_eusridpwd_retry: receive ACCSECRD");
    if (!ddm_find_param(o, CP_SECMEC)) {
        DRDA_TRACE(session->owner, LOG_ERROR, "drda_authenticate_eusridpwd_retry: ACCSECRD without SECMEC");
        drda_post_error(session->owner, "HY000", __LINE__, "ACCSECRD without SECMEC");
        return -1;
    }
    bool found = false;
    // Unlike the first reply, only the first two bytes of each SECMEC parameter are checked here.
    for (DdmParam* p = ddm_find_param(o, CP_SECMEC); p; p = ddm_find_next_param(o, CP_SECMEC, p)) {
        if (!p->data || p->length < 2) continue;
        int m = get_u16_be(p->data);
        DRDA_TRACE(session->owner, LOG_DETAIL, "drda_authenticate_eusridpwd_retry: secmec found: %d", m);
        if (m == mechanism) found = true;
    }
    if (!found) {
        DRDA_TRACE(session->owner, LOG_ERROR, "drda_authenticate_eusridpwd_retry: unexpected secmec, looking for %d",
                   mechanism);
        drda_post_error(session->owner, "HY000", __LINE__, "unexpected SECMEC");
        return -1;
    }
    if (int code = param_int(ddm_find_param(o, CP_SECCHKCD)); code != 0) {
        drda_post_error(session->owner, "28000", __LINE__, "%s", secchkcd_text(code));
        return -1;
    }
    const DdmParam* alg = ddm_find_param(o, CP_ENCALG);
    // A missing ENCALG counts as DES. For example, proposing AES and getting an ACCSECRD without
    // ENCALG fails here.
    if ((alg ? param_int(alg) : ENCALG_DES) != encalg) {
        DRDA_TRACE(session->owner, LOG_ERROR, "drda_authenticate_eusridpwd_retry: ENCALG mismatch");
        drda_post_error(session->owner, "HY000", __LINE__, "unexpected ENCALG");
        return -1;
    }
    // Without a SECTKN no new shared key is made. The check below then passes only if an earlier
    // exchange left a shared key.
    if (const DdmParam* t = ddm_find_param(o, CP_SECTKN); t && t->data) {
        if (dh_exchange(lg, encalg, t->data, static_cast<size_t>(t->length)) != 0) return -1;
    }
    if (logon_keys(session)->shared_len == 0) {
        DRDA_TRACE(session->owner, LOG_ERROR, "drda_authenticate_eusridpwd_retry: zero length shared key");
        drda_post_error(session->owner, "HY000", __LINE__, "zero length shared key");
        return -1;
    }
    // Goes straight to the SECCHK with the keys from this exchange; this path makes no further
    // retry.
    return authenticate_eusridpwd(lg, mechanism, enc_user);
}

// Derby's strong password substitute: ACCSEC with the client's seed, then
// SECCHK with a password derived from both seeds, and ACCRDB.
int authenticate_usrssbpwd(Logon& lg) {
    DrdaSession* session = lg.session;
    DRDA_TRACE(session->owner, LOG_DETAIL, "drda_authenticate_usrssbpwd: strong password substitute (SECMEC 8)");
    const bool eb = session->server.ebcdic_names != 0;
    // The client seed is sent in the ACCSEC and used again for the substitute after the reply, so
    // it is kept for the whole function.
    unsigned char client_seed[SUBSTITUTE_SEED_LEN];
    if (!logon_random_bytes(client_seed, sizeof client_seed)) {
        DRDA_TRACE(session->owner, LOG_ERROR, "drda_authenticate_usrssbpwd: failed generating seed");
        drda_post_error(session->owner, "HY000", __LINE__, "failed generating the password substitute seed");
        return -1;
    }
    {
        Request r(session);
        accsec(lg.rq, r, 1, SECMEC_USRSSBPWD, eb);
        r.bytes(r.last(), CP_SECTKN, client_seed, sizeof client_seed);
        if (r.send() != 0) return -1;
    }
    DdmChain* reply = ddm_read_reply_wait(session);
    Chain owner(reply);
    DdmObject* o = reply ? ddm_find_object(reply, DSS_ANY, CP_ACCSECRD) : nullptr;
    if (!o) {
        DRDA_TRACE(session->owner, LOG_ERROR, "drda_authenticate_usrssbpwd: failed to receive expected reply to ACCSEC");
        drda_post_error(session->owner, "HY000", __LINE__, "failed to receive expected reply to ACCSEC");
        return -1;
    }
    DRDA_TRACE(session->owner, LOG_DETAIL, "drda_authenticate_usrssbpwd: receive ACCSECRD");
    if (int code = param_int(ddm_find_param(o, CP_SECCHKCD)); code != 0) {
        DRDA_TRACE(session->owner, LOG_DETAIL, "drda_authenticate_usrssbpwd: DDM_SECCHKCD %x", code);
        drda_post_error(session->owner, "28000", __LINE__, "%s", secchkcd_text(code));
        return -1;
    }
    bool found = false;
    for (DdmParam* p = ddm_find_param(o, CP_SECMEC); p; p = ddm_find_next_param(o, CP_SECMEC, p)) {
        // Every 2-byte value of every SECMEC parameter is scanned, so a list in one parameter
        // counts as well.
        for (size_t off = 0; p->data && off + 2 <= p->length; off += 2) {
            if (get_u16_be(p->data + off) == SECMEC_USRSSBPWD) found = true;
        }
    }
    if (!found) {
        DRDA_TRACE(session->owner, LOG_ERROR, "drda_authenticate_usrssbpwd: unexpected secmec, looking for 8");
        drda_post_error(session->owner, "HY000", __LINE__, "unexpected SECMEC");
        return -1;
    }
    const DdmParam* t = ddm_find_param(o, CP_SECTKN);
    // The server seed must be exactly SUBSTITUTE_SEED_LEN bytes, because
    // strong_password_substitute is given only the pointer.
    if (!t || !t->data || t->length != SUBSTITUTE_SEED_LEN) {
        DRDA_TRACE(session->owner, LOG_ERROR, "drda_authenticate_usrssbpwd: server seed of %d bytes, 8 expected",
                   t ? static_cast<int>(t->length) : 0);
        drda_post_error(session->owner, "HY000", __LINE__, "ACCSECRD without a valid SECTKN");
        return -1;
    }
    // The user as the server will read it back, and the password.
    std::string id = value_or_app(lg.rq.user);
    static const uint16_t app[3] = {'A', 'P', 'P'};
    const TextValue* user = lg.rq.user;
    const TextValue* password = lg.rq.password;
    // The substitute is computed from UTF-16 units. An absent or empty user or password is
    // replaced by the three units "APP", matching the "APP" sent as USRID.
    const uint16_t* uu = text_length(user) > 0 ? user->units : app;
    size_t un = text_length(user) > 0 ? static_cast<size_t>(user->length) : 3;
    const uint16_t* pu = text_length(password) > 0 ? password->units : app;
    size_t pn = text_length(password) > 0 ? static_cast<size_t>(password->length) : 3;
    unsigned char substitute[SUBSTITUTE_LEN];
    if (!strong_password_substitute(uu, un, pu, pn, client_seed, t->data, substitute)) {
        DRDA_TRACE(session->owner, LOG_ERROR, "drda_authenticate_usrssbpwd: hashing failed");
        drda_post_error(session->owner, "HY000", __LINE__, "failed to compute the password substitute");
        return -1;
    }
    Request r(session);
    DdmObject* cmd = r.command_at(CP_SECCHK, 1);
    r.u16(cmd, CP_SECMEC, SECMEC_USRSSBPWD);
    r.chars(cmd, CP_RDBNAM, rdbnam(lg.rq), eb);
    r.chars(cmd, CP_USRID, id, eb);
    // The substitute goes as a security token: Derby reads a PASSWORD
    // parameter as text and then finds the substitute missing.
    r.bytes(cmd, CP_SECTKN, substitute, sizeof substitute);
    logon_wipe(substitute, sizeof substitute);
    attach_database(session, lg.rq, r, 1);
    if (r.send() != 0) return -1;
    return process_auth_response(lg);
}

// Supported mechanisms in ascending order. For example, 3, 4 and 9 give "3, 4, 9"; an empty set
// gives "none".
std::string offered_list(const Logon& lg) {
    std::string s;
    for (int m = 0; m < 32; ++m) {
        if (!lg.supported[m]) continue;
        if (!s.empty()) s += ", ";
        s += std::to_string(m);
    }
    return s.empty() ? std::string("none") : s;
}

// None of the encrypted mechanisms: on a TLS connection the clear-text ones
// are still private; on a plain one the password would travel as it is.
int no_encrypted_mechanism(Logon& lg) {
    DrdaSession* session = lg.session;
    std::string offered = offered_list(lg);
    // Only an encrypted transport allows falling back to a clear-text mechanism. On a plain one
    // the logon fails with 08001 before any password is sent.
    if (lg.tls) {
        DRDA_TRACE(session->owner, LOG_DETAIL,
                   "drda_connect: no encrypted security mechanism offered (SECMEC %s), the connection is encrypted: "
                   "using the clear-text mechanism",
                   offered.c_str());
        lg.enclogin = false;
        // With a user or a password, USRIDPWD is tried first and USRIDONL second; with neither,
        // the order is reversed. When the server supports neither, the code falls through to the
        // error below.
        const bool credentials = text_length(lg.rq.password) > 0 || text_length(lg.rq.user) > 0;
        const int order[2] = {credentials ? SECMEC_USRIDPWD : SECMEC_USRIDONL,
                              credentials ? SECMEC_USRIDONL : SECMEC_USRIDPWD};
        for (int m : order) {
            if (!lg.supported[m]) continue;
            return m == SECMEC_USRIDPWD ? authenticate_usridpwd(lg, true) : authenticate_usridonl(lg, true);
        }
    }
    DRDA_TRACE(session->owner, LOG_ERROR,
               "drda_connect: the server offers none of the encrypted security mechanisms 9, 7 and 8 (SECMEC %s)",
               offered.c_str());
    drda_post_error(session->owner, "08001", __LINE__,
                    "Encrypted logon (ENCLOGIN) requested, but the server offers none of the security mechanisms 9, "
                    "7 and 8 (it offers %s); the password is not sent in clear text",
                    offered.c_str());
    return -1;
}

// The logon after a first ACCSEC that proposed EUSRIDPWD: that mechanism
// when the server took it, else USRENCPWD, else the strong password
// substitute; a proposal refused for its algorithm is made again with the
// one the server names (DES when it names none).
int encrypted_logon(Logon& lg, const AccsecReply& ar) {
    DrdaSession* session = lg.session;
    const bool refused = ar.secchkcd != 0;
    if (refused) {
        DRDA_TRACE(session->owner, LOG_DETAIL, "drda_connect: SECMEC %d refused, SECCHKCD %x", SECMEC_EUSRIDPWD,
                   ar.secchkcd);
    }
    // Picks the algorithm for any new proposal. The server's ENCALG wins. A refusal for the
    // algorithm without an ENCALG means DES. Otherwise the algorithm first proposed is kept.
    int alg = ar.has_encalg ? ar.encalg : (refused && ar.secchkcd == SECCHKCD_ENCALG ? ENCALG_DES : lg.encalg);
    // Any value other than DES or AES from the server is replaced by DES.
    if (alg != ENCALG_DES && alg != ENCALG_AES) alg = ENCALG_DES;
    const LogonKeys* keys = session->server.logon_keys;
    for (int mech : {SECMEC_EUSRIDPWD, SECMEC_USRENCPWD}) {
        if (!lg.supported[mech]) continue;
        const bool enc_user = mech == SECMEC_EUSRIDPWD;
        // After a refusal, mechanism 9 is retried only when the refusal was for the algorithm and
        // the algorithm now differs. For example, AES refused with 0x1B and no ENCALG retries 9
        // with DES, while a refusal with 0x01 moves on to mechanism 7.
        if (refused && mech == SECMEC_EUSRIDPWD && (ar.secchkcd != SECCHKCD_ENCALG || alg == lg.encalg)) continue;
        // The first key exchange is reused only when the server accepted the proposal unchanged
        // and dh_exchange produced a shared key. Any other case sends a new ACCSEC.
        if (!refused && alg == lg.encalg && keys && keys->shared_len > 0)
            return authenticate_eusridpwd(lg, mech, enc_user);
        // The loop returns at the first supported mechanism it does not skip, so mechanism 7 is
        // never tried once 9 has been chosen.
        return authenticate_eusridpwd_retry(lg, mech, alg, enc_user);
    }
    // Reached only when neither 9 nor 7 is usable. The strong password substitute comes next, and
    // the clear-text fallback last.
    if (lg.supported[SECMEC_USRSSBPWD]) return authenticate_usrssbpwd(lg);
    return no_encrypted_mechanism(lg);
}

int logon(DrdaSession* session, const LogonRequest& rq, std::vector<SqlcaRecord>* refusal) {
    // Runs the whole logon: EXCSAT with the first ACCSEC, reading what the server reports,
    // choosing the mechanism, then SECCHK and ACCRDB. Returns 0 or -1; drda_logon closes the
    // connection on -1.
    Logon lg{session, rq, refusal};
    lg.enclogin = rq.enclogin;
    lg.tls = rq.transport.encrypt;
    lg.encalg = rq.aes ? ENCALG_AES : ENCALG_DES;

    Request r(session);
    DdmObject* excsat = r.command_at(CP_EXCSAT, 1);
    DRDA_TRACE(session->owner, LOG_DETAIL, "drda_connect: Send EXCSAT");
    r.chars(excsat, CP_EXTNAM, EXTNAM_VALUE, true);
    unsigned char levels[20];
    // Manager levels as five 4-byte pairs of codepoint and level, 20 bytes in all. The UNICODEMGR
    // level carries 1208.
    const uint16_t mgr[5][2] = {{CP_AGENT, 7}, {CP_SQLAM, 7}, {CP_RDB, 7}, {CP_SECMGR, 7}, {CP_UNICODEMGR, 1208}};
    for (int i = 0; i < 5; ++i) {
        put_u16_be(levels + 4 * i, mgr[i][0]);
        put_u16_be(levels + 4 * i + 2, mgr[i][1]);
    }
    r.bytes(excsat, CP_MGRLVLLS, levels, sizeof levels);
    r.chars(excsat, CP_SRVCLSNM, SRVCLSNM_VALUE, true);
    r.chars(excsat, CP_SRVNAM, SRVNAM_VALUE, true);
    r.chars(excsat, CP_SRVRLSLV, SRVRLSLV_VALUE, true);
    // The encrypted path proposes EUSRIDPWD with a new public key at correlation 2. It does not
    // mark 9 as supported; only the server's ACCSECRD can.
    if (lg.enclogin) {
        lg.first_secmec = SECMEC_EUSRIDPWD;
        if (chain_authenticate_eusridpwd(lg, r, 1, SECMEC_EUSRIDPWD, lg.encalg) != 0) return -1;
    } else {
        bool credentials = text_length(rq.password) > 0 || text_length(rq.user) > 0;
        lg.first_secmec = credentials ? SECMEC_USRIDPWD : SECMEC_USRIDONL;
        // The clear-text proposal is marked supported before the reply, so one of the two
        // mechanisms stays available even when the server lists nothing else.
        lg.supported[lg.first_secmec] = true;
        accsec(lg.rq, r, 2, lg.first_secmec, true);
    }
    if (r.send() != 0) return -1;

    DdmChain* reply = ddm_read_reply_wait(session);
    Chain owner(reply);
    if (!reply) {
        DRDA_TRACE(session->owner, LOG_ERROR, "drda_connect: failed to receive reply to EXCSAT");
        drda_post_error(session->owner, "HY000", __LINE__, "failed to receive reply to EXCSAT");
        return -1;
    }
    // A missing database is reported before EXCSATRD is required, so it gets its own message
    // rather than a generic one.
    if (DdmObject* o = ddm_find_object(reply, DSS_ANY, CP_RDBNFNRM)) {
        post_rdbnfnrm(session, o);
        return -1;
    }
    DdmObject* excsatrd = ddm_find_object(reply, DSS_ANY, CP_EXCSATRD);
    if (!excsatrd) {
        DRDA_TRACE(session->owner, LOG_ERROR, "drda_connect: failed to receive expected reply to EXCSAT");
        drda_post_error(session->owner, "HY000", __LINE__, "failed to receive expected reply to EXCSAT");
        return -1;
    }
    ServerInfo& info = session->server;
    text_free(info.dbms_name);
    if (const DdmParam* p = ddm_find_param(excsatrd, CP_SRVCLSNM); p && p->data) {
        // The old name is freed first. Without SRVCLSNM a fixed name is used, so dbms_name is
        // always set after this.
        info.dbms_name = text_of_latin1(from_ebcdic_bytes(p, SERVER_TEXT_MAX));
    } else {
        info.dbms_name = text_from_utf8("Derby");
    }
    DRDA_TRACE(session->owner, LOG_DETAIL, "attach_database: set dbms name to '%S'", info.dbms_name);
    if (const DdmParam* p = ddm_find_param(excsatrd, CP_SRVRLSLV); p && p->data) {
        std::string rel = from_ebcdic_bytes(p, SERVER_TEXT_MAX);
        text_free(info.dbms_version);
        info.dbms_version = text_of_latin1(rel);
        DRDA_TRACE(session->owner, LOG_DETAIL, "attach_database: set dbms str to '%S'", info.dbms_version);
        // The release numbers come from the same converted text, so drda_server_older_than works
        // on what SRVRLSLV said.
        parse_release(session, rel);
    }
    if (const DdmParam* p = ddm_find_param(excsatrd, CP_MGRLVLLS); p && p->data) {
        DRDA_TRACE(session->owner, LOG_DETAIL, "attach_database: decode MGRLVLLS");
        for (size_t off = 0; off + 4 <= p->length; off += 4) {
            uint16_t mgr = get_u16_be(p->data + off);
            uint16_t level = get_u16_be(p->data + off + 2);
            DRDA_TRACE(session->owner, LOG_CONTINUE, "%x = %d", mgr, level);
            // A UNICODEMGR entry with a non-zero level turns off EBCDIC names. Every later chars
            // call that passes ebcdic_names then gets false.
            if (mgr == CP_UNICODEMGR && level != 0) info.ebcdic_names = 0;
        }
    }
    AccsecReply ar;
    if (DdmObject* o = ddm_find_object(reply, DSS_ANY, CP_ACCSECRD)) {
        DRDA_TRACE(session->owner, LOG_DETAIL, "drda_connect: received ACCSECRD");
        bool any = false;
        for (DdmParam* p = ddm_find_param(o, CP_SECMEC); p; p = ddm_find_next_param(o, CP_SECMEC, p)) {
            any = true;
            for (size_t off = 0; p->data && off + 2 <= p->length; off += 2) {
                int m = get_u16_be(p->data + off);
                DRDA_TRACE(session->owner, LOG_DETAIL, "drda_connect: SECMEC: %d", m);
                // SECMEC values of 32 or more are traced but not marked, because they fall outside
                // supported.
                if (m < 32) lg.supported[m] = true;
            }
        }
        // An ACCSECRD must list at least one SECMEC parameter. A parameter with no data still
        // counts as present.
        if (!any) {
            DRDA_TRACE(session->owner, LOG_ERROR, "drda_connect: ACCSECRD without SECMEC");
            drda_post_error(session->owner, "HY000", __LINE__, "ACCSECRD without SECMEC");
            return -1;
        }
        // Without ACCSECRD in the reply these stay at their defaults, which encrypted_logon reads
        // as acceptance without a server key.
        ar.secchkcd = param_int(ddm_find_param(o, CP_SECCHKCD));
        if (const DdmParam* p = ddm_find_param(o, CP_ENCALG); p && p->data) {
            ar.has_encalg = true;
            ar.encalg = param_int(p);
        }
        if (const DdmParam* p = ddm_find_param(o, CP_SECTKN); p && p->data) {
            ar.sectkn = p->data;
            ar.sectkn_len = static_cast<size_t>(p->length);
        }
        if (ddm_find_param(o, CP_PLGINLST)) DRDA_TRACE(session->owner, LOG_DETAIL, "drda_connect: PLGINLST");
        // KERSECPPL is only traced; the mechanism choice below never picks Kerberos.
        if (lg.supported[SECMEC_KERSEC]) {
            if (DdmObject* k = ddm_find_object(reply, DSS_ANY, CP_KERSECPPL)) {
                std::string name = from_ebcdic_bytes(ddm_find_param(k, CP_KERSECPPL), 255);
                DRDA_TRACE(session->owner, LOG_DETAIL, "drda_connect: KERSECPPL '%s'", name.c_str());
            }
        }
    }
    int rc;
    // A DH exchange fails the logon only when the server accepted the first proposal with a key
    // and the same algorithm. A refused or changed proposal leaves the shared key empty for
    // encrypted_logon to redo.
    if (lg.enclogin) {
        // The server's value belongs to the key pair of the first ACCSEC
        // when the server took the proposal as it was made.
        if (ar.secchkcd == 0 && ar.sectkn && (ar.has_encalg ? ar.encalg : ENCALG_DES) == lg.encalg &&
            dh_exchange(lg, lg.encalg, ar.sectkn, ar.sectkn_len) != 0)
            return -1;
        // Encrypted logon never uses the clear-text branches below, except through
        // no_encrypted_mechanism on an encrypted transport.
        rc = encrypted_logon(lg, ar);
    } else if (lg.supported[SECMEC_USRIDONL]) {
        // The proposal in the first chain was accepted when the server lists
        // it alone; otherwise it may have refused it and listed what it takes.
        rc = authenticate_usridonl(lg, lg.first_secmec != SECMEC_USRIDONL);
    } else if (lg.supported[SECMEC_USRIDPWD]) {
        // Reached only when USRIDONL is not marked. For example, if USRIDONL was proposed first
        // and the server lists only 3, SECCHK gets its own ACCSEC.
        rc = authenticate_usridpwd(lg, lg.first_secmec != SECMEC_USRIDPWD);
    } else {
        // Unreachable while the first proposal stays marked; never report a
        // logon that did not happen as complete.
        DRDA_TRACE(session->owner, LOG_ERROR, "drda_connect: no usable security mechanism (SECMEC %s)",
                   offered_list(lg).c_str());
        drda_post_error(session->owner, "08001", __LINE__,
                        "The server offers no security mechanism the driver supports (it offers %s)",
                        offered_list(lg).c_str());
        rc = -1;
    }
    if (rc != 0) return -1;
    DRDA_TRACE(session->owner, LOG_DETAIL, "drda_connect: connection complete");
    return 0;
}

}  // namespace

int drda_logon(DrdaSession* session, const LogonRequest& rq, std::vector<SqlcaRecord>* refusal) {
    // Clears the server details and logon keys left by a previous connection before anything is
    // sent.
    server_info_reset(&session->server);
    // Removes the decrypt hook from an earlier encrypted logon, so plain replies on a new
    // connection are not run through an old key.
    if (WireState* w = session->wire) w->decrypt = nullptr;
    // At least one server must be named, or no connection is tried.
    if (rq.transport.servers.empty()) {
        DRDA_TRACE(session->owner, LOG_ERROR, "drda_connect: server name not specified");
        drda_post_error(session->owner, "HY000", __LINE__, "server name not specified");
        return -1;
    }
    if (drda_conn_open(session, rq.transport) != 0) return -1;
    // On failure the connection opened above is closed here, so callers never get a half-logged-on
    // session.
    if (logon(session, rq, refusal) == 0) return 0;
    // The server drops a session whose logon failed; so does the driver.
    drda_conn_close(session);
    return -1;
}

void server_info_reset(ServerInfo* info) {
    // Frees the owned keys and texts before memset, so the zeroed pointers never refer to freed
    // memory and a second reset frees nothing twice.
    delete info->logon_keys;
    text_free(info->dbms_name);
    text_free(info->dbms_version);
    text_free(info->current_schema);
    text_free(info->prdid);
    memset(info, 0, sizeof *info);
    // Defaults until the server says otherwise: names in EBCDIC, and CCSIDs 1208, 1200, 1208 and
    // 1208 for single byte, double byte, mixed and XML.
    info->ebcdic_names = 1;
    info->ccsid_sbc = 1208;
    info->ccsid_dbc = 1200;
    info->ccsid_mbc = 1208;
    info->ccsid_xml = 1208;
}

void drda_apply_pbsd(DrdaSession* session, const DdmObject* obj, int trace_level) {
    // The message is built only when reporting is on, at the level the caller asks for.
    if (report_flags(session->owner))
        drda_log(session->owner, DRDA_MODULE, __LINE__, trace_level, "drda_process_auth_response: Recieved PBSD");
    // Applies one PBSD item. Unknown codepoints and an empty isolation item are ignored.
    auto item = [session](uint16_t cp, const unsigned char* data, size_t len) {
        if (cp == CP_PBSD_SCHEMA) {
            // The schema is cut to SCHEMA_MAX bytes. The old schema is replaced only when the new
            // text was created.
            size_t n = len < SCHEMA_MAX ? len : SCHEMA_MAX;
            TextValue* schema = text_from_utf8_n(reinterpret_cast<const char*>(data), static_cast<int32_t>(n));
            if (!schema) return;
            text_free(session->server.current_schema);
            session->server.current_schema = schema;
            DRDA_TRACE(session->owner, LOG_DETAIL, "attach_database: set current schema to '%S'", schema);
        } else if (cp == CP_PBSD_ISO && len >= 1) {
            session->server.isolation = data[0];
            DRDA_TRACE(session->owner, LOG_DETAIL, "attach_database: set txn isolation to %d", data[0]);
        }
    };
    // Either the object's whole data (nested LL/CP items) or the items
    // themselves as parameters, depending on the DSS that carried it.
    for (const DdmParam* p = obj->params; p; p = p->next) {
        // Parameters without data carry nothing to apply and are skipped.
        if (!p->data) continue;
        if (p->codepoint == CP_PBSD) {
            size_t off = 0;
            // The same length-codepoint walk as TYPDEFOVR. A length under 4 or past the end stops
            // it, and each item's data excludes its 4-byte header.
            while (off + 4 <= p->length) {
                size_t len = get_u16_be(p->data + off);
                if (len < 4 || off + len > p->length) break;
                item(get_u16_be(p->data + off + 2), p->data + off + 4, len - 4);
                off += len;
            }
        } else {
            // A parameter with any other codepoint is treated as one item itself, so PBSD_ISO and
            // PBSD_SCHEMA work in both shapes.
            item(p->codepoint, p->data, static_cast<size_t>(p->length));
        }
    }
}

bool drda_server_older_than(const DrdaSession* session, int major, int minor, int fix, int build) {
    const int32_t* r = session->server.release;
    const int want[4] = {major, minor, fix, build};
    for (int i = 0; i < 4; ++i) {
        // The first differing part decides. A release that could not be parsed is all zeros and
        // counts as older than any non-zero version.
        if (r[i] != want[i]) return r[i] < want[i];
    }
    return false;
}

// Fills the session's release numbers from `text` the same way the logon does. It always returns
// 0; the result is read from session->server.release.
int drda_parse_server_release_for_test(DrdaSession* session, const char* text) {
    parse_release(session, text);
    return 0;
}
