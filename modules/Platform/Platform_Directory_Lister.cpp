#include "Platform/Platform_Directory_Lister.h"

#include <algorithm>

static void work(Directory_Lister *lister) {
    // The folders below a listing and their table entries, made before the
    // lock is taken again (a thousand allocations under it would hold up the
    // taker and the other workers), and emptied outside it.
    Array<std::string> below;
    Directory_Lister::Listings fresh;
    std::unique_lock lock(lister->mutex);
    while (true) {
        // Listings wait to be taken in memory: past the limit a worker lists
        // nothing more until the taker has caught up.
        lister->changed.wait(lock, [&] {
            return lister->stopping ||
                   (!lister->queue.empty() && !(lister->follow && lister->pause_entry_limit > 0 &&
                                                lister->entries_waiting >= lister->pause_entry_limit));
        });
        if (lister->stopping) return;
        std::string path = std::move(lister->queue.front());
        lister->queue.pop_front();
        auto it = lister->listings.find(path);
        if (it == lister->listings.end() || it->second.started) continue;  // taken by the caller meanwhile
        it->second.started = true;
        Array<Directory_Entry_Info> entries;
        if (!lister->spare_entries.empty()) {
            entries = std::move(lister->spare_entries.back());
            lister->spare_entries.pop_back();
        }
        lock.unlock();
        bool listed = list_directory_with_info(path, &entries);
        // Sorted here, off the caller's thread, in the order the caller wants.
        std::sort(entries.begin(), entries.end(),
                  [](const Directory_Entry_Info &a, const Directory_Entry_Info &b) { return a.name < b.name; });
        below.clear();
        fresh.clear();
        if (lister->follow) {
            for (const Directory_Entry_Info &e : entries) {
                if (!e.is_directory || !e.has_info) continue;
                std::string folder = path + e.name + "/";
                if (!lister->follow(folder)) continue;
                fresh.try_emplace(folder);
                below.push_back(std::move(folder));
            }
        }
        lock.lock();
        // Queued before the listing shows as done, so that a taker who asks
        // for the folders below finds them on their way.
        if (lister->entries_waiting < lister->ahead_entry_limit) {
            for (std::string &folder : below) {
                if (lister->listings.contains(folder)) continue;
                lister->listings.insert(fresh.extract(folder));
                lister->queue.push_back(std::move(folder));
            }
        }
        // The entry stays in the table until taken: only the taker erases it.
        Directory_Lister::Listing &l = lister->listings[path];
        if (lister->follow) lister->entries_waiting += (s64)entries.size();
        l.entries = std::move(entries);
        l.listed = listed;
        l.done = true;
        lister->changed.notify_all();
    }
}

void directory_lister_start(Directory_Lister *lister, s64 threads) {
    for (s64 i = 0; i < threads; i++) lister->workers.emplace_back(work, lister);
}

// Under the lock: whether the path was queued now.
static bool queue_path(Directory_Lister *lister, std::string_view path) {
    if (!lister->listings.try_emplace(std::string(path)).second) return false;
    lister->queue.emplace_back(path);
    return true;
}

void directory_lister_request(Directory_Lister *lister, std::string_view path) {
    if (lister->workers.empty()) return;
    std::lock_guard lock(lister->mutex);
    if (queue_path(lister, path)) lister->changed.notify_one();
}

void directory_lister_request(Directory_Lister *lister, std::span<const std::string> paths) {
    if (lister->workers.empty()) return;
    std::lock_guard lock(lister->mutex);
    size_t queued = 0;
    for (const std::string &path : paths) queued += queue_path(lister, path);
    if (queued == 1)
        lister->changed.notify_one();
    else if (queued > 1)
        lister->changed.notify_all();
}

bool directory_lister_request_ahead(Directory_Lister *lister, std::string_view path) {
    if (lister->workers.empty()) return false;
    std::lock_guard lock(lister->mutex);
    if (lister->entries_waiting >= lister->ahead_entry_limit || !queue_path(lister, path)) return false;
    lister->changed.notify_one();
    return true;
}

bool directory_lister_take(Directory_Lister *lister, std::string_view path, Array<Directory_Entry_Info> *entries) {
    if (!lister->workers.empty()) {
        std::unique_lock lock(lister->mutex);
        auto it = lister->listings.find(std::string(path));
        if (it != lister->listings.end()) {
            if (it->second.started) {
                lister->changed.wait(lock, [&] { return it->second.done; });
                bool listed = it->second.listed;
                if (lister->follow) {
                    const s64 pause = lister->pause_entry_limit;
                    const bool paused = pause > 0 && lister->entries_waiting >= pause;
                    lister->entries_waiting -= (s64)it->second.entries.size();
                    if (paused && lister->entries_waiting < pause) lister->changed.notify_all();
                }
                // The taker's old array goes to a worker to fill, not back to the allocator of
                // the thread that made it: freeing another thread's memory waits for that thread.
                if (entries->capacity() > 0) {
                    entries->clear();
                    lister->spare_entries.push_back(std::move(*entries));
                }
                *entries = std::move(it->second.entries);
                lister->listings.erase(it);
                return listed;
            }
            lister->listings.erase(it);  // not begun: listed here, its queue slot is skipped
        }
    }
    return list_directory_with_info(path, entries);
}

void directory_lister_stop(Directory_Lister *lister) {
    {
        std::lock_guard lock(lister->mutex);
        lister->stopping = true;
        lister->queue.clear();
    }
    lister->changed.notify_all();
    for (std::thread &t : lister->workers) t.join();
    lister->workers.clear();
    lister->listings.clear();
    lister->spare_entries.clear();
    lister->entries_waiting = 0;
    lister->stopping = false;
}

Directory_Lister::~Directory_Lister() { directory_lister_stop(this); }
