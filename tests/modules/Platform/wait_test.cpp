#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

#include "Platform/Platform_Time.h"
#include "Platform/Platform_Wait.h"

namespace {
constexpr u64 MS = 1000000;

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe() {
        close(fds[0]);
        close(fds[1]);
    }
};
}  // namespace

TEST(Platform_Wait, EndsWhenADescriptorIsReadyOrAtTheDeadline) {
    Pipe p;
    Wait_Descriptor read_end{p.fds[0], true, false};
    Wait_Descriptor write_end{p.fds[1], false, true};
    Wait_Descriptor skipped{-1, true, true};
    struct Case {
        const char *what;
        Array<Wait_Descriptor> descriptors;
        bool ready;
    } cases[] = {
        {"nothing to wait on", {}, false},
        {"an empty pipe's reading end", {read_end, skipped}, false},
        {"a pipe with room to write", {read_end, write_end}, true},
    };
    for (const Case &c : cases) {
        u64 start = monotonic_nanoseconds();
        bool ready = wait_for_descriptors(c.descriptors, start + 30 * MS);
        u64 took = monotonic_nanoseconds() - start;
        EXPECT_EQ(ready, c.ready) << c.what;
        if (c.ready)
            EXPECT_LT(took, 30 * MS) << c.what;
        else
            EXPECT_GE(took, 30 * MS) << c.what;
    }
    ASSERT_EQ(write(p.fds[1], "x", 1), 1);
    EXPECT_TRUE(
        wait_for_descriptors(std::span<const Wait_Descriptor>(&read_end, 1), monotonic_nanoseconds() + 10000 * MS));
    // A deadline already gone only looks.
    char byte;
    ASSERT_EQ(read(p.fds[0], &byte, 1), 1);
    u64 start = monotonic_nanoseconds();
    EXPECT_FALSE(wait_for_descriptors(std::span<const Wait_Descriptor>(&read_end, 1), start - 1));
    EXPECT_LT(monotonic_nanoseconds() - start, 10 * MS);
}

TEST(Platform_Wait, AnotherThreadWakesTheWaitAndTheSignalClears) {
    Wake_Signal wake;
    ASSERT_TRUE(wake_signal_open(&wake));
    EXPECT_FALSE(wake_signal_clear(wake));
    Wait_Descriptor d = wake_signal_descriptor(wake);
    u64 start = monotonic_nanoseconds();
    std::thread worker([&] { wake_signal_raise(wake); });
    EXPECT_TRUE(wait_for_descriptors(std::span<const Wait_Descriptor>(&d, 1), start + 10000 * MS));
    worker.join();
    EXPECT_LT(monotonic_nanoseconds() - start, 5000 * MS);
    // Raised twice before a clear: one clear takes both.
    wake_signal_raise(wake);
    EXPECT_TRUE(wake_signal_clear(wake));
    EXPECT_FALSE(wake_signal_clear(wake));
    EXPECT_FALSE(wait_for_descriptors(std::span<const Wait_Descriptor>(&d, 1), monotonic_nanoseconds() + 5 * MS));
    wake_signal_close(&wake);
    EXPECT_EQ(wake.fd, -1);
}
