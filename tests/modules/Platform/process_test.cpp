/*
 * Starts real programs through the process calls and checks what the parent sees of them: their
 * output, exit status, signals and descriptors. In most tests a Process record goes from
 * process_start, with its Process_Options, to process_wait or process_poll; others kill the child
 * or let it go and leave its end to process_reap. The tests share one process, and so one set of
 * children, signal settings and descriptors. A test must therefore reap what it starts and restore
 * what it changes, since one of them checks that no child is left at all.
 */
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.h"

// printf repeats its format until the arguments run out, so each argument shows up in brackets on
// a line of its own, and a split, joined or trimmed one changes the text.
TEST(Process, ArgumentsArriveExactlyAndOutputIsCaptured) {
    // Only the argument of length zero depends on the flag: without it the "" after "a b" is
    // dropped and three lines come back instead of four. Arguments with spaces or a quote arrive
    // unchanged both ways.
    struct Case {
        bool keep_empty;
        const char *want;
    } cases[] = {
        {false, "[a b]\n[  two  spaces ]\n[c\"q]\n"},
        {true, "[a b]\n[]\n[  two  spaces ]\n[c\"q]\n"},
    };
    for (const Case &c : cases) {
        Process p;
        Process_Options options;
        options.capture_output = true;
        options.keep_empty_arguments = c.keep_empty;
        ASSERT_TRUE(process_start(&p, {"/usr/bin/printf", "[%s]\\n", "a b", "", "  two  spaces ", "c\"q"}, options));
        std::string out;
        Process_Result r = process_wait(&p, &out);
        EXPECT_EQ(r.type, Process_Result_Type::EXITED);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(out, c.want);
        // A finished record keeps its answer.
        EXPECT_EQ(process_poll(&p).type, Process_Result_Type::EXITED);
    }
}

// What the parent ignores or blocks (SIGPIPE, a signal held while it
// works) never reaches the child: it starts with defaults and nothing blocked.
TEST(Process, ChildStartsWithDefaultSignalsAndNothingBlocked) {
    struct sigaction ignore {
    }, saved_pipe{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &saved_pipe), 0);
    sigset_t held, saved_mask;
    sigemptyset(&held);
    sigaddset(&held, SIGUSR1);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &held, &saved_mask), 0);
    Process p;
    Process_Options options;
    options.capture_output = true;
    // The result is kept rather than asserted here, because a failing ASSERT leaves the test at
    // once and SIGPIPE would stay ignored and SIGUSR1 blocked for the tests that follow.
    const bool started = process_start(&p, {"/bin/cat", "/proc/self/status"}, options);
    std::string out;
    Process_Result r = started ? process_wait(&p, &out) : Process_Result{};
    sigaction(SIGPIPE, &saved_pipe, nullptr);
    pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
    ASSERT_TRUE(started);
    EXPECT_EQ(r.type, Process_Result_Type::EXITED);
    // /proc/self is the reader, so cat prints its own masks, in hex with one bit per signal.
    // SIGPIPE is 13 on Linux, so if it were still ignored SigIgn would end in 1000.
    EXPECT_NE(out.find("\nSigBlk:\t0000000000000000\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nSigIgn:\t0000000000000000\n"), std::string::npos) << out;
}

TEST(Process, ExitCodeAndStandardErrorOfAFailingChild) {
    Process p;
    Process_Options options;
    options.capture_output = true;
    options.capture_error = true;
    ASSERT_TRUE(process_start(&p, {"ls", "/nonexistent-kiv-folder"}, options));  // found in PATH
    std::string out, err;
    Process_Result r = process_wait(&p, &out, &err);
    EXPECT_EQ(r.type, Process_Result_Type::EXITED);
    // GNU ls exits with 2 when it can't access a path named on its command line.
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(out.empty());
    EXPECT_NE(err.find("nonexistent-kiv-folder"), std::string::npos);
}

// A Linux pipe holds 65536 bytes by default, so head stalls in its write long before 300000. A
// wait that read only after the child's exit would never return.
TEST(Process, OutputLargerThanThePipeDoesNotBlockTheWait) {
    Process p;
    Process_Options options;
    options.capture_output = true;
    ASSERT_TRUE(process_start(&p, {"/usr/bin/head", "-c", "300000", "/dev/zero"}, options));
    std::string out;
    Process_Result r = process_wait(&p, &out);
    EXPECT_EQ(r.type, Process_Result_Type::EXITED);
    EXPECT_EQ(out.size(), 300000u);
}

TEST(Process, PolledOutputArrivesWithoutBlocking) {
    Process p;
    Process_Options options;
    options.capture_output = true;
    ASSERT_TRUE(process_start(&p, {"/bin/echo", "hello"}, options));
    std::string out;
    // A false return marks the end of the output. The text may come in over several calls, so what
    // earlier ones put in the string has to survive the last.
    EXPECT_TRUE(wait_until([&] { return !process_read_available(&p, &out, nullptr); }));
    EXPECT_EQ(out, "hello\n");
    // The pipe can reach its end a moment before the child can be reaped, so the exit is polled
    // for as well.
    EXPECT_TRUE(wait_until([&] { return process_poll(&p).type == Process_Result_Type::EXITED; }));
}

TEST(Process, KilledChildIsReportedAsSignaled) {
    struct Case {
        bool force;
        int signal;
    } cases[] = {{false, SIGTERM}, {true, SIGKILL}};
    for (const Case &c : cases) {
        Process p;
        ASSERT_TRUE(process_start(&p, {"/bin/sleep", "30"}));
        EXPECT_EQ(process_poll(&p).type, Process_Result_Type::STILL_RUNNING);
        // Checked right after the start, so the child must already lead its group when
        // process_start returns.
        EXPECT_EQ(getpgid(p.pid), p.pid);  // a group of its own
        EXPECT_TRUE(process_kill(&p, c.force));
        Process_Result r = process_wait(&p);
        EXPECT_EQ(r.type, Process_Result_Type::SIGNALED);
        EXPECT_EQ(r.signal, c.signal);
        EXPECT_FALSE(process_kill(&p));  // reaped: its pid may belong to someone else now
    }
}

TEST(Process, FailuresToLaunchAreReportedAndNothingRunsThroughAShell) {
    std::string dir = make_test_folder();
    std::string marker = dir + "ran";
    // No "#!" line: a shell would run it, execv refuses it.
    std::string script = dir + "script";
    ASSERT_TRUE(write_entire_file(script, "touch " + marker + "\n", 0755));
    std::string plain = dir + "plain";
    ASSERT_TRUE(write_entire_file(plain, "x", 0644));

    // In order: a missing path, a name not found in PATH, a file without execute permission, an
    // executable that execv refuses, and a good program whose working directory doesn't exist.
    struct Case {
        std::string program;
        std::string working_directory;
    } cases[] = {
        {dir + "missing", ""}, {"kiv-no-such-program-anywhere", ""},  {plain, ""},
        {script, ""},          {"/bin/echo", dir + "no-such-folder"},
    };
    for (const Case &c : cases) {
        // A new capture for each case, so the count of one line below covers this launch alone.
        Log_Capture log;
        Process p;
        Process_Options options;
        options.working_directory = c.working_directory;
        EXPECT_FALSE(process_start(&p, {c.program, "x"}, options)) << c.program;
        EXPECT_EQ(process_poll(&p).type, Process_Result_Type::FAILED_TO_LAUNCH);
        EXPECT_EQ(p.pid, -1);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_NE(log.lines[0].find(c.program), std::string::npos);
    }
    EXPECT_FALSE(file_exists(marker));
    // Nothing left behind as a zombie by the failed starts.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    // ECHILD means this process has no children whatever, so one left unreaped by an earlier test
    // fails here too.
    EXPECT_EQ(errno, ECHILD);
}

TEST(Process, WorkingDirectoryAndInputFromDevNull) {
    std::string dir = make_test_folder();
    Process p;
    Process_Options options;
    options.capture_output = true;
    options.working_directory = dir;
    ASSERT_TRUE(process_start(&p, {"/bin/pwd"}, options));
    std::string out;
    process_wait(&p, &out);
    // The folder's path ends in a slash, which pwd doesn't print: "/x/t/" is expected back as
    // "/x/t" and a newline.
    std::string want = dir.substr(0, dir.size() - 1) + "\n";
    EXPECT_EQ(out, want);

    // cat reads its input to the end: /dev/null ends at once.
    Process cat;
    ASSERT_TRUE(process_start(&cat, {"/bin/cat"}, options));
    std::string cat_out;
    Process_Result r = process_wait(&cat, &cat_out);
    EXPECT_EQ(r.type, Process_Result_Type::EXITED);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(cat_out.empty());
}

TEST(Process, ChildInheritsOnlyTheStandardDescriptors) {
    // A descriptor opened without close-on-exec, as a library might.
    int leaked = fcntl(1, F_DUPFD, 3);
    ASSERT_GE(leaked, 3);
    Process p;
    Process_Options options;
    options.capture_output = true;  // our pipe must not show up as more than fd 1
    ASSERT_TRUE(process_start(&p, {"/bin/sleep", "30"}, options));
    // The program may open a file of its own for a moment while it starts
    // (its locale), so wait for that to pass; an inherited one stays.
    Array<std::string> names;
    // The result is ignored because the comparison below repeats the check and shows the names
    // last seen. They are sorted since a directory has no fixed order.
    wait_until([&] {
        Array<Directory_Entry> entries;
        names.clear();
        if (!list_directory("/proc/" + std::to_string(p.pid) + "/fd", &entries)) return false;
        for (auto &e : entries) names.push_back(e.name);
        std::sort(names.begin(), names.end());
        return names == Array<std::string>{"0", "1", "2"};
    });
    EXPECT_EQ(names, (Array<std::string>{"0", "1", "2"}));
    // readlink adds no terminator, so the buffer starts zeroed and its last byte is held back.
    char target[256] = {};
    readlink(("/proc/" + std::to_string(p.pid) + "/fd/0").c_str(), target, sizeof target - 1);
    EXPECT_STREQ(target, "/dev/null");
    process_kill(&p, true);
    process_wait(&p);
    close(leaked);
}

TEST(Process, LetGoChildrenAreReaped) {
    Process a, b;
    ASSERT_TRUE(process_start(&a, {"/bin/true"}));
    ASSERT_TRUE(process_start(&b, {"/bin/sleep", "0.2"}));
    // Copied first, because letting go resets the record's pid to -1.
    pid_t pa = a.pid, pb = b.pid;
    process_let_go(&a);
    process_let_go(&b);
    EXPECT_EQ(a.pid, -1);
    EXPECT_EQ(process_poll(&a).type, Process_Result_Type::UNSTARTED);
    // A record started again while its child runs hands that child over too.
    Process c;
    ASSERT_TRUE(process_start(&c, {"/bin/sleep", "0.2"}));
    pid_t pc = c.pid;
    ASSERT_TRUE(process_start(&c, {"/bin/true"}));
    process_wait(&c);
    // The checks below need this wait: waitpid gives 0 for a child still running and its pid for a
    // zombie, and only a child already reaped gives -1.
    EXPECT_TRUE(wait_until([] { return process_reap() == 0; }));
    // Gone entirely, not left as zombies.
    for (pid_t pid : {pa, pb, pc}) EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << pid;
}

TEST(Process, StartedAndLetGoInOneCall) {
    std::string folder = make_test_folder();
    std::string mark = folder + "mark";
    std::string_view touch[] = {"/usr/bin/touch", mark};
    ASSERT_TRUE(process_start_and_let_go(touch));
    // The file appears before touch has exited, so the reaping is waited for too.
    EXPECT_TRUE(wait_until([&] { return file_exists(mark) && process_reap() == 0; }));
    Log_Capture log;
    std::string_view missing[] = {"/no/such/program"};
    EXPECT_FALSE(process_start_and_let_go(missing));
    delete_directory_recursive(folder);
}

TEST(Process, ChildGetsTerminatedWhenItsParentDies) {
    // Orphans come back to us, so their end can be observed.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t middle = fork();
    ASSERT_GE(middle, 0);
    if (middle == 0) {
        Process p;
        // A failed start sends -1, so the reader gets an answer either way and stops at its check
        // for a positive pid.
        pid_t child = process_start(&p, {"/bin/sleep", "30"}) ? p.pid : -1;
        ssize_t w = write(report[1], &child, sizeof child);
        _exit(w == sizeof child ? 0 : 1);
    }
    // With our own write end open, the read would hang instead of seeing the end of the pipe if
    // the middle process died before writing.
    close(report[1]);
    pid_t child = -1;
    ASSERT_EQ(read(report[0], &child, sizeof child), (ssize_t)sizeof child);
    close(report[0]);
    ASSERT_GT(child, 0);
    int status = 0;
    // The middle process goes first: its child becomes ours to wait for only once it has died.
    ASSERT_EQ(waitpid(middle, &status, 0), middle);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A sleep that ran its full 30 seconds would exit normally and fail here.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}
