/*
 * Checks server fingerprints against a process-wide store that is filled from the pin file on
 * first use. A new address is added and the whole file rewritten; a known one is only compared.
 * kiv_network_set_pin_file discards the pins in memory, so call it before the first check.
 */
#include "net/Kiv_Network_Pins.h"

#include "Base/Log.h"
#include "Platform/Platform_File.h"
#include "Ssl_Certificate/Ssl_Error.h"
#include "net/Kiv_Network.h"

namespace {
struct Pin_Store {
    std::string file;  // empty: pins last as long as the process
    bool loaded = false;
    Table<std::string, Ssl_Fingerprint> pins;  // by "host port"
};
Pin_Store store;
}  // namespace

// The space keeps pairs apart: host "h1" port "23" and host "h12" port "3" would otherwise share a
// key.
static std::string pin_key(std::string_view host, std::string_view port) {
    std::string key(host);
    key.push_back(' ');
    key.append(port);
    return key;
}

void kiv_network_set_pin_file(std::string_view path) {
    store = Pin_Store{};
    store.file = std::string(path);
}

// Lines of "host port sha256"; lines that do not parse are skipped.
static bool load_pins() {
    if (store.loaded || store.file.empty()) return true;
    std::string text;
    Read_Result r = read_entire_file(store.file, &text);
    // loaded stays false here, so the next check reads the file again.
    if (r == Read_Result::FAILED) {
        log_error("Couldn't read the accepted server certificates from %: %", store.file, last_error_text());
        return false;
    }
    std::string_view rest = text;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        size_t a = line.find(' ');
        // For "db 443 X", a is 2 and b is 6, giving key "db 443" and the fingerprint text from 7.
        // With no first space, b is npos too and the line is skipped.
        size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
        Ssl_Fingerprint fingerprint;
        if (b == std::string_view::npos || !ssl_fingerprint_from_text(line.substr(b + 1), &fingerprint)) continue;
        // If an address appears twice, the later line wins.
        store.pins[pin_key(line.substr(0, a), line.substr(a + 1, b - a - 1))] = fingerprint;
    }
    store.loaded = true;
    return true;
}

static void save_pins() {
    if (store.file.empty()) return;
    std::string text;
    for (auto &[key, fingerprint] : store.pins) {
        // The key already reads "host port", so adding the fingerprint gives the line format
        // load_pins expects.
        text += key;
        text += ' ';
        text += ssl_fingerprint_text(fingerprint);
        text += '\n';
    }
    // A failed save is only logged; the pin still holds in memory.
    if (!save_file_atomic(store.file, text, 0600)) {
        log_error("Couldn't save the accepted server certificates to %: %", store.file, last_error_text());
    }
}

int kiv_network_check_pin(std::string_view host, std::string_view port, const Ssl_Fingerprint &fingerprint) {
    // Stop before the lookup: with unread pins, a known server would look new and whatever it
    // showed would be pinned.
    if (!load_pins()) return KIV_SSL_ERR_PINS_UNREADABLE;
    std::string key = pin_key(host, port);
    auto found = store.pins.find(key);
    if (found == store.pins.end()) {
        store.pins[key] = fingerprint;
        log_info("Accepted the certificate of server %:% (SHA-256 %)", host, port, ssl_fingerprint_text(fingerprint));
        save_pins();
        return 0;
    }
    if (found->second == fingerprint) return 0;
    std::string advice;
    if (!store.file.empty()) {
        advice = sprint(
            " If the server's certificate was replaced on purpose, remove its line from % to accept the new one.",
            store.file);
    }
    log_error(
        "The certificate of server %:% differs from the one accepted before (accepted SHA-256 %, now %). Someone may "
        "be "
        "intercepting the connection.%",
        host, port, ssl_fingerprint_text(found->second), ssl_fingerprint_text(fingerprint), advice);
    // The old pin stays in place, so the same differing certificate is refused again next time.
    return KIV_SSL_ERR_CERTIFICATE_CHANGED;
}
