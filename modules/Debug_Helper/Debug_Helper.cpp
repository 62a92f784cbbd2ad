#include "Debug_Helper/Debug_Helper.h"

#include <execinfo.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "Platform/Platform_File.h"
#include "Platform/Platform_Time.h"

extern char **environ;

Debug_Helper debug_helper;

static bool tracer_attached() {
    std::string status;
    if (read_entire_file("/proc/self/status", &status) != Read_Result::OK) return false;
    size_t at = status.find("TracerPid:");
    if (at == std::string::npos) return false;
    at += 10;
    while (at < status.size() && (status[at] == ' ' || status[at] == '\t')) at += 1;
    return at < status.size() && status[at] >= '1' && status[at] <= '9';
}

bool is_debugger_present() { return debug_helper.debugger_present ? debug_helper.debugger_present() : tracer_attached(); }

bool attach_to_debugger() {
    if (is_debugger_present()) return true;
    launch_process(sprint("% attach-to-process-by-id % --continue", debug_helper.debugger_program, get_process_id()), 200);
    // No polling for the debugger to come up: a failed assertion would wait
    // for it on every machine without one.
    return is_debugger_present();
}

static std::string quoted_if_needed(std::string_view word) {
    if (word.find_first_of(" \t\"") == std::string_view::npos) return std::string(word);
    std::string out = "\"";
    for (char c : word) {
        if (c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

void break_next_line(bool always, std::string_view file, s64 line) {
    if (!attach_to_debugger()) return;
    if (!always) {
        std::string key = sprint("%:%", file, line);
        if (debug_helper.requested_once.contains(key)) return;
        debug_helper.requested_once.insert(std::move(key));
    }
    launch_process(sprint("% add-breakpoint-at-file % %", debug_helper.debugger_program, quoted_if_needed(file), line + 1), 200);
}

Array<std::string> split_command_line(std::string_view command_line) {
    Array<std::string> words;
    size_t i = 0;
    while (i < command_line.size()) {
        while (i < command_line.size() && (command_line[i] == ' ' || command_line[i] == '\t')) i += 1;
        if (i == command_line.size()) break;
        std::string word;
        bool quoted = false;
        while (i < command_line.size()) {
            char c = command_line[i];
            if (!quoted && (c == ' ' || c == '\t')) break;
            if (c == '"') {
                quoted = !quoted;
            } else if (quoted && c == '\\' && i + 1 < command_line.size() && command_line[i + 1] == '"') {
                word.push_back('"');
                i += 1;
            } else {
                word.push_back(c);
            }
            i += 1;
        }
        words.push_back(std::move(word));
    }
    return words;
}

static bool is_executable_file(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Only absolute folders are searched: an empty or relative PATH entry would
// mean the current folder, which may be a workspace of other people's files.
static std::string find_program(const std::string &name) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return name[0] == '/' && is_executable_file(name) ? name : std::string();

    Array<std::string> folders;
    std::string self = get_executable_path();
    size_t slash = self.rfind('/');
    if (slash != std::string::npos) folders.push_back(self.substr(0, slash));
    folders.insert(folders.end(), {"/usr/local/bin", "/usr/bin", "/bin"});
    std::string path = get_environment_variable("PATH");
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        if (end > start && path[start] == '/') folders.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    for (const std::string &folder : folders) {
        std::string candidate = folder + "/" + name;
        if (is_executable_file(candidate)) return candidate;
    }
    return {};
}

static void reap_finished() {
    Array<s32> &pids = debug_helper.unreaped;
    for (size_t i = 0; i < pids.size();) {
        int status = 0;
        pid_t r = waitpid(pids[i], &status, WNOHANG);
        if (r == 0) {
            i += 1;
        } else {
            pids[i] = pids.back();
            pids.pop_back();
        }
    }
}

bool launch_process(std::string_view command_line, s32 wait_milliseconds) {
    reap_finished();
    Array<std::string> words = split_command_line(command_line);
    if (words.empty()) return false;
    std::string program = find_program(words[0]);
    if (program.empty()) return false;

    Array<char *> argv;
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) return false;

    if (wait_milliseconds > 0) {
        u64 deadline = monotonic_nanoseconds() + (u64)wait_milliseconds * 1000000ull;
        for (;;) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) != 0) return true;
            if (monotonic_nanoseconds() >= deadline) break;
            timespec pause = {0, 1000000};
            nanosleep(&pause, nullptr);
        }
    }
    debug_helper.unreaped.push_back((s32)pid);
    return true;
}

void write_stack_trace_to_stderr() {
    void *frames[64];
    int count = backtrace(frames, 64);
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
}

void debug_break() { raise(SIGTRAP); }
