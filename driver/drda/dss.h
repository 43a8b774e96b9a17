// DDM objects and DSS framing: the request tree, the DSS writer, the reply
// reader, lookups over reply chains, the codepoint vocabulary and the
// big-endian field helpers.
#pragma once

#include <cstddef>
#include <cstdint>

struct DrdaSession;
struct TextValue;

// ---------------------------------------------------------------------------
// Codepoint vocabulary. One list feeds both the constants (CP_<name>) and the
// name table used by the trace.
#define DDM_CODEPOINTS(X)                                                        \
    /* Typing */                                                                 \
    X(CODPNT, 0x000C) X(TYPDEFNAM, 0x002F) X(TYPDEFOVR, 0x0035)                  \
    /* Commands */                                                               \
    X(EXCSAT, 0x1041) X(ACCSEC, 0x106D) X(SECCHK, 0x106E) X(ACCRDB, 0x2001)      \
    X(INTRDBRQS, 0x2003) X(CLSQRY, 0x2005) X(CNTQRY, 0x2006)                     \
    X(DSCSQLSTT, 0x2008) X(EXCSQLIMM, 0x200A) X(EXCSQLSTT, 0x200B)               \
    X(OPNQRY, 0x200C) X(PRPSQLSTT, 0x200D) X(RDBCMM, 0x200E)                     \
    X(RDBRLLBCK, 0x200F) X(EXCSQLSET, 0x2014) X(GETNXTCHK, 0x2015)               \
    /* Reply messages */                                                         \
    X(SECCHKRM, 0x1219) X(AGNPRMRM, 0x1232) X(PRCCNVRM, 0x1245)                  \
    X(CMDCMPRM, 0x124B) X(SYNTAXRM, 0x124C) X(VALNSPRM, 0x1252)                  \
    X(ACCRDBRM, 0x2201) X(QRYNOPRM, 0x2202) X(OPNQRYRM, 0x2205)                  \
    X(ENDQRYRM, 0x220B) X(ENDUOWRM, 0x220C) X(ABNUOWRM, 0x220D)                  \
    X(DTAMCHRM, 0x220E) X(INTTKNRM, 0x2210) X(RDBNFNRM, 0x2211)                  \
    X(OPNQFLRM, 0x2212) X(SQLERRRM, 0x2213) X(ENDDTARM, 0x2214)                  \
    X(RDBUPDRM, 0x2218) X(RSLSETRM, 0x2219) X(RDBAFLRM, 0x221A)                  \
    X(RDBATHRM, 0x22CB)                                                          \
    /* Reply data and data objects */                                           \
    X(EXCSATRD, 0x1443) X(ACCSECRD, 0x14AC) X(EXTDTA, 0x146C)                    \
    X(KERSECPPL, 0x1C02) X(SQLCARD, 0x2408) X(SQLCINRD, 0x240B)                  \
    X(SQLRSLRD, 0x240E) X(SQLDARD, 0x2411) X(SQLDTA, 0x2412)                     \
    X(SQLDTARD, 0x2413) X(SQLSTT, 0x2414) X(OUTOVR, 0x2415)                      \
    X(LMTBLKPRC, 0x2417) X(FIXROWPRC, 0x2418) X(QRYDSC, 0x241A)                  \
    X(QRYDTA, 0x241B) X(SQLATTR, 0x2450) X(PBSD, 0xC000)                         \
    X(FDODSC, 0x0010) X(FDODTA, 0x147A)                                          \
    /* Parameters */                                                             \
    X(RSCNAM, 0x112D) X(PRDID, 0x112E) X(PRCCNVCD, 0x113F) X(SRVCLSNM, 0x1147)   \
    X(SVRCOD, 0x1149) X(SYNERRCD, 0x114A) X(SRVDGN, 0x1153)                      \
    X(SRVRLSLV, 0x115A) X(EXTNAM, 0x115E) X(SRVNAM, 0x116D)                      \
    X(SECMGRNM, 0x1196) X(CCSIDSBC, 0x119C) X(CCSIDDBC, 0x119D)                  \
    X(CCSIDMBC, 0x119E) X(RLSCONV, 0x119F) X(USRID, 0x11A0)                      \
    X(PASSWORD, 0x11A1) X(SECMEC, 0x11A2) X(SECCHKCD, 0x11A4)                    \
    X(SECTKN, 0x11DC) X(NEWPASSWORD, 0x11DE) X(MGRLVLLS, 0x1404)                 \
    X(ENCALG, 0x1909) X(PLGINLST, 0x190E) X(CCSIDXML, 0x1913)                    \
    X(QRYPRCTYP, 0x2102) X(RDBINTTKN, 0x2103) X(PRDDTA, 0x2104)                  \
    X(RDBCMTOK, 0x2105) X(RDBACCCL, 0x210F) X(RDBNAM, 0x2110)                    \
    X(OUTEXP, 0x2111) X(PKGNAMCSN, 0x2113) X(QRYBLKSZ, 0x2114)                   \
    X(UOWDSP, 0x2115) X(RTNSQLDA, 0x2116) X(SQLCSRHLD, 0x211F)                   \
    X(PKGDFTCST, 0x2125) X(CRRTKN, 0x2135) X(SMLDTASZ, 0x2136)                   \
    X(MEDDTASZ, 0x2137) X(PKGSNLST, 0x2139) X(NBRROW, 0x213A)                    \
    X(TRGDFTRT, 0x213B) X(QRYROWNBR, 0x213D) X(MAXRSLCNT, 0x2140)                \
    X(MAXBLKEXT, 0x2141) X(RSLSETFLG, 0x2142) X(TYPSQLDA, 0x2146)                \
    X(RTNEXTDTA, 0x2148) X(QRYATTSCR, 0x2149) X(DYNDTAFMT, 0x214B)               \
    X(FREPRVREF, 0x214C) X(FREREFOPT, 0x214D) X(GETNXTLEN, 0x214E)               \
    X(GETNXTREF, 0x214F) X(QRYATTUPD, 0x2150) X(QRYSCRORN, 0x2152)               \
    X(QRYROWSNS, 0x2153) X(QRYBLKRST, 0x2154) X(QRYRTNDTA, 0x2155)               \
    X(QRYROWSET, 0x2156) X(QRYATTSNS, 0x2157) X(QRYINSID, 0x215B)                \
    X(QRYCLSIMP, 0x215D) X(ENDREF, 0x2163) X(LSTCHK, 0x2164)                     \
    X(PBSD_ISO, 0xC001) X(PBSD_SCHEMA, 0xC002)

#define DDM_DECLARE_CP(name, value) constexpr uint16_t CP_##name = value;
DDM_CODEPOINTS(DDM_DECLARE_CP)
#undef DDM_DECLARE_CP

// Manager codepoints: values inside MGRLVLLS and RDBACCCL only (not names of
// objects, so they are not in the trace's name table).
constexpr uint16_t CP_AGENT = 0x1403;
constexpr uint16_t CP_SECMGR = 0x1440;
constexpr uint16_t CP_CMNTCPIP = 0x1474;
constexpr uint16_t CP_UNICODEMGR = 0x1C08;
constexpr uint16_t CP_SQLAM = 0x2407;
constexpr uint16_t CP_RDB = 0x240F;

// DSS types (low four bits of the format byte).
constexpr int DSS_REQUEST = 1;    // RQSDSS
constexpr int DSS_REPLY = 2;      // RPYDSS
constexpr int DSS_OBJECT = 3;     // OBJDSS
constexpr int DSS_ENCRYPTED = 4;  // encrypted OBJDSS, received only
constexpr int DSS_ANY = 0;        // lookups: any DSS type

constexpr uint8_t DSS_MAGIC = 0xD0;
constexpr uint8_t DSS_CHAINED = 0x40;
constexpr uint8_t DSS_SAME_CORRELATOR = 0x10;

constexpr size_t DSS_SEGMENT_MAX = 32767;   // one segment, header included
constexpr size_t DDM_SHORT_MAX = 32763;     // largest data length with a 2-byte LL
constexpr uint16_t DDM_EXTENDED_LL = 0x8008;

// ---------------------------------------------------------------------------
// The tree. A chain owns its objects, an object its parameters, a parameter
// its data entries; every record owns its data bytes.

struct DdmEntry {
    uint16_t codepoint;
    uint64_t length;
    unsigned char* data;  // null when length is 0
    DdmEntry* next;
};

struct DdmParam {
    uint16_t codepoint;
    uint64_t length;      // data length in bytes
    unsigned char* data;  // null when length is 0
    int32_t borrowed;     // data is not a block of its own: it points into the reply chain's
                          // storage, or into this parameter's allocation (short request data)
    DdmEntry* entries;    // data entries (object DSS only); never together with data
    DdmEntry* last_entry;
    DdmParam* next;
};

struct DdmObject {
    uint16_t codepoint;
    int correlation;
    int dss_type;         // 1 or 3 in requests, 2 or 3 in replies
    DdmParam* params;
    DdmParam* last_param;
    DdmObject* next;
};

struct DdmChain {
    DrdaSession* session;
    DdmObject* objects;
    DdmObject* last;
    unsigned char* storage;  // reply chains: the received bytes the parameters point into (owned)
    size_t storage_size;
    struct ReceivePool* pool;  // where the storage goes back when the chain is freed (counted reference)
};

// Request building. Constructors return null when memory runs out.
DdmChain* ddm_chain_new(DrdaSession* session);
DdmObject* ddm_command_new(uint16_t codepoint, int correlation);  // DSS type 1
DdmObject* ddm_object_new(uint16_t codepoint, int correlation);   // DSS type 3
// The append functions accept a null second argument (and do nothing), so a
// failed constructor can be passed straight through; the caller still sees
// the null and fails the request.
void ddm_chain_append(DdmChain* chain, DdmObject* object);
void ddm_add_param(DdmObject* object, DdmParam* param);
void ddm_param_add_entry(DdmParam* param, DdmEntry* entry);

// Copies `length` bytes; with no data and a non-zero length reserves a
// zero-filled buffer of that length for the caller to fill.
DdmParam* ddm_param_bytes(uint16_t codepoint, const void* data, uint64_t length);
DdmParam* ddm_param_u8(uint16_t codepoint, uint8_t value);
DdmParam* ddm_param_u16(uint16_t codepoint, uint16_t value);
DdmParam* ddm_param_u32(uint16_t codepoint, uint32_t value);
DdmParam* ddm_param_u64(uint16_t codepoint, uint64_t value);
// 0x00, the data, and with_status a trailing 0x7F. No data: empty parameter.
DdmParam* ddm_param_extdta(uint16_t codepoint, const void* data, uint64_t length, bool with_status);
DdmEntry* ddm_entry_new(uint16_t codepoint, const void* data, uint64_t length);

// Writes every object of the chain as one DSS, in chain order. Returns 0, or
// -1 when the chain breaks the framing limits (HY000 posted, nothing sent) or
// a send failed (08S01 posted by the transport; the rest of the chain is not
// sent).
int ddm_chain_send(DdmChain* chain);

void ddm_chain_free(DdmChain* chain);
void ddm_object_free(DdmObject* object);  // one object, not its successors
void ddm_param_free(DdmParam* param);     // one parameter, not its successors
void ddm_entry_free(DdmEntry* entry);     // one entry, not its successors

// Statement strings for SQLSTT and SQLATTR: 0x00, 4-byte big-endian length,
// the bytes, 0xFF. Returns a malloc'ed buffer (free with free()) and its size
// in *out_length, or null when memory runs out.
unsigned char* ddm_sqlstt_from_ascii(const char* text, size_t* out_length);
// CCSID 1208: UTF-8 (a surrogate pair becomes one 4-byte sequence, a lone
// surrogate U+FFFD); any other CCSID: the low byte of every unit.
unsigned char* ddm_sqlstt_from_text(const TextValue* text, size_t* out_length, int ccsid);

// Reply reading. A timeout of 0 or less waits without limit; it applies to
// the wait for the reply, which once begun is read whole. Returns the reply
// chain (owned by the caller; its parameters point into the chain's own
// storage), or null: on a timeout before any byte of the reply arrived
// (session->timed_out set, nothing posted, the reply can be read later) or on
// failure (posted; the connection is broken off, see drda_conn_broken).
// When the chain sent last is known, every reply DSS must answer one of its
// requests, in order; a reply to another request is refused (HY000).
DdmChain* ddm_read_reply(DrdaSession* session, int timeout_seconds);
DdmChain* ddm_read_reply_wait(DrdaSession* session);

// True for the codepoints of the data objects a reply carries (SQLCARD,
// SQLDARD, SQLCINRD, SQLRSLRD, SQLDTARD, QRYDSC, QRYDTA, EXTDTA): their data
// is one block, never a parameter list, in whatever DSS they come.
bool ddm_is_data_object(uint16_t codepoint);

// Lookups. `after` that is not in the chain (or not among the object's
// parameters) finds nothing.
DdmObject* ddm_find_object(const DdmChain* chain, int dss_type, uint16_t codepoint);
DdmObject* ddm_find_next_object(const DdmChain* chain, int dss_type, uint16_t codepoint, const DdmObject* after);
DdmParam* ddm_find_param(const DdmObject* object, uint16_t codepoint);
DdmParam* ddm_find_next_param(const DdmObject* object, uint16_t codepoint, const DdmParam* after);

// A new object with the same codepoint, correlation and type and copies of
// the parameters' data, listed in reverse order, without data entries.
DdmObject* ddm_object_copy(const DdmObject* object);

// Name of a codepoint for the trace, "**notdefined**" for any other value.
const char* ddm_codepoint_name(uint16_t codepoint);

// True for the parameters whose bytes are never shown in a trace
// (PASSWORD, NEWPASSWORD, SECTKN).
bool ddm_codepoint_is_secret(uint16_t codepoint);

// Field helpers.
inline int put_u16_be(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
    return 2;
}
inline int put_u32_be(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
    return 4;
}
inline int put_u64_be(unsigned char* p, uint64_t v) {
    put_u32_be(p, static_cast<uint32_t>(v >> 32));
    put_u32_be(p + 4, static_cast<uint32_t>(v));
    return 8;
}
inline uint16_t get_u16_be(const unsigned char* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline int16_t get_s16_be(const unsigned char* p) { return static_cast<int16_t>(get_u16_be(p)); }
inline uint32_t get_u32_be(const unsigned char* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
inline uint64_t get_u64_be(const unsigned char* p) {
    return (static_cast<uint64_t>(get_u32_be(p)) << 32) | get_u32_be(p + 4);
}
