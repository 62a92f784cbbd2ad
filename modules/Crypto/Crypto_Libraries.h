/*
 * Routes calls to libcrypto and libssl through a table of function pointers. The two lists name
 * the functions once; the struct turns each name into a typed pointer, and open_libraries walks
 * the same lists to fill them. The defines at the end then replace each usual name with its
 * pointer in the table, so the first such call opens both libraries. A new function needs a list
 * entry and a define: a define alone names a member that does not exist, while a list entry alone
 * leaves calls as ordinary references for the linker.
 */
#pragma once
// libcrypto and libssl are opened when the program first calls into them
// instead of by the loader at every start: relocating them costs each run
// about a millisecond, and most runs reach them late or never (a listing,
// the help) or only after their workspace's files are being read. Sources
// that call them include this header after the libraries' own headers
// (which it includes) and call the entry points by their usual names.
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

// clang-format off
#define KIV_LIBCRYPTO_FUNCTIONS(X) \
    X(ASN1_BIT_STRING_free) X(ASN1_BIT_STRING_new) X(ASN1_BIT_STRING_set_bit) X(ASN1_INTEGER_set) \
    X(ASN1_OCTET_STRING_new) X(ASN1_OCTET_STRING_set) X(ASN1_TIME_set_string_X509) X(AUTHORITY_KEYID_free) \
    X(AUTHORITY_KEYID_new) X(BASIC_CONSTRAINTS_free) X(BASIC_CONSTRAINTS_new) X(BIO_clear_flags) X(BIO_ctrl) \
    X(BIO_free) X(BIO_get_data) X(BIO_get_new_index) X(BIO_meth_free) X(BIO_meth_new) X(BIO_meth_set_ctrl) \
    X(BIO_meth_set_destroy) X(BIO_meth_set_read) X(BIO_meth_set_write) X(BIO_new) X(BIO_new_mem_buf) X(BIO_s_mem) \
    X(BIO_s_secmem) X(BIO_set_data) X(BIO_set_flags) X(BIO_set_init) X(BIO_test_flags) X(BN_free) X(BN_new) \
    X(BN_set_word) X(ERR_clear_error) X(ERR_error_string_n) X(ERR_get_error) X(ERR_peek_error) \
    X(ERR_peek_last_error) X(EVP_CIPHER_CTX_ctrl) X(EVP_CIPHER_CTX_free) X(EVP_CIPHER_CTX_new) X(EVP_CipherFinal_ex) \
    X(EVP_CipherInit_ex) X(EVP_CipherUpdate) X(EVP_DigestFinal_ex) X(EVP_DigestInit_ex) X(EVP_DigestUpdate) \
    X(EVP_MD_CTX_free) X(EVP_MD_CTX_new) X(EVP_MD_fetch) X(EVP_PKEY_CTX_free) X(EVP_PKEY_CTX_new_from_name) \
    X(EVP_PKEY_CTX_set1_rsa_keygen_pubexp) X(EVP_PKEY_CTX_set_rsa_keygen_bits) X(EVP_PKEY_CTX_set_rsa_keygen_primes) X(EVP_PKEY_free) X(EVP_PKEY_generate) \
    X(EVP_PKEY_keygen_init) X(EVP_aes_256_gcm) X(EVP_sha1) X(EVP_sha256) X(OPENSSL_cleanse) X(OPENSSL_init_crypto) \
    X(PEM_read_bio_PrivateKey) X(PEM_read_bio_X509) X(PEM_write_bio_PrivateKey_traditional) X(PEM_write_bio_X509) \
    X(PKCS5_PBKDF2_HMAC) X(RAND_bytes) X(RAND_status) X(X509_NAME_add_entry_by_NID) X(X509_add1_ext_i2d) \
    X(X509_digest) X(X509_free) X(X509_get_serialNumber) X(X509_get_subject_name) X(X509_getm_notAfter) \
    X(X509_getm_notBefore) X(X509_new) X(X509_pubkey_digest) X(X509_set_issuer_name) X(X509_set_pubkey) \
    X(X509_set_version) X(X509_sign)
// clang-format on

// clang-format off
#define KIV_LIBSSL_FUNCTIONS(X) \
    X(SSL_CTX_ctrl) X(SSL_CTX_free) X(SSL_CTX_new) X(SSL_CTX_set_cipher_list) X(SSL_CTX_set_ciphersuites) \
    X(SSL_CTX_set_default_read_buffer_len) X(SSL_CTX_set_num_tickets) X(SSL_CTX_set_options) X(SSL_CTX_set_verify) \
    X(SSL_CTX_use_PrivateKey) X(SSL_CTX_use_certificate) X(SSL_ctrl) X(SSL_do_handshake) X(SSL_free) \
    X(SSL_get0_peer_certificate) X(SSL_get_error) X(SSL_get_rbio) X(SSL_get_wbio) X(SSL_is_init_finished) X(SSL_new) \
    X(SSL_read) X(SSL_set_accept_state) X(SSL_set_bio) X(SSL_set_connect_state) X(SSL_shutdown) X(SSL_write) \
    X(TLS_client_method) X(TLS_server_method)
// clang-format on

struct Crypto_Libraries {
// X(RAND_bytes) becomes a member RAND_bytes of type decltype(&::RAND_bytes), so the signature
// comes from the library's own header and cannot drift from it. The "::" is needed because the
// member has the function's name. decltype does not evaluate its operand, so no link to the symbol
// arises here.
#define KIV_CRYPTO_ENTRY_POINT(name) decltype(&::name) name = nullptr;
    // Both lists go into one struct, so a name may stand in only one of them; a duplicate would
    // declare the member twice.
    KIV_LIBCRYPTO_FUNCTIONS(KIV_CRYPTO_ENTRY_POINT)
    KIV_LIBSSL_FUNCTIONS(KIV_CRYPTO_ENTRY_POINT)
#undef KIV_CRYPTO_ENTRY_POINT
};

// Every entry point, the libraries opened at the first call (from any
// thread); when one cannot be opened the process ends with the reason, as
// it did when the loader could not find it.
const Crypto_Libraries &crypto_libraries();

#ifndef KIV_CRYPTO_LIBRARIES_OPENING
// The preprocessor does not expand a name again inside its own replacement, so the part after the
// dot stays the member's name. Without a parameter list the define also covers a bare name passed
// as a callback; "&name" would instead give the address of the table's pointer. The defines
// replace these words in any scope, so they have to follow the library headers, whose declarations
// they would otherwise rewrite. Sources that define KIV_CRYPTO_LIBRARIES_OPENING keep the plain
// names, which open_libraries needs to fill the members.
#define ASN1_BIT_STRING_free (crypto_libraries().ASN1_BIT_STRING_free)
#define ASN1_BIT_STRING_new (crypto_libraries().ASN1_BIT_STRING_new)
#define ASN1_BIT_STRING_set_bit (crypto_libraries().ASN1_BIT_STRING_set_bit)
#define ASN1_INTEGER_set (crypto_libraries().ASN1_INTEGER_set)
#define ASN1_OCTET_STRING_new (crypto_libraries().ASN1_OCTET_STRING_new)
#define ASN1_OCTET_STRING_set (crypto_libraries().ASN1_OCTET_STRING_set)
#define ASN1_TIME_set_string_X509 (crypto_libraries().ASN1_TIME_set_string_X509)
#define AUTHORITY_KEYID_free (crypto_libraries().AUTHORITY_KEYID_free)
#define AUTHORITY_KEYID_new (crypto_libraries().AUTHORITY_KEYID_new)
#define BASIC_CONSTRAINTS_free (crypto_libraries().BASIC_CONSTRAINTS_free)
#define BASIC_CONSTRAINTS_new (crypto_libraries().BASIC_CONSTRAINTS_new)
#define BIO_clear_flags (crypto_libraries().BIO_clear_flags)
// Library macros such as BIO_pending and BIO_get_mem_data expand to this call, so it can be needed
// where no source spells it out.
#define BIO_ctrl (crypto_libraries().BIO_ctrl)
#define BIO_free (crypto_libraries().BIO_free)
#define BIO_get_data (crypto_libraries().BIO_get_data)
#define BIO_get_new_index (crypto_libraries().BIO_get_new_index)
#define BIO_meth_free (crypto_libraries().BIO_meth_free)
// A method table has to outlive every BIO made from it, so BIO_meth_free comes after the last
// BIO_free.
#define BIO_meth_new (crypto_libraries().BIO_meth_new)
#define BIO_meth_set_ctrl (crypto_libraries().BIO_meth_set_ctrl)
#define BIO_meth_set_destroy (crypto_libraries().BIO_meth_set_destroy)
#define BIO_meth_set_read (crypto_libraries().BIO_meth_set_read)
#define BIO_meth_set_write (crypto_libraries().BIO_meth_set_write)
#define BIO_new (crypto_libraries().BIO_new)
#define BIO_new_mem_buf (crypto_libraries().BIO_new_mem_buf)
#define BIO_s_mem (crypto_libraries().BIO_s_mem)
#define BIO_s_secmem (crypto_libraries().BIO_s_secmem)
#define BIO_set_data (crypto_libraries().BIO_set_data)
#define BIO_set_flags (crypto_libraries().BIO_set_flags)
#define BIO_set_init (crypto_libraries().BIO_set_init)
#define BIO_test_flags (crypto_libraries().BIO_test_flags)
#define BN_free (crypto_libraries().BN_free)
#define BN_new (crypto_libraries().BN_new)
#define BN_set_word (crypto_libraries().BN_set_word)
// The error queue belongs to the thread. SSL_get_error looks at it too, so entries left from
// earlier work have to be cleared before a TLS call, or its result can be misread.
#define ERR_clear_error (crypto_libraries().ERR_clear_error)
#define ERR_error_string_n (crypto_libraries().ERR_error_string_n)
// Takes the oldest error off the queue, while the two peek calls leave the queue as it is.
#define ERR_get_error (crypto_libraries().ERR_get_error)
#define ERR_peek_error (crypto_libraries().ERR_peek_error)
#define ERR_peek_last_error (crypto_libraries().ERR_peek_last_error)
#define EVP_CIPHER_CTX_ctrl (crypto_libraries().EVP_CIPHER_CTX_ctrl)
#define EVP_CIPHER_CTX_free (crypto_libraries().EVP_CIPHER_CTX_free)
#define EVP_CIPHER_CTX_new (crypto_libraries().EVP_CIPHER_CTX_new)
// When decrypting with GCM, this is the step that checks the tag: the plaintext from
// EVP_CipherUpdate is unverified until it succeeds, and the expected tag has to be set before it.
#define EVP_CipherFinal_ex (crypto_libraries().EVP_CipherFinal_ex)
#define EVP_CipherInit_ex (crypto_libraries().EVP_CipherInit_ex)
#define EVP_CipherUpdate (crypto_libraries().EVP_CipherUpdate)
#define EVP_DigestFinal_ex (crypto_libraries().EVP_DigestFinal_ex)
#define EVP_DigestInit_ex (crypto_libraries().EVP_DigestInit_ex)
#define EVP_DigestUpdate (crypto_libraries().EVP_DigestUpdate)
// Accepts null, which crypto_sha256 relies on when no context could be allocated.
#define EVP_MD_CTX_free (crypto_libraries().EVP_MD_CTX_free)
#define EVP_MD_CTX_new (crypto_libraries().EVP_MD_CTX_new)
// Returns a reference the caller owns. sha256_digest keeps its one in a static for the life of the
// process, so it is not fetched or released per call.
#define EVP_MD_fetch (crypto_libraries().EVP_MD_fetch)
#define EVP_PKEY_CTX_free (crypto_libraries().EVP_PKEY_CTX_free)
#define EVP_PKEY_CTX_new_from_name (crypto_libraries().EVP_PKEY_CTX_new_from_name)
// The "set1" form copies the number, so the caller still frees its own BIGNUM. The key settings
// come after EVP_PKEY_keygen_init and before EVP_PKEY_generate.
#define EVP_PKEY_CTX_set1_rsa_keygen_pubexp (crypto_libraries().EVP_PKEY_CTX_set1_rsa_keygen_pubexp)
#define EVP_PKEY_CTX_set_rsa_keygen_bits (crypto_libraries().EVP_PKEY_CTX_set_rsa_keygen_bits)
#define EVP_PKEY_CTX_set_rsa_keygen_primes (crypto_libraries().EVP_PKEY_CTX_set_rsa_keygen_primes)
#define EVP_PKEY_free (crypto_libraries().EVP_PKEY_free)
#define EVP_PKEY_generate (crypto_libraries().EVP_PKEY_generate)
#define EVP_PKEY_keygen_init (crypto_libraries().EVP_PKEY_keygen_init)
#define EVP_aes_256_gcm (crypto_libraries().EVP_aes_256_gcm)
#define EVP_sha1 (crypto_libraries().EVP_sha1)
#define EVP_sha256 (crypto_libraries().EVP_sha256)
#define OPENSSL_cleanse (crypto_libraries().OPENSSL_cleanse)
// open_libraries calls this through its local table; going through crypto_libraries() there would
// enter that function's static again while it is still being initialised.
#define OPENSSL_init_crypto (crypto_libraries().OPENSSL_init_crypto)
#define PEM_read_bio_PrivateKey (crypto_libraries().PEM_read_bio_PrivateKey)
#define PEM_read_bio_X509 (crypto_libraries().PEM_read_bio_X509)
#define PEM_write_bio_PrivateKey_traditional (crypto_libraries().PEM_write_bio_PrivateKey_traditional)
#define PEM_write_bio_X509 (crypto_libraries().PEM_write_bio_X509)
#define PKCS5_PBKDF2_HMAC (crypto_libraries().PKCS5_PBKDF2_HMAC)
// Success is exactly 1. Failure can be 0 or -1, so a plain truth test would take -1 for success;
// crypto_random_bytes compares with 1.
#define RAND_bytes (crypto_libraries().RAND_bytes)
#define RAND_status (crypto_libraries().RAND_status)
// Setters such as SSL_CTX_set_min_proto_version are macros over this call, as others are over
// SSL_ctrl.
#define SSL_CTX_ctrl (crypto_libraries().SSL_CTX_ctrl)
#define SSL_CTX_free (crypto_libraries().SSL_CTX_free)
#define SSL_CTX_new (crypto_libraries().SSL_CTX_new)
// Covers TLS 1.2 and below; the TLS 1.3 suites are set apart, through SSL_CTX_set_ciphersuites, so
// changing one leaves the other as it was.
#define SSL_CTX_set_cipher_list (crypto_libraries().SSL_CTX_set_cipher_list)
#define SSL_CTX_set_ciphersuites (crypto_libraries().SSL_CTX_set_ciphersuites)
#define SSL_CTX_set_default_read_buffer_len (crypto_libraries().SSL_CTX_set_default_read_buffer_len)
#define SSL_CTX_set_num_tickets (crypto_libraries().SSL_CTX_set_num_tickets)
#define SSL_CTX_set_options (crypto_libraries().SSL_CTX_set_options)
#define SSL_CTX_set_verify (crypto_libraries().SSL_CTX_set_verify)
#define SSL_CTX_use_PrivateKey (crypto_libraries().SSL_CTX_use_PrivateKey)
#define SSL_CTX_use_certificate (crypto_libraries().SSL_CTX_use_certificate)
#define SSL_ctrl (crypto_libraries().SSL_ctrl)
#define SSL_do_handshake (crypto_libraries().SSL_do_handshake)
#define SSL_free (crypto_libraries().SSL_free)
// The "get0" form lends the certificate: the caller must not free it, and it is null when the peer
// sent none.
#define SSL_get0_peer_certificate (crypto_libraries().SSL_get0_peer_certificate)
// Has to follow the failed call on the same thread, with no other library call between, since it
// reads that thread's error queue.
#define SSL_get_error (crypto_libraries().SSL_get_error)
#define SSL_get_rbio (crypto_libraries().SSL_get_rbio)
#define SSL_get_wbio (crypto_libraries().SSL_get_wbio)
#define SSL_is_init_finished (crypto_libraries().SSL_is_init_finished)
#define SSL_new (crypto_libraries().SSL_new)
#define SSL_read (crypto_libraries().SSL_read)
#define SSL_set_accept_state (crypto_libraries().SSL_set_accept_state)
// Hands the BIOs over to the SSL object, and SSL_free releases them; freeing them separately as
// well would be a double free.
#define SSL_set_bio (crypto_libraries().SSL_set_bio)
#define SSL_set_connect_state (crypto_libraries().SSL_set_connect_state)
// 0 means that this side's close notice went out but the peer's has not arrived, so it is not an
// error.
#define SSL_shutdown (crypto_libraries().SSL_shutdown)
#define SSL_write (crypto_libraries().SSL_write)
#define TLS_client_method (crypto_libraries().TLS_client_method)
#define TLS_server_method (crypto_libraries().TLS_server_method)
#define X509_NAME_add_entry_by_NID (crypto_libraries().X509_NAME_add_entry_by_NID)
#define X509_add1_ext_i2d (crypto_libraries().X509_add1_ext_i2d)
#define X509_digest (crypto_libraries().X509_digest)
#define X509_free (crypto_libraries().X509_free)
#define X509_get_serialNumber (crypto_libraries().X509_get_serialNumber)
// Points into the certificate, so entries added to the name change it in place and the name is not
// freed. The serial number and the two getm times are lent in the same way.
#define X509_get_subject_name (crypto_libraries().X509_get_subject_name)
#define X509_getm_notAfter (crypto_libraries().X509_getm_notAfter)
#define X509_getm_notBefore (crypto_libraries().X509_getm_notBefore)
#define X509_new (crypto_libraries().X509_new)
#define X509_pubkey_digest (crypto_libraries().X509_pubkey_digest)
#define X509_set_issuer_name (crypto_libraries().X509_set_issuer_name)
#define X509_set_pubkey (crypto_libraries().X509_set_pubkey)
// The number is one less than the version's name: 2 makes an X.509 v3 certificate, which
// extensions require.
#define X509_set_version (crypto_libraries().X509_set_version)
// Comes after all fields and extensions are set, because the signature covers them. It returns the
// signature's size, or 0 on failure, so success is not always 1.
#define X509_sign (crypto_libraries().X509_sign)
#endif
