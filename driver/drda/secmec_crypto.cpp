// Diffie-Hellman, DES, AES and SHA-1 for the encrypted logon mechanisms and
// the strong password substitute.
#include "drda/secmec_crypto.h"

// The DES calls used here are the classic single-DES ones: DES is only
// offered by OpenSSL 3's legacy provider through the EVP interface, which an
// application may not have loaded.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>

namespace {

// The fixed groups (big-endian prime and generator). The 256-bit one is
// that of the DRDA encryption mechanisms, as Derby's own client has it.
constexpr const char* DES_PRIME = "C62112D73EE613F0947AB31F0F6846A1BFF5B3A4CA0D60BC1E4C7A0D8C16B3E3";
constexpr const char* DES_GENERATOR = "4690FA1F7B9E1D4442C86C9114603FDECF071EDCEC5F626E21E256AED9EA34E4";
constexpr const char* AES_PRIME =
    "F24F63150EAA97CCE78F5710C45FAFBEB71CF6A8724F63140EAA97CCE78F5710C45FAFBEB71CF6A8724F631308E32B26EA1594889CBBFC91F6"
    "DF7524352EF979";
constexpr const char* AES_GENERATOR =
    "E8CE9E0844C67A009FB7843CD945A058935DA51B028A49E5A91F831B78364491CD0E0A8F72345DF80769549926FD16ECD6F6859481647CA9EF"
    "B2BAAC7BC09A92";

// BN_clear_free wipes a number's words before freeing them, so private exponents and secrets do
// not stay in freed memory.
struct BnFree {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct CtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct CipherFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// The result is empty when allocation fails or the text parses as no hex digits; load_group turns
// that into false.
Bn hex_bn(const char* hex) {
    BIGNUM* b = nullptr;
    if (BN_hex2bn(&b, hex) == 0) return Bn();
    return Bn(b);
}

// A Diffie-Hellman group: prime p, generator g, and len, the byte width that every public value,
// private value and secret is padded to.
struct Group {
    Bn p, g;
    size_t len;
};

// Unknown algorithms are refused, and so is a group whose hex text did not parse; len is 32 for
// ENCALG_DES and 64 for ENCALG_AES.
bool load_group(int encalg, Group* out) {
    if (encalg == ENCALG_DES) {
        out->p = hex_bn(DES_PRIME);
        out->g = hex_bn(DES_GENERATOR);
    } else if (encalg == ENCALG_AES) {
        out->p = hex_bn(AES_PRIME);
        out->g = hex_bn(AES_GENERATOR);
    } else {
        return false;
    }
    out->len = dh_value_length(encalg);
    return out->p && out->g;
}

// g^x mod p into the key record, with x as the private value.
bool make_pair(LogonKeys* keys, int encalg, const Group& grp, BIGNUM* x) {
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    Bn pub(BN_new());
    if (!ctx || !pub) return false;
    // The constant-time flag keeps the exponentiation's timing independent of the private value's
    // bits.
    BN_set_flags(x, BN_FLG_CONSTTIME);
    if (!BN_mod_exp_mont_consttime(pub.get(), grp.g.get(), x, grp.p.get(), ctx.get(), nullptr)) return false;
    // The record is cleared only after the public value is computed; clear() also resets encalg,
    // so encalg is set again right after.
    keys->clear();
    keys->encalg = encalg;
    // BN_bn2binpad left-pads with zeros to the group width, so a 31-byte private value in the
    // 32-byte DES group is stored as 32 bytes with one leading zero.
    keys->private_key.assign(grp.len, 0);
    if (BN_bn2binpad(x, keys->private_key.data(), static_cast<int>(grp.len)) < 0) return false;
    if (BN_bn2binpad(pub.get(), keys->public_value, static_cast<int>(grp.len)) < 0) return false;
    keys->public_len = grp.len;
    return true;
}

bool sha1(const unsigned char* data, size_t len, unsigned char out[20]) {
    unsigned int n = 0;
    // The call fails unless the digest produced is exactly 20 bytes.
    return EVP_Digest(data, len, out, &n, EVP_sha1(), nullptr) == 1 && n == 20;
}

// Derby's hex-byte form of a string: the high nibble of every unit, then the
// low nibble of the last, then zeros (the writes of its loop overlap; the
// server computes the same bytes).
std::vector<unsigned char> hex_bytes(const uint16_t* s, size_t n) {
    // Example: units 0x41, 0x42 give {4, 4, 2, 0}. First out[0]=4 and out[1]=1; then out[1] is
    // overwritten with 4 and out[2]=2. Only the low byte of each unit is used.
    std::vector<unsigned char> out(2 * n, 0);
    for (size_t i = 0; i < n; ++i) {
        out[i] = static_cast<unsigned char>((s[i] & 0xF0) >> 4);
        out[i + 1] = static_cast<unsigned char>(s[i] & 0x0F);
    }
    return out;
}

// Each character is widened to one 16-bit unit, so hex_bytes can take the hash text built in
// strong_password_substitute.
std::vector<uint16_t> ascii_units(const std::string& s) { return std::vector<uint16_t>(s.begin(), s.end()); }

}  // namespace

size_t dh_value_length(int encalg) {
    return encalg == ENCALG_DES ? 32 : encalg == ENCALG_AES ? 64 : 0;
}

// Destruction wipes every key buffer, so secrets leave memory together with the record.
LogonKeys::~LogonKeys() { clear(); }

void LogonKeys::clear() {
    // OPENSSL_cleanse writes are not optimised away. The fixed buffers are wiped whole, not just
    // their used lengths, and encalg goes back to ENCALG_DES.
    if (!private_key.empty()) OPENSSL_cleanse(private_key.data(), private_key.size());
    private_key.clear();
    OPENSSL_cleanse(public_value, sizeof public_value);
    OPENSSL_cleanse(server_token, sizeof server_token);
    OPENSSL_cleanse(shared, sizeof shared);
    OPENSSL_cleanse(des_key, sizeof des_key);
    OPENSSL_cleanse(aes_key, sizeof aes_key);
    OPENSSL_cleanse(iv, sizeof iv);
    public_len = server_token_len = shared_len = iv_len = 0;
    encalg = ENCALG_DES;
}

bool dh_generate(LogonKeys* keys, int encalg) {
    Group grp;
    if (!load_group(encalg, &grp)) return false;
    // x uniformly in [2, p-2].
    Bn range(BN_dup(grp.p.get()));
    // BN_secure_new places the private value in OpenSSL's secure heap when one is set up.
    Bn x(BN_secure_new());
    if (!range || !x || !BN_sub_word(range.get(), 3)) return false;
    if (!BN_priv_rand_range(x.get(), range.get()) || !BN_add_word(x.get(), 2)) return false;
    return make_pair(keys, encalg, grp, x.get());
}

bool dh_set_private(LogonKeys* keys, int encalg, const unsigned char* priv, size_t len) {
    Group grp;
    // A private value longer than the group width is refused; a shorter one is padded by
    // make_pair. This lets a caller supply x instead of drawing it.
    if (!load_group(encalg, &grp) || len == 0 || len > grp.len) return false;
    Bn x(BN_bin2bn(priv, static_cast<int>(len), nullptr));
    return x && make_pair(keys, encalg, grp, x.get());
}

bool dh_compute_shared(LogonKeys* keys, const unsigned char* server_value, size_t len) {
    Group grp;
    // A private value from dh_generate or dh_set_private is needed first, and the server value
    // must be exactly the group width (32 or 64 bytes).
    if (keys->private_key.empty() || !load_group(keys->encalg, &grp) || len != grp.len) return false;
    Bn y(BN_bin2bn(server_value, static_cast<int>(len), nullptr));
    Bn x(BN_bin2bn(keys->private_key.data(), static_cast<int>(keys->private_key.size()), nullptr));
    Bn top(BN_dup(grp.p.get()));
    Bn s(BN_new());
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    if (!y || !x || !top || !s || !ctx || !BN_sub_word(top.get(), 1)) return false;
    // 1 < y < p-1: the other values force the secret.
    if (BN_cmp(y.get(), BN_value_one()) <= 0 || BN_cmp(y.get(), top.get()) >= 0) return false;
    BN_set_flags(x.get(), BN_FLG_CONSTTIME);
    if (!BN_mod_exp_mont_consttime(s.get(), y.get(), x.get(), grp.p.get(), ctx.get(), nullptr)) return false;
    // A secret of 1 would be the same whatever the private value is, so it is refused too.
    if (BN_is_one(s.get())) return false;
    // The secret is padded to len bytes, and this stack copy is wiped once it has been copied into
    // keys->shared.
    unsigned char secret[LOGON_TOKEN_MAX];
    if (BN_bn2binpad(s.get(), secret, static_cast<int>(len)) < 0) return false;
    // The server's value is kept as server_token because derive_logon_keys takes the IV from it.
    memcpy(keys->server_token, server_value, len);
    keys->server_token_len = len;
    memcpy(keys->shared, secret, len);
    keys->shared_len = len;
    OPENSSL_cleanse(secret, sizeof secret);
    return true;
}

void des_key_from_secret(const unsigned char* secret, unsigned char key[8]) {
    for (int i = 0; i < 8; ++i) {
        // The DES key comes from bytes 12 to 19 of the secret.
        unsigned char b = secret[12 + i];
        // Odd parity: the low bit makes the count of one bits odd.
        int ones = 0;
        for (int bit = 1; bit < 8; ++bit) ones += (b >> bit) & 1;
        // Bits 1 to 7 are counted and bit 0 is set to make the total odd. For example, 0x03 has
        // one such bit and becomes 0x02, while 0x00 has none and becomes 0x01.
        key[i] = static_cast<unsigned char>((b & 0xFE) | ((ones & 1) ? 0 : 1));
    }
}

bool aes_key_from_secret(const unsigned char* secret, unsigned char key[32]) {
    unsigned char h1[20], h2[20];
    // Each half of the 64-byte secret is hashed on its own.
    if (!sha1(secret, 32, h1) || !sha1(secret + 32, 32, h2)) return false;
    // The key is h1[0..11], then h1[12..19] XOR h2[0..7], then h2[8..19]: 12 + 8 + 12 = 32 bytes,
    // an AES-256 key.
    memcpy(key, h1, 12);
    for (int i = 0; i < 8; ++i) key[12 + i] = static_cast<unsigned char>(h1[12 + i] ^ h2[i]);
    memcpy(key + 20, h2 + 8, 12);
    OPENSSL_cleanse(h1, sizeof h1);
    OPENSSL_cleanse(h2, sizeof h2);
    return true;
}

// This needs dh_compute_shared first, since it reads the shared secret, server token and encalg.
// It sets iv_len only on success, which encrypt_logon_value checks.
bool derive_logon_keys(LogonKeys* keys, int mechanism, const std::string& user_ebcdic) {
    keys->iv_len = 0;
    if (keys->encalg == ENCALG_AES) {
        if (keys->shared_len < 64 || keys->server_token_len < 40) return false;
        if (!aes_key_from_secret(keys->shared, keys->aes_key)) return false;
        // AES takes its 16-byte IV from bytes 24 to 39 of the server token, hence the minimum
        // token length of 40.
        memcpy(keys->iv, keys->server_token + 24, 16);
        keys->iv_len = 16;
        return true;
    }
    if (keys->shared_len < 20 || keys->server_token_len < 20) return false;
    des_key_from_secret(keys->shared, keys->des_key);
    memset(keys->iv, 0, sizeof keys->iv);
    // Mechanism 7 uses the EBCDIC user name as the IV, cut to 8 bytes or zero-padded when shorter.
    // Other mechanisms take bytes 12 to 19 of the server token.
    if (mechanism == 7) {
        memcpy(keys->iv, user_ebcdic.data(), user_ebcdic.size() < 8 ? user_ebcdic.size() : 8);
    } else {
        memcpy(keys->iv, keys->server_token + 12, 8);
    }
    keys->iv_len = 8;
    return true;
}

namespace {

bool des_cbc(const unsigned char key[8], const unsigned char iv[8], unsigned char* data, size_t length, int enc) {
    // CBC needs whole 8-byte blocks, so callers pad first, as encrypt_logon_value does.
    if (length % 8 != 0) return false;
    DES_cblock k, v;
    memcpy(k, key, 8);
    // DES_ncbc_encrypt writes the chaining value back into its IV argument; working on a copy
    // leaves the caller's IV unchanged.
    memcpy(v, iv, 8);
    DES_key_schedule ks;
    // The unchecked form skips the parity and weak-key checks; des_key_from_secret has already set
    // odd parity.
    DES_set_key_unchecked(&k, &ks);
    // The cipher works in place, so the output overwrites data.
    DES_ncbc_encrypt(data, data, static_cast<long>(length), &ks, &v, enc);
    OPENSSL_cleanse(&ks, sizeof ks);
    OPENSSL_cleanse(k, sizeof k);
    return true;
}

}  // namespace

bool des_cbc_encrypt(const unsigned char key[8], const unsigned char iv[8], unsigned char* data, size_t length) {
    return des_cbc(key, iv, data, length, DES_ENCRYPT);
}

bool des_cbc_decrypt(const unsigned char key[8], const unsigned char iv[8], unsigned char* data, size_t length) {
    return des_cbc(key, iv, data, length, DES_DECRYPT);
}

bool encrypt_logon_value(const LogonKeys* keys, const std::string& plaintext, std::vector<unsigned char>* out) {
    if (keys->iv_len == 0) return false;
    const size_t block = keys->encalg == ENCALG_AES ? 16 : 8;
    // Padding is always added: one to a full block of bytes, each holding the pad count. Under
    // DES, a 5-byte value gets three bytes of 3, and an 8-byte value gets a whole block of 8s.
    const size_t pad = block - plaintext.size() % block;
    std::vector<unsigned char> buf(plaintext.begin(), plaintext.end());
    buf.insert(buf.end(), pad, static_cast<unsigned char>(pad));
    if (keys->encalg != ENCALG_AES) {
        if (!des_cbc_encrypt(keys->des_key, keys->iv, buf.data(), buf.size())) return false;
        *out = std::move(buf);
        return true;
    }
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
    // The value is already padded, so the cipher's own padding is turned off and the output is as
    // long as the input.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, keys->aes_key, keys->iv) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
        OPENSSL_cleanse(buf.data(), buf.size());
        return false;
    }
    // The buffer leaves one spare block beyond the input for EVP_EncryptUpdate; n + m is the real
    // size written.
    std::vector<unsigned char> enc(buf.size() + block);
    int n = 0, m = 0;
    bool ok = EVP_EncryptUpdate(ctx.get(), enc.data(), &n, buf.data(), static_cast<int>(buf.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx.get(), enc.data() + n, &m) == 1;
    OPENSSL_cleanse(buf.data(), buf.size());
    if (!ok) return false;
    enc.resize(static_cast<size_t>(n + m));
    *out = std::move(enc);
    return true;
}

bool strong_password_substitute(const uint16_t* user, size_t user_len, const uint16_t* password, size_t password_len,
                                const unsigned char client_seed[SUBSTITUTE_SEED_LEN],
                                const unsigned char server_seed[SUBSTITUTE_SEED_LEN],
                                unsigned char out[SUBSTITUTE_LEN]) {
    static const char hex[] = "0123456789abcdef";
    // The password as BUILTIN authentication keeps it in its SHA-1 scheme.
    std::vector<unsigned char> pw = hex_bytes(password, password_len);
    unsigned char h[20];
    bool ok = sha1(pw.data(), pw.size(), h);
    OPENSSL_cleanse(pw.data(), pw.size());
    if (!ok) return false;
    // The stored form is the fixed prefix followed by the 40 lowercase hex digits of the password
    // hash, 44 characters in all.
    std::string stored = "3b60";
    for (unsigned char b : h) {
        stored += hex[b >> 4];
        stored += hex[b & 15];
    }
    OPENSSL_cleanse(h, sizeof h);
    std::vector<uint16_t> stored_units = ascii_units(stored);
    OPENSSL_cleanse(stored.data(), stored.size());
    // The user's hex bytes are used twice: once in the first hash with the stored form, and again
    // in the final hash.
    std::vector<unsigned char> user_hex = hex_bytes(user, user_len);
    std::vector<unsigned char> buf(user_hex);
    std::vector<unsigned char> stored_hex = hex_bytes(stored_units.data(), stored_units.size());
    buf.insert(buf.end(), stored_hex.begin(), stored_hex.end());
    OPENSSL_cleanse(stored_hex.data(), stored_hex.size());
    OPENSSL_cleanse(stored_units.data(), stored_units.size() * sizeof(uint16_t));
    unsigned char token[20];
    ok = sha1(buf.data(), buf.size(), token);
    OPENSSL_cleanse(buf.data(), buf.size());
    if (!ok) return false;
    // The final input is the token, server seed, client seed and user hex bytes, then this 8-byte
    // big-endian sequence number 1.
    static const unsigned char sequence[8] = {0, 0, 0, 0, 0, 0, 0, 1};
    buf.assign(token, token + 20);
    OPENSSL_cleanse(token, sizeof token);
    buf.insert(buf.end(), server_seed, server_seed + SUBSTITUTE_SEED_LEN);
    buf.insert(buf.end(), client_seed, client_seed + SUBSTITUTE_SEED_LEN);
    buf.insert(buf.end(), user_hex.begin(), user_hex.end());
    buf.insert(buf.end(), sequence, sequence + sizeof sequence);
    // sha1 writes its 20-byte digest straight into out.
    ok = sha1(buf.data(), buf.size(), out);
    OPENSSL_cleanse(buf.data(), buf.size());
    return ok;
}

bool logon_random_bytes(unsigned char* out, size_t length) {
    // The length is cast to int for RAND_bytes, and any result other than 1 counts as failure.
    return RAND_bytes(out, static_cast<int>(length)) == 1;
}

void logon_wipe(void* data, size_t length) {
    // A null pointer or zero length does nothing.
    if (data && length) OPENSSL_cleanse(data, length);
}
