#include <cstring>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include "util/Kiv_Compression.h"

#include "test_support.h"

namespace {

constexpr s32 BLOCK = 64 * 1024;

// Bytes that LZ4 finds matches in, also across block boundaries: words, runs
// of zeros, noise, and whole earlier stretches repeated with small changes.
Array<u8> mixed_data(s64 size, u64 seed) {
    random_seed(seed, seed * 0x9E3779B97F4A7C15ull + 1);
    static const char *words[] = {"asset ", "level ", "texture ", "mesh ", "commit ", "branch ", "\n", "shelf "};
    Array<u8> out;
    out.reserve((size_t)size);
    while ((s64)out.size() < size) {
        u64 kind = random_get() % 4;
        s64 len = 1 + (s64)(random_get() % 20000);
        for (s64 i = 0; i < len && (s64)out.size() < size; i++) {
            if (kind == 0) {
                const char *w = words[random_get() % 8];
                for (; *w && (s64)out.size() < size; w++) out.push_back((u8)*w);
            } else if (kind == 1) {
                out.push_back(0);
            } else if (kind == 2) {
                out.push_back((u8)random_get());
            } else {
                s64 back = out.size() > 40000 ? 40000 : (s64)out.size();
                u8 b = back ? out[out.size() - (size_t)back] : 7;
                out.push_back(random_get() % 500 == 0 ? (u8)random_get() : b);
            }
        }
    }
    return out;
}

// Splits a stored stream at its size fields the way every reader must:
// a size is positive and no larger than what is left.
Array<std::span<const u8>> split_blocks(const std::string &stream) {
    Array<std::span<const u8>> blocks;
    const u8 *p = (const u8 *)stream.data();
    size_t at = 0;
    while (at < stream.size()) {
        EXPECT_GE(stream.size() - at, 4u);
        if (stream.size() - at < 4) break;
        s32 n = (s32)((u32)p[at] | (u32)p[at + 1] << 8 | (u32)p[at + 2] << 16 | (u32)p[at + 3] << 24);
        at += 4;
        EXPECT_GT(n, 0);
        EXPECT_LE((size_t)n, stream.size() - at);
        if (n <= 0 || (size_t)n > stream.size() - at) break;
        blocks.push_back(std::span<const u8>(p + at, (size_t)n));
        at += (size_t)n;
    }
    return blocks;
}

// Decodes the blocks one after another with one reader, stopping at the
// first it refuses.
Array<u8> decode_blocks(Kiv_Decompressor *reader, const Array<std::span<const u8>> &blocks) {
    Array<u8> output;
    for (auto block : blocks) {
        Kiv_Decompressed d = kiv_decompress(reader, block);
        EXPECT_TRUE(d.ok);
        if (!d.ok) break;
        output.insert(output.end(), d.bytes.begin(), d.bytes.end());
    }
    return output;
}

class Compression : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override { dir = make_test_folder("compression"); }
    void TearDown() override { delete_directory_recursive(dir); }
    std::string path(const char *name) { return dir + name; }
};

TEST_F(Compression, RoundTripWithVerificationTable) {
    struct Case {
        s64 size;
        s64 chunk;  // bytes per kiv_compress call; is_last on the final one
        size_t blocks;
    } cases[] = {
        {0, 1, 0},
        {1, 1, 1},
        {BLOCK - 1, BLOCK, 1},
        {BLOCK, BLOCK, 1},  // ends on the boundary: no empty block
        {BLOCK, 1000, 1},
        {BLOCK + 1, BLOCK, 2},
        {2 * BLOCK, 4096, 2},
        {150 * 1024, 150 * 1024, 3},
        {150 * 1024, 1000, 3},
        {150 * 1024, BLOCK, 3},
        {3 * BLOCK, 1, 3},
        {9 * (s64)BLOCK + 7, 77777, 10},  // both rings wrap more than once
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(testing::Message() << "size " << tc.size << " chunk " << tc.chunk);
        Array<u8> input = mixed_data(tc.size, (u64)tc.size + 11);
        Log_Capture log;

        Kiv_Compressor c = kiv_compressor_alloc(64, 4);
        Kiv_Decompressor verify = kiv_decompressor_alloc(64, 4);
        File f;
        ASSERT_TRUE(file_open(&f, path("stream"), File_Mode::WRITE));
        s64 at = 0;
        do {
            s64 n = std::min(tc.chunk, tc.size - at);
            bool last = at + n == tc.size;
            ASSERT_TRUE(kiv_compress(&c, input.data() + at, n, f, last, &verify));
            at += n;
        } while (at < tc.size);
        file_close(&f);

        EXPECT_TRUE(log.at_level(Kiv_Log_Level::ERROR).empty());
        EXPECT_EQ(c.input_count, 0);
        EXPECT_EQ(verify.total_decompressed_bytes, tc.size);
        std::string stream = file_text(path("stream"));
        EXPECT_EQ((s64)stream.size(), c.total_compressed_bytes);

        Array<std::span<const u8>> blocks = split_blocks(stream);
        EXPECT_EQ(blocks.size(), tc.blocks);
        Kiv_Decompressor reader = kiv_decompressor_alloc(64, 4);
        Array<u8> output;
        s64 sum_of_sizes = 0;
        for (size_t i = 0; i < blocks.size(); i++) {
            Kiv_Decompressed d = kiv_decompress(&reader, blocks[i]);
            ASSERT_TRUE(d.ok);
            s64 want = i + 1 < blocks.size() ? BLOCK : tc.size - (s64)i * BLOCK;
            EXPECT_EQ((s64)d.bytes.size(), want);
            output.insert(output.end(), d.bytes.begin(), d.bytes.end());
            sum_of_sizes += (s64)blocks[i].size() + 4;
        }
        EXPECT_EQ(sum_of_sizes, c.total_compressed_bytes);
        EXPECT_TRUE(output == input);

        kiv_decompressor_free(&reader);
        kiv_decompressor_free(&verify);
        kiv_compressor_free(&c);
    }
}

// Every ring shape wraps many times within one stream: the window LZ4 refers
// back to must stay intact through each wrap.
TEST_F(Compression, CompressorRingShapesRoundTrip) {
    struct Case {
        s32 kib, blocks;
    } cases[] = {{64, 1}, {64, 2}, {64, 3}, {64, 4}, {128, 2}, {128, 1}};
    Array<u8> input = mixed_data(12 * (s64)BLOCK + 3, 77);
    for (const Case &tc : cases) {
        SCOPED_TRACE(testing::Message() << tc.kib << " KiB x " << tc.blocks);
        Log_Capture log;
        Kiv_Compressor c = kiv_compressor_alloc(tc.kib, tc.blocks);
        Kiv_Decompressor verify = kiv_decompressor_alloc(tc.kib, 4);
        File f;
        ASSERT_TRUE(file_open(&f, path("shape"), File_Mode::WRITE));
        for (s64 at = 0; at < (s64)input.size(); at += 50000) {
            s64 n = std::min<s64>(50000, (s64)input.size() - at);
            ASSERT_TRUE(kiv_compress(&c, input.data() + at, n, f, at + n == (s64)input.size(), &verify));
            ASSERT_LE(c.input_offset + c.block_size, (s64)c.ring_buffer.size());
        }
        file_close(&f);
        EXPECT_TRUE(log.at_level(Kiv_Log_Level::ERROR).empty());
        EXPECT_EQ(verify.total_decompressed_bytes, (s64)input.size());

        std::string stream = file_text(path("shape"));
        Kiv_Decompressor reader = kiv_decompressor_alloc(tc.kib, 4);
        Array<u8> output = decode_blocks(&reader, split_blocks(stream));
        EXPECT_TRUE(output == input);
        kiv_decompressor_free(&reader);
        kiv_decompressor_free(&verify);
        kiv_compressor_free(&c);
    }
}

// Calls that hand over whole blocks at once, mixed with calls that leave a
// partial block pending. Each call's bytes become unreadable as soon as it
// returns, as a caller's freed buffer may: the next blocks refer back to
// them, so the compressor must have kept its own copy of that window (a read
// of the old bytes faults).
TEST_F(Compression, WholeBlockCallsSurviveReusedCallerBuffer) {
    struct Case {
        s32 kib, blocks, level;
    } cases[] = {{64, 4, 9}, {64, 4, 1}, {64, 2, 1}, {64, 1, 9}, {128, 2, 9}, {128, 1, 1}};
    const s64 calls[] = {2 * (s64)BLOCK, 7, BLOCK - 7, BLOCK, 3 * (s64)BLOCK + 100, 50, 4 * (s64)BLOCK, BLOCK + 1};
    s64 size = 0;
    for (s64 n : calls) size += n;
    Array<u8> input = mixed_data(size, 91);
    for (const Case &tc : cases) {
        SCOPED_TRACE(testing::Message() << tc.kib << " KiB x " << tc.blocks << " level " << tc.level);
        Log_Capture log;
        Kiv_Compressor c = kiv_compressor_alloc(tc.kib, tc.blocks);
        kiv_compressor_set_level(&c, tc.level);
        Kiv_Decompressor verify = kiv_decompressor_alloc(tc.kib, 4);
        File f;
        ASSERT_TRUE(file_open(&f, path("whole"), File_Mode::WRITE));
        s64 at = 0;
        Array<std::span<u8>> gone;
        for (s64 n : calls) {
            void *m = mmap(nullptr, (size_t)n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            ASSERT_NE(m, MAP_FAILED);
            gone.push_back(std::span<u8>((u8 *)m, (size_t)n));
            memcpy(m, input.data() + at, (size_t)n);
            at += n;
            ASSERT_TRUE(kiv_compress(&c, (const u8 *)m, n, f, at == size, &verify));
            ASSERT_EQ(mprotect(m, (size_t)n, PROT_NONE), 0);
            ASSERT_LE(c.input_offset + c.block_size, (s64)c.ring_buffer.size());
        }
        for (std::span<u8> g : gone) munmap(g.data(), g.size());
        file_close(&f);
        EXPECT_TRUE(log.at_level(Kiv_Log_Level::ERROR).empty());
        EXPECT_EQ(c.input_count, 0);
        EXPECT_EQ(verify.total_decompressed_bytes, size);

        std::string stream = file_text(path("whole"));
        EXPECT_EQ((s64)stream.size(), c.total_compressed_bytes);
        Array<std::span<const u8>> blocks = split_blocks(stream);
        EXPECT_EQ((s64)blocks.size(), (size + c.block_size - 1) / c.block_size);
        Kiv_Decompressor reader = kiv_decompressor_alloc(tc.kib, 4);
        Array<u8> output = decode_blocks(&reader, blocks);
        EXPECT_TRUE(output == input);
        // The blocks do refer back: the repeated stretches compress.
        EXPECT_LT((s64)stream.size(), size * 3 / 4);
        kiv_decompressor_free(&reader);
        kiv_decompressor_free(&verify);
        kiv_compressor_free(&c);
    }
}

// Several assets in one file, one reader going on from asset to asset: after
// a reset a stream must not refer to the one before it.
TEST_F(Compression, StreamsAfterResetDecodeWithOneReader) {
    const s64 sizes[] = {150 * 1024, BLOCK + 100, 5 * (s64)BLOCK, 1, 3 * (s64)BLOCK};
    Kiv_Compressor c = kiv_compressor_alloc(64, 4);
    Kiv_Decompressor verify = kiv_decompressor_alloc(64, 4);
    File f;
    ASSERT_TRUE(file_open(&f, path("chunk"), File_Mode::WRITE));
    Array<Array<u8>> inputs;
    Array<s64> stored;
    for (s64 size : sizes) {
        // Every asset repeats the first one's bytes, so a stream that wrongly
        // reached back into the previous asset would find matches there.
        inputs.push_back(mixed_data(size, 5));
        ASSERT_TRUE(kiv_compress(&c, inputs.back(), f, true, &verify));
        stored.push_back(c.total_compressed_bytes);
        kiv_compressor_reset(&c);
        EXPECT_EQ(c.input_offset, 0);
        EXPECT_EQ(c.total_compressed_bytes, 0);
    }
    file_close(&f);
    std::string chunk = file_text(path("chunk"));

    Kiv_Decompressor reader = kiv_decompressor_alloc(64, 4);
    size_t at = 0;
    for (size_t i = 0; i < inputs.size(); i++) {
        SCOPED_TRACE(i);
        std::string own = chunk.substr(at, (size_t)stored[i]);
        Array<std::span<const u8>> blocks = split_blocks(own);
        Array<u8> output = decode_blocks(&reader, blocks);
        EXPECT_TRUE(output == inputs[i]);
        at += (size_t)stored[i];

        // The same stream decodes alone with a fresh reader too.
        Kiv_Decompressor fresh = kiv_decompressor_alloc(64, 4);
        for (auto block : blocks) EXPECT_TRUE(kiv_decompress(&fresh, block).ok);
        EXPECT_EQ(fresh.total_decompressed_bytes, (s64)inputs[i].size());
        kiv_decompressor_free(&fresh);
    }
    EXPECT_EQ(at, chunk.size());
    kiv_decompressor_free(&reader);
    kiv_decompressor_free(&verify);
    kiv_compressor_free(&c);
}

// Blocks that copy from the block before them, decoded across the wrap of the
// reader's ring, also from a position that is not a multiple of the block.
TEST_F(Compression, DecoderWindowSurvivesRingWrap) {
    // Noise with a period just inside LZ4's reach: every block after the
    // first is made of matches into the block before it.
    const s64 period = 60000;
    Array<u8> noise(period);
    random_seed(99, 100);
    for (u8 &b : noise) b = (u8)random_get();
    auto blocks_like_pattern = [&](s64 count, s64 tail) {
        Array<u8> out;
        for (s64 i = 0; i < count * BLOCK + tail; i++) out.push_back(noise[(size_t)(i % period)]);
        for (s64 i = 1; i < count; i++) out[(size_t)(i * BLOCK + i * 97)] ^= 0x5A;
        return out;
    };
    // First asset ends 100 bytes into a block, so the second starts off the grid.
    Array<u8> first = blocks_like_pattern(1, 100);
    Array<u8> second = blocks_like_pattern(8, 0);

    Kiv_Compressor c = kiv_compressor_alloc(64, 4);
    File f;
    ASSERT_TRUE(file_open(&f, path("wrap"), File_Mode::WRITE));
    ASSERT_TRUE(kiv_compress(&c, first, f, true));
    s64 first_size = c.total_compressed_bytes;
    kiv_compressor_reset(&c);
    ASSERT_TRUE(kiv_compress(&c, second, f, true));
    file_close(&f);
    std::string stream = file_text(path("wrap"));
    Array<std::span<const u8>> blocks = split_blocks(stream);
    ASSERT_EQ(blocks.size(), 10u);
    ASSERT_EQ(split_blocks(stream.substr(0, (size_t)first_size)).size(), 2u);

    // Later blocks of the second asset are mostly back references.
    for (size_t i = 3; i < blocks.size(); i++) EXPECT_LT(blocks[i].size(), 2048u);

    Kiv_Decompressor reader = kiv_decompressor_alloc(64, 4);
    const s32 K = 1024;
    const s32 want_offsets[] = {0, 64 * K, 64 * K + 100, 128 * K + 100, 0, 64 * K, 128 * K, 0, 64 * K, 128 * K};
    Array<u8> output;
    for (size_t i = 0; i < blocks.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reader.ring_buffer_offset, want_offsets[i]);
        Kiv_Decompressed d = kiv_decompress(&reader, blocks[i]);
        ASSERT_TRUE(d.ok);
        EXPECT_LE(d.bytes.data() + d.bytes.size(), reader.ring_buffer.data() + reader.ring_buffer.size());
        output.insert(output.end(), d.bytes.begin(), d.bytes.end());
    }
    Array<u8> both = first;
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_TRUE(output == both);
    kiv_decompressor_free(&reader);
    kiv_compressor_free(&c);
}

// A caller that ends a stream with an empty call must not lose its tail.
TEST_F(Compression, EmptyFinalCallWritesPendingTail) {
    for (s64 size : {(s64)100, (s64)BLOCK + 100, (s64)2 * BLOCK}) {
        SCOPED_TRACE(size);
        Array<u8> input = mixed_data(size, 3);
        Kiv_Compressor c = kiv_compressor_alloc(64, 4);
        Kiv_Decompressor verify = kiv_decompressor_alloc(64, 4);
        File f;
        ASSERT_TRUE(file_open(&f, path("tail"), File_Mode::WRITE));
        ASSERT_TRUE(kiv_compress(&c, input, f, false, &verify));
        // Without is_last the partial block waits; full blocks are out.
        EXPECT_EQ(c.input_count, size % BLOCK);
        EXPECT_EQ(file_size(f), c.total_compressed_bytes);
        EXPECT_EQ(split_blocks(file_text(path("tail"))).size(), (size_t)(size / BLOCK));

        ASSERT_TRUE(kiv_compress(&c, nullptr, 0, f, true, &verify));
        s64 after_end = c.total_compressed_bytes;
        ASSERT_TRUE(kiv_compress(&c, nullptr, 0, f, true, &verify));  // nothing left: no empty block
        EXPECT_EQ(c.total_compressed_bytes, after_end);
        file_close(&f);

        std::string stream = file_text(path("tail"));
        EXPECT_EQ((s64)stream.size(), after_end);
        Kiv_Decompressor reader = kiv_decompressor_alloc(64, 4);
        Array<u8> output = decode_blocks(&reader, split_blocks(stream));
        EXPECT_TRUE(output == input);
        kiv_decompressor_free(&reader);
        kiv_decompressor_free(&verify);
        kiv_compressor_free(&c);
    }
}

TEST_F(Compression, DamagedBlockIsRefusedAndReaderStays) {
    Array<u8> input = mixed_data(2 * BLOCK, 17);
    Kiv_Compressor c = kiv_compressor_alloc(64, 4);
    File f;
    ASSERT_TRUE(file_open(&f, path("good"), File_Mode::WRITE));
    ASSERT_TRUE(kiv_compress(&c, input, f, true));
    file_close(&f);
    std::string stream = file_text(path("good"));
    Array<std::span<const u8>> blocks = split_blocks(stream);
    ASSERT_EQ(blocks.size(), 2u);
    Array<u8> second(blocks[1].begin(), blocks[1].end());

    // One block of 128 KiB: valid LZ4, but more than a 64 KiB reader takes.
    Kiv_Compressor big = kiv_compressor_alloc(128, 2);
    ASSERT_TRUE(file_open(&f, path("big"), File_Mode::WRITE));
    ASSERT_TRUE(kiv_compress(&big, input, f, true));
    file_close(&f);
    std::string big_stream = file_text(path("big"));
    Array<u8> oversized(big_stream.begin() + 4, big_stream.end());

    Array<u8> garbage(second.size(), 0xFF);
    // One literal, then a match 65535 bytes back at the start of a stream.
    Array<u8> far_match = {0x10, 'a', 0xFF, 0xFF, 0x50, 'b', 'c', 'd', 'e', 'f'};
    Array<u8> truncated(second.begin(), second.end() - 1);

    struct Case {
        const char *name;
        const u8 *data;
        s32 count;
    } cases[] = {
        {"truncated", truncated.data(), (s32)truncated.size()},
        {"garbage", garbage.data(), (s32)garbage.size()},
        {"oversized", oversized.data(), (s32)oversized.size()},
        {"match before the stream", far_match.data(), (s32)far_match.size()},
        {"zero count", second.data(), 0},
        {"negative count", second.data(), -5},
        {"null data", nullptr, 10},
    };
    Kiv_Decompressor reader = kiv_decompressor_alloc(64, 4);
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        Kiv_Decompressed d = kiv_decompress(&reader, tc.data, tc.count);
        EXPECT_FALSE(d.ok);
        EXPECT_TRUE(d.bytes.empty());
        EXPECT_EQ(reader.ring_buffer_offset, 0);
        EXPECT_EQ(reader.total_decompressed_bytes, 0);
    }
    // The undamaged stream still decodes with the same reader afterwards.
    Array<u8> output = decode_blocks(&reader, blocks);
    EXPECT_TRUE(output == input);
    kiv_decompressor_free(&reader);
    kiv_compressor_free(&big);
    kiv_compressor_free(&c);
}

// Random damage to a stored stream: decoding may fail or give other bytes,
// but never writes outside the ring (the sanitizer build checks) and never
// yields more than a block.
TEST_F(Compression, MutatedStreamsStayInBounds) {
    Array<u8> input = mixed_data(5 * (s64)BLOCK + 1234, 23);
    Kiv_Compressor c = kiv_compressor_alloc(64, 4);
    File f;
    ASSERT_TRUE(file_open(&f, path("fuzz"), File_Mode::WRITE));
    ASSERT_TRUE(kiv_compress(&c, input, f, true));
    file_close(&f);
    const std::string good = file_text(path("fuzz"));
    random_seed(1234, 5678);
    for (int round = 0; round < 300; round++) {
        std::string bad = good;
        int flips = 1 + (int)(random_get() % 8);
        for (int i = 0; i < flips; i++) bad[random_get() % bad.size()] = (char)random_get();
        Kiv_Decompressor reader = kiv_decompressor_alloc(64, 4);
        size_t at = 0;
        while (at + 4 <= bad.size()) {
            const u8 *p = (const u8 *)bad.data() + at;
            s32 n = (s32)((u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24);
            at += 4;
            if (n <= 0 || (size_t)n > bad.size() - at) break;
            Kiv_Decompressed d = kiv_decompress(&reader, (const u8 *)bad.data() + at, n);
            if (!d.ok) break;
            ASSERT_LE(d.bytes.size(), (size_t)BLOCK);
            ASSERT_GE(d.bytes.data(), reader.ring_buffer.data());
            ASSERT_LE(d.bytes.data() + d.bytes.size(), reader.ring_buffer.data() + reader.ring_buffer.size());
            at += (size_t)n;
        }
        kiv_decompressor_free(&reader);
    }
    kiv_compressor_free(&c);
}

TEST_F(Compression, VerificationCatchesBadDecodes) {
    Array<u8> input = mixed_data(3 * (s64)BLOCK, 41);
    File f;
    ASSERT_TRUE(file_open(&f, path("verify"), File_Mode::WRITE));

    {  // A verifier whose blocks are too small cannot decode a full block.
        Log_Capture log;
        Kiv_Compressor c = kiv_compressor_alloc(64, 4);
        Kiv_Decompressor small = kiv_decompressor_alloc(32, 4);
        EXPECT_FALSE(kiv_compress(&c, input, f, true, &small));
        ASSERT_EQ(log.at_level(Kiv_Log_Level::ERROR).size(), 1u);
        EXPECT_EQ(log.at_level(Kiv_Log_Level::ERROR)[0], "Decompress verification failed: Couldn't decompress");
        EXPECT_EQ(c.input_count, BLOCK);  // the failed block stays pending
        EXPECT_EQ(c.total_compressed_bytes, 0);
        kiv_decompressor_free(&small);
        kiv_compressor_free(&c);
    }
    {  // A verifier whose window was overwritten decodes other bytes.
        Array<u8> repeated = mixed_data(BLOCK, 42);
        repeated.insert(repeated.end(), repeated.begin(), repeated.end());
        Log_Capture log;
        Kiv_Compressor c = kiv_compressor_alloc(64, 4);
        Kiv_Decompressor verify = kiv_decompressor_alloc(64, 4);
        ASSERT_TRUE(kiv_compress(&c, repeated.data(), BLOCK, f, false, &verify));
        memset(verify.ring_buffer.data(), 0xAB, (size_t)BLOCK);
        EXPECT_FALSE(kiv_compress(&c, repeated.data() + BLOCK, BLOCK, f, true, &verify));
        ASSERT_EQ(log.at_level(Kiv_Log_Level::ERROR).size(), 1u);
        EXPECT_EQ(log.at_level(Kiv_Log_Level::ERROR)[0],
                  "Decompress verification failed: Decompressed bytes were different from the bytes we compressed "
                  "(original: 65536 bytes, decompressed: 65536 bytes).");
        kiv_decompressor_free(&verify);
        kiv_compressor_free(&c);
    }
    file_close(&f);
}

TEST_F(Compression, WriteFailuresAreReported) {
    Array<u8> input = mixed_data(BLOCK + 10, 8);
    File closed;  // fd -1: every write fails
    Log_Capture log;

    Kiv_Compressor c = kiv_compressor_alloc(64, 4);
    EXPECT_FALSE(kiv_compress(&c, input, closed, true));
    EXPECT_TRUE(log.at_level(Kiv_Log_Level::ERROR).empty());
    EXPECT_EQ(c.input_count, BLOCK);
    EXPECT_EQ(c.total_compressed_bytes, 0);
    kiv_compressor_free(&c);

    c = kiv_compressor_alloc(64, 4);
    File f;
    ASSERT_TRUE(file_open(&f, path("one"), File_Mode::WRITE));
    ASSERT_TRUE(kiv_compress(&c, input.data(), BLOCK, f, true));
    file_close(&f);
    Array<std::span<const u8>> blocks;
    std::string stream = file_text(path("one"));
    blocks = split_blocks(stream);
    ASSERT_EQ(blocks.size(), 1u);
    Kiv_Decompressor reader = kiv_decompressor_alloc(64, 4);
    Kiv_Decompressed d = kiv_decompress(&reader, blocks[0], &closed);
    EXPECT_FALSE(d.ok);
    ASSERT_EQ(d.bytes.size(), (size_t)BLOCK);
    EXPECT_EQ(memcmp(d.bytes.data(), input.data(), (size_t)BLOCK), 0);
    EXPECT_EQ(reader.ring_buffer_offset, 0);
    EXPECT_EQ(reader.total_decompressed_bytes, 0);
    kiv_decompressor_free(&reader);
    kiv_compressor_free(&c);
}

struct Counting {
    s64 live_blocks = 0;
    s64 allocations = 0;
};

void *counting_proc(Allocator_Mode mode, s64 size, s64 old_size, void *old_memory, void *data) {
    Counting *k = (Counting *)data;
    if (mode == Allocator_Mode::ALLOCATE) k->live_blocks++, k->allocations++;
    if (mode == Allocator_Mode::FREE) k->live_blocks--;
    return heap_allocator().proc(mode, size, old_size, old_memory, nullptr);
}

TEST(Compression_Records, AllocatorIsBoundAtCreation) {
    Counting counting;
    Kiv_Compressor c;
    Kiv_Decompressor d;
    {
        Push_Allocator push(Allocator{&counting_proc, &counting});
        c = kiv_compressor_alloc(64, 4);
        d = kiv_decompressor_alloc(64, 4);
    }
    EXPECT_EQ(counting.allocations, 3);  // two rings and the output buffer
    // Freed under another current allocator: the memory still goes back to
    // the one it came from.
    kiv_compressor_free(&c);
    kiv_decompressor_free(&d);
    EXPECT_EQ(counting.live_blocks, 0);
    EXPECT_EQ(c.ring_buffer.data(), nullptr);
    EXPECT_EQ(d.lz4, nullptr);

    // Freeing again, or a record never allocated, does nothing.
    kiv_compressor_free(&c);
    kiv_decompressor_free(&d);
    Kiv_Compressor never_c = {};
    Kiv_Decompressor never_d = {};
    kiv_compressor_free(&never_c);
    kiv_decompressor_free(&never_d);
    EXPECT_EQ(counting.live_blocks, 0);
}

TEST(Compression_Records, SizesAtCreation) {
    struct Case {
        s32 kib, blocks;
        s32 block_size, bound;
        size_t ring;
    } cases[] = {
        {64, 4, 65536, 65809, 4 * 65536},
        {16, 4, 65536, 65809, 4 * 65536},  // below 64 KiB becomes 64 KiB
        {128, 2, 131072, 131072 + 131072 / 255 + 16, 2 * 131072},
    };
    for (const Case &tc : cases) {
        Kiv_Compressor c = kiv_compressor_alloc(tc.kib, tc.blocks);
        EXPECT_EQ(c.block_size, tc.block_size);
        EXPECT_EQ(c.max_compressed_block_size, tc.bound);
        EXPECT_EQ(c.ring_buffer.size(), tc.ring);
        kiv_compressor_free(&c);
    }
    Kiv_Decompressor d = kiv_decompressor_alloc(16, 6);  // no lower limit for readers
    EXPECT_EQ(d.block_size, 16384);
    EXPECT_EQ(d.ring_buffer.size(), 6u * 16384);
    kiv_decompressor_free(&d);
}

}  // namespace
