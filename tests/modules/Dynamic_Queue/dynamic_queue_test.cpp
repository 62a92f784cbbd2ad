/*
 * Checks a first-in, first-out queue whose waiting entries lie in one array between the indices
 * first and last. Pushing appends behind last and grows the array when needed, popping moves first
 * on, and emptying the queue sets both indices back to the start. The tests read these fields
 * directly, so they fix the layout as well as the order.
 */
#include <gtest/gtest.h>

#include "Dynamic_Queue/Dynamic_Queue.h"

TEST(Dynamic_Queue, EmptyQueuePopsNothing) {
    Dynamic_Queue<u32> q;
    u32 v = 99;
    EXPECT_FALSE(pop(&q, &v));
    // A failed pop overwrites the output with zero, so a caller cannot keep an earlier value in
    // it.
    EXPECT_EQ(v, 0u);
    EXPECT_TRUE(pop_noalloc(&q, 5).empty());
    init(&q, 512);
    EXPECT_FALSE(pop(&q, &v));
}

TEST(Dynamic_Queue, GrowsTo512ThenDoubles) {
    Dynamic_Queue<u32> q;
    push(&q, 1u);
    EXPECT_EQ(q.entries.size(), 512u);
    for (u32 i = 2; i <= 512; i++) push(&q, i);
    EXPECT_EQ(q.entries.size(), 512u);
    push(&q, 513u);
    EXPECT_EQ(q.entries.size(), 1024u);
    for (u32 i = 514; i <= 1025; i++) push(&q, i);
    EXPECT_EQ(q.entries.size(), 2048u);
    for (u32 i = 1; i <= 1025; i++) {
        u32 v = 0;
        ASSERT_TRUE(pop(&q, &v));
        ASSERT_EQ(v, i);
    }
    u32 v;
    EXPECT_FALSE(pop(&q, &v));
}

TEST(Dynamic_Queue, IndicesReturnToStartWhenEmptied) {
    Dynamic_Queue<u32> q;
    init(&q, 512);
    for (u32 i = 1; i <= 3; i++) push(&q, i);
    u32 v;
    for (int i = 0; i < 3; i++) pop(&q, &v);
    // An empty queue has last one below first, so last - first + 1 gives 0.
    EXPECT_EQ(q.first, 0);
    EXPECT_EQ(q.last, -1);
    EXPECT_EQ(push(&q, 7u), &q.entries[0]);

    // Five in, two out, one in: nothing is reused before the queue empties.
    init(&q, 512);
    for (u32 i = 1; i <= 5; i++) push(&q, i);
    pop(&q, &v);
    pop(&q, &v);
    EXPECT_EQ(push(&q, 6u), &q.entries[5]);
    EXPECT_EQ(q.first, 2);
    EXPECT_EQ(q.last, 5);
}

TEST(Dynamic_Queue, InitKeepsStorageAndEmpties) {
    Dynamic_Queue<u32> q;
    // 600 entries have grown the array to 1024, so init has to bring its size back to 512.
    for (u32 i = 1; i <= 600; i++) push(&q, i);
    init(&q, 512);
    EXPECT_EQ(q.entries.size(), 512u);
    EXPECT_EQ(queue_count(&q), 0);
    push(&q, 42u);
    u32 v;
    ASSERT_TRUE(pop(&q, &v));
    EXPECT_EQ(v, 42u);
}

TEST(Dynamic_Queue, PopNoallocTakesARun) {
    struct Case {
        s64 n;
        Array<u32> taken;
        s64 left;
    };
    // Asking for more than is waiting gives what there is: 10 out of 4 takes 4.
    for (Case c : {Case{10, {1, 2, 3, 4}, 0}, Case{2, {1, 2}, 2}, Case{4, {1, 2, 3, 4}, 0}, Case{0, {}, 4}}) {
        Dynamic_Queue<u32> q;
        for (u32 i = 1; i <= 4; i++) push(&q, i);
        std::span<u32> run = pop_noalloc(&q, c.n);
        EXPECT_EQ(Array<u32>(run.begin(), run.end()), c.taken) << c.n;
        EXPECT_EQ(queue_count(&q), c.left) << c.n;
        if (c.left == 0) {
            EXPECT_EQ(q.first, 0);
            EXPECT_EQ(q.last, -1);
        }
    }
}

TEST(Dynamic_Queue, NeverEmptiedQueueStaysBounded) {
    // A consumer that always leaves a few ids behind must not make the
    // storage grow with the total number of ids ever pushed.
    Dynamic_Queue<u32> q;
    u32 next_in = 0, next_out = 0;
    for (int round = 0; round < 10000; round++) {
        for (int i = 0; i < 8; i++) push(&q, next_in++);
        for (int i = 0; i < 8; i++) {
            u32 v;
            ASSERT_TRUE(pop(&q, &v));
            ASSERT_EQ(v, next_out++);
        }
        // From here on the queue never runs empty, so the indices are never reset that way. With
        // 80001 ids pushed in all, the room of popped entries has to be used again to stay within
        // 512.
        if (round == 0) push(&q, next_in++);  // one id is always left behind
    }
    EXPECT_EQ(queue_count(&q), 1);
    EXPECT_LE(q.entries.size(), 512u);
}
