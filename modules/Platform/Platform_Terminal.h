#pragma once
// Reading from the terminal without echo, for the password prompt. The
// terminal's settings are put back however the reading ends, a signal
// included.
#include "Base/Types.h"

// Standard input is a terminal.
bool terminal_stdin_is_interactive();

// While it lives, the terminal neither echoes nor turns Ctrl+C into a signal
// (it arrives as the byte 3). Its settings come back when it ends, and when
// the process is ended by SIGINT, SIGTERM, SIGHUP or SIGQUIT meanwhile.
struct Terminal_No_Echo {
    bool active = false;
    Terminal_No_Echo();
    ~Terminal_No_Echo();
    Terminal_No_Echo(const Terminal_No_Echo &) = delete;
    Terminal_No_Echo &operator=(const Terminal_No_Echo &) = delete;
};

// One byte of standard input: 1 read, 0 at its end, -1 on an error.
s64 stdin_read_byte(u8 *byte);
