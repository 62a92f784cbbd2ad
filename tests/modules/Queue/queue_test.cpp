#include <gtest/gtest.h>

#include "Queue/Queue.h"

struct Request {
    u32 id = 0;
    std::string text;
};

static Array<u32> ids_front_to_back(Queue<Request> *q) {
    Array<u32> out;
    for (s64 i = 0; i < q->count; i++) out.push_back(get(q, i)->id);
    return out;
}

TEST(Queue, FullQueueRefusesThenReusesTheFreedSlot) {
    Queue<Request> q;
    init(&q, 256);
    for (u32 i = 0; i < 256; i++) ASSERT_NE(push(&q, Request{i, "r"}), nullptr);
    EXPECT_EQ(push(&q, Request{999, "x"}), nullptr);
    EXPECT_EQ(q.count, 256);
    EXPECT_EQ(front(&q)->id, 0u);

    pop(&q);
    Request *stored = push(&q, Request{256, "late"});
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored, &q.entries[0]);
    EXPECT_EQ(stored->text, "late");
    EXPECT_EQ(front(&q)->id, 1u);
    EXPECT_EQ(get(&q, 255)->id, 256u);
}

TEST(Queue, IterationWrapsAroundTheRing) {
    Queue<Request> q;
    init(&q, 256);
    for (u32 i = 0; i < 256; i++) push(&q, Request{i, ""});
    for (int i = 0; i < 256; i++) pop(&q);
    // The ring is full size and its front stands at its last slot.
    for (u32 i = 0; i < 255; i++) push(&q, Request{0, ""});
    for (int i = 0; i < 255; i++) pop(&q);
    ASSERT_EQ(q.first, 255);
    push(&q, Request{1, ""});
    push(&q, Request{2, ""});
    EXPECT_EQ(get(&q, 0), &q.entries[255]);
    EXPECT_EQ(get(&q, 1), &q.entries[0]);
    EXPECT_EQ(ids_front_to_back(&q), (Array<u32>{1, 2}));
    pop(&q);
    EXPECT_EQ(q.first, 0);
    EXPECT_EQ(front(&q)->id, 2u);
}

TEST(Queue, FifoOrderThroughManyWraps) {
    Queue<Request> q;
    init(&q, 3);
    u32 next_in = 0, next_out = 0;
    for (int round = 0; round < 20; round++) {
        while (push(&q, Request{next_in, ""})) next_in++;
        for (int i = 0; i < 2; i++) {
            ASSERT_EQ(front(&q)->id, next_out++);
            pop(&q);
        }
    }
    EXPECT_EQ(q.count, 1);
}

TEST(Queue, StorageGrowsWithUseNotWithTheBound) {
    Queue<Request> q;
    init(&q, 256);
    EXPECT_EQ(q.entries.size(), 0u);  // an idle queue of large records costs nothing
    for (u32 i = 0; i < 5; i++) push(&q, Request{i, "r"});
    EXPECT_EQ(q.entries.size(), 8u);
    pop(&q);
    pop(&q);
    // Growing while the live run wraps keeps the order.
    for (u32 i = 5; i < 12; i++) push(&q, Request{i, "r"});
    EXPECT_EQ(ids_front_to_back(&q), (Array<u32>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(q.entries.size(), 16u);
}

TEST(Queue, EmptyClearAndDeinit) {
    Queue<Request> q;
    EXPECT_EQ(front(&q), nullptr);
    EXPECT_EQ(push(&q, Request{}), nullptr);  // no storage yet
    pop(&q);
    EXPECT_EQ(q.count, 0);
    init(&q, 4);
    push(&q, Request{1, ""});
    push(&q, Request{2, ""});
    pop(&q);
    clear(&q);
    EXPECT_EQ(q.first, 0);
    EXPECT_EQ(q.count, 0);
    EXPECT_EQ(front(&q), nullptr);
    deinit(&q);
    EXPECT_EQ(q.entries.size(), 0u);
    EXPECT_EQ(q.entries.capacity(), 0u);
}
