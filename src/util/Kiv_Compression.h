#pragma once
// Asset content is stored and carried as a stream of LZ4 blocks: each block
// is a signed 32-bit little-endian compressed size followed by that many
// bytes of one LZ4 block. There is no stream header or end marker; the
// stream's stored length tells its end. Blocks of one stream may copy from
// the 64 KiB of decoded data before them, so they are decoded in order with
// one streaming decoder.
#include <span>

#include "Base/Base.h"
#include "Platform/Platform_File.h"

union LZ4_streamHC_u;
union LZ4_stream_u;
union LZ4_streamDecode_u;

// Why the last call failed, kept for a caller that logs it later (a worker
// thread may not log).
struct Kiv_Compress_Failure {
    enum Kind : u8 { NONE, LZ4, UNDECODABLE, DIFFERENT } kind = NONE;
    s32 result = 0;  // LZ4's result, or the decoded size
    s32 count = 0;   // the block's own size
};

struct Kiv_Compressor {
    Allocator allocator;  // bound at creation; frees go to the same one
    s32 block_size = 0;
    s32 max_compressed_block_size = 0;
    std::span<u8> ring_buffer;    // LZ4's window and uncompressed input, a whole number of blocks
    s64 input_offset = 0;         // start of the pending block in the ring
    s64 input_count = 0;          // bytes of the pending block gathered so far
    u8 *output_buffer = nullptr;  // a block's size field, then the block
    // The first stream after creation is compressed at high level (9); every
    // stream after a reset at level 1, which LZ4's fast encoder gives at the
    // same block format several times faster than the high-compression one.
    LZ4_streamHC_u *lz4 = nullptr;
    LZ4_stream_u *lz4_fast = nullptr;
    bool fast = false;
    s64 total_compressed_bytes = 0;  // since creation or the last reset, size fields included
    // Quiet: a failure is only recorded in failure, for kiv_compress_log_failure.
    bool quiet = false;
    Kiv_Compress_Failure failure;
};

struct Kiv_Decompressor {
    Allocator allocator;  // bound at creation; frees go to the same one
    s32 block_size = 0;   // the largest decoded size of one block
    s32 ring_buffer_offset = 0;
    std::span<u8> ring_buffer;
    LZ4_streamDecode_u *lz4 = nullptr;
    s64 total_decompressed_bytes = 0;
};

// The bytes one block decoded to. They live in the decompressor's ring and
// stay valid at least until the next call; later blocks refer back to them,
// so they are read-only.
struct Kiv_Decompressed {
    bool ok = false;
    std::span<const u8> bytes;
};

// Block size in KiB (less than 64 counts as 64), ring size in blocks. An empty allocator
// means the context's current one, taken now and kept for the frees.
Kiv_Compressor kiv_compressor_alloc(s32 block_size_kib, s32 ring_blocks, Allocator allocator = {});
// Starts a new stream that refers to nothing before it, at level 1.
void kiv_compressor_reset(Kiv_Compressor *compressor);
// Starts a new stream at another level: 1 (or less) the fast encoder, above
// it the high-compression one at that level.
void kiv_compressor_set_level(Kiv_Compressor *compressor, s32 level);
// Feeds the next bytes of the current stream; complete blocks are appended
// to the file. is_last ends the stream: the pending partial block is written
// even when count is 0. With a decompressor each block is decoded again and
// compared; a mismatch is logged and fails the call. False means the stream
// is broken and must be abandoned.
bool kiv_compress(Kiv_Compressor *compressor, const u8 *data, s64 count, File file, bool is_last,
                  Kiv_Decompressor *verify = nullptr);
bool kiv_compress(Kiv_Compressor *compressor, std::span<const u8> data, File file, bool is_last,
                  Kiv_Decompressor *verify = nullptr);
// The same, appending the blocks to bytes instead of a file.
bool kiv_compress(Kiv_Compressor *compressor, const u8 *data, s64 count, Array<u8> *bytes, bool is_last,
                  Kiv_Decompressor *verify = nullptr);
// Logs a recorded failure as a compressor that is not quiet logs it at once.
void kiv_compress_log_failure(const Kiv_Compress_Failure &failure);
void kiv_compressor_free(Kiv_Compressor *compressor);

// Block size in KiB, ring size in blocks; the ring must hold two blocks and
// 64 KiB so that the window of earlier data survives the wrap.
Kiv_Decompressor kiv_decompressor_alloc(s32 block_size_kib, s32 ring_blocks, Allocator allocator = {});
// Decodes exactly one block (the bytes after its size field) and writes the
// result to the file when one is given. A damaged block fails with an empty
// view and leaves the decompressor where it was; a failed write fails with
// the decoded view.
Kiv_Decompressed kiv_decompress(Kiv_Decompressor *decompressor, const u8 *block, s32 count, File *file = nullptr);
Kiv_Decompressed kiv_decompress(Kiv_Decompressor *decompressor, std::span<const u8> block, File *file = nullptr);
void kiv_decompressor_free(Kiv_Decompressor *decompressor);
