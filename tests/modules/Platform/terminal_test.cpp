// The no-echo guard of the password prompt on a pseudo terminal: echo and
// signals go off while it lives and come back when it ends, also when a
// signal ends the process meanwhile.
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "Platform/Platform_Terminal.h"

namespace {

struct Pty {
    int master = -1;
    int slave = -1;
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        slave = ::open(ptsname(master), O_RDWR | O_NOCTTY);
    }
    ~Pty() {
        if (slave >= 0) ::close(slave);
        if (master >= 0) ::close(master);
    }
    tcflag_t lflag() const {
        struct termios t;
        EXPECT_EQ(tcgetattr(slave, &t), 0);
        return t.c_lflag;
    }
};

// Runs body with the pty as standard input, then puts ours back.
template <class F> void with_stdin(int fd, F body) {
    int saved = ::dup(STDIN_FILENO);
    ASSERT_GE(::dup2(fd, STDIN_FILENO), 0);
    body();
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
}

TEST(Terminal, EchoAndSignalsComeBackWhenTheGuardEnds) {
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    tcflag_t before = pty.lflag();
    ASSERT_TRUE(before & ECHO);
    with_stdin(pty.slave, [&] {
        EXPECT_TRUE(terminal_stdin_is_interactive());
        {
            Terminal_No_Echo guard;
            EXPECT_TRUE(guard.active);
            EXPECT_EQ(pty.lflag() & (ECHO | ISIG | ICANON), 0u);
        }
        EXPECT_EQ(pty.lflag(), before);
    });
}

TEST(Terminal, ASignalDuringTheGuardStillRestoresTheTerminal) {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        Pty pty;
        ASSERT_GE(pty.slave, 0);
        tcflag_t before = pty.lflag();
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::dup2(pty.slave, STDIN_FILENO);
            Terminal_No_Echo guard;
            if (!guard.active) _exit(3);
            ::raise(signal_number);
            _exit(4);  // not reached: the signal ends the process
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status)) << signal_number;
        EXPECT_EQ(WTERMSIG(status), signal_number);
        EXPECT_EQ(pty.lflag(), before) << signal_number;
    }
}

TEST(Terminal, APipeIsNoTerminal) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    ::close(fds[1]);
    with_stdin(fds[0], [&] {
        EXPECT_FALSE(terminal_stdin_is_interactive());
        u8 byte = 0;
        EXPECT_EQ(stdin_read_byte(&byte), 1);
        EXPECT_EQ(byte, 'x');
        EXPECT_EQ(stdin_read_byte(&byte), 0);
    });
    ::close(fds[0]);
}

}  // namespace
