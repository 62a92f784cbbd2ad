#define KIV_CRYPTO_LIBRARIES_OPENING
#include "Crypto/Crypto_Libraries.h"

#include "Base/Base.h"
#include "Platform/Platform_Library.h"

static Crypto_Libraries open_libraries() {
    Crypto_Libraries l;
    // The sonames the build links against.
    static const char *const CRYPTO_FILE = "libcrypto.so.3", *const SSL_FILE = "libssl.so.3";
    // The log of the command line and of the server reaches the console.
    void *crypto = library_open_or_end(CRYPTO_FILE, false), *ssl = library_open_or_end(SSL_FILE, false);
#define KIV_LIBCRYPTO_ENTRY(name) library_find_or_end(crypto, CRYPTO_FILE, #name, &l.name, false);
#define KIV_LIBSSL_ENTRY(name) library_find_or_end(ssl, SSL_FILE, #name, &l.name, false);
    KIV_LIBCRYPTO_FUNCTIONS(KIV_LIBCRYPTO_ENTRY)
    KIV_LIBSSL_FUNCTIONS(KIV_LIBSSL_ENTRY)
#undef KIV_LIBCRYPTO_ENTRY
#undef KIV_LIBSSL_ENTRY
    // Before any other call: the library's legacy table of every cipher by
    // name (most of a millisecond of each process's set-up) serves lookups of
    // a cipher by its name, which this program never makes: it names its
    // cipher by function and the TLS library fetches its own. Digests keep
    // theirs: a certificate's signature is checked through it.
    l.OPENSSL_init_crypto(OPENSSL_INIT_NO_ADD_ALL_CIPHERS, nullptr);
    return l;
}

const Crypto_Libraries &crypto_libraries() {
    static const Crypto_Libraries libraries = open_libraries();
    return libraries;
}
