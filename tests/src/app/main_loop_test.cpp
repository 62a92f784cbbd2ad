#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

#include "Base/Base.h"
#include "Platform/Platform_Sleep.h"
#include "app/Kiv_App.h"
#include "app/Kiv_Main_Loop.h"

namespace {

struct Loop_Fixture : testing::Test {
    Kiv_App *saved = nullptr;
    Kiv_App test_app;
    void SetUp() override {
        saved = app;
        app = &test_app;
    }
    void TearDown() override { app = saved; }
};

struct Tick_Log {
    Array<f64> deltas;
    Array<f64> deadlines_minus_start;
    int quit_after = 3;
    s64 sleep_ms_in_tick = -1;  // which tick overruns
};
Tick_Log *tick_log;

Kiv_Role_Update_Result recording_update(f32) {
    tick_log->deltas.push_back(app->delta_time);
    tick_log->deadlines_minus_start.push_back(app->tick_deadline - app->tick_start);
    if ((s64)tick_log->deltas.size() - 1 == tick_log->sleep_ms_in_tick) {
        sleep_nanoseconds((s64)(app->tick * 3 * 1e9));  // overrun the tick
    }
    Kiv_Role_Update_Result r;
    r.quit = (int)tick_log->deltas.size() >= tick_log->quit_after;
    return r;
}

}  // namespace

TEST_F(Loop_Fixture, FirstTickAssumesOneTickAndOverrunIsMeasured) {
    Tick_Log log;
    log.quit_after = 3;
    log.sleep_ms_in_tick = 0;
    tick_log = &log;
    kiv_run_loop(&recording_update);
    ASSERT_EQ(log.deltas.size(), 3u);
    EXPECT_DOUBLE_EQ(app->tick_rate, 60);
    EXPECT_DOUBLE_EQ(log.deltas[0], 1.0 / 60);
    // The first tick overran three ticks: the next one measures that.
    EXPECT_GE(log.deltas[1], 3.0 / 60);
    // A tick that slept is assumed to have lasted one tick.
    EXPECT_DOUBLE_EQ(log.deltas[2], 1.0 / 60);
    for (f64 d : log.deadlines_minus_start) EXPECT_NEAR(d, 1.0 / 60, 1e-9);
    // Rolling means start from zero: after three samples the mean is small.
    EXPECT_GT(app->average_frame_time, 0);
    EXPECT_LT(app->average_frame_time, 6.0 / 60 / 60 + 1e-3);
}

TEST_F(Loop_Fixture, ServerRateWinsAndZeroRateFallsBack) {
    Tick_Log log;
    log.quit_after = 1;
    tick_log = &log;
    app->mode = Kiv_App_Mode::SERVER;
    kiv_app_set_frame_rate(30);
    testing::internal::CaptureStdout();
    kiv_run_loop(&recording_update);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_DOUBLE_EQ(app->tick_rate, 100);
    EXPECT_DOUBLE_EQ(log.deltas[0], 0.01);
    EXPECT_NE(printed.find("Average FPS: "), std::string::npos);
    EXPECT_NE(printed.find("Highest Water Mark: "), std::string::npos);

    // A monitor reporting 0 Hz must not give an endless tick.
    kiv_app_set_frame_rate(0);
    EXPECT_DOUBLE_EQ(app->tick_rate, 60);
    kiv_app_set_frame_rate(-5);
    EXPECT_DOUBLE_EQ(app->tick, 1.0 / 60);
}

TEST_F(Loop_Fixture, TemporaryStorageIsGivenBackEveryTick) {
    static s64 in_use_at_start[3];
    static int tick;
    tick = 0;
    reset_temporary_storage();
    std::string_view before_loop = tprint("kept");
    auto update = [](f32) {
        in_use_at_start[tick] = temporary_storage_in_use();
        talloc(100000);  // overflow pages every tick
        Kiv_Role_Update_Result r;
        r.quit = ++tick == 3;
        return r;
    };
    kiv_run_loop(update);
    EXPECT_EQ(in_use_at_start[0], in_use_at_start[1]);
    EXPECT_EQ(in_use_at_start[1], in_use_at_start[2]);
    EXPECT_EQ(before_loop, "kept");
    reset_temporary_storage();
}

// A descriptor the role names, or a worker's wake, starts the next tick
// at once; a tick that waited out its deadline is taken as one tick long.
TEST_F(Loop_Fixture, TheWaitEndsWhenANamedDescriptorIsReadyOrAWorkerWakesIt) {
    static int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    static Array<f64> deltas;
    deltas.clear();
    auto update = [](f32) {
        deltas.push_back(app->delta_time);
        s64 tick = (s64)deltas.size();
        if (tick == 1) {
            // Ready before the wait begins.
            EXPECT_EQ(write(fds[1], "x", 1), 1);
            kiv_loop_wait_for(Wait_Descriptor{fds[0], true, false});
        } else if (tick == 2) {
            char byte;
            EXPECT_EQ(read(fds[0], &byte, 1), 1);
            std::thread([] { kiv_loop_wake(); }).detach();
        }
        // Tick 3 names an empty pipe and waits out the tick.
        if (tick == 3) kiv_loop_wait_for(Wait_Descriptor{fds[0], true, false});
        Kiv_Role_Update_Result r;
        r.quit = tick == 4;
        return r;
    };
    app->mode = Kiv_App_Mode::SERVER;  // ticks of 10 ms
    testing::internal::CaptureStdout();
    kiv_run_loop(update);
    testing::internal::GetCapturedStdout();
    close(fds[0]);
    close(fds[1]);
    ASSERT_EQ(deltas.size(), 4u);
    EXPECT_LT(deltas[1], 0.01);
    EXPECT_LT(deltas[2], 0.01);
    EXPECT_DOUBLE_EQ(deltas[3], 0.01);
}

TEST(Sleep, EndsAfterTheDeadline) {
    for (s64 ns : {0LL, 1000LL, 1001LL, 2000000LL}) {
        u64 start = monotonic_nanoseconds();
        sleep_nanoseconds(ns);
        EXPECT_GE((s64)(monotonic_nanoseconds() - start), ns);
    }
}

// The time since the tick began, on the tick's own clock.
TEST_F(Loop_Fixture, ElapsedTimeCountsFromTheTicksStart) {
    app->tick_start = kiv_tick_clock() - 0.25;
    const f64 elapsed = kiv_get_elapsed_time();
    EXPECT_GE(elapsed, 0.25);
    EXPECT_LT(elapsed, kiv_tick_clock() - app->tick_start + 1e-9);
    app->tick_start = kiv_tick_clock() + 10;  // a start ahead of the clock gives a negative span, not a wrap
    EXPECT_LT(kiv_get_elapsed_time(), 0);
}
