#pragma once
// The few calls whose form differs between Mbed TLS 2.28 (Debian 12) and the
// 3.x line; everything else is written against the API both share.
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/pk.h>
#include <mbedtls/sha256.h>
#include <mbedtls/ssl.h>
#include <mbedtls/version.h>
#include <mbedtls/x509_crt.h>

#if MBEDTLS_VERSION_MAJOR >= 3
#include <psa/crypto.h>
#endif

// 3.x routes hashing and TLS 1.3 through PSA, which must be started first.
inline int ssl_crypto_start() {
#if MBEDTLS_VERSION_MAJOR >= 3
    return psa_crypto_init() == PSA_SUCCESS ? 0 : -1;
#else
    return 0;
#endif
}

// PEM text must include its terminating zero in the length.
inline int ssl_pk_parse_key(mbedtls_pk_context *key, const unsigned char *data, size_t size, mbedtls_ctr_drbg_context *drbg) {
#if MBEDTLS_VERSION_MAJOR >= 3
    return mbedtls_pk_parse_key(key, data, size, nullptr, 0, mbedtls_ctr_drbg_random, drbg);
#else
    (void)drbg;
    return mbedtls_pk_parse_key(key, data, size, nullptr, 0);
#endif
}

inline int ssl_sha256(const unsigned char *data, size_t size, unsigned char out[32]) {
#if MBEDTLS_VERSION_MAJOR >= 3
    return mbedtls_sha256(data, size, out, 0);
#else
    return mbedtls_sha256_ret(data, size, out, 0);
#endif
}

inline void ssl_conf_min_tls12(mbedtls_ssl_config *conf) {
#if MBEDTLS_VERSION_MAJOR >= 3
    mbedtls_ssl_conf_min_tls_version(conf, MBEDTLS_SSL_VERSION_TLS1_2);
#else
    mbedtls_ssl_conf_min_version(conf, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
#endif
}

// Sets the certificate's serial from its raw bytes.
inline int ssl_x509write_crt_set_serial_bytes(mbedtls_x509write_cert *crt, const unsigned char *bytes, size_t size) {
#if MBEDTLS_VERSION_NUMBER >= 0x03040000
    return mbedtls_x509write_crt_set_serial_raw(crt, (unsigned char *)bytes, size);
#else
    mbedtls_mpi serial;
    mbedtls_mpi_init(&serial);
    int r = mbedtls_mpi_read_binary(&serial, bytes, size);
    if (r == 0) r = mbedtls_x509write_crt_set_serial(crt, &serial);
    mbedtls_mpi_free(&serial);
    return r;
#endif
}
