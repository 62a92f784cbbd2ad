#include <gtest/gtest.h>
#include <string>

#include "Dv_Serialization/Dv_Serialization.h"
#include "util/Kiv_Inline_Array.h"

namespace {

// Texts too long for a string's own room, so that a lost or doubled element
// shows as a leak or a double free under the sanitizers.
std::string text(int i) { return "an element too long to fit inside a string " + std::to_string(i); }

Kiv_Inline_Array<std::string> made(int n) {
    Kiv_Inline_Array<std::string> a;
    for (int i = 0; i < n; i++) a.push_back(text(i));
    return a;
}

void expect_holds(const Kiv_Inline_Array<std::string> &a, int n, const char *what) {
    ASSERT_EQ(a.size(), (size_t)n) << what;
    for (int i = 0; i < n; i++) EXPECT_EQ(a[(size_t)i], text(i)) << what << " at " << i;
}

// Inline (0 and 1) and on the heap (2, 5): each way of handing the elements on keeps them.
TEST(Inline_Array, CopiesMovesAndSwapsKeepTheElements) {
    for (int n : {0, 1, 2, 5}) {
        Kiv_Inline_Array<std::string> a = made(n);
        expect_holds(a, n, "made");
        Kiv_Inline_Array<std::string> copy = a;
        expect_holds(copy, n, "copied");
        Kiv_Inline_Array<std::string> moved = std::move(a);
        expect_holds(moved, n, "moved");
        EXPECT_TRUE(a.empty());
        Kiv_Inline_Array<std::string> other = made(3);
        other.swap(moved);
        expect_holds(other, n, "swapped");
        expect_holds(moved, 3, "swapped back");
        copy = made(4);
        expect_holds(copy, 4, "assigned over");
        copy = std::move(other);
        expect_holds(copy, n, "moved over");
    }
}

TEST(Inline_Array, GrowingWithItsOwnElementCopiesItFirst) {
    Kiv_Inline_Array<std::string> a = made(1);
    a.push_back(a.back());  // full: growing moves the element pushed
    a.push_back(a.front());
    ASSERT_EQ(a.size(), 3u);
    for (const std::string &s : a) EXPECT_EQ(s, text(0));
}

TEST(Inline_Array, ShrinksAndRefills) {
    Kiv_Inline_Array<std::string> a = made(5);
    a.pop_back();
    expect_holds(a, 4, "popped");
    a.resize(2);
    expect_holds(a, 2, "resized down");
    a.resize(3);
    EXPECT_EQ(a[2], "");
    Kiv_Inline_Array<std::string> b = made(4);
    a.assign(b.begin() + 1, b.end());
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a.front(), text(1));
    EXPECT_EQ(*a.rbegin(), text(3));
    a.clear();
    EXPECT_TRUE(a.empty());
    a = {text(7)};
    EXPECT_EQ(a.back(), text(7));
}

// clang-format off
DV_RECORD(Inline_Name,
    (u32, cl_id, "dv"),
    (std::string, name, "dv"))
DV_RECORD(Inline_Holder,
    (u32, id, "dv"),
    (Kiv_Inline_Array<Inline_Name>, names, "dv"))
DV_RECORD(Vector_Holder,
    (u32, id, "dv"),
    (Array<Inline_Name>, names, "dv"))
// clang-format on

// The stored text is the one an Array gives, in both forms, and reads back.
TEST(Inline_Array, RecordTextIsAnArraysText) {
    for (int n : {0, 1, 3}) {
        Inline_Holder in{9, {}};
        Vector_Holder vec{9, {}};
        for (int i = 0; i < n; i++) {
            in.names.push_back({(u32)i + 1, text(i)});
            vec.names.push_back({(u32)i + 1, text(i)});
        }
        // As one record, and as a line of an array of them (as asset.db stores them).
        for (bool csv : {false, true}) {
            std::string a, b;
            if (csv) {
                write_text(a, Array<Inline_Holder>{in}, "holders", 0, true);
                write_text(b, Array<Vector_Holder>{vec}, "holders", 0, true);
            } else {
                write_text(a, in, "holder", 0);
                write_text(b, vec, "holder", 0);
            }
            EXPECT_EQ(a, b) << n << " csv " << csv;
            Array<Inline_Holder> back(1);
            s64 offset = 0;
            bool read = csv ? read_text(std::string_view(a), &offset, &back, 0, false, true)
                            : read_text(std::string_view(a), &offset, &back[0], 0);
            ASSERT_TRUE(read) << n << " csv " << csv << "\n" << a;
            ASSERT_EQ(back.size(), 1u);
            ASSERT_EQ(back[0].names.size(), (size_t)n);
            for (int i = 0; i < n; i++) EXPECT_EQ(back[0].names[(size_t)i].name, text(i));
        }
    }
}

}  // namespace
