/*
 * Decides at start-up what to do from which of the two files exist. With both present it changes
 * nothing, with only the key it makes a certificate, with neither it makes the key and then the
 * certificate, and a certificate without its key stops the start. Only presence is tested here;
 * whether an existing pair belongs together is not.
 */
#include "Base/Log.h"
#include "Platform/Platform_File.h"
#include "Ssl_Certificate/Ssl_Certificate.h"
#include "Ssl_Certificate/Ssl_Error.h"

static bool make_certificate(const std::string &certificate_path, const std::string &key_path) {
    int r = generate_certificate_pem(certificate_path, key_path, "Kiv Vcs", "Quiet Falcon", "PT");
    if (r != 0) {
        log_error("Failed to create ssl certificate (error: %), aborting.", ssl_error_tprint(r));
        return false;
    }
    log_info("Created ssl certificate (%).", certificate_path);
    return true;
}

static void warn_when_readable_by_others(const std::string &key_path) {
    File_Info info;
    // 077 covers the group's and others' bits: 0640 leaves 040 and warns, 0600 leaves 0. This is
    // advice only; start-up goes on, also when the file's info cannot be had.
    if (get_file_info(key_path, &info) && (info.permissions & 077) != 0) {
        log_warn(
            "Ssl private key % can be read by other users of this machine; restrict it to its owner (chmod 600 %).",
            key_path, key_path);
    }
}

bool kiv_ssl_prepare_server_files(std::string_view server_folder) {
    std::string key_path = std::string(server_folder) + std::string(KIV_SSL_PRIVATE_KEY_FILE);
    std::string certificate_path = std::string(server_folder) + std::string(KIV_SSL_CERTIFICATE_FILE);
    bool has_key = file_exists(key_path);
    bool has_certificate = file_exists(certificate_path);

    if (has_key && has_certificate) {
        warn_when_readable_by_others(key_path);
        return true;
    }
    // A new key could not match the existing certificate, which holds the old public key.
    if (!has_key && has_certificate) {
        log_error(
            "Ssl private key '%' not found, but there is a certificate '%'. To prevent data loss please delete the "
            "certificate for Kiv to generate one for you or ensure the correct private key is placed correctly. "
            "Aborting.",
            key_path, certificate_path);
        return false;
    }
    // The certificate is known to be missing from here on.
    if (has_key) {
        warn_when_readable_by_others(key_path);
        log_info("No ssl certificate found in the server folder. Creating one based on existing private key %.",
                 key_path);
        return make_certificate(certificate_path, key_path);
    }
    log_info("Ssl private key not found. Creating one along with a ssl certificate.");
    // The key comes first because generate_certificate_pem reads it back from key_path. Should the
    // certificate then fail, the key stays, and the next start takes the branch above.
    int r = generate_rsa_private_key_pem(key_path);
    if (r != 0) {
        log_error("Failed to create ssl private key file (error: %), aborting.", ssl_error_tprint(r));
        return false;
    }
    log_info("Created ssl private key created with 4096 bytes (%).", key_path);
    return make_certificate(certificate_path, key_path);
}
