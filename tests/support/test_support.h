#pragma once
// Small helpers shared by tests: a fresh folder per test and waiting for
// something a let-go child does.
#include <algorithm>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "Base/Base.h"
#include "Platform/Platform_File.h"
#include "Platform/Platform_Process.h"

// The folders this test program made: removed at its end when every test
// passed (a failure's folder is kept to be looked at), so that runs on a
// shared machine do not fill its disk. ctest runs one test a program.
struct Made_Test_Folders : ::testing::EmptyTestEventListener {
    std::mutex lock;
    Array<std::string> folders;
    void OnTestProgramEnd(const ::testing::UnitTest &unit) override {
        if (!unit.Passed()) return;
        std::lock_guard<std::mutex> hold(lock);
        for (const std::string &folder : folders) (void)delete_directory_recursive(folder);
    }
};
inline Made_Test_Folders &made_test_folders() {
    // gtest owns and deletes the listener it is given.
    static Made_Test_Folders *made = [] {
        auto *listener = new Made_Test_Folders;
        ::testing::UnitTest::GetInstance()->listeners().Append(listener);
        return listener;
    }();
    return *made;
}
inline void remember_test_folder(const std::string &folder) {
    Made_Test_Folders &made = made_test_folders();
    std::lock_guard<std::mutex> hold(made.lock);
    made.folders.push_back(folder);
}

// A new empty folder for the running test, ending in "/".
inline std::string make_test_folder() {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string path = std::string(KIV_BINARY_DIR) + "/test_tmp/" + info->test_suite_name() + "." + info->name() + "." +
                       std::to_string(getpid()) + "/";
    delete_directory_recursive(path);
    EXPECT_TRUE(make_directory_recursive(path));
    remember_test_folder(path);
    return path;
}

// A fresh empty folder of the given name for one test, ending with "/".
inline std::string make_test_folder(std::string_view name) {
    std::string folder =
        std::string(KIV_BINARY_DIR) + "/test_tmp/" + std::string(name) + "_" + std::to_string(get_process_id()) + "/";
    delete_directory_recursive(folder);
    make_directory_recursive(folder);
    remember_test_folder(folder);
    return folder;
}

// The output pipes of long-lived children (test servers) that every wait of
// the thread that started them keeps reading. A server logs each request at
// debug level: once its pipe is full it blocks on a log line and stops
// serving in the middle of the test.
struct Drained_Output {
    Process *process;
    std::string *out, *err;
    std::thread::id reader;  // only this thread reads into out and err
};
inline std::mutex &drained_outputs_lock() {
    static std::mutex lock;
    return lock;
}
inline Array<Drained_Output> &drained_outputs() {
    static Array<Drained_Output> outputs;
    return outputs;
}
inline void drain_output_of(Process *process, std::string *out, std::string *err) {
    std::lock_guard<std::mutex> hold(drained_outputs_lock());
    drained_outputs().push_back(Drained_Output{process, out, err, std::this_thread::get_id()});
}
inline void stop_draining(const Process *process) {
    std::lock_guard<std::mutex> hold(drained_outputs_lock());
    std::erase_if(drained_outputs(), [&](const Drained_Output &d) { return d.process == process; });
}
inline void drain_outputs() {
    std::lock_guard<std::mutex> hold(drained_outputs_lock());
    for (const Drained_Output &d : drained_outputs())
        if (d.reader == std::this_thread::get_id() && d.process->pid > 0)
            process_read_available(d.process, d.out, d.err);
}

// process_wait that keeps the drained outputs read while the child runs.
inline Process_Result process_wait_draining(Process *p, std::string *out, std::string *err) {
    while (process_read_available(p, out, err)) {
        drain_outputs();
        pollfd fds[2] = {{p->output, POLLIN, 0}, {p->error, POLLIN, 0}};
        (void)poll(fds, 2, 5);
    }
    return process_wait(p, out, err);
}

// Polls (reaping let-go children meanwhile) until done() or 10 s passed.
inline bool wait_until(const std::function<bool()> &done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        process_reap();
        drain_outputs();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// Collects every log line, debug included, with its level while it lives.
struct Log_Capture {
    Array<std::string> lines;
    Array<Kiv_Log_Level> levels;
    bool saved_verbose;
    Push_Logger push;

    Log_Capture() : saved_verbose(context.log_verbose), push(&collect, this) { context.log_verbose = true; }
    ~Log_Capture() { context.log_verbose = saved_verbose; }
    Log_Capture(const Log_Capture &) = delete;
    Log_Capture &operator=(const Log_Capture &) = delete;

    static void collect(std::string_view message, Kiv_Log_Level level, void *data) {
        ((Log_Capture *)data)->lines.emplace_back(message);
        ((Log_Capture *)data)->levels.push_back(level);
    }
    bool contains(std::string_view text) const {
        for (auto &line : lines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    s64 count(Kiv_Log_Level level) const {
        s64 n = 0;
        for (Kiv_Log_Level l : levels) n += l == level;
        return n;
    }
    Array<std::string> at_level(Kiv_Log_Level level) const {
        Array<std::string> out;
        for (size_t i = 0; i < lines.size(); i++)
            if (levels[i] == level) out.push_back(lines[i]);
        return out;
    }
    std::string all() const {
        std::string out;
        for (auto &line : lines) out += line + "\n";
        return out;
    }
};

// Asset content that is half text, half noise in 4 KiB stretches, so that
// compressed blocks both shrink and refer back; the same for the same seed.
inline Array<u8> test_content(s64 size, u32 seed, std::string_view text = "stored asset text ") {
    Array<u8> out((size_t)size);
    u64 x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (s64 i = 0; i < size; ++i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        out[(size_t)i] = (i / 4096) % 2 ? (u8)x : (u8)text[(size_t)i % text.size()];
    }
    return out;
}

// Bytes that do not compress (a file of many upload requests), the same for
// the same size.
inline std::string test_noise(size_t size) {
    std::string out(size, '\0');
    u64 x = 0x9e3779b97f4a7c15ull;
    for (char &b : out) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        b = (char)x;
    }
    return out;
}

// The file's bytes, or empty when it cannot be read (for files a test expects
// may be missing).
inline std::string read_text_file(const std::string &path) {
    std::string text;
    read_entire_file(path, &text);
    return text;
}

inline std::string file_text(const std::string &path) {
    std::string text;
    EXPECT_EQ(read_entire_file(path, &text), Read_Result::OK) << path;
    return text;
}

inline Array<std::string> folder_names(const std::string &folder) {
    Array<Directory_Entry> entries;
    list_directory(folder, &entries);
    Array<std::string> names;
    for (auto &e : entries) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
}

inline Array<std::string> split_lines(std::string_view text) {
    Array<std::string> lines;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        if (nl == std::string_view::npos) {
            lines.emplace_back(text);
            break;
        }
        lines.emplace_back(text.substr(0, nl));
        text.remove_prefix(nl + 1);
    }
    return lines;
}
