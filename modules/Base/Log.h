#pragma once
// kiv_log formats a message and hands it to the context's logger one line at
// a time. The loggers themselves (console, memory ring, log file) belong to
// the application's logging layer.
#include "Base/Context.h"
#include "Base/Format.h"

// Splits at "\n" (a trailing newline adds no empty line) and calls the
// context's logger for each line; DEBUG only when context.log_verbose is on.
void log_lines(Kiv_Log_Level level, std::string_view message);

template <class... A> void kiv_log(Kiv_Log_Level level, std::string_view format, const A &...args) {
    if (level == Kiv_Log_Level::DEBUG && !context.log_verbose) return;
    std::string out;
    print_to(out, format, args...);
    log_lines(level, out);
}

template <class... A> void log_debug(std::string_view format, const A &...args) {
    kiv_log(Kiv_Log_Level::DEBUG, format, args...);
}
template <class... A> void log_info(std::string_view format, const A &...args) {
    kiv_log(Kiv_Log_Level::INFO, format, args...);
}
template <class... A> void log_warn(std::string_view format, const A &...args) {
    kiv_log(Kiv_Log_Level::WARN, format, args...);
}
template <class... A> void log_error(std::string_view format, const A &...args) {
    kiv_log(Kiv_Log_Level::ERROR, format, args...);
}

// The context and its logger belong to the main thread. A worker thread that
// may log keeps its lines in a capture of its own, and the main thread hands
// them to the logger when it takes the worker's result, where a run on the
// main thread would have logged them.
struct Thread_Log {
    Array<std::pair<Kiv_Log_Level, std::string>> lines;
};
// Until the end, this thread's lines go to capture (DEBUG only when
// context.log_verbose is on, as for the logger).
void thread_log_begin(Thread_Log *capture);
void thread_log_end();
void thread_log_replay(const Thread_Log &capture);

// The logger in force before any role installs its own: plain console lines.
void default_logger(std::string_view message, Kiv_Log_Level level, void *logger_data);
