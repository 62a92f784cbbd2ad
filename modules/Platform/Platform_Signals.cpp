/*
 * Reports fatal signals and supplies calls that still work after a fault. Installing stores the
 * report procedure and exit code in statics; the handler copies the interrupted registers into a
 * Crash_Signal, runs the procedure and leaves through _exit. Stop signals take a separate route:
 * their handler bumps a capped counter and raises the wake signal fetched at installation.
 */
#include "Platform/Platform_Signals.h"

#include <cerrno>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include "Platform/Platform_Wait.h"

static Crash_Signal_Proc crash_proc = nullptr;
static s32 crash_exit_code = 0;
// Big enough for the stack walker's symbol lookup, also in sanitizer builds.
alignas(16) static u8 alternate_stack[256 * 1024];

static const int crash_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP};

static void on_crash_signal(int number, siginfo_t *info, void *machine_context) {
    Crash_Signal s;
    s.number = number;
    if (info) {
        s.code = info->si_code;
        s.address = (u64)(uintptr_t)info->si_addr;
    }
#if defined(__x86_64__)
    if (machine_context) {
        const ucontext_t *uc = (const ucontext_t *)machine_context;
        s.instruction_pointer = (u64)uc->uc_mcontext.gregs[REG_RIP];
        s.stack_pointer = (u64)uc->uc_mcontext.gregs[REG_RSP];
        s.frame_pointer = (u64)uc->uc_mcontext.gregs[REG_RBP];
    }
#elif defined(__aarch64__)
    if (machine_context) {
        const ucontext_t *uc = (const ucontext_t *)machine_context;
        s.instruction_pointer = (u64)uc->uc_mcontext.pc;
        s.stack_pointer = (u64)uc->uc_mcontext.sp;
        s.frame_pointer = (u64)uc->uc_mcontext.regs[29];
    }
#else
    (void)machine_context;
#endif
    if (crash_proc) crash_proc(&s);
    // Skips atexit procedures and stdio flushing, which could touch a broken heap.
    _exit(crash_exit_code);
}

bool install_crash_signal_handler(Crash_Signal_Proc proc, s32 exit_code) {
    // Both are stored before the first sigaction below, since a signal may arrive as soon as it
    // returns.
    crash_proc = proc;
    crash_exit_code = exit_code;

    void *warm_up[4];
    backtrace(warm_up, 4);

    stack_t stack = {};
    stack.ss_sp = alternate_stack;
    stack.ss_size = sizeof alternate_stack;
    // The kernel keeps an alternate stack per thread, so this one serves the calling thread alone.
    bool ok = sigaltstack(&stack, nullptr) == 0;

    struct sigaction action = {};
    action.sa_sigaction = &on_crash_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    // While one crash signal is handled, the others are blocked; a hardware fault whose signal is
    // blocked makes the kernel end the process.
    for (int number : crash_signals) sigaddset(&action.sa_mask, number);
    // The call stands left of && so that every signal is tried even after one failed.
    for (int number : crash_signals) ok = sigaction(number, &action, nullptr) == 0 && ok;
    return ok;
}

s32 capture_stack(void **frames, s32 max_frames) { return max_frames > 0 ? (s32)backtrace(frames, max_frames) : 0; }

void write_stack_lines(File file, void *const *frames, s32 count) {
    if (count > 0 && file.fd >= 0) backtrace_symbols_fd(frames, count, file.fd);
}

const char *signal_name(s32 number) {
    switch (number) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
        case SIGABRT: return "SIGABRT";
        case SIGTRAP: return "SIGTRAP";
    }
    return "signal";
}

static File open_signal_safe(const char *path, int flags) {
    int fd;
    // Crash reports and log copies hold memory and log lines: the owner's only.
    do fd = ::open(path, flags | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    return File{fd};
}

File create_file_signal_safe(const char *path) { return open_signal_safe(path, O_WRONLY | O_CREAT | O_TRUNC); }
File open_file_for_reading_signal_safe(const char *path) { return open_signal_safe(path, O_RDONLY); }

s64 file_position(File file) { return (s64)::lseek(file.fd, 0, SEEK_CUR); }

Calendar_Time utc_calendar_now_signal_safe() {
    timespec ts = {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return utc_calendar_from_unix_signal_safe((s64)ts.tv_sec, (s64)ts.tv_nsec);
}

Calendar_Time utc_calendar_from_unix_signal_safe(s64 seconds, s64 nanoseconds) {
    // Rounds down, not toward zero: second -1 gives day -1 and 86399 seconds of that day, 23:59:59
    // on 1969-12-31.
    s64 days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    s64 of_day = seconds - days * 86400;
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    s64 z = days + 719468;
    // Days now count from 0000-03-01, and an era is 400 years. Years begin in March here, which
    // puts the leap day last. For 2000-02-29, days is 11016 and z 730484, giving era 4 and doe
    // 146096.
    s64 era = (z >= 0 ? z : z - 146096) / 146097;
    s64 doe = z - era * 146097;
    s64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    s64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Continuing that date: yoe is 399 and doy 365, so mp is 11, day is 365 - 337 + 1 = 29 and
    // month is 2. January and February belong to the next calendar year: 399 + 1600 + 1 = 2000.
    s64 mp = (5 * doy + 2) / 153;
    s64 day = doy - (153 * mp + 2) / 5 + 1;
    s64 month = mp < 10 ? mp + 3 : mp - 9;
    s64 year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    Calendar_Time c;
    c.year = (s32)year;
    c.month = (s32)month;
    c.day = (s32)day;
    c.hour = (s32)(of_day / 3600);
    c.minute = (s32)(of_day / 60 % 60);
    c.second = (s32)(of_day % 60);
    c.millisecond = (s32)(nanoseconds / 1000000);
    s64 weekday = (days + 4) % 7;  // 1970-01-01 was a Thursday
    // Sunday is 0. The remainder can be negative before 1969-12-28: day -5 gives -1, which becomes
    // 6, Saturday.
    c.day_of_week = (s32)(weekday < 0 ? weekday + 7 : weekday);
    return c;
}

void exit_process_now(s32 code) { _exit(code); }

void ignore_broken_pipe_signal() { signal(SIGPIPE, SIG_IGN); }

void raise_trap_signal() { raise(SIGTRAP); }

static volatile sig_atomic_t stop_signal_count = 0;
// The main loop's wake signal, taken before the handler is installed: a
// loop asleep until its next deadline sees the stop at once.
static Wake_Signal stop_wake;

static void count_stop_signal(int) {
    if (stop_signal_count < 1000) stop_signal_count = stop_signal_count + 1;
    // The interrupted code may be about to read errno, so the handler leaves it as it was.
    int saved = errno;
    wake_signal_raise(stop_wake);
    errno = saved;
}

void install_stop_signal_handler() {
    stop_wake = process_wake_signal();
    struct sigaction action = {};
    action.sa_handler = count_stop_signal;
    sigemptyset(&action.sa_mask);
    // Interrupted calls start again: the stop happens between ticks.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

s32 stop_signals_received() { return (s32)stop_signal_count; }
