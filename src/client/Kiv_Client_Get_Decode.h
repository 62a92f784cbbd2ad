#pragma once
// The decoding half of a get's copy on a few worker threads: each job reads
// one asset's stored blocks from its chunk, decodes them into the asset's
// replacement file, hashes them and scans them as the reconcile would. The
// loop thread opens the files, and proves and places the results in asset
// order; a worker touches nothing else (no log, no workspace).
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>

#include "repo/Kiv_Changelist.h"
#include "repo/Kiv_Chunk.h"
#include "workspace/Kiv_Ws_File_Tree.h"

struct Kiv_Get_Decode_Job {
    // Set before the job is queued; the files stay the loop's.
    File chunk;  // at the asset's first stored byte
    s64 stored_size = 0;
    File out;
    std::string keyword;              // the no-commit keyword the scan looks for
    std::atomic<bool> cancel{false};  // ends the job at its next block
    // Set by the worker once done is true.
    Kiv_Content_Result result = Kiv_Content_Result::OK;
    s64 stored_left = 0;            // at the failure
    s64 stored_left_before = 0;     // before the block that failed
    Kiv_Content_Block_Fault fault;  // of the block that failed
    s64 decoded = 0;
    u64 checksum = 0;  // of the decoded bytes (0 for none)
    Kiv_Workspace_File_Fs_Data written;
    std::atomic<bool> done{false};
};

// A downloaded asset decoded while the download goes on, into a temporary
// in the workspace's own folder (which no watcher looks at); the copy takes
// the job over and moves the temporary into place, or the get's end removes
// it. The job is queued only after the chunk holds all of the asset's bytes.
struct Kiv_Get_Early_Copy {
    Kiv_Shelve_Asset asset;
    s32 chunk = 0;  // the manifest entry it decodes
    s64 offset = 0;
    s64 size = 0;
    s64 decoded_size = 0;
    std::unique_ptr<Kiv_Get_Decode_Job> job;  // null until queued
    std::string temporary;
};

struct Kiv_Get_Early_Copies {
    // In download order, which is the copy's order; the first `queued` have
    // their jobs.
    std::deque<Kiv_Get_Early_Copy *> all;
    size_t queued = 0;
    // Queued ones whose files are still open (a finished one gives them up).
    Array<Kiv_Get_Early_Copy *> open;
    // How many of each asset revision `all` holds.
    std::map<std::tuple<u32, u32, u32>, s64> counts;
    bool folder_ready = false;
};

struct Kiv_Get_Decoder {
    std::mutex mutex;
    std::condition_variable queued, finished;
    std::deque<Kiv_Get_Decode_Job *> jobs;
    Array<std::thread> workers;
    Array<Kiv_Decompressor> decompressors;  // one per worker
    bool stopping = false;
    // A disk that keeps what it is given in a cache of its own writes it out
    // only when asked to flush: left to the get's one flush at its end, the
    // whole get waits for it there. A thread of its own asks for a flush
    // after every few MiB the jobs handed to the disk, so that the disk
    // writes while the get goes on. It only starts writes early: what the
    // workspace's records may claim still waits for the flush at the end.
    File drain_folder;     // on the disk the jobs write to; closed: no such thread
    s64 handed_bytes = 0;  // the jobs' bytes the disk was given so far
    std::condition_variable handed;
    std::thread drainer;
};

// The workers of a get's copy, started at the first use. drain_folder is a
// folder on the file system the jobs write to (empty: no flushes during the
// get).
Kiv_Get_Decoder *kiv_get_decoder_create(std::string_view drain_folder = {});
// Queues a job; the loop is woken (kiv_loop_wake) when it is done.
void kiv_get_decoder_queue(Kiv_Get_Decoder *decoder, Kiv_Get_Decode_Job *job);
// Takes a job back before it is done (a get that stops): one not begun is
// dropped, a begun one ends at its next block and is waited for.
void kiv_get_decoder_cancel(Kiv_Get_Decoder *decoder, Kiv_Get_Decode_Job *job);
// Joins the workers after their current job.
void kiv_get_decoder_destroy(Kiv_Get_Decoder *decoder);
