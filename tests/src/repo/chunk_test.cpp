/*
 * Checks that asset content compressed into numbered chunk files comes back unchanged, and that
 * damage or a failed write is reported. The writer is opened on a folder, takes begin, compress
 * calls up to a last piece, and end for an asset, and is closed before the files are read. Begin
 * and end give the chunk, offset and stored size that the reader needs later, along with the size
 * and checksum of the plain content.
 */
#include <gtest/gtest.h>
#include <lz4.h>

#include "repo/Kiv_Chunk.h"

#include "Kiv_Chunk_Writer.h"
#include "test_support.h"

namespace {

// The same seed gives the same bytes, so a failure can be repeated. The + 1 keeps a seed of 0 from
// producing state 0, which xorshift never leaves. Compressible content repeats a 15-character
// text, with a character raised by one where x is divisible by 7.
Array<u8> make_content(s64 size, u32 seed, bool compressible) {
    Array<u8> out((size_t)size);
    u64 x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (s64 i = 0; i < size; ++i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        out[(size_t)i] = compressible ? (u8)("kiv asset text "[i % 15] + (x % 7 == 0)) : (u8)x;
    }
    return out;
}

// size counts the stored bytes, including the length fields of the blocks; the plain size is
// content.size().
struct Stored {
    s32 chunk;
    s64 offset, size;
    u64 checksum;
    Array<u8> content;
};

}  // namespace

TEST(Chunk, NewChunkOnlyWhenTheCurrentHoldsDataAndTheAssetWouldPassTheLimit) {
    // 4 GiB is 4294967296, so an offset of 4294967000 leaves room for 296 bytes and an asset of
    // 297 moves on.
    struct Case {
        s64 offset, size;
        bool next;
    };
    const Case cases[] = {
        {4294967000ll, 200, false},
        {4294967000ll, 296, false},  // ends exactly at 4 GiB
        {4294967000ll, 297, true},
        {4294967000ll, 400, true},
        {0, 5ll << 30, false},  // an empty chunk takes any asset
        {1, 5ll << 30, true},
        {5ll << 30, 1, true},  // after a large asset the next one moves on
        {0, 0, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kiv_chunk_should_start_new(c.offset, c.size), c.next) << c.offset << " + " << c.size;
}

TEST(Chunk, AssetsWrittenBackToBackReadBackBlockByBlock) {
    std::string folder = make_test_folder();
    // The last is past the bytes after which the writer starts a writeback.
    const s64 sizes[] = {1, 65536, 65537, 300000, 3 * 65536 + 17, 1 << 20, KIV_CHUNK_WRITEBACK_BYTES + 4097};
    Array<Stored> stored;
    Kiv_Chunk_Writer w;
    ASSERT_TRUE(kiv_chunk_writer_open(&w, folder));
    Kiv_Decompressor verify = kiv_decompressor_alloc(64, 4);
    u32 seed = 1;
    for (s64 size : sizes) {
        for (bool compressible : {true, false}) {
            Stored s;
            s.content = make_content(size, seed++, compressible);
            s.checksum = kiv_content_checksum(s.content.data(), size);
            // Begin is given the plain size, since the stored size is not known until end returns
            // it.
            ASSERT_TRUE(kiv_chunk_writer_begin_asset(&w, size, &s.chunk, &s.offset));
            // Fed in uneven pieces, as an upload arrives.
            s64 at = 0;
            while (at < size) {
                // Pieces of about 10007 bytes do not line up with the blocks, so a block is
                // gathered over several calls. The last flag is true for the final piece alone.
                s64 n = std::min<s64>(size - at, 10007 + at % 3);
                ASSERT_TRUE(kiv_chunk_writer_compress(&w, s.content.data() + at, n, at + n == size, &verify));
                at += n;
            }
            s.size = kiv_chunk_writer_end_asset(&w);
            ASSERT_GT(s.size, 0);
            stored.push_back(std::move(s));
        }
    }
    ASSERT_TRUE(kiv_chunk_writer_close(&w));
    kiv_decompressor_free(&verify);

    // One chunk, each asset starting where the previous ended.
    s64 sum = 0;
    for (const Stored &s : stored) {
        EXPECT_EQ(s.chunk, 0);
        EXPECT_EQ(s.offset, sum);
        sum += s.size;
    }
    File_Info info;
    ASSERT_TRUE(get_file_info(folder + "0", &info));
    EXPECT_EQ(info.size, sum);
    EXPECT_FALSE(file_exists(folder + "1"));

    // The block layout itself: 65537 bytes are two blocks, the second decodes to 1 byte.
    {
        // Each size is stored twice, compressible first, so index 4 is the third size in its
        // compressible form.
        const Stored &s = stored[4];
        ASSERT_EQ(s.content.size(), 65537u);
        std::string bytes;
        ASSERT_EQ(read_entire_file(folder + "0", &bytes), Read_Result::OK);
        const u8 *p = (const u8 *)bytes.data() + s.offset;
        // A block is a 4-byte little-endian length followed by that many bytes. The cast on the
        // top byte avoids shifting into the sign bit of int.
        u32 n1 = p[0] | p[1] << 8 | p[2] << 16 | (u32)p[3] << 24;
        const u8 *q = p + 4 + n1;
        u32 n2 = q[0] | q[1] << 8 | q[2] << 16 | (u32)q[3] << 24;
        EXPECT_EQ(4 + n1 + 4 + n2, (u64)s.size);
        char one[16];
        // The second block is decoded with the first 65536 plain bytes as its dictionary, so it
        // depends on the block before it.
        EXPECT_GT(LZ4_decompress_safe_usingDict((const char *)q + 4, one, (int)n2, (int)sizeof one,
                                                (const char *)s.content.data(), 65536),
                  0);
    }

    Kiv_Content_Reader r;
    kiv_content_reader_init(&r);
    File chunk;
    ASSERT_TRUE(file_open(&chunk, folder + "0", File_Mode::READ));
    // Out of order, so no asset leans on the decoder state the previous one left.
    for (s64 i = (s64)stored.size() - 1; i >= 0; --i) {
        const Stored &s = stored[(size_t)i];
        std::string out_path = folder + "out";
        File out;
        ASSERT_TRUE(file_open(&out, out_path, File_Mode::WRITE));
        Kiv_Content_Check c = kiv_content_read(&r, chunk, s.offset, s.size, (s64)s.content.size(), s.checksum, &out);
        // Closed before the file is read back, so that no written bytes are still held in a
        // buffer.
        file_close(&out);
        EXPECT_EQ(c.result, Kiv_Content_Result::OK) << i;
        EXPECT_EQ(c.checksum, s.checksum);
        std::string back;
        ASSERT_EQ(read_entire_file(out_path, &back), Read_Result::OK);
        EXPECT_TRUE(back.size() == s.content.size() && memcmp(back.data(), s.content.data(), back.size()) == 0) << i;
    }
    file_close(&chunk);
    kiv_content_reader_free(&r);
}

TEST(Chunk, DamagedContentIsRefused) {
    std::string folder = make_test_folder();
    // 200000 bytes make four blocks, the last of 3392 bytes. As the one asset in the folder it
    // starts at offset 0, which is where check reads.
    Array<u8> content = make_content(200000, 7, true);
    u64 checksum = kiv_content_checksum(content.data(), (s64)content.size());
    Kiv_Chunk_Writer w;
    ASSERT_TRUE(kiv_chunk_writer_open(&w, folder));
    s32 chunk_no;
    s64 offset;
    ASSERT_TRUE(kiv_chunk_writer_begin_asset(&w, (s64)content.size(), &chunk_no, &offset));
    ASSERT_TRUE(kiv_chunk_writer_compress(&w, content.data(), (s64)content.size(), true));
    s64 size = kiv_chunk_writer_end_asset(&w);
    ASSERT_TRUE(kiv_chunk_writer_close(&w));
    std::string good;
    ASSERT_EQ(read_entire_file(folder + "0", &good), Read_Result::OK);

    Kiv_Content_Reader r;
    kiv_content_reader_init(&r);
    auto check = [&](const std::string &bytes, s64 stored_size, s64 expected_size, u64 expected_checksum) {
        EXPECT_TRUE(save_file_atomic(folder + "0", bytes));
        File f;
        EXPECT_TRUE(file_open(&f, folder + "0", File_Mode::READ));
        Kiv_Content_Result result = kiv_content_read(&r, f, 0, stored_size, expected_size, expected_checksum).result;
        file_close(&f);
        return result;
    };
    struct Case {
        const char *what;
        std::string bytes;
        s64 stored_size, expected_size;
        u64 checksum;
        Kiv_Content_Result want;
    };
    std::string zero_size = good;
    zero_size[0] = zero_size[1] = zero_size[2] = zero_size[3] = 0;
    std::string huge_size = good;
    // The third byte holds bits 16 to 23, so the length becomes at least 0x100000, just above the
    // limit of 0xFFFFF.
    huge_size[2] = 0x10;  // 0x10xxxx > 0xFFFFF
    std::string flipped = good;
    // A literal of the first block: a flipped match offset in such periodic
    // content can point at equal bytes and decode to the same text.
    flipped[5] ^= 0x5A;
    // The reader has to tell the causes apart: a file that ends too early is READ_FAILED, while an
    // entry one byte short is CORRUPT_BLOCK, because its last block would reach past the end of
    // the entry.
    const Case cases[] = {
        {"intact", good, size, (s64)content.size(), checksum, Kiv_Content_Result::OK},
        {"wrong checksum", good, size, (s64)content.size(), checksum ^ 1, Kiv_Content_Result::CHECKSUM_MISMATCH},
        {"wrong size", good, size, (s64)content.size() + 1, checksum, Kiv_Content_Result::SIZE_MISMATCH},
        {"truncated file", good.substr(0, (size_t)size - 10), size, (s64)content.size(), checksum,
         Kiv_Content_Result::READ_FAILED},
        {"size field of 0", zero_size, size, (s64)content.size(), checksum, Kiv_Content_Result::CORRUPT_BLOCK},
        {"size field too large", huge_size, size, (s64)content.size(), checksum, Kiv_Content_Result::CORRUPT_BLOCK},
        {"entry shorter than its blocks", good, size - 1, (s64)content.size(), checksum,
         Kiv_Content_Result::CORRUPT_BLOCK},
    };
    for (const Case &c : cases) EXPECT_EQ(check(c.bytes, c.stored_size, c.expected_size, c.checksum), c.want) << c.what;
    // A flipped byte inside a block either fails to decode or fails the checksum.
    Kiv_Content_Result r1 = check(flipped, size, (s64)content.size(), checksum);
    // Which error appears depends on how the decoder takes the changed byte, so several are
    // accepted, but OK is not.
    EXPECT_TRUE(r1 == Kiv_Content_Result::DECOMPRESS_FAILED || r1 == Kiv_Content_Result::CHECKSUM_MISMATCH ||
                r1 == Kiv_Content_Result::SIZE_MISMATCH || r1 == Kiv_Content_Result::CORRUPT_BLOCK)
        << enum_name(r1);
    kiv_content_reader_free(&r);
}

TEST(Chunk, FailedWriteIsReportedNotAnsweredAsDone) {
    if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    Log_Capture log;
    Kiv_Chunk_Writer w;
    std::string folder = make_test_folder();
    ASSERT_TRUE(kiv_chunk_writer_open(&w, folder));
    // A full disk under the open chunk.
    file_close(&w.file);
    // Writes to /dev/full fail as on a full disk. The old handle is closed first so that it does
    // not leak.
    ASSERT_TRUE(file_open(&w.file, "/dev/full", File_Mode::WRITE));
    Array<u8> content = make_content(100000, 3, false);
    s32 c;
    s64 o;
    ASSERT_TRUE(kiv_chunk_writer_begin_asset(&w, (s64)content.size(), &c, &o));
    // The failure first shows here, and the writer then stays failed: end returns -1, the next
    // begin is refused and close returns false. Otherwise a caller could record an asset whose
    // bytes never reached the disk.
    EXPECT_FALSE(kiv_chunk_writer_compress(&w, content.data(), (s64)content.size(), true));
    EXPECT_EQ(kiv_chunk_writer_end_asset(&w), -1);
    EXPECT_FALSE(kiv_chunk_writer_begin_asset(&w, 10, &c, &o));
    EXPECT_FALSE(kiv_chunk_writer_close(&w));
    ASSERT_FALSE(log.lines.empty());
    EXPECT_TRUE(log.lines[0].starts_with("Failed to write chunk file ")) << log.lines[0];
}
