#pragma once
// Work shared out over a few threads.
#include <cstddef>
#include <functional>
#include <memory>

// Runs work(from, to) over [0, n) cut into `parts` shares of about one size,
// each but the first on a thread of its own, and returns once all are done.
// A share whose thread cannot be had runs on this thread.
void run_in_shares(size_t n, size_t parts, const std::function<void(size_t from, size_t to)> &work);
// The threads a share of work is worth on this machine: one a core, at most `most`.
size_t share_threads(size_t most);

// Threads that run one batch of work items at a time beside the caller:
// begin hands the batch over and returns at once, join takes what no
// worker has begun (the caller works too) and returns when every item is
// done. From the begin to the end of the join the items are the workers';
// after the join, nothing of the batch is touched by any worker again. A
// worker runs work(i) for the items it takes and shares nothing else with
// the caller: work must write only what item i owns.
struct Work_Pool;
// With 0 threads (or none to be had) the join does all the work.
std::unique_ptr<Work_Pool, void (*)(Work_Pool *)> work_pool_start(size_t threads);
size_t work_pool_threads(const Work_Pool *pool);
// One batch at a time: a batch begun is joined before the next begins.
void work_pool_begin(Work_Pool *pool, size_t items, std::function<void(size_t item)> work);
// Whether a batch is begun and not joined yet.
bool work_pool_busy(const Work_Pool *pool);
void work_pool_join(Work_Pool *pool);
