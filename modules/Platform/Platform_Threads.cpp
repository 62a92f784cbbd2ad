/*
 * Spreads work over threads in two ways. run_in_shares starts threads for one call and gives each
 * a fixed range, while a Work_Pool keeps its threads and lets them draw items one by one from a
 * shared batch. The thread that begins a batch must join it, and helps with its items while doing
 * so.
 */
#include "Platform/Platform_Threads.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Base/Types.h"
#include "Platform/Platform_File.h"

size_t share_threads(size_t most) {
    return std::clamp<size_t>((size_t)get_processor_count(), 1, std::max<size_t>(most, 1));
}

void run_in_shares(size_t n, size_t parts, const std::function<void(size_t from, size_t to)> &work) {
    if (parts < 1) parts = 1;
    Array<std::thread> helpers;
    for (size_t k = 1; k < parts; k++) {
        try {
            // The bounds meet without gaps: 10 items in 3 parts give 0-3, 3-6 and 6-10.
            helpers.emplace_back(work, n * k / parts, n * (k + 1) / parts);
        } catch (...) {
            // If no thread can be started, the caller does that share itself.
            work(n * k / parts, n * (k + 1) / parts);
        }
    }
    work(0, n / parts);
    for (std::thread &t : helpers) t.join();
}

// ---- Work pool ------------------------------------------------------------------

namespace {

// One batch: a worker that wakes only after its join takes no item of it
// (next is past the end by then) and never reaches the next batch's items.
struct Work_Batch {
    std::function<void(size_t)> work;
    size_t items = 0;
    std::atomic<size_t> next{0};
    size_t done = 0;  // under the pool's mutex
};

}  // namespace

struct Work_Pool {
    std::mutex mutex;
    std::condition_variable wake, finished;
    std::shared_ptr<Work_Batch> batch;  // the batch begun and not joined yet
    u64 batches = 0;
    bool stopping = false;
    Array<std::thread> threads;
};

// Takes items until none is left; returns how many it did.
static size_t take_items(Work_Batch *b) {
    size_t did = 0;
    // The atomic add hands out each index once. Relaxed order is enough, since the batch's
    // contents are published through the pool's mutex.
    for (size_t i; (i = b->next.fetch_add(1, std::memory_order_relaxed)) < b->items; did++) b->work(i);
    return did;
}

static void work_pool_worker(Work_Pool *pool) {
    u64 seen = 0;
    std::unique_lock lock(pool->mutex);
    for (;;) {
        pool->wake.wait(lock, [&] { return pool->stopping || (pool->batch && pool->batches != seen); });
        if (pool->stopping) return;
        seen = pool->batches;
        // This reference keeps the batch alive for a worker still leaving it after the join has
        // reset the pool's pointer.
        std::shared_ptr<Work_Batch> b = pool->batch;
        lock.unlock();
        size_t did = take_items(b.get());
        lock.lock();
        b->done += did;
        if (did > 0 && b->done == b->items) pool->finished.notify_all();
    }
}

static void work_pool_stop(Work_Pool *pool) {
    if (!pool) return;
    // Finishes a batch still under way before stopping, as workers woken with stopping set return
    // without taking items.
    work_pool_join(pool);
    {
        std::lock_guard lock(pool->mutex);
        pool->stopping = true;
    }
    pool->wake.notify_all();
    for (std::thread &t : pool->threads) t.join();
    delete pool;
}

std::unique_ptr<Work_Pool, void (*)(Work_Pool *)> work_pool_start(size_t threads) {
    std::unique_ptr<Work_Pool, void (*)(Work_Pool *)> pool(new Work_Pool, &work_pool_stop);
    for (size_t k = 0; k < threads; k++) {
        try {
            pool->threads.emplace_back(work_pool_worker, pool.get());
        } catch (...) {
            break;  // fewer threads: the join does their share
        }
    }
    return pool;
}

size_t work_pool_threads(const Work_Pool *pool) { return pool->threads.size(); }

void work_pool_begin(Work_Pool *pool, size_t items, std::function<void(size_t item)> work) {
    work_pool_join(pool);
    auto b = std::make_shared<Work_Batch>();
    b->work = std::move(work);
    b->items = items;
    if (items == 0) return;
    {
        std::lock_guard lock(pool->mutex);
        pool->batch = std::move(b);
        pool->batches++;
    }
    if (!pool->threads.empty()) pool->wake.notify_all();
}

// Reads the pointer without the mutex, so begin, busy and join belong to one thread; workers only
// read it.
bool work_pool_busy(const Work_Pool *pool) { return pool->batch != nullptr; }

void work_pool_join(Work_Pool *pool) {
    std::shared_ptr<Work_Batch> b = pool->batch;
    if (!b) return;
    size_t did = take_items(b.get());
    std::unique_lock lock(pool->mutex);
    b->done += did;
    // Having no items left to take is not enough: workers may still be running theirs, and done
    // counts finished ones.
    pool->finished.wait(lock, [&] { return b->done == b->items; });
    pool->batch.reset();
}
