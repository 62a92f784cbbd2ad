#include "Crypto/Crypto.h"

#include <cstring>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "Crypto/Crypto_Libraries.h"  // last: it names the libraries' entry points

Crypto_Sha256 crypto_sha256(std::span<const u8> data) { return crypto_sha256(data, {}); }

// Fetched once: looking the digest up by name at every call cost more than
// hashing a token (the server hashes one per request).
static const EVP_MD *sha256_digest() {
    static EVP_MD *md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md ? md : EVP_sha256();
}

Crypto_Sha256 crypto_sha256(std::span<const u8> first, std::span<const u8> second) {
    Crypto_Sha256 result;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestInit_ex(ctx, sha256_digest(), nullptr) == 1 &&
              EVP_DigestUpdate(ctx, first.data(), first.size()) == 1 &&
              EVP_DigestUpdate(ctx, second.data(), second.size()) == 1 &&
              EVP_DigestFinal_ex(ctx, result.bytes, nullptr) == 1;
    EVP_MD_CTX_free(ctx);
    // Only out of memory gets here; an all-zero digest then matches nothing stored.
    if (!ok) result = Crypto_Sha256{};
    return result;
}

bool crypto_pbkdf2_sha256(std::span<const u8> password, std::span<const u8> salt, s32 iterations, std::span<u8> out) {
    int ok = PKCS5_PBKDF2_HMAC((const char *)password.data(), (int)password.size(), salt.data(), (int)salt.size(),
                               iterations, EVP_sha256(), (int)out.size(), out.data());
    if (ok != 1) memset(out.data(), 0, out.size());
    return ok == 1;
}

bool crypto_random_bytes(std::span<u8> out) {
    if (RAND_bytes(out.data(), (int)out.size()) == 1) return true;
    memset(out.data(), 0, out.size());
    return false;
}

bool crypto_equal_constant_time(std::span<const u8> a, std::span<const u8> b) {
    if (a.size() != b.size()) return false;
    volatile u8 difference = 0;
    for (size_t i = 0; i < a.size(); i++) difference = difference | (u8)(a[i] ^ b[i]);
    return difference == 0;
}
