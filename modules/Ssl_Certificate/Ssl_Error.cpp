#include "Ssl_Certificate/Ssl_Error.h"

#include <mbedtls/error.h>

#include "Base/Format.h"

static const char *own_error_text(int code) {
    switch (code) {
        case KIV_SSL_ERR_CERTIFICATE_CHANGED: return "The server's certificate differs from the one accepted before";
        case KIV_SSL_ERR_NO_CERTIFICATE: return "The server presented no certificate";
        case KIV_SSL_ERR_PINS_UNREADABLE: return "The accepted server certificates could not be read";
        case KIV_SSL_ERR_FILE_WRITE: return "Couldn't write the file";
        default: return nullptr;
    }
}

std::string_view mbedtls_error_tprint(int code) {
    s64 magnitude = code < 0 ? -(s64)code : (s64)code;
    const char *text = own_error_text(code);
    if (!text) text = mbedtls_high_level_strerr(code);
    if (!text) text = mbedtls_low_level_strerr(code);
    if (!text) return tprint("Unknown error (0x%)", format_int(magnitude, 16, 4));
    return tprint("% (0x%)", text, format_int(magnitude, 16, 4));
}
