#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Platform/Platform_Exit.h"

#include "test_support.h"

namespace {

// The descriptors a process holds, with what each is.
std::string descriptors_of(pid_t pid) {
    std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
    std::string seen;
    DIR *dir = opendir(fd_dir.c_str());
    if (!dir) return "gone";
    while (dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        char target[256] = {};
        ssize_t n = readlink((fd_dir + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        std::string what(target, n > 0 ? (size_t)n : 0);
        if (what == "anon_inode:[pidfd]") continue;  // the helper's own, on its owner
        seen += std::string(entry->d_name) + "=" + what + ";";
    }
    closedir(dir);
    return seen;
}

pid_t wait_for(pid_t pid, int *status) {
    pid_t r;
    do r = waitpid(pid, status, 0);
    while (r < 0 && errno == EINTR);
    return r;
}

}  // namespace

// The process ends with its exit code while its helper holds only the
// carried instance: a pipe and a lock the process held are free the moment
// it is gone, and the helper ends after it.
TEST(Exit_Helper, CarriesOnlyTheGivenDescriptorsAndEndsAfterTheProcess) {
    std::string folder = make_test_folder();
    std::string lock_path = folder + "lock";
    int output[2], report[2];
    ASSERT_EQ(pipe(output), 0);
    ASSERT_EQ(pipe(report), 0);
    // The helper is orphaned when the process ends: we take it in to see its end.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    pid_t process = fork();
    ASSERT_GE(process, 0);
    if (process == 0) {
        close(output[0]);
        close(report[0]);
        int lock = open(lock_path.c_str(), O_RDWR | O_CREAT, 0644);
        int instance = inotify_init1(IN_CLOEXEC);
        if (lock < 0 || flock(lock, LOCK_EX) != 0 || instance < 0 ||
            inotify_add_watch(instance, folder.c_str(), IN_CREATE) < 0)
            _exit(90);
        const int carried[] = {instance};
        pid_t helper = exit_hand_teardown_to_helper(carried);
        std::string line = std::to_string(helper) + " " + std::to_string(instance) + " " + descriptors_of(helper);
        if (write(report[1], line.data(), line.size()) != (ssize_t)line.size()) _exit(91);
        _exit(7);
    }
    close(output[1]);
    close(report[1]);
    int status = 0;
    ASSERT_EQ(wait_for(process, &status), process);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);

    std::string line(512, '\0');
    ssize_t n = read(report[0], line.data(), line.size());
    ASSERT_GT(n, 0);
    line.resize((size_t)n);
    pid_t helper = 0;
    int instance = -1;
    char listing[400] = {};
    ASSERT_EQ(sscanf(line.c_str(), "%d %d %399s", &helper, &instance, listing), 3) << line;
    ASSERT_GT(helper, 0);
    EXPECT_EQ(std::string(listing), std::to_string(instance) + "=anon_inode:inotify;");

    // Nothing of the process's stays open through its helper.
    pollfd end{output[0], POLLIN, 0};
    EXPECT_EQ(poll(&end, 1, 0), 1);
    EXPECT_TRUE(end.revents & POLLHUP);
    int lock = open(lock_path.c_str(), O_RDWR);
    ASSERT_GE(lock, 0);
    EXPECT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
    close(lock);

    ASSERT_EQ(wait_for(helper, &status), helper);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    close(output[0]);
    close(report[0]);
}
