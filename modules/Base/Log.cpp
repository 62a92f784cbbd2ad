/*
 * Sends each log line either to the capture set for the current thread or to the context's logger;
 * log_line makes that choice line by line, and captured lines wait in arrival order for
 * thread_log_replay.
 */
#include "Base/Log.h"

static thread_local Thread_Log *this_thread_log = nullptr;

void thread_log_begin(Thread_Log *capture) { this_thread_log = capture; }
void thread_log_end() { this_thread_log = nullptr; }

void thread_log_replay(const Thread_Log &capture) {
    if (!context.logger) return;
    // Calls the logger directly: through log_line, a capture still active here would take the
    // lines back in, growing the array this loop walks. The capture is not emptied, so a second
    // replay logs everything again.
    for (const auto &[level, line] : capture.lines) context.logger(line, level, context.logger_data);
}

static void log_line(Kiv_Log_Level level, std::string_view line) {
    if (this_thread_log)
        this_thread_log->lines.emplace_back(level, std::string(line));
    else
        context.logger(line, level, context.logger_data);
}

void log_lines(Kiv_Log_Level level, std::string_view message) {
    if (!this_thread_log && !context.logger) return;
    // An empty message is one empty line; only a trailing newline adds none.
    if (message.empty()) {
        log_line(level, message);
        return;
    }
    while (!message.empty()) {
        size_t nl = message.find('\n');
        if (nl == std::string_view::npos) {
            log_line(level, message);
            return;
        }
        // An inner empty line is kept: "a\n\nb" gives "a", "" and "b".
        log_line(level, message.substr(0, nl));
        message.remove_prefix(nl + 1);
    }
}

void default_logger(std::string_view message, Kiv_Log_Level level, void *) {
    std::string line(message);
    line.push_back('\n');
    if (level >= Kiv_Log_Level::WARN)
        write_stderr(line);
    else
        write_stdout(line);
}
