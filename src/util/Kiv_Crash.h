#pragma once
// The crash handler. On a fatal signal it writes a crash report into the
// crash-dump folder, appends the signal and the stack to every open log
// file, leaves a copy of each log beside the report, closes the logs and the
// server's listening socket, and ends the process with exit code 4.
//
// Everything it does on a crash is safe inside a signal handler: fixed
// buffers, plain system calls, no allocation and no stdio.
#include "Base/Types.h"

constexpr s32 KIV_CRASH_EXIT_CODE = 4;

// Once at start-up, before anything can crash.
void kiv_crash_install();

// The folder (ending in "/") for crash reports; empty means the working
// folder. A folder too long for the handler's buffer is refused (false).
bool kiv_crash_set_dump_folder(std::string_view folder);

// Set by the network layer while the server listens. It runs inside the
// signal handler, so it may only close the descriptor: no freeing, no
// logging.
using Kiv_Crash_Close_Proc = void (*)();
void kiv_crash_set_close_listener_proc(Kiv_Crash_Close_Proc proc);

// The part that deals with the logs: writes "Got signal %" and the stack
// lines to every open log, copies each beside the report at dump_path
// (none when dump_path is empty), closes the logs, then closes the
// listening socket. Called by the signal handler after the report.
void kiv_crash_handler(u64 signal, void *const *frames, s32 frame_count, const char *dump_path);
