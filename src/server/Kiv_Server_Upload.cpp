// UPLOAD_ASSET: content pieces of the transfers a SHELVE asked for,
// compressed into the new revision's chunk files and checked against their
// checksums when a file's last byte is in.
//
// The compression, its check by decoding and the checksum run on worker
// threads while the upload keeps streaming: the uploads queued at a
// connection's front are checked in order and handed over, a bounded number
// ahead. The compressed pieces are appended to the chunk file in request
// order by a worker too (one write at a time, ahead of the compressions),
// except where the store opens a chunk file; the tick stores them (the
// manifest entries) in order and only then answers each request, so a
// request is acknowledged only once its bytes are in the chunk file, and a
// failure is answered by the request it belongs to. Every asset is its own
// stream: its pieces go through one lane (compressor, decoder, running
// checksum) in order; a file that starts and ends in one request is done on
// the worker's own lane. A tick that would sleep while the request it waits
// for is still queued compresses it itself.
//
// Sections: limits and records - the workers - taking requests in - writes ahead - storing - the handlers.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <semaphore>
#include <thread>

#include "app/Kiv_Main_Loop.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Chunk.h"
#include "repo/Kiv_Ids.h"
#include "server/Kiv_Server_Shelve.h"

// ---- Limits and records ---------------------------------------------------------

namespace {

// More workers than this leave the tick too little of the machine.
constexpr s64 MOST_WORKERS = 4;
// Assets of one shelve that continue beyond the request they started in,
// being compressed at once; each lane holds about 600 KiB.
constexpr s64 LANES = 4;
// Requests of one connection taken in before their store: at most about
// 4 MiB of content and as much compressed.
constexpr s64 MOST_REQUESTS_AHEAD = 64;
// Output buffers kept for reuse: about as many as the pieces in work at once.
constexpr s64 MOST_SPARE_BUFFERS = 2 * MOST_REQUESTS_AHEAD;

struct Lane {
    Kiv_Compressor compressor;
    Kiv_Decompressor decompressor;
    XXH64_state_t hash = {};
    // Under the workers' mutex:
    bool taken = false;   // by an asset until its last piece is compressed
    bool busy = false;    // a worker compresses one of its pieces
    bool broken = false;  // a piece failed: the rest of its asset is not compressed
};

struct Job;

// Where a shelve's store stands: the asset it is at, its bytes stored so
// far, whether none of them is, and the chunk file's end.
struct Plan_Cursor {
    s64 index = 0;
    s64 transferred = 0;
    bool fresh = true;
    s64 offset = 0;
};

// One transfer's piece of one request, or a request's write.
struct Piece {
    Job *job = nullptr;
    Lane *lane = nullptr;  // null: a whole asset, on the worker's own lane
    bool write = false;    // the job's write: its compressed pieces appended to the chunk file
    s64 transfer_id = 0;
    s64 at = 0, size = 0;  // in the request's bytes
    s64 asset_size = 0;
    bool first = false, last = false;
    // Set by the worker before the piece counts as done.
    Array<u8> compressed;
    bool ok = true;
    Kiv_Compress_Failure failure;
    u64 computed = 0;          // the asset's checksum, at its last piece
    s64 total_compressed = 0;  // the asset's stored size, at its last piece
};

// One request's pieces, in order; a refusal found while checking it comes
// after them.
struct Job {
    Kiv_Upload_Pipeline *pipeline = nullptr;
    u64 request_id = 0;
    Array<u8> bytes;
    Array<Piece> pieces;
    Kiv_Command_Error error = Kiv_Command_Error::NONE;
    s64 failed_id = 0;
    std::atomic<s64> pieces_left{0};
    // Written by a worker once compressed: the first `writes` pieces go to
    // `file` in order, stopping at the first that fails.
    Piece write_task;
    File file;
    s64 writes = -1;  // -1: stored on the tick as it is answered
    s64 write_failed = -1;
    int write_errno = 0;
    std::atomic<bool> written{false};
};

}  // namespace

struct Kiv_Upload_Workers {
    std::mutex mutex;
    // Wakes the workers that found nothing to take: one token each, handed
    // out by the tick when it queues pieces (or stops). Not a condition
    // variable: a broadcast there waits until every waiter it woke last time
    // has run, which on a busy machine held the tick a millisecond a request.
    std::counting_semaphore<> wake{0};
    s64 sleeping = 0;               // workers without a token, each about to wait for one
    std::condition_variable ended;  // a piece done, for an end waiting for its pipeline
    s64 ends_waiting = 0;
    std::deque<Piece *> queued;  // in the order handed over
    Array<std::thread> threads;
    Array<Lane> own_lanes;  // one per worker
    Lane tick_lane;         // the tick's, when it helps
    // Output buffers of stored pieces, for the next ones: allocated on a
    // worker and freed on the tick, each one cost its pages anew.
    Array<Array<u8>> spare;
    bool stopping = false;
};

struct Kiv_Upload_Pipeline {
    Kiv_Upload_Workers *workers = nullptr;
    Array<Lane> lanes;       // made at the first asset that needs one
    std::deque<Job *> jobs;  // the first requests of the connection's queue, in order
    s64 in_work = 0;         // pieces a worker holds (under the workers' mutex)
    // Where the next request's pieces continue.
    s64 next_index = 0;
    s64 next_transferred = 0;
    bool next_started = false;
    Lane *next_lane = nullptr;
    bool refused = false;      // a refused request was taken: nothing after it is
    s64 not_written_back = 0;  // bytes stored since the last start of a writeback
    Lane write_lane;           // busy while a worker writes (compressor unused)
    // The first jobs whose writes went to the workers, and where the
    // shelve's store stands after them.
    s64 planned = 0;
    Plan_Cursor cursor;
    bool plan_stopped = false;
    Array<Array<u8>> returned;  // output buffers of stored jobs, for the spares at the next take
};

// ---- The workers ----------------------------------------------------------------

namespace {

Lane make_lane() {
    Lane l;
    // Made on the tick: the allocator is its heap.
    l.compressor = kiv_compressor_alloc(KIV_CONTENT_BLOCK_KIB, KIV_CONTENT_RING_BLOCKS, heap_allocator());
    l.compressor.quiet = true;
    l.decompressor = kiv_decompressor_alloc(KIV_CONTENT_BLOCK_KIB, KIV_CONTENT_RING_BLOCKS, heap_allocator());
    return l;
}

void free_lane(Lane *l) {
    kiv_compressor_free(&l->compressor);
    kiv_decompressor_free(&l->decompressor);
}

// The worker's half: touches only the piece, its job's bytes and its lane.
void compress_piece(Piece *p, Lane *lane) {
    if (p->first) {
        kiv_compressor_reset(&lane->compressor);
        lane->compressor.quiet = true;
        XXH64_reset(&lane->hash, KIV_CONTENT_CHECKSUM_SEED);
        lane->broken = false;
    }
    if (lane->broken) {
        p->ok = false;
        p->failure = lane->compressor.failure;
        return;
    }
    if (p->size > 0) {
        const u8 *data = p->job->bytes.data() + p->at;
        p->compressed.reserve((size_t)(p->size + p->size / 64 + 2 * (lane->compressor.max_compressed_block_size + 4)));
        if (!kiv_compress(&lane->compressor, data, p->size, &p->compressed, p->last, &lane->decompressor)) {
            p->ok = false;
            p->failure = lane->compressor.failure;
            lane->broken = true;
            return;
        }
        XXH64_update(&lane->hash, data, (size_t)p->size);
    }
    if (p->last) {
        p->computed = p->asset_size > 0 ? XXH64_digest(&lane->hash) : 0;
        p->total_compressed = lane->compressor.total_compressed_bytes;
    }
}

// Appends a piece's compressed bytes to the chunk file, starting its
// writeback every so often; whoever writes the shelve's file now.
bool append_piece(Kiv_Upload_Pipeline *p, File file, const Piece &piece) {
    if (!piece.compressed.empty() && !file_write(file, piece.compressed.data(), (s64)piece.compressed.size()))
        return false;
    p->not_written_back += (s64)piece.compressed.size();
    if (p->not_written_back >= KIV_CHUNK_WRITEBACK_BYTES) {
        p->not_written_back = 0;
        file_start_writeback(file);
    }
    return true;
}

// Appends the job's first pieces to its chunk file, as the tick would have.
void write_ahead(Job *job) {
    for (s64 i = 0; i < job->writes; i++) {
        const Piece &piece = job->pieces[(size_t)i];
        if (piece.size <= 0) continue;
        if (!append_piece(job->pipeline, job->file, piece)) {
            job->write_failed = i;
            job->write_errno = errno;
            return;
        }
    }
}

// The first queued piece whose lane no worker holds: a lane's pieces are
// queued in order, so it is also the next of its asset.
Piece *take_piece(Kiv_Upload_Workers *w) {
    for (auto it = w->queued.begin(); it != w->queued.end(); ++it) {
        Piece *p = *it;
        if (p->lane && p->lane->busy) continue;
        w->queued.erase(it);
        return p;
    }
    return nullptr;
}

// Compresses a piece taken from the queue, the lock held around it but not
// during the work; true when it was the last of its job.
bool run_piece(Kiv_Upload_Workers *w, std::unique_lock<std::mutex> &lock, Piece *p, Lane *own) {
    Lane *lane = p->lane ? p->lane : own;
    lane->busy = true;
    Kiv_Upload_Pipeline *pipeline = p->job->pipeline;
    pipeline->in_work += 1;
    if (!p->write && !w->spare.empty() && p->size > 0) {
        p->compressed = std::move(w->spare.back());
        w->spare.pop_back();
    }
    lock.unlock();
    if (p->write)
        write_ahead(p->job);
    else
        compress_piece(p, lane);
    lock.lock();
    lane->busy = false;
    if (p->last && p->lane) p->lane->taken = false;
    pipeline->in_work -= 1;
    bool job_done = true;
    if (p->write)
        p->job->written.store(true, std::memory_order_release);
    else
        job_done = p->job->pieces_left.fetch_sub(1, std::memory_order_release) == 1;
    if (w->ends_waiting > 0) w->ended.notify_all();
    return job_done;
}

void work(Kiv_Upload_Workers *w, Lane *own) {
    std::unique_lock lock(w->mutex);
    for (;;) {
        if (w->stopping) return;
        Piece *p = take_piece(w);
        if (!p) {
            // A piece whose lane is busy is taken by the worker that frees
            // the lane: it looks again before it waits.
            w->sleeping += 1;
            lock.unlock();
            w->wake.acquire();
            lock.lock();
            continue;
        }
        // The next piece of this lane is this worker's next: no other wakes.
        if (run_piece(w, lock, p, own)) kiv_loop_wake();
    }
}

// Takes tokens for up to n sleeping workers (the lock held); the caller
// hands them out once it has let go of the lock.
s64 workers_to_wake(Kiv_Upload_Workers *w, s64 n) {
    const s64 woken = std::min(n, w->sleeping);
    w->sleeping -= woken;
    return woken;
}

// The tick compresses the pieces of the job it waits for that no worker has
// begun (all workers busy, or the machine short of cores), so an upload
// never waits longer than it would on the tick alone. They are the oldest
// of their lanes: every earlier job is stored.
void help_with(Kiv_Upload_Workers *w, Job *job) {
    std::unique_lock lock(w->mutex);
    for (;;) {
        Piece *p = nullptr;
        for (auto it = w->queued.begin(); it != w->queued.end(); ++it) {
            if ((*it)->job != job || ((*it)->lane && (*it)->lane->busy)) continue;
            p = *it;
            w->queued.erase(it);
            break;
        }
        if (!p) return;
        (void)run_piece(w, lock, p, &w->tick_lane);
    }
}

Kiv_Upload_Workers *workers_of(Kiv_Server *server) {
    if (server->upload_workers) return server->upload_workers;
    Kiv_Upload_Workers *w = new Kiv_Upload_Workers;
    s64 cores = (s64)std::thread::hardware_concurrency();
    s64 n = std::clamp<s64>(cores - 1, 1, MOST_WORKERS);
    for (s64 i = 0; i < n; i++) w->own_lanes.push_back(make_lane());
    w->tick_lane = make_lane();
    for (s64 i = 0; i < n; i++) w->threads.emplace_back(work, w, &w->own_lanes[(size_t)i]);
    server->upload_workers = w;
    return w;
}

// ---- Taking requests in ---------------------------------------------------------

bool job_done(const Job *j) { return j->pieces_left.load(std::memory_order_acquire) == 0; }
// Compressed, and written when its write went to the workers.
bool job_settled(const Job *j) { return job_done(j) && (j->writes < 0 || j->written.load(std::memory_order_acquire)); }

// The request must carry the bytes its sizes claim and name no more
// transfers than are left, before any byte is used.
Kiv_Command_Error check_request_shape(const Kiv_Changelist_Shelve &s, s64 next_index,
                                      const Kiv_Upload_Asset_Request &request, s64 *failed_id) {
    s64 total = 0;
    for (const Kiv_Transfer_Info &t : request.upload_transfers) {
        *failed_id = t.transfer_id;
        if (t.transfer_size < 0 || t.transfer_size > (s64)request.bytes.size() - total)
            return Kiv_Command_Error::TRANSFER_FAILED_SIZE_TOO_BIG;
        total += t.transfer_size;
    }
    if (next_index < 0 || (s64)request.upload_transfers.size() > (s64)s.transfers.size() - next_index) {
        *failed_id = request.upload_transfers.front().transfer_id;
        return Kiv_Command_Error::TRANSFER_UNEXPECTED_ID;
    }
    *failed_id = 0;
    return Kiv_Command_Error::NONE;
}

// The shelve an upload names, when it is still being shelved.
Kiv_Changelist_Shelve *open_shelve(Kiv_Server *server, Kiv_Connection *c, u64 shelve_id) {
    Kiv_Changelist_Shelve *s = kiv_server_find_shelve(server, c, shelve_id);
    if (!s) return nullptr;
    Kiv_Server_Branch found = kiv_server_get_branch(server, s->project_id, s->branch_id);
    Kiv_Changelist *cl = found.branch ? kiv_project_get_cl(found.project, s->cl_id) : nullptr;
    if (!cl || cl->transient_state != Kiv_Changelist_Transient_State::BEING_SHELVED) return nullptr;
    return s;
}

Lane *free_lane_of(Kiv_Upload_Pipeline *p) {
    for (Lane &l : p->lanes)
        if (!l.taken) return &l;
    if ((s64)p->lanes.size() < LANES) {
        // Made before any worker can hold one: the array does not move after.
        if (p->lanes.empty()) {
            p->lanes.reserve((size_t)LANES);
        }
        p->lanes.push_back(make_lane());
        return &p->lanes.back();
    }
    return nullptr;
}

// Checks the request against where the uploads taken so far end and hands
// its pieces over. False (nothing taken) when it needs a lane and none is
// free.
bool take(Kiv_Changelist_Shelve *s, Kiv_Command_Request &request) {
    Kiv_Upload_Pipeline *p = s->server_only.uploads;
    Kiv_Upload_Asset_Request &q = request.data.upload_asset;
    Job *job = new Job;
    job->pipeline = p;
    job->request_id = request.id;
    s64 index = p->next_index, transferred = p->next_transferred;
    bool started = p->next_started;
    bool needs_lane = false;
    if (!q.upload_transfers.empty()) job->error = check_request_shape(*s, index, q, &job->failed_id);
    s64 position = 0;
    for (size_t i = 0; job->error == Kiv_Command_Error::NONE && i < q.upload_transfers.size(); i++) {
        const Kiv_Transfer_Info &info = q.upload_transfers[i];
        job->failed_id = info.transfer_id;
        const Kiv_Asset_Transfer &t = s->transfers[(size_t)index];
        if (t.transfer_id != info.transfer_id) {
            job->error = Kiv_Command_Error::TRANSFER_UNEXPECTED_ID;
            break;
        }
        if (info.transfer_size > t.size - transferred) {
            job->error = Kiv_Command_Error::TRANSFER_FAILED_SIZE_TOO_BIG;
            break;
        }
        Piece piece;
        piece.job = job;
        piece.transfer_id = info.transfer_id;
        piece.at = position;
        piece.size = info.transfer_size;
        piece.asset_size = t.size;
        piece.first = !started;
        position += info.transfer_size;
        transferred += info.transfer_size;
        piece.last = transferred == t.size;
        started = true;
        if (piece.last) {
            index += 1;
            transferred = 0;
            started = false;
        } else if (i + 1 != q.upload_transfers.size()) {
            job->error = Kiv_Command_Error::TRANSFER_FAILED_SIZE_TOO_SMALL;
            break;
        } else if (piece.first) {
            needs_lane = true;  // the asset goes on in a later request
        }
        job->pieces.push_back(std::move(piece));
    }
    if (job->error == Kiv_Command_Error::NONE) job->failed_id = 0;

    Kiv_Upload_Workers *w = p->workers;
    std::unique_lock lock(w->mutex);
    Lane *new_lane = nullptr;
    if (needs_lane && !(new_lane = free_lane_of(p))) {
        lock.unlock();
        delete job;
        return false;
    }
    job->bytes = std::move(q.bytes);
    s64 queued = 0;
    for (Piece &piece : job->pieces) {
        if (piece.asset_size == 0) {
            piece.first = piece.last = true;  // nothing to compress: done now
            continue;
        }
        if (piece.first && !piece.last) {
            piece.lane = new_lane;
            new_lane->taken = true;
        } else if (!piece.first) {
            piece.lane = p->next_lane;
        }
        if (piece.last)
            p->next_lane = nullptr;
        else
            p->next_lane = piece.lane;
        queued += 1;
    }
    job->pieces_left.store(queued, std::memory_order_relaxed);
    for (Array<u8> &b : p->returned)
        if ((s64)w->spare.size() < MOST_SPARE_BUFFERS) w->spare.push_back(std::move(b));
    p->returned.clear();
    for (Piece &piece : job->pieces)
        if (piece.asset_size != 0) w->queued.push_back(&piece);
    p->jobs.push_back(job);
    p->next_index = index;
    p->next_transferred = transferred;
    p->next_started = started;
    if (job->error != Kiv_Command_Error::NONE) p->refused = true;
    const s64 woken = workers_to_wake(w, queued);
    lock.unlock();
    if (woken > 0) w->wake.release(woken);
    return true;
}

void hand_over_writes(Kiv_Changelist_Shelve *s, Kiv_Upload_Pipeline *p);

// The uploads queued from the front of the connection that can be taken
// now, the front first.
void take_ahead(Kiv_Server *server, Kiv_Connection *c) {
    Kiv_Command_Request *front_request = front(&c->requests);
    if (!front_request || front_request->type != Kiv_Command_Type::UPLOAD_ASSET) return;
    const u64 shelve_id = front_request->data.upload_asset.shelve_id;
    Kiv_Changelist_Shelve *s = open_shelve(server, c, shelve_id);
    if (!s) return;
    if (!s->server_only.uploads) {
        s->server_only.uploads = new Kiv_Upload_Pipeline;
        s->server_only.uploads->workers = workers_of(server);
        s->server_only.uploads->next_index = s->index_ack;
    }
    Kiv_Upload_Pipeline *p = s->server_only.uploads;
    // The front is either the first job or not taken yet.
    if (!p->jobs.empty() && p->jobs.front()->request_id != front_request->id) return;
    while (!p->refused && (s64)p->jobs.size() < MOST_REQUESTS_AHEAD && (s64)p->jobs.size() < c->requests.count) {
        Kiv_Command_Request &r = *get(&c->requests, (s64)p->jobs.size());
        if (r.type != Kiv_Command_Type::UPLOAD_ASSET || r.data.upload_asset.shelve_id != shelve_id) break;
        // One the dispatch will refuse is left to it.
        if (kiv_server_authenticate(server, c, r) != Kiv_Command_Error::NONE) break;
        if (!take(s, r)) break;
    }
    hand_over_writes(s, p);
}

// ---- Writes ahead ---------------------------------------------------------------

// The shelve as its store will leave it once the jobs handed over so far
// are stored.
Plan_Cursor cursor_of(const Kiv_Changelist_Shelve &s) {
    if (s.index_ack >= (s64)s.transfers.size()) return Plan_Cursor{s.index_ack, 0, true, s.manifest_offset};
    const Kiv_Asset_Transfer &t = s.transfers[(size_t)s.index_ack];
    return Plan_Cursor{s.index_ack, t.transferred, t.state == Kiv_Asset_Transfer_State::NONE, s.manifest_offset};
}

// How many of the job's pieces a worker may write ahead of its store, the
// cursor moved past them: all of them, or up to the first the store refuses
// after its write (the store then stops there). -1 when the store must write
// them itself: one of its assets starts the next chunk file.
s64 planned_writes(Plan_Cursor *at, const Kiv_Changelist_Shelve &s, const Job &job) {
    Plan_Cursor c = *at;
    for (size_t i = 0; i < job.pieces.size(); i++) {
        const Piece &piece = job.pieces[i];
        const Kiv_Asset_Transfer &t = s.transfers[(size_t)c.index];
        if (c.fresh && kiv_chunk_should_start_new(c.offset, t.size)) return -1;
        c.fresh = false;
        if (piece.size > 0 && !piece.ok) return (s64)i + 1;
        c.transferred += piece.size;
        if (c.transferred == t.size) {
            if (piece.computed != t.checksum) return (s64)i + 1;
            c.offset += piece.total_compressed;
            c.index += 1;
            c.transferred = 0;
            c.fresh = true;
        }
    }
    *at = c;
    return (s64)job.pieces.size();
}

// Hands the writes of the compressed jobs behind those handed over to the
// workers, in order and ahead of their other work, so that the tick only
// stores them. A job whose asset starts a new chunk file (and the first,
// which opens one) is left for the store to write when it is answered.
void hand_over_writes(Kiv_Changelist_Shelve *s, Kiv_Upload_Pipeline *p) {
    Array<Piece *> tasks;
    while (!p->plan_stopped && p->planned < (s64)p->jobs.size()) {
        Job *job = p->jobs[(size_t)p->planned];
        if (!job_done(job)) break;
        if (p->planned == 0) {
            if (!file_is_open(s->file)) break;
            p->cursor = cursor_of(*s);
        }
        const s64 n = planned_writes(&p->cursor, *s, *job);
        if (n < 0) break;
        job->writes = n;
        job->file = s->file;
        job->write_task.job = job;
        job->write_task.lane = &p->write_lane;
        job->write_task.write = true;
        tasks.push_back(&job->write_task);
        p->planned += 1;
        // A store that stops early ends the shelve: nothing after it is written.
        if (n < (s64)job->pieces.size() || job->error != Kiv_Command_Error::NONE) p->plan_stopped = true;
    }
    if (tasks.empty()) return;
    Kiv_Upload_Workers *w = p->workers;
    s64 woken = 0;
    {
        std::lock_guard lock(w->mutex);
        auto at = w->queued.begin();
        while (at != w->queued.end() && (*at)->write) ++at;
        w->queued.insert(at, tasks.begin(), tasks.end());
        woken = workers_to_wake(w, 1);
    }
    if (woken > 0) w->wake.release(woken);
}

// ---- Storing --------------------------------------------------------------------

// Appends a piece's bytes to the chunk file, or takes how its write ahead went.
bool store_bytes(Kiv_Changelist_Shelve *s, Job *job, size_t i) {
    const Piece &piece = job->pieces[i];
    if (job->writes >= 0) {
        if (job->write_failed != (s64)i) return true;
        errno = job->write_errno;
        return false;
    }
    return append_piece(job->pipeline, s->file, piece);
}

// Stores the job's pieces in order behind what is stored, as one request
// was stored before the work moved to the workers; their bytes were written
// ahead by a worker or are written here.
void store(Kiv_Server *server, Kiv_Connection *c, Kiv_Changelist_Shelve *s, Job *job, s64 *failed_id,
           Kiv_Command_Error *error) {
    Kiv_Server_Branch found = {};
    Kiv_Changelist_Shelve_Server_Only &so = s->server_only;
    for (size_t i = 0; i < job->pieces.size(); i++) {
        Piece &piece = job->pieces[i];
        *failed_id = piece.transfer_id;
        Kiv_Asset_Transfer &t = s->transfers[(size_t)s->index_ack];
        if (t.state == Kiv_Asset_Transfer_State::NONE) {
            if (!found.project) found = kiv_server_get_branch(server, s->project_id, s->branch_id);
            if (kiv_chunk_should_start_new(s->manifest_offset, t.size)) {
                s->manifest_chunk += 1;
                s->manifest_offset = 0;
                (void)file_sync_in_group(s->file,
                                         kiv_project_get_manifest_chunk_path_talloc(
                                             found.project, s->cl_id, so.cl_revision.revision, s->manifest_chunk - 1));
                file_close(&s->file);
            }
            if (!file_is_open(s->file)) {
                std::string_view path = kiv_project_get_manifest_chunk_path_talloc(
                    found.project, s->cl_id, so.cl_revision.revision, s->manifest_chunk);
                if (!file_open(&s->file, path, File_Mode::WRITE)) {
                    kiv_connection_log(c, Kiv_Log_Level::ERROR, "Failed to open chunk file %: %", path,
                                       last_error_text());
                    *error = Kiv_Command_Error::TRANSFER_FAILED_MANIFEST_CHUNK;
                    return;
                }
            }
            t.state = Kiv_Asset_Transfer_State::IN_PROGRESS;
        }
        if (piece.size > 0) {
            t.transferred += piece.size;
            if (!store_bytes(s, job, i)) {
                // A full disk, not a fault of the data.
                kiv_connection_log(c, Kiv_Log_Level::ERROR, "Failed to write the chunk file of %: %",
                                   kiv_asset_id_tprint(t.asset_id), last_error_text());
                *error = Kiv_Command_Error::DISK_SAVE_FAIL;
                return;
            }
            if (!piece.ok) {
                kiv_compress_log_failure(piece.failure);
                kiv_connection_log(c, Kiv_Log_Level::ERROR,
                                   "Failed to compress uploaded data for %. Since this would lead to corruption of "
                                   "data, aborting shelve.",
                                   kiv_asset_id_tprint(t.asset_id));
                *error = Kiv_Command_Error::TRANSFER_FAILED_COMPRESSION;
                return;
            }
        }
        if (t.transferred == t.size) {
            if (piece.computed != t.checksum) {
                kiv_connection_log(c, Kiv_Log_Level::ERROR, "Checksum for % failed. Expected % but computed %",
                                   kiv_asset_id_tprint(t.asset_id), t.checksum, piece.computed);
                *error = Kiv_Command_Error::TRANSFER_FAILED_CHECKSUM;
                return;
            }
            t.state = Kiv_Asset_Transfer_State::FINISHED;
            Kiv_Changelist_Manifest_Entry entry{t.asset_id, s->manifest_chunk, s->manifest_offset,
                                                piece.total_compressed, Kiv_Storage_Type::COMPRESSED};
            s->manifest.entries.push_back(entry);
            s->manifest_offset += entry.size;
            kiv_connection_log(c, Kiv_Log_Level::DEBUG,
                               "Finished uploading % (checksum: %, chunk: %, offset: %, size: %)",
                               kiv_asset_id_tprint(t.asset_id), t.checksum, entry.chunk, entry.offset, entry.size);
            s->index_ack += 1;
        }
    }
    *failed_id = job->failed_id;
    *error = job->error;
}

}  // namespace

// ---- The handlers ---------------------------------------------------------------

void kiv_server_upload_take_ahead(Kiv_Server *server, Kiv_Connection *c) { take_ahead(server, c); }

bool kiv_server_upload_help(Kiv_Server *server, Kiv_Connection *c) {
    Kiv_Command_Request *r = front(&c->requests);
    if (!r || r->type != Kiv_Command_Type::UPLOAD_ASSET) return false;
    Kiv_Changelist_Shelve *s = kiv_server_find_shelve(server, c, r->data.upload_asset.shelve_id);
    Kiv_Upload_Pipeline *p = s ? s->server_only.uploads : nullptr;
    if (!p || p->jobs.empty() || p->jobs.front()->request_id != r->id || job_settled(p->jobs.front())) return false;
    help_with(p->workers, p->jobs.front());
    return job_settled(p->jobs.front());
}

bool kiv_server_upload_waits(Kiv_Server *server, const Kiv_Connection *c) {
    Kiv_Command_Request *r = front(const_cast<Queue<Kiv_Command_Request> *>(&c->requests));
    if (!r || r->type != Kiv_Command_Type::UPLOAD_ASSET) return false;
    for (const Kiv_Changelist_Shelve &s : kiv_server_session(server, c)->shelves_in_progress) {
        if (s.id != r->data.upload_asset.shelve_id) continue;
        const Kiv_Upload_Pipeline *p = s.server_only.uploads;
        if (!p || p->jobs.empty() || p->jobs.front()->request_id != r->id) return false;
        const Job *job = p->jobs.front();
        // Compressed but not yet handed to a worker for its write: the dispatch does that.
        return !job_done(job) || (job->writes >= 0 && !job->written.load(std::memory_order_acquire));
    }
    return false;
}

bool kiv_server_upload_asset(Kiv_Server *server, Kiv_Connection *c, const Kiv_Command_Request &request,
                             Kiv_Upload_Asset_Response *response, Kiv_Command_Error *error) {
    *error = Kiv_Command_Error::NONE;
    response->failed_transfer_id = 0;
    const u64 shelve_id = request.data.upload_asset.shelve_id;
    take_ahead(server, c);
    Kiv_Changelist_Shelve *s = open_shelve(server, c, shelve_id);
    if (!s) {
        *error = Kiv_Command_Error::SHELVE_NOT_FOUND;
        if (!kiv_server_find_shelve(server, c, shelve_id)) return true;
    } else {
        Kiv_Upload_Pipeline *p = s->server_only.uploads;
        // Not taken: it waits for a lane of the shelve to come free.
        if (p && p->jobs.empty()) return false;
        Job *job = p ? p->jobs.front() : nullptr;
        if (!job || job->request_id != request.id) {
            // The uploads taken ahead are not the requests at the front.
            kiv_connection_log(c, Kiv_Log_Level::ERROR, "Upload % of shelve % is not the one taken ahead", request.id,
                               shelve_id);
            *error = Kiv_Command_Error::INTERNAL_ERROR;
            Kiv_Command_Error ignored;
            kiv_server_shelve_abort(server, c, shelve_id, &ignored);
            return true;
        }
        if (!job_done(job)) return false;
        // Answered once written: the worker wakes the tick.
        hand_over_writes(s, p);
        if (!job_settled(job)) return false;
        p->jobs.pop_front();
        if (job->writes >= 0) p->planned -= 1;
        s64 failed_id = 0;
        store(server, c, s, job, &failed_id, error);
        for (Piece &piece : job->pieces) {
            if (piece.compressed.capacity() == 0) continue;
            piece.compressed.clear();
            p->returned.push_back(std::move(piece.compressed));
        }
        delete job;
        if (*error == Kiv_Command_Error::NONE) return true;
        response->failed_transfer_id = failed_id;
    }
    Kiv_Command_Error ignored;
    kiv_server_shelve_abort(server, c, shelve_id, &ignored);
    return true;
}

void kiv_server_upload_refused(Kiv_Server *server, Kiv_Connection *c, const Kiv_Command_Request &request) {
    Kiv_Changelist_Shelve *s = kiv_server_find_shelve(server, c, request.data.upload_asset.shelve_id);
    if (!s || !s->server_only.uploads || s->server_only.uploads->jobs.empty()) return;
    if (s->server_only.uploads->jobs.front()->request_id != request.id) return;
    kiv_connection_log(c, Kiv_Log_Level::ERROR, "An upload of shelve % taken ahead was refused", s->id);
    Kiv_Command_Error ignored;
    kiv_server_shelve_abort(server, c, s->id, &ignored);
}

void kiv_server_upload_end(Kiv_Server *, Kiv_Changelist_Shelve *s) {
    Kiv_Upload_Pipeline *p = s->server_only.uploads;
    if (!p) return;
    s->server_only.uploads = nullptr;
    Kiv_Upload_Workers *w = p->workers;
    {
        std::unique_lock lock(w->mutex);
        for (auto it = w->queued.begin(); it != w->queued.end();) {
            if ((*it)->job->pipeline == p)
                it = w->queued.erase(it);
            else
                ++it;
        }
        w->ends_waiting += 1;
        w->ended.wait(lock, [&] { return p->in_work == 0; });
        w->ends_waiting -= 1;
    }
    for (Job *job : p->jobs) delete job;
    for (Lane &l : p->lanes) free_lane(&l);
    delete p;
}

void kiv_server_upload_workers_stop(Kiv_Server *server) {
    Kiv_Upload_Workers *w = server->upload_workers;
    if (!w) return;
    server->upload_workers = nullptr;
    s64 woken = 0;
    {
        std::lock_guard lock(w->mutex);
        w->stopping = true;
        woken = workers_to_wake(w, (s64)w->threads.size());
    }
    if (woken > 0) w->wake.release(woken);
    for (std::thread &t : w->threads) t.join();
    for (Lane &l : w->own_lanes) free_lane(&l);
    free_lane(&w->tick_lane);
    delete w;
}
