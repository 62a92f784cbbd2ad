#pragma once
// Texts for the TLS library's error codes and for the few codes of our own
// that travel the same way.
#include "Base/Types.h"

// The server presented a certificate other than the one pinned for it.
constexpr int KIV_SSL_ERR_CERTIFICATE_CHANGED = -0x10000;
// The server presented no certificate at all.
constexpr int KIV_SSL_ERR_NO_CERTIFICATE = -0x10001;
// The file of accepted certificates could not be read, so none can be checked.
constexpr int KIV_SSL_ERR_PINS_UNREADABLE = -0x10002;
// A file could not be written.
constexpr int KIV_SSL_ERR_FILE_WRITE = -1;

// "text (0xcode)" with the negated code in hexadecimal; codes without a text
// give "Unknown error (0xcode)". Lives in the temporary storage.
std::string_view mbedtls_error_tprint(int code);
