// lock.db and the lock records of the lock messages.
#include "repo/Kiv_Lock.h"

#include "repo_record_bytes.h"
#include "test_support.h"

namespace {

TEST(Lock_Records, LockDbLayout) {
    Array<Kiv_Lock> locks(2);
    locks[0].asset_id = 42;
    locks[0].owner = 3;
    Kiv_Lock_Request request;
    memset((void *)&request, 0xEE, sizeof request);
    request.user_id = 7;
    request.type = Kiv_Lock_Request_Type::MANUAL;
    locks[0].requests.push_back(request);
    locks[1].asset_id = 57;
    locks[1].owner = 0xFFFFFFFF;
    std::string bytes = encode(locks);
    EXPECT_EQ(to_hex(bytes), to_hex(hex_bytes("02 00*7 2a 00 00 00 03 00 00 00 01 00*7 07 00 00 00 01 00 00 00 "
                                              "39 00 00 00 ff ff ff ff 00*8")));

    std::string dir = make_test_folder();
    ASSERT_TRUE(kiv_write_dv_binary(dir + "lock.db", locks));
    EXPECT_EQ(file_text(dir + "lock.db"), dv_binary_file(9, bytes));
    Array<Kiv_Lock> back;
    ASSERT_EQ(kiv_load_dv_binary(dir + "lock.db", &back), Dv_Load_Result::LOADED);
    ASSERT_EQ(back.size(), 2u);
    ASSERT_EQ(back[0].requests.size(), 1u);
    EXPECT_EQ(back[0].requests[0].user_id, 7u);
    EXPECT_EQ(back[0].requests[0].type, Kiv_Lock_Request_Type::MANUAL);
    EXPECT_EQ(back[1].owner, 0xFFFFFFFFu);
    EXPECT_TRUE(back[1].requests.empty());

    ASSERT_TRUE(kiv_write_dv_binary(dir + "empty.db", Array<Kiv_Lock>{}));
    EXPECT_EQ(file_text(dir + "empty.db").size(), 15u);
}

TEST(Lock_Records, SizesFollowTheRequests) {
    Array<Kiv_Lock> locks(2);
    locks[1].requests.resize(3);
    EXPECT_EQ(encode(locks).size(), 64u);
    EXPECT_EQ(encode(Kiv_Lock{}).size(), 16u);
    EXPECT_EQ(to_hex(encode(Kiv_Lock_Request_Type::FORCE_GIVE)), "03");
}

TEST(Lock_Records, ReaderRefusesWhatCannotBeALockList) {
    Array<Kiv_Lock> locks;
    s64 offset = 0;
    // a count of no locks reads as an empty list
    locks.resize(1);
    ASSERT_TRUE(read_binary(Dv_In(std::string(8, '\0')), &offset, &locks));
    EXPECT_EQ(offset, 8);
    EXPECT_TRUE(locks.empty());

    // more locks than the bytes can hold: refused before any lock is made
    std::string hostile = le<s64>(1'000'000'000) + encode(Kiv_Lock{});
    Array<Kiv_Lock> fresh;
    offset = 0;
    EXPECT_FALSE(read_binary(Dv_In(hostile), &offset, &fresh));
    EXPECT_EQ(fresh.capacity(), 0u);

    // a request count beyond the bytes
    std::string lock = le<u32>(1) + le<u32>(2) + le<s64>(3) + le<u32>(5) + le<u32>(0);
    Kiv_Lock one;
    offset = 0;
    EXPECT_FALSE(read_binary(Dv_In(lock), &offset, &one));
    EXPECT_TRUE(one.requests.empty());

    // a request type that names no value is taken as it is
    std::string odd = le<s64>(1) + le<u32>(1) + le<u32>(2) + le<s64>(1) + hex_bytes("05 00 00 00 07 ab ab ab");
    Array<Kiv_Lock> read = decode<Array<Kiv_Lock>>(odd);
    EXPECT_EQ((u8)read[0].requests[0].type, 7);
}

}  // namespace
