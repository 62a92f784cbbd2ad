#include "Ssl_Certificate/Ssl_Certificate.h"

#include <mbedtls/entropy.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/rsa.h>

#include "Base/Format.h"
#include "Platform/Platform_File.h"
#include "Ssl_Certificate/Ssl_Compat.h"
#include "Ssl_Certificate/Ssl_Error.h"

// PEM output of our own key and certificate fits this easily (about 3.3 KB
// for a 4096-bit key).
static constexpr size_t PEM_BUFFER_SIZE = 4096;

namespace {
// One generator's random source, released on every way out.
struct Random_Source {
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    Random_Source() {
        mbedtls_entropy_init(&entropy);
        mbedtls_ctr_drbg_init(&drbg);
    }
    ~Random_Source() {
        mbedtls_ctr_drbg_free(&drbg);
        mbedtls_entropy_free(&entropy);
    }
    int seed(std::string_view personalization) {
        int r = ssl_crypto_start();
        if (r != 0) return r;
        return mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, (const unsigned char *)personalization.data(),
                                     personalization.size());
    }
};

struct Key {
    mbedtls_pk_context pk;
    Key() { mbedtls_pk_init(&pk); }
    ~Key() { mbedtls_pk_free(&pk); }
};

struct Pem_Buffer {
    unsigned char bytes[PEM_BUFFER_SIZE] = {};
    ~Pem_Buffer() { mbedtls_platform_zeroize(bytes, sizeof bytes); }
    std::string_view text() const { return std::string_view((const char *)bytes, strnlen((const char *)bytes, sizeof bytes)); }
};
}  // namespace

int generate_rsa_private_key_pem(std::string_view path, std::string_view personalization) {
    Random_Source random;
    Key key;
    int r = random.seed(personalization);
    if (r != 0) return r;
    r = mbedtls_pk_setup(&key.pk, mbedtls_pk_info_from_type(MBEDTLS_PK_RSA));
    if (r != 0) return r;
    r = mbedtls_rsa_gen_key(mbedtls_pk_rsa(key.pk), mbedtls_ctr_drbg_random, &random.drbg, KIV_SSL_KEY_BITS, KIV_SSL_KEY_EXPONENT);
    if (r != 0) return r;
    Pem_Buffer pem;
    r = mbedtls_pk_write_key_pem(&key.pk, pem.bytes, sizeof pem.bytes);
    if (r != 0) return r;
    if (!save_file_atomic(path, pem.text(), 0600)) return KIV_SSL_ERR_FILE_WRITE;
    return 0;
}

int ssl_parse_private_key_pem(mbedtls_pk_context *key, std::string_view pem, mbedtls_ctr_drbg_context *drbg) {
    std::string text(pem);
    int r = ssl_pk_parse_key(key, (const unsigned char *)text.c_str(), text.size() + 1, drbg);
    mbedtls_platform_zeroize(text.data(), text.size());
    return r;
}

int ssl_parse_certificate_pem(mbedtls_x509_crt *chain, std::string_view pem) {
    std::string text(pem);
    return mbedtls_x509_crt_parse(chain, (const unsigned char *)text.c_str(), text.size() + 1);
}

int generate_certificate_pem(std::string_view certificate_path, std::string_view key_path, std::string_view common_name,
                             std::string_view organisation, std::string_view country, std::string_view personalization) {
    std::string name = sprint("CN=%,O=%,C=%", common_name, organisation, country);
    Key key;
    Random_Source random;
    mbedtls_x509write_cert crt;
    mbedtls_x509write_crt_init(&crt);
    struct Writer_Guard {
        mbedtls_x509write_cert *crt;
        ~Writer_Guard() { mbedtls_x509write_crt_free(crt); }
    } guard{&crt};

    int r = random.seed(personalization);
    if (r != 0) return r;
    std::string key_text;
    if (read_entire_file(key_path, &key_text) != Read_Result::OK) return MBEDTLS_ERR_PK_FILE_IO_ERROR;
    r = ssl_parse_private_key_pem(&key.pk, key_text, &random.drbg);
    mbedtls_platform_zeroize(key_text.data(), key_text.size());
    if (r != 0) return r;

    // The key identifiers are computed from the keys, so the keys go in first.
    mbedtls_x509write_crt_set_subject_key(&crt, &key.pk);
    mbedtls_x509write_crt_set_issuer_key(&crt, &key.pk);
    mbedtls_x509write_crt_set_md_alg(&crt, MBEDTLS_MD_SHA256);
    r = mbedtls_x509write_crt_set_subject_name(&crt, name.c_str());
    if (r != 0) return r;
    r = mbedtls_x509write_crt_set_issuer_name(&crt, name.c_str());
    if (r != 0) return r;
    mbedtls_x509write_crt_set_version(&crt, MBEDTLS_X509_CRT_VERSION_3);
    static const unsigned char serial[] = {'1'};
    r = ssl_x509write_crt_set_serial_bytes(&crt, serial, sizeof serial);
    if (r != 0) return r;
    r = mbedtls_x509write_crt_set_validity(&crt, "20240101000000", "20740101000000");
    if (r != 0) return r;
    r = mbedtls_x509write_crt_set_basic_constraints(&crt, 0, -1);
    if (r != 0) return r;
    r = mbedtls_x509write_crt_set_subject_key_identifier(&crt);
    if (r != 0) return r;
    r = mbedtls_x509write_crt_set_authority_key_identifier(&crt);
    if (r != 0) return r;
    r = mbedtls_x509write_crt_set_key_usage(&crt, MBEDTLS_X509_KU_DIGITAL_SIGNATURE | MBEDTLS_X509_KU_KEY_CERT_SIGN);
    if (r != 0) return r;

    Pem_Buffer pem;
    r = mbedtls_x509write_crt_pem(&crt, pem.bytes, sizeof pem.bytes, mbedtls_ctr_drbg_random, &random.drbg);
    if (r != 0) return r;
    if (!save_file_atomic(certificate_path, pem.text(), 0644)) return KIV_SSL_ERR_FILE_WRITE;
    return 0;
}

Ssl_Fingerprint ssl_certificate_fingerprint(const mbedtls_x509_crt *certificate) {
    Ssl_Fingerprint f;
    ssl_sha256(certificate->raw.p, certificate->raw.len, f.bytes);
    return f;
}

std::string ssl_fingerprint_text(const Ssl_Fingerprint &fingerprint) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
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

bool ssl_fingerprint_from_text(std::string_view text, Ssl_Fingerprint *out) {
    if (text.size() != 64) return false;
    for (int i = 0; i < 32; i++) {
        int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out->bytes[i] = (u8)(hi << 4 | lo);
    }
    return true;
}
