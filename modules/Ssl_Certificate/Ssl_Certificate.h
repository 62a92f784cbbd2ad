#pragma once
// The server's RSA key and self-signed certificate: making them, the rule
// that decides at start-up which of them to make, and reading them back.
#include <memory>
#include <openssl/types.h>
#include <vector>

#include "Base/Types.h"

constexpr int KIV_SSL_KEY_BITS = 4096;
constexpr int KIV_SSL_KEY_EXPONENT = 65537;
// Four primes of 1024 bits sign about three times faster than two of 2048
// (the server signs once per connection's handshake; a short command waits
// for it), with the same modulus size; four is the most the library allows
// for this size.
constexpr int KIV_SSL_KEY_PRIMES = 4;
constexpr std::string_view KIV_SSL_PRIVATE_KEY_FILE = "ssl_private_key.pem";
constexpr std::string_view KIV_SSL_CERTIFICATE_FILE = "ssl_certificate.pem";

// Owners of OpenSSL's key and certificate objects.
struct Ssl_Free {
    void operator()(EVP_PKEY *key) const;
    void operator()(X509 *certificate) const;
};
using Ssl_Key = std::unique_ptr<EVP_PKEY, Ssl_Free>;
using Ssl_X509 = std::unique_ptr<X509, Ssl_Free>;

// Makes a new RSA key (4096 bits, exponent 65537, KIV_SSL_KEY_PRIMES primes)
// and writes it as PKCS#1 PEM ("RSA PRIVATE KEY"), readable by its owner
// only. Returns 0 or an error code (Ssl_Error.h; KIV_SSL_ERR_FILE_WRITE when
// the file cannot be written).
int generate_rsa_private_key_pem(std::string_view path);

// Makes a self-signed X.509 v3 certificate for the key in key_path, named
// "CN=<common_name>,O=<organisation>,C=<country>", and writes it as PEM.
int generate_certificate_pem(std::string_view certificate_path, std::string_view key_path, std::string_view common_name,
                             std::string_view organisation, std::string_view country);

// Start-up rule for the two files in the server folder (which ends with
// "/"): makes whatever is missing, never overwrites, and refuses a new key
// for an existing certificate. False when start-up must stop.
bool kiv_ssl_prepare_server_files(std::string_view server_folder);

// Parses PEM text of an unencrypted private key of any type OpenSSL reads.
int ssl_parse_private_key_pem(std::string_view pem, Ssl_Key *out);
// Parses PEM text of a certificate chain, own certificate first; every
// certificate in it must parse and there must be one.
int ssl_parse_certificate_pem(std::string_view pem, std::vector<Ssl_X509> *out);

// SHA-256 of a certificate's DER encoding: what a client pins.
struct Ssl_Fingerprint {
    u8 bytes[32] = {};
};
inline bool operator==(const Ssl_Fingerprint &a, const Ssl_Fingerprint &b) {
    for (int i = 0; i < 32; i++)
        if (a.bytes[i] != b.bytes[i]) return false;
    return true;
}
Ssl_Fingerprint ssl_certificate_fingerprint(const X509 *certificate);
// 64 lower-case hexadecimal digits.
std::string ssl_fingerprint_text(const Ssl_Fingerprint &fingerprint);
bool ssl_fingerprint_from_text(std::string_view text, Ssl_Fingerprint *out);
