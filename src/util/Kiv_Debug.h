#pragma once
// The system's handling of a failed assertion: a programming error, reported
// and then ended in the crash handler (or stopped in an attached debugger).
#include "Base/Base.h"

// Installs kiv_assert_failed as the procedure every assert_and_break calls.
void kiv_debug_init();

// Asks an attached debugger to stop after the failing line, writes
// "<file>:<line>: Assertion failed: <condition>" and a stack trace to standard
// error and to the current logger, then traps. A failure raised while one is
// being reported returns at once, which ends the process by abort.
void kiv_assert_failed(const char *expression, const char *file, int line);
