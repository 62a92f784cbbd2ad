#pragma once
// Crash signals, and the few calls that are safe inside their handler. The
// handler runs after a fault, possibly with a broken heap, so nothing it may
// use allocates, takes a lock or goes through stdio. file_read, file_write,
// file_seek and file_close of Platform_File.h are plain system calls and are
// safe there too; file_open is not (it builds a string).
#include "Base/Types.h"
#include "Platform/Platform_File.h"
#include "Platform/Platform_Time.h"

struct Crash_Signal {
    s32 number = 0;
    s32 code = 0;     // the kernel's reason (si_code)
    u64 address = 0;  // faulting address where the signal has one
    u64 instruction_pointer = 0;
    u64 stack_pointer = 0;
    u64 frame_pointer = 0;
};

using Crash_Signal_Proc = void (*)(const Crash_Signal *signal);

// Runs proc on SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT and SIGTRAP, on a
// stack of its own (a stack overflow still gets reported), then ends the
// process with exit_code. Each handler is reset when it fires, so a fault
// inside proc ends the process by the default action instead of looping.
// Also loads the stack walker now: its first use would allocate.
bool install_crash_signal_handler(Crash_Signal_Proc proc, s32 exit_code);

constexpr s32 MAX_STACK_FRAMES = 64;
// Return addresses of the calling thread's stack, innermost first.
s32 capture_stack(void **frames, s32 max_frames);
// One text line per frame, each ending in "\n".
void write_stack_lines(File file, void *const *frames, s32 count);

// "SIGSEGV" and so on; "signal" for one without a name here.
const char *signal_name(s32 number);

// Create or truncate for writing (0600) / open for reading, from a C string.
File create_file_signal_safe(const char *path);
File open_file_for_reading_signal_safe(const char *path);
// The file's current offset; -1 on failure.
s64 file_position(File file);

// The current UTC calendar time, computed without the time-zone machinery.
Calendar_Time utc_calendar_now_signal_safe();
Calendar_Time utc_calendar_from_unix_signal_safe(s64 seconds, s64 nanoseconds);

[[noreturn]] void exit_process_now(s32 code);

// A peer that closes its socket, or "kiv ... | head", must give a failed
// write, not end the process.
void ignore_broken_pipe_signal();

// SIGTERM and SIGINT only count from now on: the main loop reads the count
// and stops in order, and a further signal during that stop changes nothing.
// Each one also raises the process's wake signal, ending the loop's wait.
void install_stop_signal_handler();
s32 stop_signals_received();

// A breakpoint trap: an attached debugger stops here; without one the
// process ends through the crash handler.
void raise_trap_signal();
