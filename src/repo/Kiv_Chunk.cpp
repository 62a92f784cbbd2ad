/*
 * Decodes stored asset content and checks it, in two ways. kiv_content_read runs a whole asset in
 * one call through the reader's read-ahead buffer and resets the decompressor and the hash first,
 * so one reader can serve assets in turn. kiv_content_read_block takes one block per call and
 * resets nothing: its caller carries the decompressor, the hash and the count of stored bytes left
 * from block to block, and compares the final size and checksum itself. Both check a size field
 * before they decode the block it announces.
 */
#include "repo/Kiv_Chunk.h"

#include <cstring>
#include <lz4.h>
#include <xxhash.h>

// With 4294967000 bytes in the chunk there is room for 296 more: an asset of 296 stays, one of 297
// starts a new chunk.
bool kiv_chunk_should_start_new(s64 chunk_offset, s64 expected_size) {
    // Compared without the sum: a peer's size may be near the top of s64.
    return chunk_offset >= 1 && expected_size > KIV_MAX_CHUNK_SIZE - chunk_offset;
}

u64 kiv_content_checksum(const void *data, s64 count) { return XXH64(data, (size_t)count, KIV_CONTENT_CHECKSUM_SEED); }

std::string_view enum_name(Kiv_Content_Result r) {
    switch (r) {
        case Kiv_Content_Result::OK: return "OK";
        case Kiv_Content_Result::SEEK_FAILED: return "SEEK_FAILED";
        case Kiv_Content_Result::READ_FAILED: return "READ_FAILED";
        case Kiv_Content_Result::CORRUPT_BLOCK: return "CORRUPT_BLOCK";
        case Kiv_Content_Result::DECOMPRESS_FAILED: return "DECOMPRESS_FAILED";
        case Kiv_Content_Result::SIZE_MISMATCH: return "SIZE_MISMATCH";
        case Kiv_Content_Result::CHECKSUM_MISMATCH: return "CHECKSUM_MISMATCH";
        case Kiv_Content_Result::WRITE_FAILED: return "WRITE_FAILED";
    }
    // Reached by a value outside the enum, which gets an empty name.
    return {};
}

// Room for the largest legal block with its size field, read in large pieces.
constexpr s64 CONTENT_READ_BUFFER = 2 * 1024 * 1024;

// Must run before the first kiv_content_read, which uses the buffer, the decompressor and the hash
// state without checking them.
void kiv_content_reader_init(Kiv_Content_Reader *r) {
    r->buffer.resize((size_t)CONTENT_READ_BUFFER);
    r->decompressor = kiv_decompressor_alloc(KIV_CONTENT_BLOCK_KIB, KIV_CONTENT_RING_BLOCKS, heap_allocator());
    r->hash_state = XXH64_createState();
}

void kiv_content_reader_free(Kiv_Content_Reader *r) {
    Array<u8>().swap(r->buffer);
    kiv_decompressor_free(&r->decompressor);
    if (r->hash_state) XXH64_freeState((XXH64_state_t *)r->hash_state);
    r->hash_state = nullptr;
}

// Both callers take the 4 bytes of the size field off left first: with 10 stored bytes to go, a
// block may claim at most 6. Refusing 0 keeps out blocks that hold nothing.
static bool block_size_fits(s64 n, s64 left) { return n >= 1 && n <= KIV_MAX_STORED_BLOCK_SIZE && n <= left; }

Kiv_Content_Block kiv_content_read_block(File chunk, s64 *stored_left, u8 *buffer, s64 capacity,
                                         Kiv_Decompressor *decompressor, void *hash_state, File *out) {
    Kiv_Content_Block block;
    // How many of the bytes arrived before the file ended or failed.
    auto read_all = [&](u8 *to, s64 count) {
        // A read may deliver less than asked, so it is repeated until count is reached or a read
        // gives nothing.
        s64 done = 0;
        while (done < count) {
            s64 got = file_read(chunk, to + done, count - done);
            if (got <= 0) break;
            done += got;
        }
        return done;
    };
    u8 size_field[4];
    block.fault.bytes_read = read_all(size_field, 4);
    if (block.fault.bytes_read < 4) {
        block.result = Kiv_Content_Result::READ_FAILED;
        return block;
    }
    block.fault.size_read = true;
    // Put together byte by byte, so the machine's byte order does not matter. The signed cast
    // makes a field of four 0xFF bytes -1, which the range check refuses.
    const s64 n =
        (s32)((u32)size_field[0] | (u32)size_field[1] << 8 | (u32)size_field[2] << 16 | (u32)size_field[3] << 24);
    block.fault.block_size = n;
    if (*stored_left < 4) {
        block.result = Kiv_Content_Result::CORRUPT_BLOCK;
        return block;
    }
    *stored_left -= 4;
    // The caller's buffer may be smaller than the largest legal block, so capacity bounds the size
    // too; otherwise the read below could run past its end.
    if (!block_size_fits(n, std::min(*stored_left, capacity))) {
        block.result = Kiv_Content_Result::CORRUPT_BLOCK;
        return block;
    }
    block.fault.bytes_read = read_all(buffer, n);
    if (block.fault.bytes_read < n) {
        block.result = Kiv_Content_Result::READ_FAILED;
        return block;
    }
    *stored_left -= n;
    Kiv_Decompressed d = kiv_decompress(decompressor, buffer, (s32)n, out);
    if (!d.ok) {
        // Both failures arrive as not ok. Decoded bytes being present means the decoding worked
        // and the write to out did not.
        block.result = d.bytes.empty() ? Kiv_Content_Result::DECOMPRESS_FAILED : Kiv_Content_Result::WRITE_FAILED;
        return block;
    }
    XXH64_update((XXH64_state_t *)hash_state, d.bytes.data(), d.bytes.size());
    block.decoded = (s64)d.bytes.size();
    block.bytes = d.bytes;
    return block;
}

Kiv_Content_Check kiv_content_read(Kiv_Content_Reader *r, File chunk, s64 offset, s64 stored_size, s64 expected_size,
                                   u64 expected_checksum, File *out) {
    Kiv_Content_Check check;
    XXH64_state_t *hash = (XXH64_state_t *)r->hash_state;
    XXH64_reset(hash, KIV_CONTENT_CHECKSUM_SEED);
    // A new stream: nothing of the previous asset may be referred to.
    LZ4_setStreamDecode(r->decompressor.lz4, nullptr, 0);
    r->decompressor.ring_buffer_offset = 0;

    u8 *buffer = r->buffer.data();
    const s64 capacity = (s64)r->buffer.size();
    s64 begin = 0, end = 0;  // unread bytes buffer[begin, end)
    s64 left = stored_size;  // stored bytes not yet in the buffer
    if (stored_size < 0) {
        check.result = Kiv_Content_Result::CORRUPT_BLOCK;
        return check;
    }
    if (offset < 0 || !file_seek(chunk, offset)) {
        check.result = Kiv_Content_Result::SEEK_FAILED;
        return check;
    }
    // Makes at least need unread bytes available from begin, sliding the unread rest to the front
    // first. It reads as much as fits, so one read can bring in many blocks. The largest need, 4 +
    // 0xFFFFF = 1048579 bytes, is below the buffer's 2097152, so there is always room to reach it.
    auto fill = [&](s64 need) -> bool {
        if (end - begin >= need) return true;
        if (begin > 0) {
            memmove(buffer, buffer + begin, (size_t)(end - begin));
            end -= begin;
            begin = 0;
        }
        while (end - begin < need && left > 0) {
            s64 want = std::min(capacity - end, left);
            s64 got = file_read(chunk, buffer + end, want);
            if (got <= 0) return false;
            end += got;
            left -= got;
        }
        return end - begin >= need;
    };

    s64 consumed = 0;
    // A stored size of 0 skips the loop and passes only with an expected size of 0 and the
    // checksum of no bytes.
    while (consumed < stored_size) {
        if (stored_size - consumed < 4) {
            check.result = Kiv_Content_Result::CORRUPT_BLOCK;
            return check;
        }
        if (!fill(4)) {
            check.result = Kiv_Content_Result::READ_FAILED;
            check.bytes_read = end - begin;
            return check;
        }
        const u8 *p = buffer + begin;
        s64 n = (s64)((u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24);
        if (!block_size_fits(n, stored_size - consumed - 4)) {
            check.result = Kiv_Content_Result::CORRUPT_BLOCK;
            return check;
        }
        // May slide the buffer, which leaves p stale; from here the block is addressed through
        // begin again.
        if (!fill(4 + n)) {
            check.result = Kiv_Content_Result::READ_FAILED;
            check.block_size = n;
            check.bytes_read = end - begin - 4;
            return check;
        }
        Kiv_Decompressed d = kiv_decompress(&r->decompressor, buffer + begin + 4, (s32)n, out);
        if (!d.ok) {
            check.result = d.bytes.empty() ? Kiv_Content_Result::DECOMPRESS_FAILED : Kiv_Content_Result::WRITE_FAILED;
            return check;
        }
        XXH64_update(hash, d.bytes.data(), d.bytes.size());
        check.decoded_size += (s64)d.bytes.size();
        begin += 4 + n;
        consumed += 4 + n;
    }
    check.checksum = XXH64_digest(hash);
    // Compared before the checksum, since content of another length would nearly always fail that
    // too and hide the cause.
    if (check.decoded_size != expected_size)
        check.result = Kiv_Content_Result::SIZE_MISMATCH;
    else if (check.checksum != expected_checksum)
        check.result = Kiv_Content_Result::CHECKSUM_MISMATCH;
    return check;
}
