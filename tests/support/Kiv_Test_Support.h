#pragma once
// Helpers shared by the test programs: a log capture and the server key and
// certificate that every TLS test uses.
#include <string>
#include <utility>

#include "Base/Log.h"
#include "Platform/Platform_File.h"
#include "Ssl_Certificate/Ssl_Certificate.h"

// Collects every log line (debug included) while it lives.
struct Log_Capture {
    Array<std::pair<Kiv_Log_Level, std::string>> lines;
    bool saved_verbose;
    Push_Logger push;

    Log_Capture() : saved_verbose(context.log_verbose), push(&collect, this) { context.log_verbose = true; }
    ~Log_Capture() { context.log_verbose = saved_verbose; }

    static void collect(std::string_view message, Kiv_Log_Level level, void *data) {
        ((Log_Capture *)data)->lines.emplace_back(level, std::string(message));
    }
    bool contains(std::string_view text) const {
        for (auto &line : lines)
            if (line.second.find(text) != std::string::npos) return true;
        return false;
    }
    s64 count(Kiv_Log_Level level) const {
        s64 n = 0;
        for (auto &line : lines) n += line.first == level;
        return n;
    }
    std::string all() const {
        std::string out;
        for (auto &line : lines) out += line.second + "\n";
        return out;
    }
};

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

// A fresh empty folder for one test, ending with "/".
inline std::string make_test_folder(std::string_view name) {
    std::string folder = std::string(KIV_BINARY_DIR) + "/test_tmp/" + std::string(name) + "_" +
                         std::to_string(get_process_id()) + "/";
    delete_directory_recursive(folder);
    make_directory_recursive(folder);
    return folder;
}
