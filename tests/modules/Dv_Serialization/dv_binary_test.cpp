// The binary form: golden bytes, room checks, hostile input, round trips.
#include <functional>
#include <gtest/gtest.h>

#include "dv_test_records.h"
#include "record_bytes.h"

namespace {

// Decodes the bytes whole and writes the result again.
template <class T> std::string reencode(std::string_view bytes) { return encode(decode<T>(bytes)); }

// Holds one table row with its value type erased: both functions are closures made by golden(), so
// a u8, a string and a whole record can sit in the same vector and share one checking loop.
struct Golden {
    const char *what;
    std::function<std::string()> encode;
    std::function<std::string(std::string_view)> reencode;
    const char *bytes;  // hex, spaces ignored
};
// The value is captured by copy, so a row stays valid and unchanged however long the table lives.
// Callers spell out T because a literal such as 0xAB would otherwise be deduced as int and written
// as four bytes instead of one.
template <class T> Golden golden(const char *what, T value, const char *bytes) {
    return Golden{what, [value] { return encode(value); }, [](std::string_view b) { return reencode<T>(b); }, bytes};
}

// Builds the part that each admin action shares and leaves the union at its defaults, so callers
// fill in the alternative that matches the type. The shared part encodes to 16 bytes of time, 4 of
// user id and 1 of type, so the union's bytes begin at offset 21 in the expectations below.
Fx_Admin_Action action(Fx_Admin_Action_Type type) {
    Fx_Admin_Action a;
    a.time = Dideri_Time{1, 0};
    a.user_id = 7;
    a.type = type;
    return a;
}

// Pins the format in both directions: each value must encode to its listed bytes, and those same
// bytes, decoded and encoded again, must come out unchanged. A change that breaks a row also
// breaks data already stored in this form.
TEST(Dv_Binary, GoldenBytes) {
    Fx_Admin_Action reset = action(Fx_Admin_Action_Type::USER_RESET_PASSWORD);
    reset.data.user_reset_password = 0x11223344;
    Fx_Admin_Action edited = action(Fx_Admin_Action_Type::CL_EDITED);
    edited.data.cl_edited = {3, 4};
    // No alternative belongs to selector 14, so the encoding ends with the selector byte 0e after
    // 21 bytes.
    Fx_Admin_Action unknown = action((Fx_Admin_Action_Type)14);
    Fx_Admin_Action user = action(Fx_Admin_Action_Type::USER_ADD);
    user.data.user_add.id = 2;
    user.data.user_add.email = "e";
    user.data.user_add.username = "un";
    user.data.user_add.permissions = 5;
    user.data.user_add.cached_index = 99;  // no note: not written

    // Five u32 members, a one-byte state and two Bool8 make 23 bytes; the 24th byte of the image
    // is padding and is expected as 00.
    Fx_Conflict c1{1, {2, 3}, {4, 5}, Fx_Conflict_State::NEEDS_RESOLVING, true, false};
    Fx_Conflict c2{6, {7, 8}, {9, 10}, Fx_Conflict_State::NONE, false, true};
    Fx_Changelist_Db db0{1, {}, 2};
    Fx_Changelist_Db db3{1, Array<Fx_Changelist_Entry>(3), 2};
    // The three leading ids fill bytes 0 to 11 and the state is byte 12, so bytes 13 to 15 are
    // padding before the time at 16. With four more u32 the image is 48 bytes.
    Fx_Changelist_Entry entry{1, 2, 3, Fx_Stable_State::STABLE, {5, -1}, 6, 7, 8, 9};
    std::array<u8, 4> fixed{1, 2, 3, 4};

    // Numbers are little-endian: enum value 1203 is 0x04b3 and is listed as b304. Strings and
    // dynamic arrays start with an 8-byte count, while the fixed array has none. The spaces in the
    // hex only separate members for the reader.
    std::vector<Golden> table = {
        golden<u8>("u8", 0xAB, "ab"),
        golden<u32>("u32", 0x01020304, "04030201"),
        golden<s32>("s32", -2, "feffffff"),
        golden<u64>("u64", 0x0102030405060708ull, "0807060504030201"),
        golden<s64>("s64", -1, "ffffffffffffffff"),
        golden<bool>("true", true, "01"),
        golden<bool>("false", false, "00"),
        golden<Bool8>("Bool8", Bool8(true), "01"),
        golden<f32>("f32", 1.0f, "0000803f"),
        golden<f64>("f64", -2.0, "00000000000000c0"),
        golden<Fx_Error>("2-byte enum", Fx_Error::DISK_SAVE_FAIL, "b304"),
        golden<Fx_User_Role>("signed enum", (Fx_User_Role)-3, "fd"),
        golden<std::string>("empty string", "", "0000000000000000"),
        golden<std::string>("string", "abc", "0300000000000000 616263"),
        golden<Dideri_Time>("time zero", Dideri_Time{}, "00000000000000000000000000000000"),
        golden<Dideri_Time>("time -1", dideri_from_value(-1), "ffffffffffffffffffffffffffffffff"),
        golden<Dideri_Time>("time low 5 high -1", Dideri_Time{5, -1}, "0500000000000000 ffffffffffffffff"),
        golden<S128>("S128", S128{5, -1}, "0500000000000000 ffffffffffffffff"),
        golden<U128>("U128", U128{1, 2}, "0100000000000000 0200000000000000"),
        golden<App_Version>("version 1.0.5", make_app_version(1, 0, 5), "0100000005000000"),
        golden<App_Version>("version 1.2.3 rc 4", make_app_version(1, 2, 3, 4), "0100020003000400"),
        golden<Fx_Shelf_Id>("shelf id", Fx_Shelf_Id{5, 2}, "05000000 02000000"),
        golden<Array<u8>>("[..]u8", Array<u8>{1, 2, 3}, "0300000000000000 010203"),
        golden<Array<u8>>("empty [..]u8", Array<u8>{}, "0000000000000000"),
        golden<Array<u32>>("[..]u32", Array<u32>{1, 2}, "0200000000000000 01000000 02000000"),
        golden<Array<u32>>("empty [..]u32", Array<u32>{}, "0000000000000000"),
        golden<Array<s64>>("[..]s64", Array<s64>{-1}, "0100000000000000 ffffffffffffffff"),
        golden<Array<s64>>("empty [..]s64", Array<s64>{}, "0000000000000000"),
        golden<Array<std::string>>("[..]string", Array<std::string>{"ab", ""},
                                   "0200000000000000 0200000000000000 6162 0000000000000000"),
        golden<Array<std::string>>("empty [..]string", Array<std::string>{}, "0000000000000000"),
        golden<std::array<u8, 4>>("fixed array", fixed, "01020304"),
        golden<Array<Bool8>>("[..]Bool8", Array<Bool8>{true, false}, "0200000000000000 0100"),
        golden<Fx_Changelist_Entry>("changelist entry, padding zeroed", entry,
                                    "01000000 02000000 03000000 02 000000 0500000000000000 ffffffffffffffff 06000000 "
                                    "07000000 08000000 09000000"),
        golden<Array<Fx_Conflict>>("two conflicts", Array<Fx_Conflict>{c1, c2},
                                   "0200000000000000"
                                   " 01000000 02000000 03000000 04000000 05000000 01 01 00 00"
                                   " 06000000 07000000 08000000 09000000 0a000000 00 00 01 00"),
        golden<Fx_Lock_Response>("20-byte image of 17 bytes", Fx_Lock_Response{1, 2, 3, 4, true},
                                 "01000000 02000000 03000000 04000000 01 000000"),
        golden<Fx_Merge>("merge", Fx_Merge{3, Fx_Merge_Type::FULL}, "03000000 01 000000"),
        golden<Fx_Whitelist_Add>("record of one string", Fx_Whitelist_Add{"ip"}, "0200000000000000 6970"),
        golden<Array<Fx_Whitelist_Add>>("records element by element", Array<Fx_Whitelist_Add>{{"a"}, {""}},
                                        "0200000000000000 0100000000000000 61 0000000000000000"),
        golden<Fx_Empty>("record without members", Fx_Empty{}, ""),
        golden<Fx_Build_Flag>("record with plain bools", Fx_Build_Flag{"n", "", 7, true, false},
                              "0100000000000000 6e 0000000000000000 07 01 00"),
        golden<Fx_Changelist_Db>("empty changelist db", db0, "01000000 0000000000000000 02000000"),
        golden<Fx_Admin_Action>("reset password: 25 bytes", reset,
                                "0100000000000000 0000000000000000 07000000 02 44332211"),
        golden<Fx_Admin_Action>("cl edited: 29 bytes", edited,
                                "0100000000000000 0000000000000000 07000000 09 03000000 04000000"),
        golden<Fx_Admin_Action>("unknown type: no alternative", unknown,
                                "0100000000000000 0000000000000000 07000000 0e"),
        golden<Fx_Admin_Action>("user add", user,
                                "0100000000000000 0000000000000000 07000000 00"
                                " 02000000 02 0100000000000000 65 0200000000000000 756e 0500000000000000"),
    };
    for (const Golden &g : table) {
        SCOPED_TRACE(g.what);
        // Both checks compare hex text rather than raw bytes, so a mismatch prints in the notation
        // of the table.
        std::string expected = unhex(g.bytes);
        std::string got = g.encode();
        EXPECT_EQ(hex(got), hex(expected));
        // Starts from the expected bytes and not from the writer's output, so the reader is tested
        // even when the writer has gone wrong.
        EXPECT_EQ(hex(g.reencode(expected)), hex(expected));
    }
    // Three entries take 4 + 8 + 3 * 48 + 4 = 160 bytes: head id, count, images and last synced
    // id.
    EXPECT_EQ(encode(db3).size(), 160u);
    // An 8-byte count is followed by two images of 24 bytes, padding included.
    EXPECT_EQ(encode(Array<Fx_Conflict>{c1, c2}).size(), 8u + 48u);
}

// A record copied whole goes out with zero padding whatever its memory held.
TEST(Dv_Binary, WritersZeroPadding) {
    // Raw storage filled with 0xAA gives the padding a known non-zero content. The alignment is
    // needed because the storage is then used through entry pointers.
    alignas(Fx_Changelist_Entry) unsigned char storage[3 * sizeof(Fx_Changelist_Entry)];
    memset(storage, 0xAA, sizeof storage);
    Array<Fx_Changelist_Entry> entries;
    for (int i = 0; i < 3; ++i) {
        auto *e = (Fx_Changelist_Entry *)(storage + i * sizeof(Fx_Changelist_Entry));
        // Members are assigned one by one, since building a whole entry and assigning it could
        // overwrite the 0xAA in the padding that the test depends on.
        e->cl_id = (u32)i;
        e->branch_id = e->owner_id = e->prev_committed_cl_id = e->commit_id = 0;
        e->project_prev_committed_cl_id = e->project_commit_id = 0;
        e->stable_state = Fx_Stable_State::UNKNOWN;
        e->edit_time = {};
        // Copying an entry need not carry its padding, so push_back makes the element and the
        // memcpy after it puts the dirty image in place. Without the memcpy the padding might
        // already be zero and the test would prove nothing.
        entries.push_back(*e);
        memcpy((void *)&entries.back(), e, sizeof *e);  // padding too
    }
    std::string out = encode(entries);
    // Bytes 13 to 15 of each 48-byte image are padding, found behind the 8-byte count. For the
    // second entry that is 8 + 48 + 13 = 69 up to 71.
    for (int i = 0; i < 3; ++i)
        for (int b = 13; b < 16; ++b) EXPECT_EQ(out[8 + i * 48 + b], 0) << i << " " << b;
    // A lone entry is checked as well as the array, so neither way of writing may let the padding
    // through. There is no count here, so the padding starts at byte 13 itself.
    std::string single = encode(entries[1]);
    EXPECT_EQ(single.substr(13, 3), std::string(3, '\0'));
}

// Gives each writer a buffer of an exact capacity and checks three things: the result, how far the
// offset moved, and that nothing was written past the end. A failed write leaves the offset behind
// the last piece that was written whole.
TEST(Dv_Binary, WriterRoomChecks) {
    struct Case {
        const char *what;
        std::function<bool(Dv_Out, s64 *)> write;
        s64 capacity;
        bool ok;
        s64 offset_after;
    };
    // The count takes 8 of the 15 bytes offered, leaving 7 for elements that need 8. The elements
    // are refused together and the offset stays at 8, although the first u32 alone would have
    // fitted.
    Array<u32> two{1, 2};
    // With their 8-byte sizes the strings take 9, 10 and 11 bytes. The capacity of 37 holds the
    // count and two strings, 8 + 9 + 10 = 27, and leaves 10 bytes, one too few for the third.
    Array<std::string> three{"a", "bb", "ccc"};
    // The shared part ends at offset 21. A capacity of 24 leaves 3 bytes for an alternative that
    // needs 8, so the write fails with the offset at 21 and the earlier members already written.
    Fx_Admin_Action edited = action(Fx_Admin_Action_Type::CL_EDITED);
    std::vector<Case> cases = {
        {"u32 with exactly 4 bytes", [](Dv_Out b, s64 *o) { return write_binary(b, o, (u32)1); }, 4, true, 4},
        {"u32 with 3 bytes", [](Dv_Out b, s64 *o) { return write_binary(b, o, (u32)1); }, 3, false, 0},
        {"time with 16 bytes", [](Dv_Out b, s64 *o) { return write_binary(b, o, Dideri_Time{}); }, 16, true, 16},
        {"time with 15 bytes", [](Dv_Out b, s64 *o) { return write_binary(b, o, Dideri_Time{}); }, 15, false, 0},
        {"5-byte string, 13 free", [](Dv_Out b, s64 *o) { return write_binary(b, o, std::string("hello")); }, 13, true,
         13},
        {"5-byte string, 12 free", [](Dv_Out b, s64 *o) { return write_binary(b, o, std::string("hello")); }, 12, false,
         0},
        {"empty string, 7 free", [](Dv_Out b, s64 *o) { return write_binary(b, o, std::string()); }, 7, false, 0},
        {"[..]u32 whose count fits", [&](Dv_Out b, s64 *o) { return write_binary(b, o, two); }, 15, false, 8},
        {"[..]string holding two of three", [&](Dv_Out b, s64 *o) { return write_binary(b, o, three); },
         8 + 9 + 10 + 10, false, 27},
        {"record stops at its failing member", [&](Dv_Out b, s64 *o) { return write_binary(b, o, edited); }, 24, false,
         21},
        {"self-contained record is all or nothing", [](Dv_Out b, s64 *o) { return write_binary(b, o, Fx_Conflict{}); },
         23, false, 0},
        {"offset past the end",
         [](Dv_Out b, s64 *o) {
             *o = 9;
             // Starting beyond the 8-byte capacity must be refused without moving the offset; a
             // room check that treated the negative remainder as unsigned would let this write
             // through.
             return write_binary(b, o, (u8)1);
         },
         8, false, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Dv_Out is told only the capacity, so the four extra bytes belong to the buffer but not
        // to the writer, and a small overrun shows up as a changed guard byte.
        std::string buf((size_t)c.capacity + 4, '\x5A');  // guard bytes after the capacity
        s64 offset = 0;
        EXPECT_EQ(c.write(Dv_Out(buf.data(), c.capacity), &offset), c.ok);
        EXPECT_EQ(offset, c.offset_after);
        EXPECT_EQ(buf.substr((size_t)c.capacity), std::string(4, '\x5A'));
        // An offset still at 0 means the value was refused as a whole, so not one byte may have
        // changed. The 5-byte string with 12 free bytes shows it: its 8-byte size would fit, yet
        // even that must not be written.
        if (!c.ok && c.offset_after == 0) {
            EXPECT_EQ(buf.substr(0, (size_t)c.capacity), std::string((size_t)c.capacity, '\x5A'));
        }
    }
}

// ---- Reading ---------------------------------------------------------------

TEST(Dv_Binary, ReaderBoundsAndCounts) {
    // A value that ends at the end of the bytes reads; one byte fewer fails and
    // leaves the target alone.
    {
        std::string b = unhex("04030201");
        u32 v = 77;
        s64 off = 0;
        EXPECT_TRUE(read_binary(Dv_In(b), &off, &v));
        EXPECT_EQ(v, 0x01020304u);
        EXPECT_EQ(off, 4);
        // The successful read moved the offset to 4 and changed v, so both are reset; otherwise
        // the short read would fail for the wrong reason and the check of v would mean nothing.
        v = 77;
        off = 0;
        EXPECT_FALSE(read_binary(Dv_In(b.data(), 3), &off, &v));
        EXPECT_EQ(v, 77u);
        EXPECT_EQ(off, 0);
        // Offsets outside the bytes, before the start or beyond the end, are refused rather than
        // used to form a pointer.
        off = -1;
        EXPECT_FALSE(read_binary(Dv_In(b), &off, &v));
        off = 5;
        EXPECT_FALSE(read_binary(Dv_In(b), &off, &v));
    }
    // The offset and value columns tell two failures apart. When the 8-byte size cannot be read,
    // nothing is consumed and the target keeps "old"; when the size is read but refused, the
    // offset stays at 8 and the target is left empty. The size of INT64_MAX would overflow if it
    // were added to the offset before being compared.
    struct String_Case {
        std::string bytes;
        bool ok;
        s64 offset;
        std::string value;
    } strings[] = {
        {le<s64>(0), true, 8, ""},
        {le<s64>(-5) + "xyz", false, 8, ""},  // a negative size is refused
        {le<s64>(3) + "ab", false, 8, ""},
        {le<s64>(3) + "abc", true, 11, "abc"},
        {le<s64>(INT64_MAX) + "abc", false, 8, ""},
        {"abc", false, 0, "old"},
    };
    for (const String_Case &c : strings) {
        // Starts non-empty so that a cleared target can be told from an untouched one.
        std::string s = "old";
        s64 off = 0;
        EXPECT_EQ(read_binary(Dv_In(c.bytes), &off, &s), c.ok) << hex(c.bytes);
        EXPECT_EQ(off, c.offset);
        EXPECT_EQ(s, c.value);
    }
    // Counts the bytes left cannot hold fail before anything is allocated,
    // including counts whose byte size overflows.
    struct Count_Case {
        // The ok column is meant for the u32 array: two elements fit an 8-byte tail, three do not.
        // For INT64_MAX / 2 the byte size is 2^64 - 4, which wraps to -4 in 64 bits, so a check
        // that multiplies first would accept it.
        s64 count;
        s64 tail;
        bool ok;
    } counts[] = {{2, 8, true},
                  {0, 0, true},
                  {-3, 0, false},
                  {3, 8, false},
                  {(s64)1 << 40, 64, false},
                  {INT64_MAX / 2, 64, false},
                  {INT64_MAX, 64, false}};
    for (const Count_Case &c : counts) {
        // The same bytes are offered to four element types, which differ in the least size an
        // element can have. The tail is filled with 01 bytes, so a string size read from it is
        // enormous and is refused.
        std::string b = le<s64>(c.count) + std::string((size_t)c.tail, '\x01');
        Array<u32> bulk;
        Array<std::string> strings_;
        Array<Fx_Admin_Action> records;
        Array<Fx_Conflict> images;
        s64 off = 0;
        EXPECT_EQ(read_binary(Dv_In(b), &off, &bulk), c.ok) << c.count;
        if (!c.ok) {
            // Capacity is checked rather than size, because an array that was allocated and then
            // emptied on failure would still have size 0.
            EXPECT_EQ(bulk.capacity(), 0u);
        }
        off = 0;
        // An image of Fx_Conflict takes 24 bytes, so even the count of 2, which suits the u32
        // array, fails on its 8-byte tail. Only the count of zero reads, and it allocates nothing
        // either.
        EXPECT_EQ(read_binary(Dv_In(b), &off, &images), c.count == 0) << c.count;
        EXPECT_EQ(images.capacity(), 0u);
        off = 0;
        bool strings_ok = read_binary(Dv_In(b), &off, &strings_);
        if (c.count > 1) {
            EXPECT_FALSE(strings_ok);
        }
        // Elements that vary in size cannot be checked exactly up front, but a string takes at
        // least 8 bytes, so a 64-byte tail holds eight at most. The bound shows that memory
        // follows the bytes present and not the claimed count.
        EXPECT_LE(strings_.capacity(), 16u);
        off = 0;
        // The result is ignored here; what matters is the reservation. A record takes at least 21
        // bytes, so at most three fit in the longest tail.
        read_binary(Dv_In(b), &off, &records);
        EXPECT_LE(records.capacity(), 8u) << c.count;
    }
    // A count of zero empties the array.
    {
        // Starts with elements so that a reader which returns early on a zero count, without
        // clearing, is caught.
        Array<u32> a{9, 9};
        std::string b = le<s64>(0);
        s64 off = 0;
        EXPECT_TRUE(read_binary(Dv_In(b), &off, &a));
        EXPECT_TRUE(a.empty());
    }
}

TEST(Dv_Binary, ReaderTakesValuesAsStored) {
    // Bools: any non-zero byte is true, also inside an image; written back as 1.
    {
        std::string b = unhex("02");
        bool v = false;
        s64 off = 0;
        EXPECT_TRUE(read_binary(Dv_In(b), &off, &v));
        EXPECT_TRUE(v);
        EXPECT_EQ(hex(encode(v)), "01");
        // Byte 20 is the state, 07 and ff are the two Bool8 members and 99 is padding. The bools
        // must be normalised and the padding dropped, so writing the record back gives 01 01 01 00
        // for these four bytes.
        std::string image = unhex("01000000 02000000 03000000 04000000 05000000 01 07 ff 99");
        Fx_Conflict c;
        off = 0;
        EXPECT_TRUE(read_binary(Dv_In(image), &off, &c));
        // Looks at the stored byte itself, since a test for truth would also pass with 7 left in
        // place.
        EXPECT_EQ(c.deleted.value, 1);
        EXPECT_EQ(c.remote_deleted.value, 1);
        EXPECT_EQ(hex(encode(c)), hex(unhex("01000000 02000000 03000000 04000000 05000000 01 01 01 00")));
    }
    // Enum values without a name stay as they are.
    {
        // The reader does not judge enum values: 7 has no name and still reads successfully.
        // Callers that need named values ask dv_values_known afterwards.
        std::string b = unhex("07");
        Fx_Stable_State s{};
        s64 off = 0;
        EXPECT_TRUE(read_binary(Dv_In(b), &off, &s));
        EXPECT_EQ((u8)s, 7);
    }
    // A selector without an alternative reads nothing for the union; the
    // union keeps what it held.
    {
        // The selector 0e is 14, which no alternative has, so the record is complete after 21
        // bytes and the read succeeds. A caller cannot take success as proof that the union was
        // filled.
        std::string b = unhex("0100000000000000 0000000000000000 07000000 0e");
        Fx_Admin_Action a;
        a.data.user_reset_password = 1234;
        s64 off = 0;
        EXPECT_TRUE(read_binary(Dv_In(b), &off, &a));
        EXPECT_EQ(off, 21);
        EXPECT_EQ(a.data.user_reset_password, 1234u);
    }
    // Members without a dv note consume nothing and keep their value.
    {
        Fx_User_Data u;
        u.cached_index = 42;
        u.email = "x";
        std::string b = encode(u);
        Fx_User_Data r;
        // The value differs both from the 42 in the source and from zero, so carrying the member
        // over and resetting it would each be noticed.
        r.cached_index = -1;
        s64 off = 0;
        EXPECT_TRUE(read_binary(Dv_In(b), &off, &r));
        EXPECT_EQ(r.cached_index, -1);
        EXPECT_EQ(r.email, "x");
        // The id takes 4 bytes, the role 1, the email and username 8 each for their sizes, and the
        // permissions 8, which makes 29; the single letter of the email is the one more.
        EXPECT_EQ(off, 29 + 1);
    }
    {
        // A version is four little-endian u16 in the order major, minor, patch and release
        // candidate.
        std::string b = unhex("0100020003000400");
        App_Version v;
        s64 off = 0;
        EXPECT_TRUE(read_binary(Dv_In(b), &off, &v));
        EXPECT_EQ(v.major, 1);
        EXPECT_EQ(v.minor, 2);
        EXPECT_EQ(v.patch, 3);
        EXPECT_EQ(v.rc, 4);
    }
}

// Every prefix of a valid encoding fails cleanly; the partial value is
// released by its owner (ASan checks that nothing leaks or is read wild).
TEST(Dv_Binary, TruncatedInputFailsAtEveryLength) {
    // Fills each array member, so that cuts fall inside counts, strings, records and plain numbers
    // alike, as well as exactly between members.
    Fx_Revision rev;
    rev.revision = 3;
    rev.comment = "comment";
    rev.renames = {{1, "one", 0}, {2, "two", 0}};
    rev.merges = {{5, Fx_Merge_Type::FULL}};
    rev.paths = {"a/b", ""};
    rev.sizes = {1, -2};
    rev.version = make_app_version(1, 0, 5);
    std::string full = encode(rev);
    // Stops one short of the full size, because the whole encoding is valid. A cut between two
    // members must fail too, since the members after it are missing.
    for (size_t n = 0; n < full.size(); ++n) {
        Fx_Revision r;
        s64 off = 0;
        EXPECT_FALSE(read_binary(Dv_In(full.data(), (s64)n), &off, &r)) << n;
        // Even after a failure the offset must lie within the bytes that were given.
        EXPECT_LE(off, (s64)n);
        // The reader leaves what it had built in r when it fails, so the caller must release it on
        // failure just as on success.
        dv_free(&r);
    }
}

// ---- Round trips -----------------------------------------------------------

template <class T> T round_trip(const T &value) {
    // Compares encodings instead of values, so T needs no equality operator. A member that both
    // writer and reader skip would go unnoticed here, which is why the decoded value is returned
    // for the callers to check member by member.
    std::string bytes = encode(value);
    T back = decode<T>(bytes);
    EXPECT_EQ(encode(back), bytes);
    return back;
}

TEST(Dv_Binary, RoundTripUnionAlternatives) {
    // Nests an array of records with strings inside a union alternative, so the reader has to
    // build owning members below the selected alternative.
    Fx_Admin_Action p = action(Fx_Admin_Action_Type::PROJECT_ADD);
    p.data.project_add = {
        4, Fx_Project_State::INACTIVE, "proj", 0xFF, {{"fast", "icon", 3, true, false}, {"slow", "", 4, false, true}}};
    Fx_Admin_Action back = round_trip(p);
    // The size is asserted before the elements are indexed, so a short array ends the test instead
    // of being read out of range.
    ASSERT_EQ(back.data.project_add.build_flags.size(), 2u);
    EXPECT_EQ(back.data.project_add.name, "proj");
    EXPECT_EQ(back.data.project_add.build_flags[1].name, "slow");
    EXPECT_TRUE(back.data.project_add.build_flags[1].always_visible);
    EXPECT_TRUE(back.data.user_add.email.empty());  // other alternatives untouched

    Fx_Admin_Action w = action(Fx_Admin_Action_Type::WHITELIST_ADD);
    w.data.whitelist_add.ip = "10.0.0.1";
    EXPECT_EQ(round_trip(w).data.whitelist_add.ip, "10.0.0.1");
    // Sets only two members and leaves the others at their defaults, which must survive the trip
    // as well.
    Fx_Admin_Action e = action(Fx_Admin_Action_Type::USER_EDIT);
    e.data.user_edit.username = "name";
    e.data.user_edit.role = Fx_User_Role::ADMIN;
    Fx_Admin_Action eb = round_trip(e);
    EXPECT_EQ(eb.data.user_edit.username, "name");
    EXPECT_EQ(eb.data.user_edit.role, Fx_User_Role::ADMIN);
}

TEST(Dv_Binary, RoundTripCsvArraysAndAnonymousElements) {
    Fx_Revision rev;
    rev.revision = 9;
    // The length is passed because the text has a NUL inside: 4 + 1 + 5 + 1 + 3 = 14 characters.
    // Built from the literal alone, the string would end at the NUL and the case would be lost.
    rev.comment = std::string("line\nbreak\0nul", 14);
    rev.shelve_time = Dideri_Time{123, -4};
    // The third value of each rename goes into the excluded member seen; it is non-zero here so
    // that the zero expected after reading proves it was not carried.
    rev.renames = {{7, "seven", 55}, {8, "", 56}};
    rev.merges = {{1, Fx_Merge_Type::CHERRY_PICK}, {2, Fx_Merge_Type::FULL}};
    rev.paths = {"x", "", "y/z"};
    // The extremes show that all 64 bits and the sign survive.
    rev.sizes = {INT64_MIN, INT64_MAX};
    rev.version = make_app_version(0, 13, 2, 1);
    rev.reviewed = true;
    rev.scratch = "not written";
    Fx_Revision back = round_trip(rev);
    EXPECT_EQ(back.comment, rev.comment);
    ASSERT_EQ(back.renames.size(), 2u);
    EXPECT_EQ(back.renames[0].true_name, "seven");
    EXPECT_EQ(back.renames[0].seen, 0u);  // excluded member: not carried
    EXPECT_EQ(back.merges[1].type, Fx_Merge_Type::FULL);
    EXPECT_EQ(back.paths, rev.paths);
    EXPECT_EQ(back.sizes, rev.sizes);
    EXPECT_EQ(back.version, rev.version);
    EXPECT_TRUE(back.reviewed);
    EXPECT_TRUE(back.scratch.empty());
    // The anonymous rename serializes its note-less members: 4 + 8 + 5 bytes.
    EXPECT_EQ(binary_size(rev.renames[0]), 17);
}

// Fills the array with values derived from the index, so an entry that is shifted, swapped or
// copied from the wrong place cannot match.
TEST(Dv_Binary, RoundTripBulkCopiedEntries) {
    Fx_Changelist_Db db;
    db.head_cl_id = 1000;
    db.last_synced_cl_id = 999;
    for (u32 i = 0; i < 1000; ++i)
        db.cl_entries.push_back(
            {i, i + 1, i + 2, (Fx_Stable_State)(i % 3), Dideri_Time{i, -(s64)i}, i + 3, i + 4, i + 5, i + 6});
    std::string bytes = encode(db);
    EXPECT_EQ(bytes.size(), 16u + 1000u * 48u);
    // The block is the entries' images in order.
    Fx_Changelist_Entry e500;
    // The entry block starts at byte 12, after the 4-byte head id and the 8-byte count, so entry
    // 500 begins at 12 + 500 * 48 = 24012. Copying it straight into an entry works only while the
    // stored image and the layout in memory are the same.
    memcpy((void *)&e500, bytes.data() + 12 + 500 * 48, 48);
    // The commit id was set to i + 4, so entry 500 must hold 504.
    EXPECT_EQ(e500.commit_id, 504u);
    EXPECT_EQ(e500.edit_time, (Dideri_Time{500, -500}));
    Fx_Changelist_Db back = round_trip(db);
    ASSERT_EQ(back.cl_entries.size(), 1000u);
    EXPECT_EQ(back.cl_entries[999].project_commit_id, 1005u);
    // This member follows the block, so it reads correctly only if the offset moved by exactly the
    // size of all the entries.
    EXPECT_EQ(back.last_synced_cl_id, 999u);
}

}  // namespace
