/*
 * Checks which allocator resolve_allocator picks: the one given, else the context's, else the
 * heap.
 */
#include <gtest/gtest.h>

#include "Base/Base.h"

#include "Counting_Allocator.h"

TEST(Allocator, ResolvesToItselfThenTheContextThenTheHeap) {
    Counting_Allocator given, pushed;
    EXPECT_EQ(resolve_allocator(counting_allocator(&given)), counting_allocator(&given));
    {
        Push_Allocator push(counting_allocator(&pushed));
        EXPECT_EQ(resolve_allocator(), counting_allocator(&pushed));
        EXPECT_EQ(resolve_allocator(counting_allocator(&given)), counting_allocator(&given));
    }
    // An empty allocator on the context counts as none, even though it was pushed.
    Push_Allocator none(Allocator{});
    EXPECT_EQ(resolve_allocator(), heap_allocator());
}
