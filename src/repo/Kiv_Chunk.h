#pragma once
// Stored asset content in a revision's chunk files "0", "1", ...: each asset
// is one LZ4 stream of 64 KiB blocks, every block a u32 little-endian
// compressed size followed by the block, written back to back into the
// current chunk. A chunk file holds exactly the stored bytes of its assets.
//
// Content checksum: XXH64 of the uncompressed bytes, seed 0xAAAAAAAA.
#include "Base/Base.h"
#include "Platform/Platform_File.h"
#include "util/Kiv_Compression.h"

constexpr s64 KIV_MAX_CHUNK_SIZE = 4294967296ll;  // 4 GiB
constexpr u64 KIV_CONTENT_CHECKSUM_SEED = 0xAAAAAAAAull;
constexpr s32 KIV_CONTENT_BLOCK_KIB = 64;
constexpr s32 KIV_CONTENT_RING_BLOCKS = 4;
// A size field outside 1 .. this marks a corrupt block.
constexpr s64 KIV_MAX_STORED_BLOCK_SIZE = 0xFFFFF;
// Stored bytes are started out to the disk every this many, so that the
// flush that ends a chunk finds most of them there.
constexpr s64 KIV_CHUNK_WRITEBACK_BYTES = 8 * 1024 * 1024;

// Whether an asset of the expected size goes to the next chunk: only when the
// current one already holds data and the asset would take it past 4 GiB, so a
// single larger asset still gets a chunk to itself.
bool kiv_chunk_should_start_new(s64 chunk_offset, s64 expected_size);

u64 kiv_content_checksum(const void *data, s64 count);

enum class Kiv_Content_Result : u8 {
    OK,
    SEEK_FAILED,        // the entry's offset cannot be reached in the chunk
    READ_FAILED,        // the chunk could not be read where the entry says
    CORRUPT_BLOCK,      // a size field outside 1 .. 0xFFFFF, or past the stored size
    DECOMPRESS_FAILED,  // a block that does not decode
    SIZE_MISMATCH,      // decoded to another size than expected
    CHECKSUM_MISMATCH,
    WRITE_FAILED,
};
std::string_view enum_name(Kiv_Content_Result r);

// Reads stored assets back block by block and proves them against their
// checksums. One reader serves many assets.
struct Kiv_Content_Reader {
    Array<u8> buffer;  // stored bytes read ahead; holds any legal block
    Kiv_Decompressor decompressor;
    void *hash_state = nullptr;  // XXH64 state
};

void kiv_content_reader_init(Kiv_Content_Reader *reader);
void kiv_content_reader_free(Kiv_Content_Reader *reader);

struct Kiv_Content_Check {
    Kiv_Content_Result result = Kiv_Content_Result::OK;
    s64 decoded_size = 0;
    u64 checksum = 0;  // of what was decoded
    // Of a READ_FAILED: the size of the block the chunk ended in (0: it ended
    // in the block's size field) and how many of that field's or block's
    // bytes it still held.
    s64 block_size = 0;
    s64 bytes_read = 0;
};

// Decodes the stored bytes [offset, offset + stored_size) of the chunk file,
// writing the content to out when given, and compares the decoded size and
// checksum with the expected ones.
Kiv_Content_Check kiv_content_read(Kiv_Content_Reader *reader, File chunk, s64 offset, s64 stored_size,
                                   s64 expected_size, u64 expected_checksum, File *out = nullptr);

// One block of a stored asset, for readers that spread an asset over ticks:
// reads the size field and the block at the chunk's position into buffer,
// decodes it into out and feeds the hash (an XXH64 state). stored_left is
// the asset's stored bytes not yet read and goes down by what was read.
// A size field read where fewer than its 4 bytes were left, or outside
// 1 .. KIV_MAX_STORED_BLOCK_SIZE, past stored_left or past capacity, is
// CORRUPT_BLOCK and nothing of the block is read.
struct Kiv_Content_Block_Fault {
    bool size_read = false;  // the size field's 4 bytes were read
    s64 block_size = 0;      // the field as stored (a signed 32-bit value), once read
    s64 bytes_read = 0;      // of the field while it was not read whole, else of the block
};
struct Kiv_Content_Block {
    Kiv_Content_Result result = Kiv_Content_Result::OK;
    s64 decoded = 0;
    std::span<const u8> bytes;  // the decoded bytes, until the next block is read
    Kiv_Content_Block_Fault fault;
};
Kiv_Content_Block kiv_content_read_block(File chunk, s64 *stored_left, u8 *buffer, s64 capacity,
                                         Kiv_Decompressor *decompressor, void *hash_state, File *out);
