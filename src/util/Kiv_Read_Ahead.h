#pragma once
// A read of database files on a thread, begun ahead of the load that wants
// them. The load takes what the thread read only while every file is still
// the one it read (a save replaces a file: new inode, times), and then logs
// what the read logged, where a read of its own would have logged it.
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "Base/Log.h"
#include "Platform/Platform_File.h"

template <class T> struct Kiv_Read_Ahead {
    Array<std::string> paths;
    Array<File_Info> infos;  // as the files stood before the read
    std::unique_ptr<bool[]> had;
    T result;
    Thread_Log log;
    std::thread thread;
};

// Whether the file is as it stood, missing then and now included.
inline bool kiv_read_ahead_same_file(bool had_a, const File_Info &a, bool had_b, const File_Info &b) {
    if (had_a != had_b) return false;
    return !had_a || (a.inode == b.inode && a.size == b.size &&
                      dideri_value(a.modification_time) == dideri_value(b.modification_time) &&
                      dideri_value(a.change_time) == dideri_value(b.change_time));
}

// Ends the read under way, if any, and forgets it.
template <class T> void kiv_read_ahead_drop(std::unique_ptr<Kiv_Read_Ahead<T>> *slot) {
    if (!*slot) return;
    (*slot)->thread.join();
    slot->reset();
}

// Begins read(paths, &result) on a thread. A read of the same files under
// way serves: its take checks them anyway.
template <class T, class Read>
void kiv_read_ahead_start(std::unique_ptr<Kiv_Read_Ahead<T>> *slot, Array<std::string> paths, Read read) {
    if (*slot && (*slot)->paths == paths) return;
    kiv_read_ahead_drop(slot);
    *slot = std::make_unique<Kiv_Read_Ahead<T>>();
    Kiv_Read_Ahead<T> *r = slot->get();
    r->paths = std::move(paths);
    r->infos.resize(r->paths.size());
    r->had.reset(new bool[r->paths.size()]());
    r->thread = std::thread([r, read = std::move(read)] {
        thread_log_begin(&r->log);
        for (size_t i = 0; i < r->paths.size(); i++) r->had[i] = get_file_info(r->paths[i], &r->infos[i], true);
        read(r->paths, &r->result);
        thread_log_end();
    });
}

// The result of the read of exactly these files, when each is still the one
// it read; the read is over either way.
template <class T>
bool kiv_read_ahead_take(std::unique_ptr<Kiv_Read_Ahead<T>> *slot, const Array<std::string> &paths, T *result) {
    if (!*slot) return false;
    (*slot)->thread.join();
    std::unique_ptr<Kiv_Read_Ahead<T>> r = std::move(*slot);
    if (r->paths != paths) return false;
    for (size_t i = 0; i < paths.size(); i++) {
        File_Info now;
        bool has = get_file_info(paths[i], &now, true);
        if (!kiv_read_ahead_same_file(r->had[i], r->infos[i], has, now)) return false;
    }
    thread_log_replay(r->log);
    *result = std::move(r->result);
    return true;
}
