#pragma once
// Lists folders ahead of their use on a few worker threads. Everything but
// the listing itself stays with the caller's thread: requests go in, whole
// listings come out.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <unordered_map>

#include "Platform/Platform_File.h"

struct Directory_Lister {
    struct Listing {
        bool started = false;
        bool done = false;
        bool listed = false;
        Array<Directory_Entry_Info> entries;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> queue;
    using Listings = std::unordered_map<std::string, Listing>;
    Listings listings;
    Array<std::thread> workers;
    bool stopping = false;
    // Set before the start, to list a tree ahead of the caller: the workers
    // queue the folders of each listing the filter takes (by path, ending
    // with "/"), while fewer than ahead_entry_limit entries wait untaken.
    // With pause_entry_limit entries waiting (0: never) they list nothing
    // more until some are taken, which bounds the memory of a tree listed
    // faster than it is taken.
    std::function<bool(std::string_view folder_path)> follow;
    s64 ahead_entry_limit = 0;
    s64 pause_entry_limit = 0;
    s64 entries_waiting = 0;
    Array<Array<Directory_Entry_Info>>
        spare_entries;  // emptied arrays of listings taken, for the workers to fill again

    Directory_Lister() = default;
    Directory_Lister(const Directory_Lister &) = delete;
    Directory_Lister &operator=(const Directory_Lister &) = delete;
    ~Directory_Lister();
};

// Starts the workers; none for 0 threads.
void directory_lister_start(Directory_Lister *lister, s64 threads);
// Queues a folder path to be listed (as list_directory_with_info does).
void directory_lister_request(Directory_Lister *lister, std::string_view path);
// The same for many, under one hold of the lock.
void directory_lister_request(Directory_Lister *lister, std::span<const std::string> paths);
// Queues a folder as the workers queue those they follow: not while
// ahead_entry_limit entries or more wait untaken. Whether it was queued.
bool directory_lister_request_ahead(Directory_Lister *lister, std::string_view path);
// The listing of a path, entries in byte order of their names when a worker
// made it: the queued one (waiting for a worker that has begun
// it, listing here one not begun yet), or listed right now if never queued.
bool directory_lister_take(Directory_Lister *lister, std::string_view path, Array<Directory_Entry_Info> *entries);
// Drops what is queued and joins the workers.
void directory_lister_stop(Directory_Lister *lister);
