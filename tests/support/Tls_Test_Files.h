#pragma once
// The server key and certificate that every TLS test uses.
#include <string>
#include <utility>

#include "Platform/Platform_File.h"
#include "Ssl_Certificate/Ssl_Certificate.h"

#include "test_support.h"

struct Test_Tls_Files {
    std::string folder;  // ends with "/"
    std::string key_path;
    std::string certificate_path;
};

// Made once per build folder through the server's own start-up rule (a
// 4096-bit key takes a while), by whichever test process needs it first;
// the lock keeps parallel test processes from making it twice.
inline const Test_Tls_Files &test_tls_files() {
    static Test_Tls_Files files = [] {
        Test_Tls_Files f;
        f.folder = std::string(KIV_BINARY_DIR) + "/test_tls/";
        f.key_path = f.folder + std::string(KIV_SSL_PRIVATE_KEY_FILE);
        f.certificate_path = f.folder + std::string(KIV_SSL_CERTIFICATE_FILE);
        make_directory_recursive(f.folder);
        File lock;
        file_open(&lock, f.folder + "lock", File_Mode::READ_WRITE);
        file_lock_exclusive(lock, true);
        // A process stopped between the two files leaves a key alone, which
        // the rule completes; a certificate alone it would refuse.
        if (!file_exists(f.key_path)) delete_file(f.certificate_path);
        if (!file_exists(f.key_path) || !file_exists(f.certificate_path)) kiv_ssl_prepare_server_files(f.folder);
        file_unlock(lock);
        file_close(&lock);
        return f;
    }();
    return files;
}
