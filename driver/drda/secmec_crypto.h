// The cryptography of the encrypted logon mechanisms: Diffie-Hellman over
// the fixed DRDA groups, the DES and AES keys taken from the agreed secret,
// CBC encryption of the user id and password, and Derby's strong password
// substitute. Pure functions over bytes, on OpenSSL's libcrypto; nothing
// here talks to the server or reports anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr int ENCALG_DES = 1;  // 256-bit group, DES key
constexpr int ENCALG_AES = 2;  // 512-bit group, AES-256 key

constexpr size_t LOGON_TOKEN_MAX = 256;  // longest server SECTKN kept
constexpr size_t SUBSTITUTE_SEED_LEN = 8;
constexpr size_t SUBSTITUTE_LEN = 20;

// Length of a public value in the group of `encalg` (32 or 64 bytes); 0 for
// an unknown algorithm.
size_t dh_value_length(int encalg);

// The key material of one encrypted logon. Owned by the session's server
// record; wiped when freed.
struct LogonKeys {
    int encalg = ENCALG_DES;
    std::vector<unsigned char> private_key;  // big-endian, group-length
    unsigned char public_value[64] = {};     // big-endian, dh_value_length(encalg) bytes
    size_t public_len = 0;
    unsigned char server_token[LOGON_TOKEN_MAX] = {};  // the server's public value
    size_t server_token_len = 0;
    unsigned char shared[LOGON_TOKEN_MAX] = {};  // the secret, right-aligned in server_token_len bytes
    size_t shared_len = 0;                       // 0: no server value processed yet
    unsigned char des_key[8] = {};
    unsigned char aes_key[32] = {};
    unsigned char iv[16] = {};
    size_t iv_len = 0;  // 8 for DES, 16 for AES; 0 before the keys are derived

    LogonKeys() = default;
    LogonKeys(const LogonKeys&) = delete;
    LogonKeys& operator=(const LogonKeys&) = delete;
    ~LogonKeys();
    // Forgets everything (wiped), ready for a new key pair.
    void clear();
};

// A new key pair in the group of `encalg`. False when the algorithm is
// unknown or the library fails.
bool dh_generate(LogonKeys* keys, int encalg);
// The key pair for a given private value (big-endian, at most the group
// length). For known-answer checks.
bool dh_set_private(LogonKeys* keys, int encalg, const unsigned char* priv, size_t len);
// The shared secret with the server's public value, stored right-aligned in
// a field as long as that value (leading zero bytes kept). False, with
// nothing stored, when the value does not have the group's length or is not
// a proper group element (0, 1, p-1 or beyond the prime), or the library
// fails.
bool dh_compute_shared(LogonKeys* keys, const unsigned char* server_value, size_t len);

// DES key: bytes 12 to 19 of the secret with odd parity. The secret must be
// at least 20 bytes.
void des_key_from_secret(const unsigned char* secret, unsigned char key[8]);
// AES-256 key: from SHA-1 of bytes 0-31 (H1) and of bytes 32-63 (H2) of a
// 64-byte secret: H1[0..11], H1[12..19] XOR H2[0..7], H2[8..19].
bool aes_key_from_secret(const unsigned char* secret, unsigned char key[32]);

// Derives the key and the initialisation vector for `mechanism` (9 or 7)
// from the shared secret and the server's value; `user_ebcdic` is the
// mechanism-7 DES vector's source (first 8 bytes, zero-padded). False when
// the secret is missing or too short for the algorithm, or hashing fails.
bool derive_logon_keys(LogonKeys* keys, int mechanism, const std::string& user_ebcdic);

// Pads `plaintext` to the block size (n bytes of value n, 1 <= n <= block)
// and encrypts it in CBC mode with the derived key and the stored vector.
// False when no keys were derived or the library fails.
bool encrypt_logon_value(const LogonKeys* keys, const std::string& plaintext, std::vector<unsigned char>* out);
// DES-CBC in place with an explicit key and vector (no padding): `length`
// must be a multiple of 8. False otherwise.
bool des_cbc_encrypt(const unsigned char key[8], const unsigned char iv[8], unsigned char* data, size_t length);
bool des_cbc_decrypt(const unsigned char key[8], const unsigned char iv[8], unsigned char* data, size_t length);

// Derby's strong password substitute (security mechanism 8) for a user and
// password given as UTF-16 units, the client's seed and the server's seed
// (8 bytes each): SHA-1 of the password token, the server's seed, the
// client's seed, the user's hex-byte form and the sequence 00..01.
bool strong_password_substitute(const uint16_t* user, size_t user_len, const uint16_t* password, size_t password_len,
                                const unsigned char client_seed[SUBSTITUTE_SEED_LEN],
                                const unsigned char server_seed[SUBSTITUTE_SEED_LEN],
                                unsigned char out[SUBSTITUTE_LEN]);

// Cryptographically strong random bytes. False when the generator fails.
bool logon_random_bytes(unsigned char* out, size_t length);

// Overwrites secret bytes (not optimised away).
void logon_wipe(void* data, size_t length);
