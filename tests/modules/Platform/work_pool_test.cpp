// The pool that runs a batch of items beside its caller: every item once,
// nothing of a batch touched after its join, and the same with no threads.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "Platform/Platform_Threads.h"

#include "test_support.h"

TEST(Work_Pool, EveryItemRunsOnceAndTheJoinWaitsForTheLast) {
    for (size_t threads : {0u, 1u, 3u, 8u}) {
        SCOPED_TRACE(threads);
        auto pool = work_pool_start(threads);
        EXPECT_EQ(work_pool_threads(pool.get()), threads);
        for (size_t items : {1u, 7u, 500u}) {
            Array<int> runs(items, 0);  // each item's own slot, as the pool's users keep them
            work_pool_begin(pool.get(), items, [&, slots = runs.data()](size_t i) {
                if (i % 97 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                slots[i]++;
            });
            EXPECT_TRUE(work_pool_busy(pool.get()));
            work_pool_join(pool.get());
            EXPECT_FALSE(work_pool_busy(pool.get()));
            EXPECT_EQ(std::count(runs.begin(), runs.end(), 1), (long)items);
        }
        work_pool_join(pool.get());  // nothing begun: returns at once
    }
}

// Batches in a row: a worker that wakes late finds its batch done and never
// runs an item of the next one with the old work.
TEST(Work_Pool, ABatchBegunAfterAJoinIsNeverRunByTheOldWork) {
    auto pool = work_pool_start(4);
    std::atomic<int> wrong{0};
    for (int batch = 0; batch < 300; batch++) {
        Array<int> owner((size_t)(batch % 5 + 1), -1);
        work_pool_begin(pool.get(), owner.size(), [&, batch, slots = owner.data(), n = owner.size()](size_t i) {
            if (i >= n) wrong++;
            slots[i] = batch;
        });
        work_pool_join(pool.get());
        for (int b : owner) EXPECT_EQ(b, batch);
    }
    EXPECT_EQ(wrong, 0);
}

// A pool stopped with a batch begun joins it first.
TEST(Work_Pool, StoppingJoinsTheBatchOnItsWay) {
    Array<int> runs(64, 0);
    {
        auto pool = work_pool_start(2);
        work_pool_begin(pool.get(), runs.size(), [slots = runs.data()](size_t i) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            slots[i]++;
        });
    }
    EXPECT_EQ(std::count(runs.begin(), runs.end(), 1), 64);
}
