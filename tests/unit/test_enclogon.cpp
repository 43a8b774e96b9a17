// The encrypted logon: known answers for the Diffie-Hellman groups, the DES
// and AES keys, CBC encryption and Derby's strong password substitute
// (vectors from Java's BigInteger, the openssl command line and Derby's own
// client class), and the exchanges with a scripted server that decrypts what
// the driver sends.
#include <gtest/gtest.h>

#include <sql.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "../fixtures/fake_server.h"
#include "drda/dss.h"
#include "drda/logon.h"
#include "drda/secmec_crypto.h"
#include "engine/connect.h"
#include "engine/diagnostics.h"
#include "engine/tran.h"

namespace {

using fake::operator+;
using Bytes = std::vector<unsigned char>;

// Reads the string two hex digits at a time and drops a trailing odd digit. CLIENT_X has 63
// digits, so callers prefix "0" to make 64 digits, which gives 32 bytes whose first nibble is
// zero. std::stoi throws on a pair that is not hex.
Bytes hex(const std::string& h) {
    Bytes b;
    for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(static_cast<unsigned char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return b;
}

// Writes two uppercase digits per byte, high nibble first, so 0x3B becomes "3B". Every expected
// vector in these tests is uppercase, so the comparisons depend on this case.
std::string to_hex(const unsigned char* p, size_t n) {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}
std::string to_hex(const Bytes& b) { return to_hex(b.data(), b.size()); }

// Copies each UTF-16 code unit as it is, with no conversion. The test passwords use only
// characters that fit in one unit each.
std::vector<uint16_t> units(const std::u16string& s) { return std::vector<uint16_t>(s.begin(), s.end()); }

// ---- Known answers ---------------------------------------------------------------

// Private value x of the client; the server's private value is 2 (full-length
// secret) or the second one listed (a secret with a leading zero byte).
const char* const CLIENT_X = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDE";

// One Diffie-Hellman group per row: the public value CLIENT_X gives, and two server values, each
// with the secret it must yield. secret_short starts with a zero byte.
struct GroupCase {
    int encalg;
    const char* public_x;
    const char* server_full;
    const char* secret_full;
    const char* server_short;
    const char* secret_short;
};

// The DES row holds 32-byte values (64 digits), and the AES row holds 64-byte values. These are
// the SECTKN lengths the exchange tests check in the ACCSEC.
const GroupCase GROUPS[] = {
    {ENCALG_DES, "6F09C4077FD2578DEE936E65F1353A07A1D8091EB18C629112E4175026FEDB00",
     "2BE2E3EBEED26CDF9F0543B8B471390A3EC4A4D5FE3265E3333CE57365DDE634",
     "3AC44A777E005DA204DF481A3A90C3BF66F97ADBFE023EEC43AFB10A73A986FF",
     "483BE849EB1C368176DC1D61A3C2F55BE4FCB70D8145DF6278249C9F2AB42AC3",
     "00E9F65EBC56CBD78ACB416BF2F5559150F7480CE512A5CE94FE105234456981"},
    {ENCALG_AES,
     "E0815CCD918E925E25717A21BEA31FFFDAF72904747C0AE79AF84612779A8CB6210DB8D30AD376FE1645C8CBC2723D33744810BAD2253E942A"
     "4C7498F49F9467",
     "100708B7B418587CF5F086A1A5742AB0328BBF974A06170EC84335ECCF4E175D4FD337D0F6EE163F28E7B7ECAF2AD5C7FA4A2DBE14E20F848F"
     "1DFE64CC75B555",
     "9114B1ADD59E2AE1C160074C11568315D2F26C41A1DB601E55CF6B1BEF7CAE08E04B2ED5FE883247B21D9D7BEAD03F78D213174223738D2346"
     "5CA75E1CD8BDB4",
     "D9414FD977C34A318FC995DB544F3BE6F22E9791857B57C8B78AEB95EDB26204D62E3290956EFC90D7B1F99B0549C55EE081C053CEF9246A15"
     "A8ADB189DBA541",
     "0097808B98430018E89AD40C369A8257902108BF056D41B9C69BB47E741083318861071F1BDD0F2C6B8B4318D1012070C7E576303188DBBDCD"
     "55AC5B7E833849"},
};

// A key pair with the fixed client value, the server's value processed.
void agree(LogonKeys* k, const GroupCase& g, const char* server_value) {
    // The private value is set again on every call, so one LogonKeys can be agreed twice. An
    // ASSERT failure here ends only this helper, not the calling test.
    Bytes x = hex(std::string("0") + CLIENT_X);
    ASSERT_TRUE(dh_set_private(k, g.encalg, x.data(), x.size()));
    Bytes y = hex(server_value);
    ASSERT_TRUE(dh_compute_shared(k, y.data(), y.size()));
}

TEST(EncLogonCrypto, DiffieHellmanInBothGroupsKeepsLeadingZeros) {
    for (const GroupCase& g : GROUPS) {
        SCOPED_TRACE(g.encalg);
        LogonKeys k;
        // The private value is set here without agree() so that the public value can be checked
        // before any server value is processed.
        Bytes x = hex(std::string("0") + CLIENT_X);
        ASSERT_TRUE(dh_set_private(&k, g.encalg, x.data(), x.size()));
        EXPECT_EQ(g.public_x, to_hex(k.public_value, k.public_len));
        agree(&k, g, g.server_full);
        EXPECT_EQ(g.secret_full, to_hex(k.shared, k.shared_len));
        // server_token keeps the server value exactly as it arrived. The key derivation below
        // takes its vector from it.
        EXPECT_EQ(g.server_full, to_hex(k.server_token, k.server_token_len));
        // A secret below 2^(8(n-1)) still fills the whole field.
        agree(&k, g, g.server_short);
        // The expected secret starts with "00". shared_len must stay at the group's length, so the
        // zero byte cannot be stripped as a big-number conversion would strip it.
        EXPECT_EQ(g.secret_short, to_hex(k.shared, k.shared_len));
        // Fresh key pairs have the group's length and differ.
        LogonKeys a, b;
        ASSERT_TRUE(dh_generate(&a, g.encalg));
        ASSERT_TRUE(dh_generate(&b, g.encalg));
        EXPECT_EQ(dh_value_length(g.encalg), a.public_len);
        // Two random private values could only give equal public values by a negligible chance, so
        // any inequality here shows that fresh randomness is used.
        EXPECT_NE(to_hex(a.public_value, a.public_len), to_hex(b.public_value, b.public_len));
    }
}

TEST(EncLogonCrypto, ServerValuesThatForceOrBreakTheSecretAreRefused) {
    // p_minus_1 is built by replacing p's last byte E3 with E2. This needs no borrow only because
    // that last byte is not zero.
    const std::string p = "C62112D73EE613F0947AB31F0F6846A1BFF5B3A4CA0D60BC1E4C7A0D8C16B3E3";
    const std::string zero(64, '0');
    const std::string one = std::string(62, '0') + "01";
    const std::string p_minus_1 = p.substr(0, 62) + "E2";
    const std::string full = GROUPS[0].server_full;
    // Values of 0, 1 and p-1 would make the secret 0 or ±1, and p and all-FF are not below the
    // modulus. The empty and one-byte inputs test the length check, as do the 31-byte and 33-byte
    // versions of a valid value. Each one must fail and must leave shared_len at 0.
    const std::string cases[] = {"", "00", zero, one, p_minus_1, p, std::string(64, 'F'),
                                 // one byte short, one byte long
                                 full.substr(2), full + "00"};
    for (const std::string& c : cases) {
        LogonKeys k;
        Bytes x = hex(std::string("0") + CLIENT_X);
        ASSERT_TRUE(dh_set_private(&k, ENCALG_DES, x.data(), x.size()));
        Bytes y = hex(c);
        EXPECT_FALSE(dh_compute_shared(&k, y.data(), y.size())) << c;
        EXPECT_EQ(0u, k.shared_len) << c;
    }
    // No key pair yet.
    LogonKeys none;
    Bytes y = hex(full);
    // Without dh_set_private there is no private value, so the computation is refused.
    EXPECT_FALSE(dh_compute_shared(&none, y.data(), y.size()));
}

TEST(EncLogonCrypto, DesKeysVectorsAndCiphertexts) {
    LogonKeys k;
    agree(&k, GROUPS[0], GROUPS[0].server_full);
    // Mechanism 9: key from secret bytes 12-19 with odd parity, vector from
    // the server's value bytes 12-19.
    ASSERT_TRUE(derive_logon_keys(&k, 9, ""));
    // The key comes from bytes 12-19 of the secret with odd parity set. The vector
    // B471390A3EC4A4D5 sits at hex positions 24-39 of server_full, which are bytes 12-19.
    EXPECT_EQ("3BF7B9300D511D38", to_hex(k.des_key, 8));
    EXPECT_EQ("B471390A3EC4A4D5", to_hex(k.iv, k.iv_len));
    struct Case {
        const char* plain;
        const char* cipher;
    } cases[] = {
        {"alice", "2A477DC8DEC1D80F"},                     // 5 + three 0x03
        {"orvikusr", "88489D69430B73E6D6F8589A3162CCB2"},  // 8 + a block of 0x08
        {"APP", "45FCA19994047B65"},                       // what an absent value becomes
    };
    for (const Case& c : cases) {
        Bytes out;
        ASSERT_TRUE(encrypt_logon_value(&k, c.plain, &out));
        EXPECT_EQ(c.cipher, to_hex(out)) << c.plain;  // the vector is reloaded for each value
    }
    // Mechanism 7: the vector is the user in EBCDIC, zero-padded or cut to 8.
    ASSERT_TRUE(derive_logon_keys(&k, 7, std::string("\x82\x96\x82", 3)));
    EXPECT_EQ("8296820000000000", to_hex(k.iv, k.iv_len));
    Bytes out;
    ASSERT_TRUE(encrypt_logon_value(&k, "s3cret", &out));
    EXPECT_EQ("D197C7D750193724", to_hex(out));
    // This user has twelve bytes, so only its first eight become the vector.
    ASSERT_TRUE(derive_logon_keys(&k, 7, "\x93\x96\x95\x87\xA4\xA2\x85\x99\x95\x81\x94\x85"));
    EXPECT_EQ("93969587A4A28599", to_hex(k.iv, k.iv_len));
    // The short secret's key comes from the zero-led field.
    agree(&k, GROUPS[0], GROUPS[0].server_short);
    // derive_logon_keys must run again after agree(). The key is taken from the current secret at
    // derivation time.
    ASSERT_TRUE(derive_logon_keys(&k, 9, ""));
    EXPECT_EQ("F27231B194610C39", to_hex(k.des_key, 8));
}

TEST(EncLogonCrypto, AesKeyVectorAndCiphertexts) {
    LogonKeys k;
    agree(&k, GROUPS[1], GROUPS[1].server_full);
    // The user argument is ignored here, and mechanisms 7 and 9 yield the same key and vector. The
    // vector is bytes 24-39 of the server value, which is the offset server_decrypt also uses for
    // AES.
    for (int mech : {9, 7}) {
        ASSERT_TRUE(derive_logon_keys(&k, mech, "ignored"));
        EXPECT_EQ("8975246E2626B2F1C85766871C4A612CF7CA0BEA4DE4C388A2099A692C8A69C3", to_hex(k.aes_key, 32));
        EXPECT_EQ("C84335ECCF4E175D4FD337D0F6EE163F", to_hex(k.iv, k.iv_len));
    }
    Bytes out;
    ASSERT_TRUE(encrypt_logon_value(&k, "sixteen-char-pwd", &out));
    EXPECT_EQ("14B0D19454E03F5F7A2FD991167843B8E247AFBFCED6AEA0A14FF7063F4AC9F1", to_hex(out));  // 32 bytes
    // Three bytes pad to a single 16-byte block.
    ASSERT_TRUE(encrypt_logon_value(&k, "APP", &out));
    EXPECT_EQ("E32A354B60EB02E6EED0C840689FDF05", to_hex(out));
    // Nothing to encrypt with before the keys exist.
    LogonKeys fresh;
    // Both calls fail when no shared secret exists, so they cannot run on zeroed key fields.
    EXPECT_FALSE(encrypt_logon_value(&fresh, "x", &out));
    EXPECT_FALSE(derive_logon_keys(&fresh, 9, ""));
}

// The user and password go in as UTF-16 code units, and the seeds are 8 bytes each. The output is
// compared as 40 hex digits, which is 20 bytes.
TEST(EncLogonCrypto, StrongPasswordSubstituteMatchesDerbysClient) {
    // Computed by org.apache.derby.client.am.EncryptionManager.substitutePassword.
    struct Case {
        std::u16string user, password;
        const char* client_seed;
        const char* server_seed;
        const char* substitute;
    } cases[] = {
        {u"alice", u"secret", "0102030405060708", "A191290D5B0045FF", "DA3CBD36D2A0CA7072CD1F41C731236A4A424CF0"},
        {u"orvik", u"p\u00e4ssw\u00f6rd\u20ac", "1122334455667788", "8877665544332211",
         "527E9908483042946ACA10771E1B3689ADA4D802"},
    };
    for (const Case& c : cases) {
        std::vector<uint16_t> u = units(c.user), p = units(c.password);
        Bytes cs = hex(c.client_seed), ss = hex(c.server_seed);
        unsigned char out[SUBSTITUTE_LEN];
        ASSERT_TRUE(strong_password_substitute(u.data(), u.size(), p.data(), p.size(), cs.data(), ss.data(), out));
        EXPECT_EQ(c.substitute, to_hex(out, sizeof out));
    }
}

// ---- Exchanges with a scripted server ---------------------------------------------

fake::Bytes u16s(std::initializer_list<uint16_t> values) {
    fake::Bytes b;
    for (uint16_t v : values) fake::put16(b, v);
    return b;
}

// A missing parameter reads as the single byte 0xEE. It can equal no two-byte SECMEC and no real
// token, so comparisons fail instead of dereferencing null.
fake::Bytes param(const fake::Dss& d, uint16_t cp) {
    const fake::Param* p = d.find(cp);
    return p ? p->data : fake::Bytes{0xEE};
}

// Returns every occurrence in order. For mechanism 9 the SECCHK carries the user token first and
// the password token second.
std::vector<fake::Bytes> params(const fake::Dss& d, uint16_t cp) {
    std::vector<fake::Bytes> out;
    for (const fake::Param& p : d.params)
        if (p.codepoint == cp) out.push_back(p.data);
    return out;
}

// How one ACCSECRD answers.
struct Answer {
    std::vector<uint16_t> secmecs;  // listed; empty: no SECMEC at all
    int secchkcd = 0;               // sent when non-zero
    bool token = true;              // the server's value (or seed for 8) when accepting
    int encalg = 0;                 // sent when non-zero
    int token_len = 0;              // non-zero: a value of this many bytes instead
};

// By default both answers list only mechanism 9 and accept it, and the security check succeeds.
struct Script {
    Answer first{{9}};
    Answer second{{9}};   // to an ACCSEC after the first chain
    uint8_t secchkcd = 0;  // of SECCHKRM (SVRCOD 8 when non-zero)
};

// What the server saw and decrypted.
struct Seen {
    std::vector<std::vector<fake::Dss>> chains;
    fake::Bytes raw;  // every DSS body the driver sent
    std::string user, password;  // decrypted (padding removed); "<bad>" when it did not decrypt
    fake::Bytes client_seed, server_seed;  // mechanism 8
};

// Checks and strips PKCS-style padding. For example, 8 bytes ending 03 03 03 return the first five
// bytes. It returns "<bad>" for a length that is not a whole number of blocks, for a pad byte of 0
// or larger than a block, or when a pad byte differs.
std::string unpad(Bytes b, size_t block) {
    if (b.empty() || b.size() % block) return "<bad>";
    size_t n = b.back();
    if (n == 0 || n > block || n > b.size()) return "<bad>";
    for (size_t i = b.size() - n; i < b.size(); ++i)
        if (b[i] != n) return "<bad>";
    return std::string(b.begin(), b.end() - static_cast<long>(n));
}

// Decrypts with the server's own copy of the secret. A wrong secret, vector or padding on the
// driver's side therefore shows up as "<bad>" and not as the expected text. data is taken by value
// because DES decrypts it in place.
std::string server_decrypt(int alg, const LogonKeys& srv, const Bytes& server_value, const Bytes& iv7, int mech,
                           Bytes data) {
    if (alg == ENCALG_AES) {
        unsigned char key[32];
        if (!aes_key_from_secret(srv.shared, key)) return "<bad>";
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        // EVP may write up to one block more than its input, so the buffer has 16 spare bytes.
        Bytes out(data.size() + 16);
        int n = 0, m = 0;
        // EVP padding is turned off so that unpad() does the padding check, giving both algorithms
        // the same result on bad padding.
        bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, server_value.data() + 24) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                  EVP_DecryptUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size())) == 1 &&
                  EVP_DecryptFinal_ex(ctx, out.data() + n, &m) == 1;
        EVP_CIPHER_CTX_free(ctx);
        if (!ok) return "<bad>";
        out.resize(static_cast<size_t>(n + m));
        return unpad(out, 16);
    }
    unsigned char key[8];
    des_key_from_secret(srv.shared, key);
    // For mechanism 7 the vector comes from the user (iv7). Otherwise it is bytes 12-19 of the
    // server value. resize pads a short iv7 with zeros.
    Bytes iv = mech == 7 ? iv7 : Bytes(server_value.begin() + 12, server_value.begin() + 20);
    iv.resize(8, 0);
    if (!des_cbc_decrypt(key, iv.data(), data.data(), data.size())) return "<bad>";
    return unpad(data, 8);
}

// The lambda copies the script but keeps seen by reference, so seen must outlive the server. The
// first chain must hold exactly two DSSs; they are answered with EXCSATRD chained to an ACCSECRD.
// Up to three more chains follow. An ACCSEC is answered again with the second answer. Anything
// else is handled as SECCHK and gets SECCHKRM alone on refusal, or SECCHKRM plus ACCRDBRM, after
// which the session ends.
fake::Server::Script enc_script(const Script& sc, Seen& seen) {
    return [sc, &seen](fake::Session& s) {
        // The private value is fixed at 2, so each server value is known in advance and matches
        // server_full in GROUPS.
        LogonKeys srv;  // the server's key pair (private value 2)
        Bytes server_value;
        int alg = ENCALG_DES;
        // The ACCSECRD for an ACCSEC, with the server's side of the agreement.
        auto accsecrd = [&](const fake::Dss& accsec, const Answer& a) {
            std::vector<fake::Param> ps;
            for (uint16_t m : a.secmecs) ps.push_back(fake::u16(CP_SECMEC, m));
            if (a.secchkcd) ps.push_back(fake::bytes(CP_SECCHKCD, fake::Bytes{static_cast<unsigned char>(a.secchkcd)}));
            if (a.encalg) ps.push_back(fake::u16(CP_ENCALG, static_cast<uint16_t>(a.encalg)));
            fake::Bytes mech = param(accsec, CP_SECMEC);
            if (a.token && !a.secchkcd) {
                if (mech == u16s({8})) {
                    seen.client_seed = param(accsec, CP_SECTKN);
                    seen.server_seed = hex("0F1E2D3C4B5A6978");
                    // resize cuts or extends the 8-byte seed, padding with 0x5A. A token_len of 9
                    // gives the eight seed bytes and one 0x5A.
                    if (a.token_len) seen.server_seed.resize(static_cast<size_t>(a.token_len), 0x5A);
                    ps.push_back(fake::bytes(CP_SECTKN, seen.server_seed));
                } else {
                    // Any ENCALG in the ACCSEC selects AES, whatever its value.
                    alg = accsec.find(CP_ENCALG) ? ENCALG_AES : ENCALG_DES;
                    unsigned char two = 2;
                    // The results are not checked. If the driver's value is invalid, the secret
                    // stays empty and the later decryption yields "<bad>".
                    dh_set_private(&srv, alg, &two, 1);
                    server_value.assign(srv.public_value, srv.public_value + srv.public_len);
                    fake::Bytes x = param(accsec, CP_SECTKN);
                    dh_compute_shared(&srv, x.data(), x.size());
                    fake::Bytes v = server_value;
                    // This changes only what is sent, not the secret the server keeps. A token_len
                    // of 31 drops the last byte, and 300 adds 268 bytes of 0x5A.
                    if (a.token_len) v.resize(static_cast<size_t>(a.token_len), 0x5A);
                    ps.push_back(fake::bytes(CP_SECTKN, v));
                }
            }
            return fake::object(CP_ACCSECRD, ps);
        };
        std::vector<fake::Dss> chain;
        // Anything other than an EXCSAT/ACCSEC pair gets no reply at all.
        if (!s.read_chain(chain) || chain.size() != 2) return;
        seen.chains.push_back(chain);
        for (const fake::Dss& d : chain) seen.raw.insert(seen.raw.end(), d.body.begin(), d.body.end());
        fake::Bytes excsatrd = fake::object(
            CP_EXCSATRD, {fake::bytes(CP_MGRLVLLS, u16s({CP_AGENT, 7, CP_SQLAM, 7, CP_RDB, 7, CP_SECMGR, 7,
                                                         CP_UNICODEMGR, 1208}))});
        // The first reply DSS is chained to the second (true), and the correlations 1 and 2 match
        // the two requests.
        s.send(fake::dss(DSS_REPLY, 1, excsatrd, true) + fake::dss(DSS_REPLY, 2, accsecrd(chain[1], sc.first)));
        // Three rounds cover one retried ACCSEC followed by the SECCHK, with one round to spare.
        for (int round = 0; round < 3; ++round) {
            if (!s.read_chain(chain) || chain.empty()) return;
            seen.chains.push_back(chain);
            for (const fake::Dss& d : chain) seen.raw.insert(seen.raw.end(), d.body.begin(), d.body.end());
            if (chain[0].codepoint == CP_ACCSEC) {
                s.send(fake::dss(DSS_REPLY, 1, accsecrd(chain[0], sc.second)));
                continue;
            }
            const fake::Dss& secchk = chain[0];
            fake::Bytes mech = param(secchk, CP_SECMEC);
            std::vector<fake::Bytes> tokens = params(secchk, CP_SECTKN);
            if (mech == u16s({9}) && tokens.size() == 2) {
                seen.user = server_decrypt(alg, srv, server_value, {}, 9, tokens[0]);
                seen.password = server_decrypt(alg, srv, server_value, {}, 9, tokens[1]);
            } else if (mech == u16s({7}) && tokens.size() == 1) {
                // The server rebuilds the mechanism 7 vector the way derive_logon_keys is checked
                // to: USRID in EBCDIC, zero-padded to 8 bytes.
                fake::Bytes iv = param(secchk, CP_USRID);
                to_ebcdic(iv.data(), iv.size());
                iv.resize(8, 0);
                fake::Bytes id = param(secchk, CP_USRID);
                // USRID is stored as it came, with no conversion.
                seen.user = std::string(id.begin(), id.end());
                seen.password = server_decrypt(alg, srv, server_value, iv, 7, tokens[0]);
            }
            fake::Bytes secchkrm = fake::object(
                CP_SECCHKRM, {fake::u16(CP_SVRCOD, sc.secchkcd ? 8 : 0), fake::bytes(CP_SECCHKCD, fake::Bytes{sc.secchkcd})});
            if (sc.secchkcd) {
                s.send(fake::dss(DSS_REPLY, 1, secchkrm));
                return;
            }
            // Success chains SECCHKRM to ACCRDBRM under correlations 1 and 2, matching SECCHK and
            // ACCRDB.
            fake::Bytes accrdbrm = fake::object(CP_ACCRDBRM, {fake::u16(CP_SVRCOD, 0), fake::text(CP_PRDID, "CSS10140")});
            s.send(fake::dss(DSS_REPLY, 1, secchkrm, true) + fake::dss(DSS_REPLY, 2, accrdbrm));
            return;
        }
    };
}

bool contains(const fake::Bytes& hay, const std::string& needle) {
    // A plain byte search, used to show that a password never appears anywhere in what was sent.
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

struct EncLogon : ::testing::Test {
    // The environment and connection are allocated when the fixture is constructed, so every test
    // starts with a fresh connection. TearDown frees the environment and deletes any trace file.
    DrdaEnvironment* env = drda_alloc_env();
    DrdaConnection* conn = drda_alloc_conn(env, 3);
    std::string trace_path;
    void TearDown() override {
        drda_free_env(env);
        if (!trace_path.empty()) unlink(trace_path.c_str());
    }

    void settings(int port, const char* user, const char* password, bool aes = false) {
        // The old settings are freed first, because the loop tests call this again on the same
        // connection. A null user or password stays null, which means the credential is absent.
        // Encrypted logon is always requested.
        settings_free(&conn->settings);
        conn->settings.server = text_from_utf8("127.0.0.1");
        conn->settings.port = port;
        conn->settings.database = text_from_utf8("testdb");
        conn->settings.user = user ? text_from_utf8(user) : nullptr;
        conn->settings.password = password ? text_from_utf8(password) : nullptr;
        conn->settings.enclogin = 1;
        conn->settings.aes = aes ? 1 : 0;
    }
    void trace_on() {
        // mkstemp creates a unique file and replaces the X's. Only the path is kept, because the
        // driver opens its own log from log_path.
        char path[] = "/tmp/orvik_enclogon_traceXXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        close(fd);
        trace_path = path;
        snprintf(conn->log_path, sizeof conn->log_path, "%s", path);
        conn->hdr.log_flags = LOG_DETAIL;
    }
    std::string trace() {
        // Logging is switched off before the file is read, so the text read is what the connection
        // had already written.
        conn->hdr.log_flags = 0;
        FILE* f = fopen(trace_path.c_str(), "r");
        if (!f) return "";
        std::string text;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        fclose(f);
        return text;
    }
    std::string field(int n, bool want_state) {
        DiagRecord* r = drda_get_error(conn, n);
        if (!r) return "<none>";
        // The UTF-8 copy is allocated by text_to_utf8 and is freed here after it is copied into a
        // std::string.
        char* s = text_to_utf8(want_state ? r->sqlstate : r->message);
        std::string m(s);
        free(s);
        return m;
    }
    std::string message() { return field(1, false); }
    std::string state() { return field(1, true); }
};

TEST_F(EncLogon, EncryptedUserAndPasswordWithDes) {
    Script sc;
    Seen seen;
    fake::Server server(enc_script(sc, seen));
    settings(server.port(), "alice", "s3cret");
    trace_on();
    ASSERT_EQ(SQL_SUCCESS, drda_connect(conn)) << message();
    server.stop();
    std::string log = trace();
    ASSERT_EQ(2u, seen.chains.size());
    const fake::Dss& accsec = seen.chains[0][1];
    EXPECT_EQ(u16s({9}), param(accsec, CP_SECMEC));
    // A fresh DES public value is 32 bytes, and DES is proposed by leaving ENCALG out.
    EXPECT_EQ(32u, param(accsec, CP_SECTKN).size());
    EXPECT_EQ(nullptr, accsec.find(CP_ENCALG));
    const fake::Dss& secchk = seen.chains[1][0];
    EXPECT_EQ(CP_SECCHK, secchk.codepoint);
    EXPECT_EQ(1, secchk.correlation);
    std::vector<uint16_t> order;
    for (const fake::Param& p : secchk.params) order.push_back(p.codepoint);
    // Mechanism 9 sends user and password as two SECTKNs after RDBNAM, in that order.
    EXPECT_EQ((std::vector<uint16_t>{CP_SECMEC, CP_RDBNAM, CP_SECTKN, CP_SECTKN}), order);
    // The name is padded with spaces to 18 characters: six letters and twelve spaces.
    EXPECT_EQ(fake::text(0, "testdb            ").data, param(secchk, CP_RDBNAM));  // not EBCDIC
    EXPECT_EQ(8u, params(secchk, CP_SECTKN)[0].size());   // "alice" + 3 bytes of padding
    EXPECT_EQ(CP_ACCRDB, seen.chains[1][1].codepoint);
    EXPECT_EQ(2, seen.chains[1][1].correlation);
    EXPECT_EQ("alice", seen.user);
    EXPECT_EQ("s3cret", seen.password);
    // The clear password appears nowhere in the bytes sent.
    EXPECT_FALSE(contains(seen.raw, "s3cret"));
    // Each of these trace lines is produced only on its branch, so together they show that the DES
    // exchange and mechanism 9 were taken.
    EXPECT_NE(std::string::npos, log.find("drda_dh_exchange: create shared key, encalg = 1, sectkn_len = 32")) << log;
    EXPECT_NE(std::string::npos, log.find("drda_authenticate: shared key 32 bytes")) << log;
    EXPECT_NE(std::string::npos, log.find("drda_authenticate_eusridpwd: mech=9, enc_user=1")) << log;
    EXPECT_EQ(1, conn->connected);
}

TEST_F(EncLogon, AesProposalAndAbsentCredentialsBecomeApp) {
    Script sc;
    // Here the server names AES in its ACCSECRD.
    sc.first.encalg = ENCALG_AES;
    Seen seen;
    fake::Server server(enc_script(sc, seen));
    settings(server.port(), nullptr, nullptr, true);
    ASSERT_EQ(SQL_SUCCESS, drda_connect(conn)) << message();
    server.stop();
    const fake::Dss& accsec = seen.chains[0][1];
    // The driver proposes AES with ENCALG, and its value is 64 bytes.
    EXPECT_EQ(u16s({ENCALG_AES}), param(accsec, CP_ENCALG));
    EXPECT_EQ(64u, param(accsec, CP_SECTKN).size());
    ASSERT_EQ(2u, seen.chains.size());
    // Both absent credentials become "APP", which fills one 16-byte AES block.
    EXPECT_EQ(16u, params(seen.chains[1][0], CP_SECTKN)[1].size());
    EXPECT_EQ("APP", seen.user);
    EXPECT_EQ("APP", seen.password);
}

TEST_F(EncLogon, RefusedProposalGoesToUsrencpwdThroughANewAccsec) {
    // As a DRDA server answers a mechanism it lacks: the list and code 1.
    Script sc;
    // The first answer lists 7, 3 and 4 with code 1 and carries no SECTKN, because a non-zero code
    // suppresses the token.
    sc.first = Answer{{7, 3, 4}, 0x01};
    sc.second = Answer{{7}};
    Seen seen;
    fake::Server server(enc_script(sc, seen));
    settings(server.port(), "bob", "s3cret");
    ASSERT_EQ(SQL_SUCCESS, drda_connect(conn)) << message();
    server.stop();
    // Three chains: EXCSAT/ACCSEC, the lone retried ACCSEC, and SECCHK/ACCRDB.
    ASSERT_EQ(3u, seen.chains.size());
    const fake::Dss& retry = seen.chains[1][0];
    EXPECT_EQ(CP_ACCSEC, retry.codepoint);
    EXPECT_EQ(1u, seen.chains[1].size());
    EXPECT_EQ(u16s({7}), param(retry, CP_SECMEC));
    EXPECT_EQ(32u, param(retry, CP_SECTKN).size());
    EXPECT_NE(param(seen.chains[0][1], CP_SECTKN), param(retry, CP_SECTKN));  // a new key pair
    const fake::Dss& secchk = seen.chains[2][0];
    EXPECT_EQ(u16s({7}), param(secchk, CP_SECMEC));
    EXPECT_EQ("bob", seen.user);  // USRID as it is
    EXPECT_EQ("s3cret", seen.password);
    EXPECT_FALSE(contains(seen.raw, "s3cret"));
}

TEST_F(EncLogon, AcceptedWithoutServerValueRetriesAndAlgorithmRefusalFallsBackToDes) {
    // Each case makes the driver send a second ACCSEC with mechanism 9, and retry_encalg says
    // which length and ENCALG that retry must carry.
    struct Case {
        const char* name;
        Answer first;
        bool aes;
        int retry_encalg;  // what the retry proposes
    } cases[] = {
        {"no SECTKN", Answer{{9}, 0, false}, false, ENCALG_DES},
        {"ENCALG refused", Answer{{9}, 0x1B}, true, ENCALG_DES},
        {"server names DES", Answer{{9}, 0, false, ENCALG_DES}, true, ENCALG_DES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script sc;
        sc.first = c.first;
        Seen seen;
        fake::Server server(enc_script(sc, seen));
        // Errors from the previous iteration are cleared, and the disconnect at the end lets the
        // same connection log on again.
        drda_clear_errors(conn);
        settings(server.port(), "alice", "pw", c.aes);
        ASSERT_EQ(SQL_SUCCESS, drda_connect(conn)) << message();
        server.stop();
        ASSERT_EQ(3u, seen.chains.size());
        EXPECT_EQ(u16s({9}), param(seen.chains[1][0], CP_SECMEC));
        // The retry length follows the algorithm: 32 bytes for DES. In these cases no ENCALG is
        // sent.
        EXPECT_EQ(dh_value_length(c.retry_encalg), param(seen.chains[1][0], CP_SECTKN).size());
        EXPECT_EQ(c.retry_encalg == ENCALG_AES, seen.chains[1][0].find(CP_ENCALG) != nullptr);
        EXPECT_EQ("alice", seen.user);
        EXPECT_EQ("pw", seen.password);
        drda_disconnect(conn);
    }
}

TEST_F(EncLogon, RetryFailuresAreReported) {
    // The first answer always refuses with code 1 and lists 7, so every case reaches the retry.
    // Only the second answer differs between cases.
    struct Case {
        const char* name;
        Answer second;
        const char* user;
        const char* state;
        const char* text;
    } cases[] = {
        {"no SECMEC", Answer{{}}, "bob", "HY000", "ACCSECRD without SECMEC"},
        {"another SECMEC", Answer{{3}}, "bob", "HY000", "unexpected SECMEC"},
        {"security check code", Answer{{7}, 0x0F}, "bob", "28000", "Password invalid"},
        {"other algorithm", Answer{{7}, 0, true, ENCALG_AES}, "bob", "HY000", "unexpected ENCALG"},
        {"no server value", Answer{{7}, 0, false}, "bob", "HY000", "zero length shared key"},
        {"short server value", Answer{{7}, 0, true, 0, 31}, "bob", "HY000", "failed to create shared key"},
        {"oversized server value", Answer{{7}, 0, true, 0, 300}, "bob", "HY000", "failed to create shared key"},
        {"no user for USRENCPWD", Answer{{7}}, nullptr, "HY000", "No username supplied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script sc;
        sc.first = Answer{{7}, 0x01};
        sc.second = c.second;
        Seen seen;
        fake::Server server(enc_script(sc, seen));
        drda_clear_errors(conn);
        settings(server.port(), c.user, "s3cret");
        EXPECT_EQ(SQL_ERROR, drda_connect(conn));
        server.stop();
        EXPECT_EQ(c.state, state());
        EXPECT_NE(std::string::npos, message().find(c.text)) << message();
        // Even when the logon fails, the password never goes out in clear text.
        EXPECT_FALSE(contains(seen.raw, "s3cret"));
        EXPECT_EQ(0, conn->connected);
    }
}

TEST_F(EncLogon, StrongPasswordSubstituteWhenOnlyEightIsOffered) {
    // Derby's answer to a mechanism it lacks: 3, 4 and 8 with code 1.
    Script sc;
    // Mechanism 8 is reached only through the retry, after the first answer refuses with code 1.
    sc.first = Answer{{3, 4, 8}, 0x01};
    sc.second = Answer{{8}};
    Seen seen;
    fake::Server server(enc_script(sc, seen));
    settings(server.port(), "alice", "secret");
    trace_on();
    ASSERT_EQ(SQL_SUCCESS, drda_connect(conn)) << message();
    server.stop();
    std::string log = trace();
    ASSERT_EQ(3u, seen.chains.size());
    const fake::Dss& accsec = seen.chains[1][0];
    EXPECT_EQ(u16s({8}), param(accsec, CP_SECMEC));
    // The driver's seed must have the full seed length, because it is fed straight into the
    // recomputation below.
    ASSERT_EQ(SUBSTITUTE_SEED_LEN, seen.client_seed.size());
    const fake::Dss& secchk = seen.chains[2][0];
    EXPECT_EQ(u16s({8}), param(secchk, CP_SECMEC));
    EXPECT_EQ(fake::text(0, "alice").data, param(secchk, CP_USRID));
    std::vector<uint16_t> u = units(u"alice"), p = units(u"secret");
    unsigned char want[SUBSTITUTE_LEN];
    // The expected substitute is recomputed from the seeds actually exchanged, so it does not
    // depend on a random client seed.
    ASSERT_TRUE(strong_password_substitute(u.data(), u.size(), p.data(), p.size(), seen.client_seed.data(),
                                           seen.server_seed.data(), want));
    std::vector<uint16_t> order;
    for (const fake::Param& q : secchk.params) order.push_back(q.codepoint);
    // Mechanism 8 sends USRID in clear text and the substitute as a single SECTKN.
    EXPECT_EQ((std::vector<uint16_t>{CP_SECMEC, CP_RDBNAM, CP_USRID, CP_SECTKN}), order);
    EXPECT_EQ(to_hex(want, sizeof want), to_hex(param(secchk, CP_SECTKN)));
    EXPECT_FALSE(contains(seen.raw, "secret"));
    EXPECT_NE(std::string::npos, log.find("strong password substitute (SECMEC 8)")) << log;
}

TEST_F(EncLogon, StrongPasswordSubstituteServerAnswersAreChecked) {
    // Each case is a bad answer to the mechanism 8 retry. The server's refusal is an authorization
    // error (28000), while a malformed reply is a general error.
    struct Case {
        const char* name;
        Answer second;
        const char* state;
        const char* text;
    } cases[] = {
        {"seed refused", Answer{{8}, 0x0B}, "28000", "SECTKN missing when it is required or it is invalid"},
        {"no seed", Answer{{8}, 0, false}, "HY000", "ACCSECRD without a valid SECTKN"},
        {"long seed", Answer{{8}, 0, true, 0, 9}, "HY000", "ACCSECRD without a valid SECTKN"},
        {"another SECMEC", Answer{{3}}, "HY000", "unexpected SECMEC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script sc;
        sc.first = Answer{{3, 4, 8}, 0x01};
        sc.second = c.second;
        Seen seen;
        fake::Server server(enc_script(sc, seen));
        drda_clear_errors(conn);
        settings(server.port(), "alice", "secret");
        EXPECT_EQ(SQL_ERROR, drda_connect(conn));
        server.stop();
        EXPECT_EQ(c.state, state());
        EXPECT_NE(std::string::npos, message().find(c.text)) << message();
        EXPECT_FALSE(contains(seen.raw, "secret"));
    }
}

TEST_F(EncLogon, ClearTextOnlyServersAreRefusedWithoutSendingThePassword) {
    struct Case {
        Answer first;
        const char* offered;
    } cases[] = {
        {Answer{{3}, 0x01}, "(it offers 3)"},
        {Answer{{3, 4}, 0x01}, "(it offers 3, 4)"},
        {Answer{{4}}, "(it offers 4)"},
        {Answer{{}}, "ACCSECRD without SECMEC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offered);
        Script sc;
        sc.first = c.first;
        Seen seen;
        fake::Server server(enc_script(sc, seen));
        drda_clear_errors(conn);
        settings(server.port(), "alice", "pa55word");
        EXPECT_EQ(SQL_ERROR, drda_connect(conn));
        server.stop();
        EXPECT_NE(std::string::npos, message().find(c.offered)) << message();
        // The fourth case lists no mechanism at all, and only its message is checked.
        if (!c.first.secmecs.empty()) {
            EXPECT_EQ("08001", state());
        }
        // The driver stops after the first chain, so no SECCHK and no further ACCSEC is sent.
        ASSERT_EQ(1u, seen.chains.size());  // nothing after the first chain
        const std::string pw = "pa55word";
        fake::Bytes ebcdic_pw(pw.begin(), pw.end());
        to_ebcdic(ebcdic_pw.data(), ebcdic_pw.size());
        EXPECT_FALSE(contains(seen.raw, "pa55word"));
        // The password is searched for both as ASCII and in EBCDIC.
        EXPECT_FALSE(contains(seen.raw, std::string(ebcdic_pw.begin(), ebcdic_pw.end())));
        // The socket is closed after the refusal.
        EXPECT_EQ(-1, conn->session.socket);
    }
}

TEST_F(EncLogon, RefusedEncryptedLogonIsAnAuthorizationErrorAndKeysGoWithDisconnect) {
    Script sc;
    // The logon is refused with SVRCOD 8 and code 0x0F at the security check.
    sc.secchkcd = 0x0F;
    Seen seen;
    fake::Server server(enc_script(sc, seen));
    settings(server.port(), "alice", "wrong");
    EXPECT_EQ(SQL_ERROR, drda_connect(conn));
    server.stop();
    EXPECT_EQ("28000", state());
    // The server could still decrypt the rejected password, so the encryption itself was correct.
    EXPECT_EQ("wrong", seen.password);
    // The key material stays until the next logon or the disconnect.
    EXPECT_NE(nullptr, conn->session.server.logon_keys);
    drda_disconnect(conn);
    EXPECT_EQ(nullptr, conn->session.server.logon_keys);
}

}  // namespace
