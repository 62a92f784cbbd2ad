#pragma once
// Lays down the stored content of a revision for tests and benchmarks: the
// assets written into its chunk files in the form repo/Kiv_Chunk.h gives,
// which the readers then take as what the server stored.
#include "repo/Kiv_Chunk.h"

// Writes the assets of one revision into its chunk files.
struct Kiv_Chunk_Writer {
    std::string folder;  // the revision folder, ends with "/"
    s32 chunk = 0;
    s64 offset = 0;            // bytes in the current chunk
    s64 not_written_back = 0;  // bytes written since the last start of a writeback
    File file;
    s64 asset_offset = 0;  // where the open asset started
    bool in_asset = false;
    bool failed = false;  // a write failed: the revision must not be used
    Kiv_Compressor compressor;
};

inline bool chunk_writer_open_chunk(Kiv_Chunk_Writer *w) {
    std::string path = sprint("%0%", w->folder, w->chunk);
    if (!file_open(&w->file, path, File_Mode::WRITE)) {
        log_error("Failed to open chunk file %: %", path, last_error_text());
        w->failed = true;
        return false;
    }
    w->offset = 0;
    w->not_written_back = 0;
    return true;
}

inline void chunk_writer_note_written(Kiv_Chunk_Writer *w, s64 count) {
    w->offset += count;
    w->not_written_back += count;
    if (w->not_written_back >= KIV_CHUNK_WRITEBACK_BYTES) {
        w->not_written_back = 0;
        file_start_writeback(w->file);
    }
}

// The chunk is synced before it is left: the manifest saved after it must
// never describe bytes that a crash can still take away.
inline bool chunk_writer_close_chunk(Kiv_Chunk_Writer *w) {
    if (!file_is_open(w->file)) return !w->failed;
    if (!file_sync(w->file)) {
        log_error("Failed to flush chunk file %0%: %", w->folder, w->chunk, last_error_text());
        w->failed = true;
    }
    file_close(&w->file);
    return !w->failed;
}

// Opens chunk "0" of the folder, making the folder when needed (the chunk is
// created empty, so a revision without content still has its first chunk).
// False when it cannot be created.
inline bool kiv_chunk_writer_open(Kiv_Chunk_Writer *w, std::string_view revision_folder) {
    assert_and_break(revision_folder.ends_with('/'));
    w->folder = std::string(revision_folder);
    w->chunk = 0;
    w->failed = false;
    w->in_asset = false;
    if (!make_directory_recursive(w->folder)) {
        log_error("Failed to create directory % for chunk files: %", w->folder, last_error_text());
        w->failed = true;
        return false;
    }
    if (!w->compressor.ring_buffer.data())
        w->compressor = kiv_compressor_alloc(KIV_CONTENT_BLOCK_KIB, KIV_CONTENT_RING_BLOCKS, heap_allocator());
    return chunk_writer_open_chunk(w);
}

// Starts the next asset: moves to the next chunk when the rule above says so
// and tells where the asset's bytes start. expected_size is the uncompressed
// size when compressing, the stored size when copying stored bytes.
inline bool kiv_chunk_writer_begin_asset(Kiv_Chunk_Writer *w, s64 expected_size, s32 *chunk, s64 *offset) {
    assert_and_break(!w->in_asset);
    if (w->failed || !file_is_open(w->file)) return false;
    if (kiv_chunk_should_start_new(w->offset, expected_size)) {
        if (!chunk_writer_close_chunk(w)) return false;
        w->chunk += 1;
        if (!chunk_writer_open_chunk(w)) return false;
    }
    kiv_compressor_reset(&w->compressor);
    w->asset_offset = w->offset;
    w->in_asset = true;
    *chunk = w->chunk;
    *offset = w->offset;
    return true;
}

// Compresses the next bytes of the open asset (is_last ends its stream).
inline bool kiv_chunk_writer_compress(Kiv_Chunk_Writer *w, const u8 *data, s64 count, bool is_last,
                                      Kiv_Decompressor *verify = nullptr) {
    assert_and_break(w->in_asset);
    if (w->failed) return false;
    s64 before = w->compressor.total_compressed_bytes;
    bool ok = kiv_compress(&w->compressor, data, count, w->file, is_last, verify);
    chunk_writer_note_written(w, w->compressor.total_compressed_bytes - before);
    if (!ok) {
        log_error("Failed to write chunk file %0%", w->folder, w->chunk);
        w->failed = true;
    }
    return ok;
}

// Appends bytes already in the stored form (copying an unchanged asset).
inline bool kiv_chunk_writer_append_stored(Kiv_Chunk_Writer *w, const u8 *data, s64 count) {
    assert_and_break(w->in_asset);
    if (w->failed) return false;
    if (!file_write(w->file, data, count)) {
        log_error("Failed to write chunk file %0%: %", w->folder, w->chunk, last_error_text());
        w->failed = true;
        return false;
    }
    chunk_writer_note_written(w, count);
    return true;
}

// Ends the open asset; its stored size, or -1 after a failed write.
inline s64 kiv_chunk_writer_end_asset(Kiv_Chunk_Writer *w) {
    assert_and_break(w->in_asset);
    w->in_asset = false;
    if (w->failed) return -1;
    return w->offset - w->asset_offset;
}

// Flushes the current chunk to the disk and closes it; false when anything
// written since open failed.
[[nodiscard]] inline bool kiv_chunk_writer_close(Kiv_Chunk_Writer *w) {
    bool ok = chunk_writer_close_chunk(w);
    kiv_compressor_free(&w->compressor);
    return ok;
}
