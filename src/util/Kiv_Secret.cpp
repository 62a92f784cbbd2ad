/*
 * Seals a 64-bit value into a hex string and opens it again, using AES-256-GCM from OpenSSL under
 * a key that is read from its file on each use. Sealing may create the key file, opening only
 * reads it. Both directions share one byte layout of nonce, ciphertext and tag, so a change to it
 * makes stored values unreadable. Without a key path both fail.
 */
#include "util/Kiv_Secret.h"

#include <openssl/evp.h>

#include "Base/Log.h"
#include "Crypto/Crypto.h"
#include "Crypto/Crypto_Libraries.h"  // last: it names the libraries' entry points
#include "Platform/Platform_File.h"

// Read without a lock, so it has to be set before another thread seals or opens.
static std::string key_path;

static constexpr std::string_view PREFIX = "k1:";
static constexpr s64 KEY_SIZE = 32;
static constexpr s64 NONCE_SIZE = 12;
static constexpr s64 TAG_SIZE = 16;
// Binds a sealed value to its purpose, so it cannot be replayed as another secret.
static constexpr std::string_view AAD = "kiv-token-v1";

void kiv_secret_set_key_path(std::string_view path) { key_path = std::string(path); }

static bool read_key(std::string *key) {
    return read_entire_file(key_path, key) == Read_Result::OK && (s64)key->size() == KEY_SIZE;
}

// Two processes may both find no key: the first one to move its file in wins,
// the other reads that one.
static bool get_key(std::string *key, bool create) {
    if (key_path.empty()) return false;
    if (read_key(key)) return true;
    // A file that exists but gives no key is left alone: a new key in its place would make every
    // value sealed under the old one unreadable.
    if (!create || file_exists(key_path)) {
        if (create) log_error("Failed to read the key file %", key_path);
        return false;
    }
    std::string fresh((size_t)KEY_SIZE, '\0');
    if (!crypto_random_bytes(std::span<u8>((u8 *)fresh.data(), fresh.size()))) return false;
    std::string tmp = key_path + ".new";
    if (!write_entire_file(tmp, fresh, 0600) || !set_file_permissions(tmp, 0600)) {
        delete_file(tmp);
        log_error("Failed to create the key file %", key_path);
        return false;
    }
    bool moved = move_file(tmp, key_path, false);
    if (!moved) delete_file(tmp);
    // Read back from the file instead of using fresh, which is not the stored key when another
    // process moved its file in first.
    if (read_key(key)) return true;
    log_error("Failed to create the key file %", key_path);
    return false;
}

// The tag is written when sealing and read when opening. Opening fills out before the tag is
// checked, so on false its content must be discarded.
static bool gcm(bool seal, const std::string &key, const u8 *nonce, const u8 *in, s64 size, u8 *out, u8 *tag) {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return false;
    int n = 0;
    // The nonce length is set before the nonce is given, hence the two init calls. The update with
    // a null output feeds AAD, which is authenticated but produces no bytes.
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, seal ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, (int)NONCE_SIZE, nullptr) == 1 &&
              EVP_CipherInit_ex(ctx, nullptr, nullptr, (const unsigned char *)key.data(), nonce, seal ? 1 : 0) == 1 &&
              EVP_CipherUpdate(ctx, nullptr, &n, (const unsigned char *)AAD.data(), (int)AAD.size()) == 1 &&
              EVP_CipherUpdate(ctx, out, &n, in, (int)size) == 1;
    // The expected tag has to be in place before the final call, which compares it; when sealing,
    // the tag exists only after that call.
    if (ok && !seal) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, (int)TAG_SIZE, tag) == 1;
    if (ok) ok = EVP_CipherFinal_ex(ctx, out + n, &n) == 1;
    if (ok && seal) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, (int)TAG_SIZE, tag) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

bool kiv_secret_seal(u64 value, std::string *sealed) {
    std::string key;
    if (!get_key(&key, true)) return false;
    // 12 + 8 + 16 = 36 bytes, which become 72 hex digits after the prefix.
    u8 bytes[NONCE_SIZE + sizeof(u64) + TAG_SIZE];
    u8 plain[sizeof(u64)];
    // Lowest byte first, whatever the machine's byte order: 0x0102 starts with 02, 01.
    for (size_t i = 0; i < sizeof(u64); i++) plain[i] = (u8)(value >> (8 * i));
    // Every seal needs a new nonce, since GCM loses its protection when one repeats under the same
    // key.
    if (!crypto_random_bytes(std::span<u8>(bytes, NONCE_SIZE))) return false;
    if (!gcm(true, key, bytes, plain, sizeof plain, bytes + NONCE_SIZE, bytes + NONCE_SIZE + sizeof(u64))) return false;
    static const char digits[] = "0123456789abcdef";
    sealed->assign(PREFIX);
    for (u8 b : bytes) {
        sealed->push_back(digits[b >> 4]);
        sealed->push_back(digits[b & 15]);
    }
    return true;
}

// Accepts only the lower-case digits that sealing writes; "A" gives -1.
static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool kiv_secret_open(std::string_view sealed, u64 *value) {
    constexpr s64 size = NONCE_SIZE + (s64)sizeof(u64) + TAG_SIZE;
    // The exact length, 3 + 72 = 75 characters, keeps the indexing below within the text.
    if (!sealed.starts_with(PREFIX) || (s64)sealed.size() != (s64)PREFIX.size() + 2 * size) return false;
    u8 bytes[size];
    for (s64 i = 0; i < size; i++) {
        int hi = hex_value(sealed[PREFIX.size() + 2 * i]), lo = hex_value(sealed[PREFIX.size() + 2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes[i] = (u8)(hi * 16 + lo);
    }
    std::string key;
    // No key is created here, as a new one could not open anything sealed earlier.
    if (!get_key(&key, false)) return false;
    u8 plain[sizeof(u64)];
    if (!gcm(false, key, bytes, bytes + NONCE_SIZE, sizeof(u64), plain, bytes + NONCE_SIZE + sizeof(u64))) return false;
    // Reached only once the tag has been verified, so *value stays untouched on every failure.
    u64 v = 0;
    for (size_t i = 0; i < sizeof(u64); i++) v |= (u64)plain[i] << (8 * i);
    *value = v;
    return true;
}
