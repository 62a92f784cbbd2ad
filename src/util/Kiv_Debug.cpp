#include "util/Kiv_Debug.h"

#include "Debug_Helper/Debug_Helper.h"

void kiv_debug_init() { assert_failed_proc = &kiv_assert_failed; }

void kiv_assert_failed(const char *expression, const char *file, int line) {
    static bool reporting = false;
    if (reporting) return;
    reporting = true;

    break_next_line(true, file, line);
    std::string report = sprint("%:%: Assertion failed: %", file, line, expression);
    // Standard error first: it needs nothing of the state that may be broken.
    write_stderr(report + "\n");
    write_stack_trace_to_stderr();
    // The console logger already put it on standard error; others (the role's
    // console, memory ring and log file) have not seen it.
    if (context.logger && context.logger != &default_logger) log_error("%", report);

    debug_break();
    reporting = false;
}
