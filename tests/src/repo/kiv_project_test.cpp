// Binary forms of projects, branches and build flags as they travel in
// requests and admin-log actions, and the data-version-8 project.
#include "repo/Kiv_Project.h"

#include "repo_record_bytes.h"

namespace {

// icon and always_visible stay at their defaults, so the packed flag is 21 bytes: 8 + 2 for the
// name, 8 for the empty icon's length and three single bytes.
Kiv_Build_Flag ci_flag() {
    Kiv_Build_Flag f;
    f.name = "ci";
    f.id = 1;
    f.affects_stable = true;
    return f;
}

Kiv_Project_Data game_project() {
    Kiv_Project_Data p;
    p.id = 7;
    p.state = Kiv_Project_State::INACTIVE;
    p.name = "game";
    p.permissions = 5;
    p.build_flags.push_back(ci_flag());
    return p;
}

Kiv_Project_Branch_Data main_branch() {
    Kiv_Project_Branch_Data b;
    b.project_id = 1;
    b.branch_data.id = 2;
    b.branch_data.owner_id = 3;
    b.branch_data.name = "main";
    b.branch_data.root_cl_id = 10;
    return b;
}

// bytes holds the raw output of encode, while expected is hex text that the loop turns into bytes
// first. A new case must keep that order, as both are strings and a swap would compile.
struct Golden {
    const char *what;
    std::string bytes;
    std::string expected;
};

TEST(Project_Records, GoldenBytes) {
    Kiv_Build_Flag_Entry entry;
    entry.data = "abc";
    entry.id = 2;
    entry.state = Kiv_Build_Flag_State::OK;
    Kiv_Project_Data empty;
    // The id is the one nonzero member. The 25 zeros after it are the state byte, the name length,
    // the permissions and the flag count: 1 + 8 + 8 + 8.
    empty.id = 1;
    const std::string flag_bytes = "02 00*7 63 69 00*8 01 01 00";
    const Golden cases[] = {
        {"build flag entry", encode(entry), "03 00*7 61 62 63 02 02"},
        {"project without name and flags", encode(empty), "01 00 00 00 00*25"},
        {"build flag", encode(ci_flag()), flag_bytes},
        {"project with a flag", encode(game_project()),
         "07 00 00 00 01 04 00*7 67 61 6d 65 05 00*7 01 00*7 " + flag_bytes},
        {"branch with its project", encode(main_branch()),
         "01 00 00 00 02 00 00 00 03 00 00 00 04 00*7 6d 61 69 6e 00*8 0a 00 00 00 00 00 00 00 00"},
        {"empty build flag list", encode(Array<Kiv_Build_Flag>{}), "00*8"},
        {"empty build flag entry list", encode(Array<Kiv_Build_Flag_Entry>{}), "00*8"},
    };
    for (const Golden &c : cases) {
        EXPECT_EQ(to_hex(c.bytes), to_hex(hex_bytes(c.expected))) << c.what;
    }
    // 4 + 1 + 12 + 8 + 8 bytes precede the 21-byte flag, giving 54. The branch's 41 are 4 for the
    // project id and 37 for the branch data.
    EXPECT_EQ(encode(game_project()).size(), 54u);
    EXPECT_EQ(encode(main_branch()).size(), 41u);
}

TEST(Project_Records, ReadBackWhatWasWritten) {
    Kiv_Project_Data p = decode<Kiv_Project_Data>(encode(game_project()));
    EXPECT_EQ(p.id, 7u);
    EXPECT_EQ(p.state, Kiv_Project_State::INACTIVE);
    EXPECT_EQ(p.name, "game");
    EXPECT_EQ(p.permissions, 5u);
    ASSERT_EQ(p.build_flags.size(), 1u);
    EXPECT_EQ(p.build_flags[0].name, "ci");
    EXPECT_TRUE(p.build_flags[0].icon.empty());
    EXPECT_EQ(p.build_flags[0].id, 1);
    EXPECT_TRUE(p.build_flags[0].affects_stable);
    EXPECT_FALSE(p.build_flags[0].always_visible);

    Kiv_Project_Branch_Data b = decode<Kiv_Project_Branch_Data>(encode(main_branch()));
    EXPECT_EQ(b.project_id, 1u);
    EXPECT_EQ(b.branch_data.name, "main");
    EXPECT_EQ(b.branch_data.root_cl_id, 10u);
    EXPECT_EQ(encode(b), encode(main_branch()));
}

TEST(Project_Records, WriterStopsAfterTheLastMemberThatFits) {
    Kiv_Project_Data p = game_project();
    std::string exact((size_t)binary_size(p), '\0');
    s64 offset = 0;
    EXPECT_TRUE(write_binary(Dv_Out(exact), &offset, p));
    EXPECT_EQ(offset, 54);

    // One byte short of 54, so just the flag's final always_visible is missing. The offset moves
    // past each member that was written, even inside a nested flag.
    std::string short_buffer(53, '\0');
    offset = 0;
    EXPECT_FALSE(write_binary(Dv_Out(short_buffer), &offset, p));
    EXPECT_EQ(offset, 53);  // after the flag's affects_stable
}

TEST(Project_Records, ReadersTakeBytesAsTheyLie) {
    // smallest forms, with a state byte that names no value and a bool byte of 2
    Kiv_Branch_Data branch =
        decode<Kiv_Branch_Data>(hex_bytes("01 00 00 00 02 00 00 00 00*8 00*8 00 00 00 00 03 ff 00 00 00"));
    EXPECT_EQ((u8)branch.state, 3);
    EXPECT_EQ(branch.color, 255u);
    Kiv_Build_Flag flag = decode<Kiv_Build_Flag>(hex_bytes("00*8 00*8 04 02 00"));
    EXPECT_EQ(flag.id, 4);
    // A bool is normalised where an enum is not: byte 2 reads as true and is written back as 1,
    // while the state byte 3 above keeps its value. Re-encoding such a flag therefore does not
    // return the bytes it came from.
    EXPECT_TRUE(flag.affects_stable);
    EXPECT_EQ(encode(flag), hex_bytes("00*8 00*8 04 01 00"));

    // a 3-byte name: permissions at 16, the flag count at 24
    std::string bytes = hex_bytes("02 00 00 00 00 03 00*7 61 62 63 09 00*7 00*8");
    ASSERT_EQ(bytes.size(), 32u);
    Kiv_Project_Data p = decode<Kiv_Project_Data>(bytes);
    EXPECT_EQ(p.name, "abc");
    EXPECT_EQ(p.permissions, 9u);
    EXPECT_TRUE(p.build_flags.empty());
}

TEST(Project_Records, HostileFlagCountFailsWithoutGrowing) {
    std::string bytes = encode(Kiv_Project_Data{});
    // The flag count is the project's last member, so in an empty project it is the final 8 bytes.
    // It now claims 2^60 flags with nothing behind it; the capacity of 0 shows that the reader
    // refused before reserving memory.
    bytes.replace(bytes.size() - 8, 8, le<s64>((s64)1 << 60));
    Kiv_Project_Data p;
    s64 offset = 0;
    EXPECT_FALSE(read_binary(Dv_In(bytes), &offset, &p));
    EXPECT_TRUE(p.build_flags.empty());
    EXPECT_EQ(p.build_flags.capacity(), 0u);
}

TEST(Project_Records, DataVersion8ProjectEndsAfterPermissions) {
    // These 25 bytes lack the 8-byte flag count that the current layout ends with, which is why
    // the old form is decoded through its own type and then converted, leaving the flag list
    // empty.
    std::string v8 = hex_bytes("07 00 00 00 01 04 00*7 67 61 6d 65 05 00*7");
    Kiv_Project_Data__dv8 old = decode<Kiv_Project_Data__dv8>(v8);
    Kiv_Project_Data p = convert(std::move(old));
    EXPECT_EQ(p.id, 7u);
    EXPECT_EQ(p.state, Kiv_Project_State::INACTIVE);
    EXPECT_EQ(p.name, "game");
    EXPECT_EQ(p.permissions, 5u);
    EXPECT_TRUE(p.build_flags.empty());
}

}  // namespace
