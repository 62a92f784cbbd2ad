// A worker thread's log lines wait in its capture until the main thread
// hands them to the logger.
#include <gtest/gtest.h>
#include <thread>

#include "Base/Log.h"

namespace {

struct Recorded {
    Array<std::pair<Kiv_Log_Level, std::string>> lines;
    static void logger(std::string_view message, Kiv_Log_Level level, void *data) {
        ((Recorded *)data)->lines.emplace_back(level, std::string(message));
    }
};

}  // namespace

TEST(Thread_Log, AWorkersLinesReachTheLoggerOnlyWhenReplayedInTheirOrder) {
    Recorded recorded;
    Push_Logger push(&Recorded::logger, &recorded);
    // Put back after the join so that later tests keep their setting; with it off, the debug line
    // must leave no entry.
    bool verbose = context.log_verbose;
    context.log_verbose = false;
    Thread_Log capture;
    std::thread worker([&] {
        thread_log_begin(&capture);
        log_error("Failed to load %", "a.db");
        log_debug("not kept without verbose logging");
        // One call becomes two entries, "two" and "lines": the final newline adds no empty third
        // one, while the empty warning below still counts as a line.
        log_info("two\nlines\n");
        kiv_log(Kiv_Log_Level::WARN, "");
        thread_log_end();
        log_info("after the end");  // straight to the logger again
    });
    // The join puts the worker's direct call before the main thread's, so the unguarded array is
    // not written from two threads at once and the order checked below is fixed.
    worker.join();
    log_warn("the main thread's own line");
    context.log_verbose = verbose;

    using L = Kiv_Log_Level;
    using Lines = Array<std::pair<Kiv_Log_Level, std::string>>;
    EXPECT_EQ(recorded.lines, (Lines{{L::INFO, "after the end"}, {L::WARN, "the main thread's own line"}}));
    recorded.lines.clear();
    thread_log_replay(capture);
    EXPECT_EQ(recorded.lines,
              (Lines{{L::ERROR, "Failed to load a.db"}, {L::INFO, "two"}, {L::INFO, "lines"}, {L::WARN, ""}}));
}
