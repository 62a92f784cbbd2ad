// conflict.db: 24-byte conflict images after a count.
#include <gtest/gtest.h>

#include "workspace/Kiv_Conflict.h"

#include "record_bytes.h"

namespace {

std::string conflict_bytes(u32 asset, u32 base_cl, u32 base_rev, u32 remote_cl, u32 remote_rev, u8 state, u8 deleted,
                           u8 remote_deleted) {
    return le(asset) + le(base_cl) + le(base_rev) + le(remote_cl) + le(remote_rev) +
           std::string{(char)state, (char)deleted, (char)remote_deleted, 0};
}

}  // namespace

TEST(Conflict_Records, ImagesOfTheConflictDatabase) {
    Array<Kiv_Conflict> conflicts = {
        {42, {10, 2}, {11, 1}, Kiv_Conflict_State::NEEDS_RESOLVING, false, false},
        {7, {0, 0}, {12, 3}, Kiv_Conflict_State::RESOLVED_MANUAL, true, false},
        {8, {1, 1}, {13, 1}, Kiv_Conflict_State::RESOLVED_THEIRS, false, true},
    };
    ((u8 *)&conflicts[0])[23] = 0x77;  // the gap never reaches the file
    std::string bytes = encode(conflicts);
    EXPECT_EQ(bytes.size(), 80u);
    EXPECT_EQ(hex(bytes), hex(le<s64>(3) + conflict_bytes(42, 10, 2, 11, 1, 1, 0, 0) +
                              conflict_bytes(7, 0, 0, 12, 3, 4, 1, 0) + conflict_bytes(8, 1, 1, 13, 1, 3, 0, 1)));

    // Odd bytes from a file: the state as stored, bools as 0 or 1.
    std::string odd = le<s64>(1) + conflict_bytes(5, 1, 2, 3, 4, 9, 2, 0);
    auto read = decode<Array<Kiv_Conflict>>(odd);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ((u8)read[0].state, 9);
    EXPECT_TRUE(read[0].deleted);
    EXPECT_EQ(hex(encode(read).substr(8 + 21, 1)), "01");
    EXPECT_EQ(read[0].remote_shelf_id, (Kiv_Shelf_Id{3, 4}));

    // Four conflicts need 96 bytes after the count.
    std::string short_block = le<s64>(4) + std::string(95, '\0');
    Array<Kiv_Conflict> out;
    s64 offset = 0;
    EXPECT_FALSE(read_binary(Dv_In(short_block), &offset, &out));
}
