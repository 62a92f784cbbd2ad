#pragma once
// Child processes. A child is started from an argument list and executed
// directly (never through a shell); it runs in a process group of its own,
// gets SIGTERM when we die, reads /dev/null as its input and inherits no
// descriptor of ours but the three standard ones. The program has one thread,
// so a child that nobody polls any more is handed to process_reap, which the
// main loop calls every tick.
#include <span>

#include "Base/Types.h"

enum class Process_Result_Type : u8 {
    UNSTARTED = 0,
    STILL_RUNNING = 1,
    FAILED_TO_LAUNCH = 2,
    EXITED = 3,
    SIGNALED = 4,
};

std::string_view enum_name(Process_Result_Type type);

struct Process_Result {
    Process_Result_Type type = Process_Result_Type::UNSTARTED;
    s32 exit_code = 0;  // EXITED
    s32 signal = 0;     // SIGNALED
};

struct Process {
    s32 pid = -1;     // also the id of the child's process group
    s32 output = -1;  // read end of the child's standard output when captured
    s32 error = -1;   // read end of the child's standard error when captured
    // Kept once the child has been reaped, so later polls give the same answer.
    Process_Result result;
};

struct Process_Options {
    std::string_view working_directory;  // empty: ours
    std::string_view input_path;         // the child's standard input; empty: /dev/null
    bool capture_output = false;
    bool capture_error = false;
    // Other platforms write nothing for an empty argument, so by default an
    // empty argument after the program is left out.
    bool keep_empty_arguments = false;
};

// arguments[0] is the program: a path, or a bare name looked up in PATH.
// Returns once the program has replaced the child (exec succeeded); false,
// with FAILED_TO_LAUNCH in the record and one ERROR line, when it did not.
// A child the record still held is let go first.
bool process_start(Process *process, std::span<const std::string_view> arguments, const Process_Options &options = {});
bool process_start(Process *process, std::initializer_list<std::string_view> arguments,
                   const Process_Options &options = {});

// Appends what the capture pipes hold right now; never blocks. A pipe that
// reached its end is closed. True while a pipe is still open.
bool process_read_available(Process *process, std::string *output, std::string *error);

// Whether the child still runs, without waiting.
Process_Result process_poll(Process *process);

// Waits without a time limit for the child to end, collecting its captured
// output meanwhile (so a chatty child cannot block on a full pipe).
Process_Result process_wait(Process *process, std::string *output = nullptr, std::string *error = nullptr);

// Sends SIGTERM (SIGKILL when forced) to the child's whole process group.
// False when there is no running child of this record.
bool process_kill(Process *process, bool force = false);

// Gives the child up: closes the pipes, hands a running child to
// process_reap and empties the record.
void process_let_go(Process *process);

// Starts a child that nobody waits for (process_start, then process_let_go);
// false when it could not be started.
bool process_start_and_let_go(std::span<const std::string_view> arguments, const Process_Options &options = {});

// The path a bare program name runs from: the first absolute folder of PATH
// that holds it. A name with a "/" is taken as it is. False when not found.
bool process_find_program(std::string_view name, std::string *path);

// Collects the children that were let go and have ended. Returns how many
// are still running.
s64 process_reap();

// The programs' command line for log lines: arguments joined by spaces.
std::string process_command_text(std::span<const std::string_view> arguments);
