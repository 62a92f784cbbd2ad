#include "client/Kiv_Client_Get_Decode.h"

#include <algorithm>
#include <lz4.h>

#include "app/Kiv_Main_Loop.h"
#include "workspace/Kiv_Reconcile.h"

namespace {

// More workers than this only wait for the disk.
constexpr s64 MOST_WORKERS = 4;
constexpr s64 BLOCK_BUFFER_BYTES = 131072;
// A file at least this long starts out to the disk as soon as it is written,
// so that the get's flush at its end finds it there; for a smaller one the
// call would cost more than it saves.
constexpr s64 EARLY_WRITEBACK_BYTES = 65536;
// The bytes handed to the disk between two flushes of its cache: fewer
// would wait for a flush more often than the disk needs to keep writing.
constexpr s64 DRAIN_STEP_BYTES = 16ll << 20;

void decode(Kiv_Get_Decode_Job *j, Array<u8> *buffer, Kiv_Decompressor *decompressor) {
    XXH64_state_t hash;
    XXH64_reset(&hash, KIV_CONTENT_CHECKSUM_SEED);
    // A new stream: nothing of the previous asset may be referred to.
    LZ4_setStreamDecode(decompressor->lz4, nullptr, 0);
    decompressor->ring_buffer_offset = 0;
    std::string keyword_left;
    kiv_ws_content_scan_begin(&j->written, &keyword_left);
    j->stored_left = j->stored_size;
    while (j->stored_left > 0) {
        if (j->cancel.load(std::memory_order_relaxed)) {
            j->result = Kiv_Content_Result::WRITE_FAILED;
            return;
        }
        j->stored_left_before = j->stored_left;
        Kiv_Content_Block block = kiv_content_read_block(j->chunk, &j->stored_left, buffer->data(), (s64)buffer->size(),
                                                         decompressor, &hash, &j->out);
        if (block.result != Kiv_Content_Result::OK) {
            j->result = block.result;
            j->fault = block.fault;
            return;
        }
        j->decoded += block.decoded;
        kiv_ws_content_scan(&j->written, &keyword_left, j->keyword, block.bytes.data(), (s64)block.bytes.size());
    }
    kiv_ws_content_scan_end(&j->written, &keyword_left);
    j->checksum = j->stored_size != 0 ? XXH64_digest(&hash) : 0;
    if (j->decoded >= EARLY_WRITEBACK_BYTES) file_start_writeback(j->out);
}

void work(Kiv_Get_Decoder *d, Kiv_Decompressor *decompressor) {
    Array<u8> buffer((size_t)BLOCK_BUFFER_BYTES);
    for (;;) {
        Kiv_Get_Decode_Job *job = nullptr;
        {
            std::unique_lock lock(d->mutex);
            d->queued.wait(lock, [&] { return d->stopping || !d->jobs.empty(); });
            if (d->stopping) return;
            job = d->jobs.front();
            d->jobs.pop_front();
        }
        decode(job, &buffer, decompressor);
        {
            std::lock_guard lock(d->mutex);
            job->done.store(true, std::memory_order_release);
            d->handed_bytes += job->decoded;
        }
        d->finished.notify_all();
        d->handed.notify_one();
        kiv_loop_wake();
    }
}

// The folder is flushed, not a file the jobs wrote: that flush would take a
// write error of the file away from the get's own flush at its end, which
// must see it.
void drain(Kiv_Get_Decoder *d) {
    s64 drained = 0;
    std::unique_lock lock(d->mutex);
    for (;;) {
        d->handed.wait(lock, [&] { return d->stopping || d->handed_bytes - drained >= DRAIN_STEP_BYTES; });
        if (d->stopping) return;
        drained = d->handed_bytes;
        lock.unlock();
        (void)file_sync(d->drain_folder);  // a failure is the end's flush's to find
        lock.lock();
    }
}

}  // namespace

Kiv_Get_Decoder *kiv_get_decoder_create(std::string_view drain_folder) {
    Kiv_Get_Decoder *d = new Kiv_Get_Decoder;
    if (!drain_folder.empty() && file_open(&d->drain_folder, drain_folder, File_Mode::READ))
        d->drainer = std::thread(drain, d);
    s64 cores = (s64)std::thread::hardware_concurrency();
    s64 n = std::clamp<s64>(cores - 1, 1, MOST_WORKERS);
    // Made here: the allocator is the loop thread's.
    for (s64 i = 0; i < n; i++)
        d->decompressors.push_back(
            kiv_decompressor_alloc(KIV_CONTENT_BLOCK_KIB, KIV_CONTENT_RING_BLOCKS, heap_allocator()));
    for (s64 i = 0; i < n; i++) d->workers.emplace_back(work, d, &d->decompressors[(size_t)i]);
    return d;
}

void kiv_get_decoder_queue(Kiv_Get_Decoder *d, Kiv_Get_Decode_Job *job) {
    {
        std::lock_guard lock(d->mutex);
        d->jobs.push_back(job);
    }
    d->queued.notify_one();
}

void kiv_get_decoder_cancel(Kiv_Get_Decoder *d, Kiv_Get_Decode_Job *job) {
    job->cancel.store(true, std::memory_order_relaxed);
    std::unique_lock lock(d->mutex);
    auto at = std::find(d->jobs.begin(), d->jobs.end(), job);
    if (at != d->jobs.end()) {
        d->jobs.erase(at);
        job->result = Kiv_Content_Result::WRITE_FAILED;
        job->done.store(true, std::memory_order_release);
        return;
    }
    d->finished.wait(lock, [&] { return job->done.load(std::memory_order_acquire); });
}

void kiv_get_decoder_destroy(Kiv_Get_Decoder *d) {
    if (!d) return;
    {
        std::lock_guard lock(d->mutex);
        d->stopping = true;
    }
    d->queued.notify_all();
    d->handed.notify_all();
    for (std::thread &t : d->workers) t.join();
    if (d->drainer.joinable()) d->drainer.join();
    file_close(&d->drain_folder);
    for (Kiv_Decompressor &x : d->decompressors) kiv_decompressor_free(&x);
    delete d;
}
