#include "Base/Log.h"

void log_lines(Kiv_Log_Level level, std::string_view message) {
    if (!context.logger) return;
    // An empty message is one empty line; only a trailing newline adds none.
    if (message.empty()) {
        context.logger(message, level, context.logger_data);
        return;
    }
    while (!message.empty()) {
        size_t nl = message.find('\n');
        if (nl == std::string_view::npos) {
            context.logger(message, level, context.logger_data);
            return;
        }
        context.logger(message.substr(0, nl), level, context.logger_data);
        message.remove_prefix(nl + 1);
    }
}

void default_logger(std::string_view message, Kiv_Log_Level level, void *) {
    std::string line(message);
    line.push_back('\n');
    if (level >= Kiv_Log_Level::WARN) write_stderr(line);
    else write_stdout(line);
}
