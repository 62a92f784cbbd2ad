/*
 * Switches the terminal to silent, byte-by-byte input for the life of a Terminal_No_Echo. The old
 * settings and signal actions sit in statics because the signal handler must reach them too, so
 * only one such object may live at a time.
 */
#include "Platform/Platform_Terminal.h"

#include <cerrno>
#include <csignal>
#include <termios.h>
#include <unistd.h>

static struct termios saved_settings;
static volatile sig_atomic_t settings_saved = 0;
static const int RESTORING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
static struct sigaction saved_actions[4];

static void restore_settings() {
    if (settings_saved) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
}

// Puts the terminal back, then lets the signal do what it would have done.
static void on_signal(int number) {
    restore_settings();
    settings_saved = 0;
    // The raise below stays pending until this handler returns, as the signal is blocked
    // meanwhile; the earlier action put back here then receives it.
    for (size_t i = 0; i < 4; i++)
        if (RESTORING_SIGNALS[i] == number) ::sigaction(number, &saved_actions[i], nullptr);
    ::raise(number);
}

bool terminal_stdin_is_interactive() { return ::isatty(STDIN_FILENO) == 1; }

Terminal_No_Echo::Terminal_No_Echo() {
    struct termios t;
    if (::tcgetattr(STDIN_FILENO, &t) != 0) return;
    saved_settings = t;
    struct sigaction a = {};
    a.sa_handler = &on_signal;
    sigemptyset(&a.sa_mask);
    for (size_t i = 0; i < 4; i++) ::sigaction(RESTORING_SIGNALS[i], &a, &saved_actions[i]);
    // Set before the terminal changes, so a signal from here on restores it.
    settings_saved = 1;
    t.c_lflag &= ~(tcflag_t)(ECHO | ICANON | ISIG);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    active = ::tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0;
}

Terminal_No_Echo::~Terminal_No_Echo() {
    if (!settings_saved) return;
    restore_settings();
    settings_saved = 0;
    for (size_t i = 0; i < 4; i++) ::sigaction(RESTORING_SIGNALS[i], &saved_actions[i], nullptr);
}

s64 stdin_read_byte(u8 *byte) {
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, byte, 1);
        if (n >= 0) return (s64)n;
        if (errno != EINTR) return -1;
    }
}
