/*
 * Makes an RSA key and a self-signed certificate with OpenSSL, reads both back from PEM, and turns
 * certificate fingerprints into hexadecimal text and back. Both generators build their object in
 * memory and hand save_pem a writer, so the file is touched only once the whole PEM text exists.
 * The certificate generator reads its key from a file, so that file must be there first. Functions
 * that report through ssl_take_error clear this thread's OpenSSL error queue before they start,
 * because that call returns the oldest entry and a leftover would hide the real cause.
 */
#include "Ssl_Certificate/Ssl_Certificate.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include "Base/Format.h"
#include "Crypto/Crypto_Libraries.h"  // last: it names the libraries' entry points
#include "Platform/Platform_File.h"
#include "Ssl_Certificate/Ssl_Error.h"

// Defined here because the header includes only OpenSSL's type declarations, not the functions
// that free them.
void Ssl_Free::operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
void Ssl_Free::operator()(X509 *certificate) const { X509_free(certificate); }

namespace {
struct Bio_Free {
    void operator()(BIO *bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, Bio_Free>;

// Read-only view of the text; nothing is copied.
Bio memory_view(std::string_view text) { return Bio(BIO_new_mem_buf(text.data(), (int)text.size())); }

// Keys are never encrypted here; without this OpenSSL would ask on the
// terminal for a pass phrase.
int no_pass_phrase(char *, int, int, void *) { return -1; }

// Writes what `write` puts into a memory BIO to the file. The secure memory
// BIO clears the key's text when it is freed.
template <class F> int save_pem(std::string_view path, u32 permissions, bool secret, F write) {
    ERR_clear_error();
    Bio out(BIO_new(secret ? BIO_s_secmem() : BIO_s_mem()));
    if (!out || !write(out.get())) return ssl_take_error();
    char *data = nullptr;
    // The pointer goes to memory the BIO still owns, so out has to live until the file has been
    // saved.
    long size = BIO_get_mem_data(out.get(), &data);
    if (!save_file_atomic(path, std::string_view(data, (size_t)size), permissions)) return KIV_SSL_ERR_FILE_WRITE;
    return 0;
}

// The file's text is wiped whether or not it parsed, since it holds the private key in the clear;
// the string's own release would leave the bytes in memory.
int read_private_key_file(std::string_view path, Ssl_Key *out) {
    std::string text;
    if (read_entire_file(path, &text) != Read_Result::OK) return KIV_SSL_ERR_FILE_READ;
    int r = ssl_parse_private_key_pem(text, out);
    OPENSSL_cleanse(text.data(), text.size());
    return r;
}
}  // namespace

int generate_rsa_private_key_pem(std::string_view path) {
    ERR_clear_error();
    std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX *)> context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr),
                                                                    EVP_PKEY_CTX_free);
    std::unique_ptr<BIGNUM, void (*)(BIGNUM *)> exponent(BN_new(), BN_free);
    EVP_PKEY *made = nullptr;
    // The chain stops at the first failure. BN_set_word reports that as 0, while the EVP calls may
    // also return negative values, hence the comparisons with <= 0. The size, prime count and
    // exponent must be set after keygen_init and before generate.
    if (!context || !exponent || !BN_set_word(exponent.get(), KIV_SSL_KEY_EXPONENT) ||
        EVP_PKEY_keygen_init(context.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), KIV_SSL_KEY_BITS) <= 0 ||
        EVP_PKEY_CTX_set_rsa_keygen_primes(context.get(), KIV_SSL_KEY_PRIMES) <= 0 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(context.get(), exponent.get()) <= 0 ||
        EVP_PKEY_generate(context.get(), &made) <= 0)
        return ssl_take_error();
    Ssl_Key key(made);
    // The traditional form is PKCS#1, "BEGIN RSA PRIVATE KEY", as keys made
    // by earlier versions are.
    return save_pem(path, 0600, true, [&](BIO *out) {
        // The null cipher and pass phrase leave the key unencrypted, which is what no_pass_phrase
        // expects when it is read back; the file mode 0600 is what restricts access to it.
        return PEM_write_bio_PrivateKey_traditional(out, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    });
}

// Reads the first private key in the text. On failure *out keeps what it held; on success reset
// frees the former key and takes over the new one.
int ssl_parse_private_key_pem(std::string_view pem, Ssl_Key *out) {
    ERR_clear_error();
    Bio in = memory_view(pem);
    EVP_PKEY *key = in ? PEM_read_bio_PrivateKey(in.get(), nullptr, no_pass_phrase, nullptr) : nullptr;
    if (!key) return ssl_take_error();
    out->reset(key);
    return 0;
}

// Collects certificates until the PEM reader fails, then uses the last error to tell the end of
// the text from a broken block. With two good certificates the third read finds no start line and
// the result is 0; if the second is damaged, the first is dropped too and an error is returned.
// Text without any certificate also ends with no start line, but the empty list makes it an error.
int ssl_parse_certificate_pem(std::string_view pem, std::vector<Ssl_X509> *out) {
    ERR_clear_error();
    out->clear();
    Bio in = memory_view(pem);
    if (!in) return ssl_take_error();
    while (X509 *certificate = PEM_read_bio_X509(in.get(), nullptr, no_pass_phrase, nullptr))
        out->emplace_back(certificate);
    // Running out of PEM blocks after at least one certificate is the end.
    unsigned long e = ERR_peek_last_error();
    if (!out->empty() && ERR_GET_LIB(e) == ERR_LIB_PEM && ERR_GET_REASON(e) == PEM_R_NO_START_LINE) {
        ERR_clear_error();
        return 0;
    }
    out->clear();
    return ssl_take_error();
}

// Fills in the certificate, adds the extensions, signs and saves. The order matters: the issuer is
// a copy of the subject, so the name must be complete before it; the key identifier is computed
// from the public key already set in x; and the signature covers all of it, so nothing may change
// after X509_sign.
int generate_certificate_pem(std::string_view certificate_path, std::string_view key_path, std::string_view common_name,
                             std::string_view organisation, std::string_view country) {
    Ssl_Key key;
    int r = read_private_key_file(key_path, &key);
    if (r != 0) return r;

    ERR_clear_error();
    Ssl_X509 certificate(X509_new());
    if (!certificate) return ssl_take_error();
    // Borrowed pointers: x belongs to certificate, and name is x's own subject, so entries added
    // to it land directly in the certificate.
    X509 *x = certificate.get();
    // The name's parts in this order, CN and O as UTF-8, C printable (OpenSSL
    // picks that for countries), as certificates of earlier versions have
    // them.
    X509_NAME *name = X509_get_subject_name(x);
    auto add_part = [&](int nid, std::string_view text) {
        return X509_NAME_add_entry_by_NID(name, nid, MBSTRING_UTF8, (const unsigned char *)text.data(),
                                          (int)text.size(), -1, 0) == 1;
    };
    // The serial is the character code of '1', which is 49. ASN1_TIME_set_string_X509 picks the
    // encoding X.509 requires for each year, the two-digit-year form for the start and the
    // four-digit one for the end.
    if (!X509_set_version(x, X509_VERSION_3) || !ASN1_INTEGER_set(X509_get_serialNumber(x), '1') ||
        !add_part(NID_commonName, common_name) || !add_part(NID_organizationName, organisation) ||
        !add_part(NID_countryName, country) || !X509_set_issuer_name(x, name) ||
        !ASN1_TIME_set_string_X509(X509_getm_notBefore(x), "20240101000000Z") ||
        !ASN1_TIME_set_string_X509(X509_getm_notAfter(x), "20740101000000Z") || !X509_set_pubkey(x, key.get()))
        return ssl_take_error();

    // Extensions in this order: basic constraints (not a CA), the key
    // identifiers (SHA-1 of the public key, the authority's being the same
    // key), and the key usage, critical.
    std::unique_ptr<BASIC_CONSTRAINTS, void (*)(BASIC_CONSTRAINTS *)> constraints(BASIC_CONSTRAINTS_new(),
                                                                                  BASIC_CONSTRAINTS_free);
    std::unique_ptr<AUTHORITY_KEYID, void (*)(AUTHORITY_KEYID *)> authority(AUTHORITY_KEYID_new(),
                                                                            AUTHORITY_KEYID_free);
    std::unique_ptr<ASN1_BIT_STRING, void (*)(ASN1_BIT_STRING *)> usage(ASN1_BIT_STRING_new(), ASN1_BIT_STRING_free);
    unsigned char key_id[EVP_MAX_MD_SIZE];
    unsigned int key_id_size = 0;
    if (!constraints || !authority || !usage || !X509_pubkey_digest(x, EVP_sha1(), key_id, &key_id_size))
        return ssl_take_error();
    // Owned by authority from here on and freed with it. The same octet string also serves as the
    // subject key identifier below, which makes the two identifiers equal.
    authority->keyid = ASN1_OCTET_STRING_new();
    // X509_add1_ext_i2d stores an encoded copy, so the objects above stay owned by their pointers.
    // Bit 0 is the highest bit of the first byte, so bits 0 and 5 give 0x84. X509_sign returns the
    // signature's size, hence <= 0 for failure.
    if (!authority->keyid || !ASN1_OCTET_STRING_set(authority->keyid, key_id, (int)key_id_size) ||
        !ASN1_BIT_STRING_set_bit(usage.get(), 0, 1) ||  // digitalSignature
        !ASN1_BIT_STRING_set_bit(usage.get(), 5, 1) ||  // keyCertSign
        !X509_add1_ext_i2d(x, NID_basic_constraints, constraints.get(), 0, X509V3_ADD_APPEND) ||
        !X509_add1_ext_i2d(x, NID_subject_key_identifier, authority->keyid, 0, X509V3_ADD_APPEND) ||
        !X509_add1_ext_i2d(x, NID_authority_key_identifier, authority.get(), 0, X509V3_ADD_APPEND) ||
        !X509_add1_ext_i2d(x, NID_key_usage, usage.get(), 1, X509V3_ADD_APPEND) ||
        X509_sign(x, key.get(), EVP_sha256()) <= 0)
        return ssl_take_error();

    // A certificate is public, so it goes through the ordinary memory BIO and everyone may read
    // the file.
    return save_pem(certificate_path, 0644, false, [&](BIO *out) { return PEM_write_bio_X509(out, x) == 1; });
}

Ssl_Fingerprint ssl_certificate_fingerprint(const X509 *certificate) {
    Ssl_Fingerprint f;
    unsigned int size = 0;
    // SHA-256 yields 32 bytes, exactly the size of f.bytes; a longer digest would write past it.
    X509_digest(certificate, EVP_sha256(), f.bytes, &size);
    return f;
}

std::string ssl_fingerprint_text(const Ssl_Fingerprint &fingerprint) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    // High half first: 0xa7 gives digits[10] and digits[7], "a7".
    for (u8 b : fingerprint.bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The inverse of ssl_fingerprint_text, also taking upper-case digits. The length check keeps both
// indexes in range: i = 31 reads characters 62 and 63. "1f" becomes 1 << 4 | 15 = 31. Bytes are
// stored as they are read, so *out is meaningful only when the result is true.
bool ssl_fingerprint_from_text(std::string_view text, Ssl_Fingerprint *out) {
    if (text.size() != 64) return false;
    for (int i = 0; i < 32; i++) {
        int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out->bytes[i] = (u8)(hi << 4 | lo);
    }
    return true;
}
