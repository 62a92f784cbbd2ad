#include "Debug_Helper/Debug_Helper.h"

#include "Platform/Platform_File.h"
#include "Platform/Platform_Process.h"
#include "Platform/Platform_Signals.h"
#include "Platform/Platform_Sleep.h"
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

bool is_debugger_present() {
    return debug_helper.debugger_present ? debug_helper.debugger_present() : tracer_attached();
}

constexpr int ATTACH_LOOKS = 10;
constexpr s32 ATTACH_LOOK_MILLISECONDS = 100;

static void pause_milliseconds(s32 milliseconds) {
    if (debug_helper.pause_milliseconds)
        debug_helper.pause_milliseconds(milliseconds);
    else
        sleep_nanoseconds((s64)milliseconds * 1000000);
}

bool attach_to_debugger() {
    if (is_debugger_present()) return true;
    // Whether the command could be started does not matter: a debugger may
    // be attaching by other means, so the looks run either way.
    (void)launch_process(
        sprint("% attach-to-process-by-id % --continue", debug_helper.debugger_program, get_process_id()), 200);
    for (int look = 0; look < ATTACH_LOOKS && !is_debugger_present(); look++)
        pause_milliseconds(ATTACH_LOOK_MILLISECONDS);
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
    launch_process(
        sprint("% add-breakpoint-at-file % %", debug_helper.debugger_program, quoted_if_needed(file), line + 1), 200);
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

static bool is_program(const std::string &path) {
    File_Info info;
    return get_file_info(path, &info) && info.is_regular && (info.permissions & 0111);
}

// The debugger may sit beside this program, else in an absolute folder of
// PATH. A missing debugger is no error, so nothing is logged for it.
static std::string find_program(const std::string &name) {
    if (name.find('/') != std::string::npos) return is_program(name) ? name : std::string();
    std::string self = get_executable_path();
    size_t slash = self.rfind('/');
    if (slash != std::string::npos && is_program(self.substr(0, slash + 1) + name))
        return self.substr(0, slash + 1) + name;
    std::string path;
    return process_find_program(name, &path) ? path : std::string();
}

bool launch_process(std::string_view command_line, s32 wait_milliseconds) {
    Array<std::string> words = split_command_line(command_line);
    if (words.empty()) return false;
    // A relative path with a folder in it would be looked up from the
    // current folder.
    if (words[0].find('/') != std::string::npos && words[0][0] != '/') return false;
    words[0] = find_program(words[0]);
    if (words[0].empty()) return false;
    Array<std::string_view> arguments(words.begin(), words.end());
    Process process;
    Process_Options options;
    options.keep_empty_arguments = true;
    if (!process_start(&process, arguments, options)) return false;
    u64 deadline = monotonic_nanoseconds() + (u64)(wait_milliseconds > 0 ? wait_milliseconds : 0) * 1000000ull;
    while (process_poll(&process).type == Process_Result_Type::STILL_RUNNING && monotonic_nanoseconds() < deadline) {
        sleep_nanoseconds(1000000);
    }
    process_let_go(&process);
    return true;
}

void write_stack_trace_to_stderr() {
    void *frames[64];
    s32 count = capture_stack(frames, 64);
    write_stack_lines(File{2}, frames, count);
}

void debug_break() { raise_trap_signal(); }
