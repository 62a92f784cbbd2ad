#include "util/Kiv_Compression.h"

#include <cstring>
#include <lz4.h>
#include <lz4hc.h>

// A null allocator is resolved once, so a compressor made while the context
// points at the per-tick storage is not later freed through the heap.
Kiv_Compressor kiv_compressor_alloc(s32 block_size_kib, s32 ring_blocks, Allocator allocator) {
    assert_and_break(block_size_kib > 0 && block_size_kib <= LZ4_MAX_INPUT_SIZE / 1024);
    assert_and_break(ring_blocks >= 1);

    Kiv_Compressor c = {};
    c.allocator = resolve_allocator(allocator);
    c.block_size = (block_size_kib < 64 ? 64 : block_size_kib) * 1024;
    c.max_compressed_block_size = LZ4_compressBound(c.block_size);

    s64 ring_size = (s64)ring_blocks * c.block_size;
    c.ring_buffer = std::span<u8>((u8 *)allocate(ring_size, c.allocator), (size_t)ring_size);
    c.output_buffer = (u8 *)allocate(4 + (s64)c.max_compressed_block_size, c.allocator);
    c.lz4 = LZ4_createStreamHC();  // level LZ4HC_CLEVEL_DEFAULT
    assert_and_break(c.lz4 != nullptr);
    return c;
}

void kiv_compressor_reset(Kiv_Compressor *c) {
    assert_and_break(c->ring_buffer.data() != nullptr);
    c->input_offset = 0;
    c->input_count = 0;
    c->total_compressed_bytes = 0;
    if (!c->lz4_fast) {
        c->lz4_fast = LZ4_createStream();
        assert_and_break(c->lz4_fast != nullptr);
    } else {
        LZ4_resetStream_fast(c->lz4_fast);
    }
    c->fast = true;
}

void kiv_compressor_set_level(Kiv_Compressor *c, s32 level) {
    kiv_compressor_reset(c);
    if (level <= 1) return;
    LZ4_resetStreamHC_fast(c->lz4, level);
    c->fast = false;
}

void kiv_compressor_free(Kiv_Compressor *c) {
    if (!c->ring_buffer.data()) return;
    release(c->ring_buffer.data(), c->allocator);
    release(c->output_buffer, c->allocator);
    LZ4_freeStreamHC(c->lz4);
    if (c->lz4_fast) LZ4_freeStream(c->lz4_fast);
    *c = {};
}

Kiv_Decompressor kiv_decompressor_alloc(s32 block_size_kib, s32 ring_blocks, Allocator allocator) {
    assert_and_break(block_size_kib > 0 && block_size_kib <= LZ4_MAX_INPUT_SIZE / 1024);
    assert_and_break(ring_blocks >= 1);

    Kiv_Decompressor d = {};
    d.allocator = resolve_allocator(allocator);
    d.block_size = block_size_kib * 1024;
    s64 ring_size = (s64)ring_blocks * d.block_size;
    // A block is decoded at the ring's start once fewer than two blocks'
    // room is left; the 64 KiB before it must still be intact then.
    assert_and_break(ring_size >= 2 * (s64)d.block_size + 64 * 1024);
    d.ring_buffer = std::span<u8>((u8 *)allocate(ring_size, d.allocator), (size_t)ring_size);
    d.lz4 = LZ4_createStreamDecode();
    assert_and_break(d.lz4 != nullptr);
    return d;
}

void kiv_decompressor_free(Kiv_Decompressor *d) {
    if (!d->ring_buffer.data()) return;
    release(d->ring_buffer.data(), d->allocator);
    LZ4_freeStreamDecode(d->lz4);
    *d = {};
}

// Decodes into the ring at the current offset; at most block_size bytes are
// written, and the offset rule keeps offset + block_size within the ring.
static s32 decode_block(Kiv_Decompressor *d, const u8 *block, s32 count) {
    assert_and_break(d->ring_buffer.data() != nullptr);
    if (count <= 0 || !block) return -1;
    u8 *dst = d->ring_buffer.data() + d->ring_buffer_offset;
    return LZ4_decompress_safe_continue(d->lz4, (const char *)block, (char *)dst, count, d->block_size);
}

static void advance_ring(Kiv_Decompressor *d, s32 decoded) {
    d->total_decompressed_bytes += decoded;
    s64 next = (s64)d->ring_buffer_offset + decoded;
    d->ring_buffer_offset = next < (s64)d->ring_buffer.size() - d->block_size ? (s32)next : 0;
}

Kiv_Decompressed kiv_decompress(Kiv_Decompressor *d, const u8 *block, s32 count, File *file) {
    assert_and_break(d->ring_buffer.data() != nullptr);
    u8 *dst = d->ring_buffer.data() + d->ring_buffer_offset;
    s32 r = decode_block(d, block, count);
    if (r < 0) return {};
    Kiv_Decompressed result = {true, std::span<const u8>(dst, (size_t)r)};
    if (file && !file_write(*file, dst, r)) {
        result.ok = false;
        return result;
    }
    advance_ring(d, r);
    return result;
}

Kiv_Decompressed kiv_decompress(Kiv_Decompressor *d, std::span<const u8> block, File *file) {
    if (block.size() > (size_t)INT32_MAX) return {};
    return kiv_decompress(d, block.data(), (s32)block.size(), file);
}

// Where the blocks go: a file, or the end of a byte array.
struct Output {
    File file;
    Array<u8> *bytes = nullptr;
};

static bool fail(Kiv_Compressor *c, Kiv_Compress_Failure::Kind kind, s32 result, s32 count) {
    c->failure = Kiv_Compress_Failure{kind, result, count};
    if (!c->quiet) kiv_compress_log_failure(c->failure);
    return false;
}

void kiv_compress_log_failure(const Kiv_Compress_Failure &f) {
    switch (f.kind) {
        case Kiv_Compress_Failure::NONE: break;
        case Kiv_Compress_Failure::LZ4:
            log_error("Compression failed: LZ4 returned % for a block of % bytes", f.result, f.count);
            break;
        case Kiv_Compress_Failure::UNDECODABLE: log_error("Decompress verification failed: Couldn't decompress"); break;
        case Kiv_Compress_Failure::DIFFERENT:
            log_error(
                "Decompress verification failed: Decompressed bytes were different from the bytes we compressed "
                "(original: % bytes, decompressed: % bytes).",
                f.count, f.result);
            break;
    }
}

static bool verify_block(Kiv_Compressor *c, const u8 *src, s32 count, s32 compressed, Kiv_Decompressor *d) {
    u8 *dst = d->ring_buffer.data() + d->ring_buffer_offset;
    s32 m = decode_block(d, c->output_buffer + 4, compressed);
    if (m < 0) return fail(c, Kiv_Compress_Failure::UNDECODABLE, m, count);
    advance_ring(d, m);
    if (m != count || memcmp(dst, src, (size_t)m) != 0) return fail(c, Kiv_Compress_Failure::DIFFERENT, m, count);
    return true;
}

constexpr s32 WINDOW = 64 * 1024;

// Moves LZ4's window (the last 64 KiB it compressed) to the ring's start and
// gives the offset right behind it.
static s64 save_window(Kiv_Compressor *c) {
    if (c->fast) return LZ4_saveDict(c->lz4_fast, (char *)c->ring_buffer.data(), WINDOW);
    return LZ4_saveDictHC(c->lz4, (char *)c->ring_buffer.data(), WINDOW);
}

// The ring has room for LZ4's window and a whole block behind it.
static bool ring_holds_window(const Kiv_Compressor *c) {
    return (s64)c->ring_buffer.size() >= (s64)WINDOW + c->block_size;
}

// Where the next block starts once a full block no longer fits behind the
// last one. Restarting at the ring's start would leave LZ4's window in a
// separate segment, which costs it about 4% on every block after the wrap;
// moving the last 64 KiB to the start keeps the window right behind the
// next block. A ring too small for that restarts at 0, where LZ4 drops the
// part of its window that the new block overwrites.
static s64 wrap_ring(Kiv_Compressor *c) { return ring_holds_window(c) ? save_window(c) : 0; }

// Compresses one block and appends it behind its size. The block is written
// before it is verified, so a failed check leaves it in the file.
static bool emit_block(Kiv_Compressor *c, const u8 *src, s32 count, const Output &output, Kiv_Decompressor *verify) {
    char *dst = (char *)c->output_buffer + 4;
    s32 n = c->fast ? LZ4_compress_fast_continue(c->lz4_fast, (const char *)src, dst, count,
                                                 c->max_compressed_block_size, 1)
                    : LZ4_compress_HC_continue(c->lz4, (const char *)src, dst, count, c->max_compressed_block_size);
    if (n <= 0) {
        // Cannot happen with a bound-sized output; a block of size 0 would
        // end every reader, so the stream is abandoned instead.
        return fail(c, Kiv_Compress_Failure::LZ4, n, count);
    }
    // The size field sits before the block, so one write stores both.
    u8 *out = c->output_buffer;
    out[0] = (u8)n;
    out[1] = (u8)(n >> 8);
    out[2] = (u8)(n >> 16);
    out[3] = (u8)(n >> 24);
    if (output.bytes) {
        output.bytes->insert(output.bytes->end(), out, out + 4 + n);
    } else if (!file_write(output.file, out, 4 + (s64)n)) {
        return false;
    }
    if (verify && !verify_block(c, src, count, n, verify)) return false;
    c->total_compressed_bytes += (s64)n + 4;
    return true;
}

// Compresses the pending block in the ring. On failure the block stays pending.
static bool flush_block(Kiv_Compressor *c, const Output &output, Kiv_Decompressor *verify) {
    if (!emit_block(c, c->ring_buffer.data() + c->input_offset, (s32)c->input_count, output, verify)) return false;
    c->input_offset += c->input_count;
    c->input_count = 0;
    // Strictly greater: a block may end exactly at the ring's end.
    if (c->input_offset > (s64)c->ring_buffer.size() - c->block_size) c->input_offset = wrap_ring(c);
    return true;
}

// Whole blocks of the caller's bytes are compressed where they lie, which
// spares copying them into the ring; consecutive ones form one run for LZ4,
// as in the ring. The caller's bytes may be gone after the call, so LZ4's
// window is moved into the ring before anything else goes there and before
// the call returns.
static bool compress(Kiv_Compressor *c, const u8 *data, s64 count, const Output &output, bool is_last,
                     Kiv_Decompressor *verify) {
    assert_and_break(c->ring_buffer.data() != nullptr);
    if (count < 0) count = 0;
    assert_and_break(count == 0 || data != nullptr);

    const bool direct = ring_holds_window(c);
    bool window_in_data = false;
    s64 remaining = count;
    for (;;) {
        if (direct && c->input_count == 0 && remaining >= c->block_size) {
            window_in_data = true;
            if (!emit_block(c, data, c->block_size, output, verify)) {
                // The failed block stays pending, as one gathered in the ring would.
                c->input_offset = save_window(c);
                memcpy(c->ring_buffer.data() + c->input_offset, data, (size_t)c->block_size);
                c->input_count = c->block_size;
                return false;
            }
            data += c->block_size;
            remaining -= c->block_size;
            continue;
        }
        if (window_in_data) {
            c->input_offset = save_window(c);
            window_in_data = false;
        }
        s64 take = c->block_size - c->input_count;
        if (take > remaining) take = remaining;
        if (take > 0) {
            memcpy(c->ring_buffer.data() + c->input_offset + c->input_count, data, (size_t)take);
            data += take;
            c->input_count += take;
            remaining -= take;
        }
        // An empty call with is_last still ends the stream: the tail that
        // earlier calls left pending is written, never dropped.
        bool full = c->input_count == c->block_size;
        bool ends = remaining == 0 && is_last && c->input_count > 0;
        if (!full && !ends) break;
        if (!flush_block(c, output, verify)) return false;
        if (remaining == 0) break;
    }
    return true;
}

bool kiv_compress(Kiv_Compressor *c, const u8 *data, s64 count, File file, bool is_last, Kiv_Decompressor *verify) {
    return compress(c, data, count, Output{file, nullptr}, is_last, verify);
}

bool kiv_compress(Kiv_Compressor *c, const u8 *data, s64 count, Array<u8> *bytes, bool is_last,
                  Kiv_Decompressor *verify) {
    return compress(c, data, count, Output{File{}, bytes}, is_last, verify);
}

bool kiv_compress(Kiv_Compressor *c, std::span<const u8> data, File file, bool is_last, Kiv_Decompressor *verify) {
    return kiv_compress(c, data.data(), (s64)data.size(), file, is_last, verify);
}
