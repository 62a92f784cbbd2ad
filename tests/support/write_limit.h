#pragma once
// Writes to regular files stop at a size while it lives, as on a full disk
// (0: every write fails), so saves fail however they name their files.
#include <signal.h>
#include <sys/resource.h>

struct Write_Limit {
    struct rlimit saved;
    void (*saved_handler)(int);

    explicit Write_Limit(rlim_t bytes = 0) {
        getrlimit(RLIMIT_FSIZE, &saved);
        // Past the limit a write fails with EFBIG instead of ending the process.
        saved_handler = signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = saved;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~Write_Limit() {
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, saved_handler);
    }
    Write_Limit(const Write_Limit &) = delete;
    Write_Limit &operator=(const Write_Limit &) = delete;
};
