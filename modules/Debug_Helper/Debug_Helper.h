#pragma once
// Developer aids that live in every build: asking an outside debugger to
// attach or to stop at a source line, a stack trace for reports, and the
// small launcher the debugger's commands go through. The debugger is
// optional: when it is not installed nothing here is an error.
#include <source_location>
#include <unordered_set>

#include "Base/Base.h"

struct Debug_Helper {
    // The outside debugger, driven through its command line.
    std::string debugger_program = "remedybg";
    // Answers whether a debugger is attached; null asks the operating system.
    bool (*debugger_present)() = nullptr;
    // The pause between looks for a debugger that is attaching; null sleeps.
    void (*pause_milliseconds)(s32 milliseconds) = nullptr;
    // "file:line" of every one-shot breakpoint already requested.
    std::unordered_set<std::string> requested_once;
};

extern Debug_Helper debug_helper;

bool is_debugger_present();
// Asks the debugger to attach to this process and gives it up to about a
// second (10 looks, 100 ms apart) to do so; true when one is attached on
// return, also when the debugger program could not be started.
bool attach_to_debugger();
// Asks the debugger to stop at the line after `line` of `file`; with always
// false only the first time for that location.
void break_next_line(bool always, std::string_view file, s64 line);
inline void break_next_line(bool always, std::source_location location = std::source_location::current()) {
    break_next_line(always, location.file_name(), (s64)location.line());
}

// Starts the command line (words split at blanks; double quotes group a word
// and \" inside them is a quote) without waiting longer than wait_milliseconds
// for it to end (0: no wait). The program is looked for in this program's own
// folder, the system folders and the absolute folders of PATH, never in the
// current folder. It inherits no open files beyond standard input, output and
// error. True when it was started.
bool launch_process(std::string_view command_line, s32 wait_milliseconds);

// Splits a command line the way launch_process does.
Array<std::string> split_command_line(std::string_view command_line);

// Writes the calling thread's stack to standard error.
void write_stack_trace_to_stderr();

// A breakpoint trap: an attached debugger stops here; without one the
// process ends through the crash handler.
void debug_break();
