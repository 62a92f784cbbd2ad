#define KIV_CRYPTO_LIBRARIES_OPENING
#include "Crypto/Crypto_Libraries.h"

#include <cstdio>

#include "Base/Base.h"
#include "Platform/Platform_Library.h"
#include "Platform/Platform_Signals.h"

// The role's log reaches the console of the command line and the server.
[[noreturn]] static void end_process(const char *file_name, const std::string &why) {
    log_error("Couldn't load %: %", file_name, why);
    fflush(stdout);
    fflush(stderr);
    exit_process_now(1);
}

static void *open_or_end(const char *file_name) {
    std::string why;
    void *library = library_open(file_name, &why);
    if (!library) end_process(file_name, why);
    return library;
}

template <typename Entry_Point>
static void find_or_end(void *library, const char *file_name, const char *name, Entry_Point *entry_point) {
    std::string why;
    void *symbol = library_symbol(library, name, &why);
    if (!symbol) end_process(file_name, why);
    *entry_point = reinterpret_cast<Entry_Point>(symbol);
}

static Crypto_Libraries open_libraries() {
    Crypto_Libraries l;
    // The sonames the build links against.
    static const char *const CRYPTO_FILE = "libcrypto.so.3", *const SSL_FILE = "libssl.so.3";
    void *crypto = open_or_end(CRYPTO_FILE), *ssl = open_or_end(SSL_FILE);
#define KIV_LIBCRYPTO_ENTRY(name) find_or_end(crypto, CRYPTO_FILE, #name, &l.name);
#define KIV_LIBSSL_ENTRY(name) find_or_end(ssl, SSL_FILE, #name, &l.name);
    KIV_LIBCRYPTO_FUNCTIONS(KIV_LIBCRYPTO_ENTRY)
    KIV_LIBSSL_FUNCTIONS(KIV_LIBSSL_ENTRY)
#undef KIV_LIBCRYPTO_ENTRY
#undef KIV_LIBSSL_ENTRY
    return l;
}

const Crypto_Libraries &crypto_libraries() {
    static const Crypto_Libraries libraries = open_libraries();
    return libraries;
}
