// Sections: names and programs - starting a child - output and exit - children let go.
#include "Platform/Platform_Process.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Base/Log.h"

extern char **environ;

// ---- Names and programs ---------------------------------------------------------

std::string_view enum_name(Process_Result_Type type) {
    switch (type) {
        case Process_Result_Type::UNSTARTED: return "UNSTARTED";
        case Process_Result_Type::STILL_RUNNING: return "STILL_RUNNING";
        case Process_Result_Type::FAILED_TO_LAUNCH: return "FAILED_TO_LAUNCH";
        case Process_Result_Type::EXITED: return "EXITED";
        case Process_Result_Type::SIGNALED: return "SIGNALED";
    }
    return "";
}

std::string process_command_text(std::span<const std::string_view> arguments) {
    std::string out;
    for (std::string_view a : arguments) {
        if (!out.empty()) out.push_back(' ');
        out.append(a);
    }
    return out;
}

static bool is_executable_file(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// execvp would hand a file without a known format to /bin/sh; we look the
// name up ourselves and use execv, which does not.
bool process_find_program(std::string_view name, std::string *path) {
    if (name.empty()) {
        errno = ENOENT;
        return false;
    }
    if (name.find('/') != std::string_view::npos) {
        *path = std::string(name);
        return true;
    }
    const char *env = ::getenv("PATH");
    std::string_view dirs = env ? env : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        size_t colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        // Empty and relative entries mean the current folder, which may be a
        // workspace full of other people's files: never search them.
        if (!dir.empty() && dir[0] == '/') {
            std::string candidate(dir);
            candidate.push_back('/');
            candidate.append(name);
            if (is_executable_file(candidate)) {
                *path = candidate;
                return true;
            }
        }
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    errno = ENOENT;
    return false;
}

// ---- Starting a child -----------------------------------------------------------

static void close_fd(s32 *fd) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
}

// Both ends close-on-exec; the child's copy becomes 1 or 2 through dup2,
// which clears the flag on the copy only.
static bool make_pipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }

static void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// The child shares the starter's memory until its exec (the starter waits
// meanwhile): nothing of a large process's pages is copied for it. It runs
// on a stack of its own with the starter's thread pointer, so it makes raw
// system calls only, nothing instrumented, and touches nothing but its own
// stack and what the start record points at.
struct Child_Start {
    const char *program;
    char *const *argv;
    const char *working_directory;
    const char *input_path;
    int out_fd, err_fd, report_fd;
    pid_t parent;
};

// The kernel's form of a signal's disposition.
struct Kernel_Sigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
};

#define KIV_CHILD __attribute__((no_sanitize("address", "undefined")))

[[noreturn]] KIV_CHILD static void child_fail(int report_fd) {
    int e = errno;
    (void)::syscall(SYS_write, report_fd, &e, sizeof e);
    ::syscall(SYS_exit, 127);
    __builtin_unreachable();
}

KIV_CHILD static int child_main(void *data) {
    const Child_Start *start = (const Child_Start *)data;
    int report_fd = start->report_fd;
    if (report_fd < 3) {
        long lifted = ::syscall(SYS_fcntl, report_fd, F_DUPFD_CLOEXEC, 3);
        if (lifted >= 0) report_fd = (int)lifted;
    }
    ::syscall(SYS_setpgid, 0, 0);
    if (::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGTERM, 0, 0, 0) != 0) child_fail(report_fd);
    // The parent may have died before the line above took effect.
    if (::syscall(SYS_getppid) != start->parent) ::syscall(SYS_exit, 127);

    // Dispositions set to ignore survive exec (SIGPIPE is ignored by us);
    // the child starts with defaults and nothing blocked. It began with
    // every signal blocked, so no handler of ours ran on its stack.
    Kernel_Sigaction dfl = {SIG_DFL, 0, nullptr, 0};
    for (int sig = 1; sig < NSIG; sig++) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        (void)::syscall(SYS_rt_sigaction, sig, &dfl, nullptr, sizeof dfl.mask);
    }
    unsigned long none = 0;
    (void)::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);

    // With some of 0-2 closed in the parent, the pipes may sit on those
    // numbers; lifting every source above 2 first keeps the dup2s apart.
    long in_fd =
        ::syscall(SYS_openat, AT_FDCWD, start->input_path ? start->input_path : "/dev/null", O_RDONLY | O_CLOEXEC);
    if (in_fd < 0) child_fail(report_fd);
    long sources[3] = {in_fd, start->out_fd, start->err_fd};
    for (long &fd : sources)
        if (fd >= 0 && (fd = ::syscall(SYS_fcntl, fd, F_DUPFD_CLOEXEC, 3)) < 0) child_fail(report_fd);
    for (int target = 0; target < 3; target++)
        if (sources[target] >= 0 && ::syscall(SYS_dup2, sources[target], target) < 0) child_fail(report_fd);

    // Whatever a library opened without close-on-exec must not reach the
    // child either (it would hold our locks and sockets).
    if (::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) != 0) {
        for (int fd = 3; fd < 65536; fd++) {
            if (fd == report_fd) continue;
            long flags = ::syscall(SYS_fcntl, fd, F_GETFD);
            if (flags >= 0) (void)::syscall(SYS_fcntl, fd, F_SETFD, flags | FD_CLOEXEC);
        }
    }

    if (start->working_directory && ::syscall(SYS_chdir, start->working_directory) != 0) child_fail(report_fd);
    ::syscall(SYS_execve, start->program, start->argv, environ);
    child_fail(report_fd);
}

#undef KIV_CHILD

// Enough for the child's few calls, also in sanitizer builds.
static constexpr size_t CHILD_STACK_BYTES = 256 << 10;

// Starts the child sharing our memory; we go on once it has exec'd or failed.
static pid_t start_child(Child_Start *start) {
    void *stack =
        ::mmap(nullptr, CHILD_STACK_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return -1;
    // A handler of ours run on the child's stack would act on our behalf.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    pid_t pid = ::clone(child_main, (char *)stack + CHILD_STACK_BYTES, CLONE_VM | CLONE_VFORK | SIGCHLD, start);
    int e = errno;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::munmap(stack, CHILD_STACK_BYTES);  // the child runs on it no more
    errno = e;
    return pid;
}

bool process_start(Process *process, std::initializer_list<std::string_view> arguments,
                   const Process_Options &options) {
    return process_start(process, std::span<const std::string_view>(arguments.begin(), arguments.size()), options);
}

bool process_start(Process *process, std::span<const std::string_view> arguments, const Process_Options &options) {
    // A record still holding a child gives it to the reaper, not to nobody.
    process_let_go(process);
    process->result.type = Process_Result_Type::FAILED_TO_LAUNCH;

    auto fail = [&](int error_number) {
        log_error("Failed to start process '%': error % (%)", process_command_text(arguments), error_number,
                  strerror(error_number));
        errno = error_number;
        return false;
    };

    if (arguments.empty()) return fail(EINVAL);
    std::string program;
    if (!process_find_program(arguments[0], &program)) return fail(errno);

    // Everything the child needs is built before it starts.
    Array<std::string> owned;
    owned.reserve(arguments.size());
    for (size_t i = 0; i < arguments.size(); i++) {
        if (i > 0 && arguments[i].empty() && !options.keep_empty_arguments) continue;
        owned.emplace_back(arguments[i]);
    }
    Array<char *> argv;
    for (std::string &s : owned) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::string working_directory(options.working_directory);
    std::string input_path(options.input_path);

    int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, report[2] = {-1, -1};
    auto close_all = [&] {
        for (int *p : {out_pipe, err_pipe, report})
            for (int k = 0; k < 2; k++)
                if (p[k] >= 0) ::close(p[k]);
    };
    if ((options.capture_output && !make_pipe(out_pipe)) || (options.capture_error && !make_pipe(err_pipe)) ||
        !make_pipe(report)) {
        int e = errno;
        close_all();
        return fail(e);
    }

    Child_Start start = {program.c_str(),
                         argv.data(),
                         working_directory.empty() ? nullptr : working_directory.c_str(),
                         input_path.empty() ? nullptr : input_path.c_str(),
                         out_pipe[1],
                         err_pipe[1],
                         report[1],
                         ::getpid()};
    pid_t pid = start_child(&start);
    if (pid < 0) {
        int e = errno;
        close_all();
        return fail(e);
    }

    // Also from this side, so a kill of the group right after the start
    // cannot miss it.
    ::setpgid(pid, pid);
    for (int *p : {out_pipe, err_pipe, report}) close_fd(&p[1]);

    // The report pipe closes on exec; bytes on it are the child's errno.
    int child_errno = 0;
    ssize_t got;
    do got = ::read(report[0], &child_errno, sizeof child_errno);
    while (got < 0 && errno == EINTR);
    close_fd(&report[0]);
    if (got > 0) {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        close_fd(&out_pipe[0]);
        close_fd(&err_pipe[0]);
        return fail(got == (ssize_t)sizeof child_errno ? child_errno : EIO);
    }

    process->pid = (s32)pid;
    process->output = out_pipe[0];
    process->error = err_pipe[0];
    if (process->output >= 0) set_nonblocking(process->output);
    if (process->error >= 0) set_nonblocking(process->error);
    process->result.type = Process_Result_Type::STILL_RUNNING;
    return true;
}

// ---- Output and exit ------------------------------------------------------------

static void drain(s32 *fd, std::string *into) {
    char buf[65536];
    while (*fd >= 0) {
        ssize_t r = ::read(*fd, buf, sizeof buf);
        if (r > 0) {
            if (into) into->append(buf, (size_t)r);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        close_fd(fd);  // end of the pipe, or an error that will not pass
    }
}

bool process_read_available(Process *process, std::string *output, std::string *error) {
    drain(&process->output, output);
    drain(&process->error, error);
    return process->output >= 0 || process->error >= 0;
}

static Process_Result decode_status(int status) {
    Process_Result r;
    if (WIFEXITED(status)) {
        r.type = Process_Result_Type::EXITED;
        r.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        r.type = Process_Result_Type::SIGNALED;
        r.signal = WTERMSIG(status);
    }
    return r;
}

static bool is_running(const Process *process) {
    return process->pid > 0 && process->result.type == Process_Result_Type::STILL_RUNNING;
}

// One waitpid; true when the child has ended (the result is then kept).
static bool check_exit(Process *process, bool block) {
    if (!is_running(process)) return true;
    int status = 0;
    pid_t r;
    do r = ::waitpid((pid_t)process->pid, &status, block ? 0 : WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    if (r < 0) {
        // Not our child any more (reaped elsewhere): nothing to wait for.
        process->result = Process_Result{Process_Result_Type::EXITED, -1, 0};
        return true;
    }
    Process_Result decoded = decode_status(status);
    if (decoded.type == Process_Result_Type::UNSTARTED) return false;  // stopped or continued
    process->result = decoded;
    return true;
}

Process_Result process_poll(Process *process) {
    check_exit(process, false);
    return process->result;
}

Process_Result process_wait(Process *process, std::string *output, std::string *error) {
    while (is_running(process)) {
        process_read_available(process, output, error);
        if (check_exit(process, false)) break;
        if (process->output < 0 && process->error < 0) {
            check_exit(process, true);
            break;
        }
        struct pollfd fds[2];
        int n = 0;
        if (process->output >= 0) fds[n++] = {process->output, POLLIN, 0};
        if (process->error >= 0) fds[n++] = {process->error, POLLIN, 0};
        // A grandchild may hold the pipes open after the child is gone, so
        // the exit is checked now and then, not only at the pipes' end.
        ::poll(fds, (nfds_t)n, 20);
    }
    process_read_available(process, output, error);
    return process->result;
}

bool process_kill(Process *process, bool force) {
    if (!is_running(process)) return false;
    return ::kill(-(pid_t)process->pid, force ? SIGKILL : SIGTERM) == 0;
}

// ---- Children let go ------------------------------------------------------------

static Array<pid_t> let_go_children;

void process_let_go(Process *process) {
    close_fd(&process->output);
    close_fd(&process->error);
    if (is_running(process) && !check_exit(process, false)) let_go_children.push_back((pid_t)process->pid);
    *process = Process{};
}

bool process_start_and_let_go(std::span<const std::string_view> arguments, const Process_Options &options) {
    Process process;
    if (!process_start(&process, arguments, options)) return false;
    process_let_go(&process);
    return true;
}

s64 process_reap() {
    for (size_t i = 0; i < let_go_children.size();) {
        int status;
        pid_t r;
        do r = ::waitpid(let_go_children[i], &status, WNOHANG);
        while (r < 0 && errno == EINTR);
        bool ended = r < 0 || (r > 0 && (WIFEXITED(status) || WIFSIGNALED(status)));
        if (ended) {
            let_go_children[i] = let_go_children.back();
            let_go_children.pop_back();
        } else {
            i++;
        }
    }
    return (s64)let_go_children.size();
}
