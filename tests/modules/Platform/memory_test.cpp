#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "Platform/Platform_Memory.h"

// Prefaulting commits the pages the range touches (rounded out to whole
// pages) and leaves every byte as it was.
TEST(Memory, PrefaultCommitsThePagesOfTheRangeAndKeepsTheirBytes) {
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    const size_t pages = 16;
    u8 *map = (u8 *)mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    memset(map + 5 * page, 0xA5, page);                      // a page already holding data
    prefault_memory(map + 4 * page + 100, (s64)(4 * page));  // from inside page 4 into page 8
    unsigned char resident[pages];
    ASSERT_EQ(mincore(map, pages * page, resident), 0);
    for (size_t i = 0; i < pages; i++) EXPECT_EQ((resident[i] & 1) != 0, i >= 4 && i <= 8) << "page " << i;
    for (size_t i = 0; i < page; i++) ASSERT_EQ(map[5 * page + i], 0xA5);
    for (size_t i = 0; i < page; i++) ASSERT_EQ(map[4 * page + i], 0);
    prefault_memory(nullptr, (s64)page);  // nothing to do
    munmap(map, pages * page);
}

// The room ahead covers at least what was asked, and most of the thread's
// next small allocations of that size come from it (some may come from
// blocks freed before); committing it meanwhile changes none of their bytes.
TEST(Memory, TheNextSmallAllocationsComeFromTheHeapRoomAhead) {
    for (s64 bytes : {(s64)1, (s64)300 << 10, (s64)2 << 20}) {
        Array<Memory_Range> ranges = heap_room_ahead(bytes);
        s64 total = 0;
        for (const Memory_Range &r : ranges) total += r.size;
        EXPECT_GE(total, bytes);
#if defined(__SANITIZE_ADDRESS__)
        (void)ranges;  // the checker's allocator keeps freed memory aside
#else
        Array<u8 *> blocks;
        s64 inside = 0;
        for (s64 made = 0; made + 1600 <= bytes; made += 1616) {
            u8 *b = (u8 *)malloc(1600);
            memset(b, 0x5A, 1600);
            for (const Memory_Range &r : ranges)
                if (b >= (u8 *)r.memory && b + 1600 <= (u8 *)r.memory + r.size) inside++;
            blocks.push_back(b);
        }
        for (const Memory_Range &r : ranges) prefault_memory(r.memory, r.size);
        for (u8 *b : blocks) {
            for (int i = 0; i < 1600; i += 97) ASSERT_EQ(b[i], 0x5A);
            free(b);
        }
        EXPECT_GE(inside * 2, (s64)blocks.size()) << bytes;
#endif
    }
}

// Releasing gives back only the whole pages inside the range: they read as
// zeros and leave the resident set, while the partial pages at both ends
// keep their bytes.
TEST(Memory, ReleaseGivesBackOnlyTheWholePagesInsideTheRange) {
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    const size_t pages = 16;
    u8 *map = (u8 *)mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    memset(map, 0x3C, pages * page);
    struct Case {
        size_t from, size;            // the range, in bytes from the map's start
        size_t first_gone, end_gone;  // the pages released
    };
    const Case cases[] = {
        {page + 100, 4 * page, 2, 5},  // from inside page 1 into page 5
        {8 * page, 2 * page, 8, 10},   // two whole pages
        {11 * page + 1, page, 0, 0},   // no whole page inside
    };
    for (const Case &c : cases) {
        memset(map, 0x3C, pages * page);
        release_memory_pages(map + c.from, (s64)c.size);
        unsigned char resident[pages];
        ASSERT_EQ(mincore(map, pages * page, resident), 0);
        for (size_t i = 0; i < pages; i++) {
            const bool gone = i >= c.first_gone && i < c.end_gone;
            EXPECT_EQ((resident[i] & 1) == 0, gone) << "page " << i << " of the range at " << c.from;
            EXPECT_EQ(map[i * page], gone ? 0 : 0x3C) << "page " << i;
            EXPECT_EQ(map[i * page + page - 1], gone ? 0 : 0x3C) << "page " << i;
        }
    }
    release_memory_pages(nullptr, (s64)page);  // nothing to do
    release_memory_pages(map, 0);
    munmap(map, pages * page);
}

// A page block holds what was written to it through a resize, is aligned for
// any record, and is unmapped when freed: its pages leave the process.
TEST(Memory, PageBlocksKeepTheirBytesAndGoBackWhenFreed) {
    const Allocator pages = page_allocator();
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    for (s64 size : {(s64)1, (s64)100, (s64)(3 * page), (s64)(1 << 20)}) {
        u8 *block = (u8 *)allocate(size, pages);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ((uintptr_t)block % 64, 0u) << size;
        for (s64 i = 0; i < size; i++) block[i] = (u8)(i * 7);
        u8 *grown = (u8 *)reallocate(block, size, size * 2 + 5, pages);
        ASSERT_NE(grown, nullptr);
        bool same = true;
        for (s64 i = 0; i < size; i++) same = same && grown[i] == (u8)(i * 7);
        EXPECT_TRUE(same) << size;
        grown[size * 2 + 4] = 1;  // the new end is there to write
        u8 *start = (u8 *)((uintptr_t)grown & ~(uintptr_t)(page - 1));
        release(grown, pages);
        unsigned char resident;
        EXPECT_EQ(mincore(start, page, &resident), -1) << size;  // no longer mapped
        EXPECT_EQ(errno, ENOMEM) << size;
    }
}
