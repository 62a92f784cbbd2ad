#pragma once
// The few cryptographic primitives the program needs outside TLS: digests,
// password derivation, secure random bytes and comparing secrets.
#include <span>

#include "Base/Types.h"

struct Crypto_Sha256 {
    u8 bytes[32] = {};
};

Crypto_Sha256 crypto_sha256(std::span<const u8> data);
// SHA-256 of the two pieces one after the other.
Crypto_Sha256 crypto_sha256(std::span<const u8> first, std::span<const u8> second);

// PBKDF2-HMAC-SHA256 with out.size() bytes of output; false when the library
// refused (out is then zeroed).
bool crypto_pbkdf2_sha256(std::span<const u8> password, std::span<const u8> salt, s32 iterations, std::span<u8> out);

// Fills out from the operating system's secure random source; false (out
// zeroed) when it failed.
bool crypto_random_bytes(std::span<u8> out);

// Compares every byte whatever the first difference is, so the time taken
// tells nothing about where two secrets differ. Different sizes are unequal.
bool crypto_equal_constant_time(std::span<const u8> a, std::span<const u8> b);

template <class T> std::span<const u8> crypto_bytes_of(const T &value) {
    return std::span<const u8>((const u8 *)&value, sizeof(T));
}
