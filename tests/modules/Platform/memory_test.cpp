#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "Platform/Platform_Memory.h"

// Prefaulting commits the pages the range touches (rounded out to whole
// pages) and leaves every byte as it was.
TEST(Memory, PrefaultCommitsThePagesOfTheRangeAndKeepsTheirBytes) {
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    const size_t pages = 16;
    u8 *map = (u8 *)mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    memset(map + 5 * page, 0xA5, page);                       // a page already holding data
    prefault_memory(map + 4 * page + 100, (s64)(4 * page));  // from inside page 4 into page 8
    unsigned char resident[pages];
    ASSERT_EQ(mincore(map, pages * page, resident), 0);
    for (size_t i = 0; i < pages; i++) EXPECT_EQ((resident[i] & 1) != 0, i >= 4 && i <= 8) << "page " << i;
    for (size_t i = 0; i < page; i++) ASSERT_EQ(map[5 * page + i], 0xA5);
    for (size_t i = 0; i < page; i++) ASSERT_EQ(map[4 * page + i], 0);
    prefault_memory(nullptr, (s64)page);  // nothing to do
    munmap(map, pages * page);
}
