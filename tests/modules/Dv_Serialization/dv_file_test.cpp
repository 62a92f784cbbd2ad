// Whole files, data versions and upgrades.
#include <gtest/gtest.h>

#include "Base/Log.h"

#include "dv_test_records.h"
#include "record_bytes.h"

// A stand-in for the text forms, which live elsewhere: enough to show that
// kiv_write_dv finds the text writer of the value's type.
struct Ft_Text_Value {
    std::vector<u32> items;
};
// Declared beside its type, outside the unnamed namespace, so that lookup through the argument's
// type finds it from inside the template kiv_write_dv. It prints only the number of items, so an
// empty value named projects at level 0 gives "projects = 0" and a newline.
void write_text(std::string &out, const Ft_Text_Value &v, std::string_view name, s64 level) {
    print_to(out, "% = %\n", std::string((size_t)level, ' ') + std::string(name), (s64)v.items.size());
}

namespace {

// Shared by the tests that check log output. Each of them clears it before installing the logger,
// because lines from an earlier test would upset the counts.
std::vector<std::string> log_lines_seen;
// Stores a copy of the text, since the view need not outlive the call.
void capture(std::string_view message, Kiv_Log_Level, void *) { log_lines_seen.emplace_back(message); }

// Gives each test an empty folder under its own name, so files of an earlier run cannot satisfy or
// disturb it. It must be called from inside a running test, whose name it asks for. A failure is
// only recorded and not fatal, because the ASSERT macros cannot be used in a function that returns
// a value.
std::string folder() {
    const auto *info = testing::UnitTest::GetInstance()->current_test_info();
    std::string f = std::string(KIV_BINARY_DIR) + "/dv_file_test/" + info->name();
    delete_directory_recursive(f);
    EXPECT_TRUE(make_directory_recursive(f));
    return f;
}

// Loaders have to tell an absent file, an unreadable one, a file without a header and a versioned
// file apart, and each case here sets a different combination of the result's members.
TEST(Dv_File, ReadReportsWhatLoadersNeed) {
    std::string dir = folder();
    Kiv_Dv_File missing = kiv_read_dv(dir + "/none.db");
    EXPECT_FALSE(missing.read);
    EXPECT_TRUE(missing.missing);
    EXPECT_EQ(missing.data_version, 0u);
    EXPECT_EQ(missing.offset, 0);
    EXPECT_TRUE(missing.bytes.empty());

    ASSERT_TRUE(write_entire_file(dir + "/empty.db", ""));
    // An empty file counts as read: version 0 says that it has no header, and the format falls
    // back to text.
    Kiv_Dv_File empty = kiv_read_dv(dir + "/empty.db");
    EXPECT_TRUE(empty.read);
    EXPECT_EQ(empty.data_version, 0u);
    EXPECT_EQ(empty.format, Dv_Format::TEXT);

    ASSERT_TRUE(write_entire_file(dir + "/plain.txt", "firewall\n"));
    Kiv_Dv_File plain = kiv_read_dv(dir + "/plain.txt");
    EXPECT_EQ(plain.data_version, 0u);
    // Without a header the content starts at byte 0, so a loader can parse from the offset in
    // either case.
    EXPECT_EQ(plain.offset, 0);

    // The binary header is "dvb" followed by the version as a little-endian u32, 7 bytes in all.
    // The length is given because the version's zero bytes would otherwise end the literal.
    ASSERT_TRUE(write_entire_file(dir + "/old.db", std::string("dvb\x08\0\0\0", 7) + "abc"));
    Kiv_Dv_File old = kiv_read_dv(dir + "/old.db");
    EXPECT_EQ(old.data_version, 8u);
    EXPECT_EQ(old.format, Dv_Format::BINARY);
    EXPECT_EQ(old.offset, 7);
    // The bytes keep the header, 7 + 3 = 10, and the offset says where the payload begins.
    EXPECT_EQ(old.bytes.size(), 10u);

    // A folder in place of the file exists but cannot be read.
    ASSERT_TRUE(make_directory(dir + "/folder.db"));
    Kiv_Dv_File folder_read = kiv_read_dv(dir + "/folder.db");
    // Neither read nor missing: a loader that looked only at the failed read could take this for a
    // new installation and start with an empty database.
    EXPECT_FALSE(folder_read.read);
    EXPECT_FALSE(folder_read.missing);
}

TEST(Dv_File, TextFilesGoThroughTheTextWriter) {
    std::string dir = folder();
    ASSERT_TRUE(kiv_write_dv(dir + "/a.db", Ft_Text_Value{}, "projects"));
    std::string bytes;
    ASSERT_EQ(read_entire_file(dir + "/a.db", &bytes), Read_Result::OK);
    EXPECT_EQ(bytes, "dv = 9\nprojects = 0\n");
    Kiv_Dv_File f = kiv_read_dv(dir + "/a.db");
    EXPECT_EQ(f.data_version, 9u);
    EXPECT_EQ(f.format, Dv_Format::TEXT);
    // The line "dv = 9" with its newline is 7 bytes long, so text content also starts at offset 7
    // here; with a two-digit version it would not.
    EXPECT_EQ(f.offset, 7);
    // Parent folders are not created: the write fails and leaves nothing behind.
    EXPECT_FALSE(kiv_write_dv(dir + "/no/such/folder/a.db", Ft_Text_Value{}, "projects"));
    EXPECT_FALSE(file_exists(dir + "/no"));
}

TEST(Dv_File, BinaryFilesSaveAndLoad) {
    std::string dir = folder();
    Fx_Changelist_Db db;
    db.head_cl_id = 3;
    db.last_synced_cl_id = 2;
    db.cl_entries.resize(3);
    db.cl_entries[2].cl_id = 3;
    std::string path = dir + "/cl.db";
    ASSERT_TRUE(kiv_write_dv_binary(path, db, 0600));
    std::string bytes;
    ASSERT_EQ(read_entire_file(path, &bytes), Read_Result::OK);
    // The 7-byte header precedes the 160-byte encoding of a database with three entries.
    EXPECT_EQ(bytes.size(), 7u + 160u);
    EXPECT_EQ(bytes.substr(0, 7), std::string("dvb\x09\0\0\0", 7));
    File_Info info;
    ASSERT_TRUE(get_file_info(path, &info));
    EXPECT_EQ(info.permissions & 0777, 0600u);
    // No temporary file may remain beside the result after a successful save.
    EXPECT_FALSE(file_exists(path + ".tmp"));

    Fx_Changelist_Db back;
    u32 version = 0;
    EXPECT_EQ(kiv_load_dv_binary(path, &back, &version), Dv_Load_Result::LOADED);
    EXPECT_EQ(version, 9u);
    EXPECT_EQ(back.cl_entries.size(), 3u);
    EXPECT_EQ(back.cl_entries[2].cl_id, 3u);

    Fx_Changelist_Db none;
    // The version argument is optional, and an absent file has its own result, so callers can
    // start fresh without treating it as damage.
    EXPECT_EQ(kiv_load_dv_binary(dir + "/missing.db", &none), Dv_Load_Result::MISSING);
    EXPECT_FALSE(kiv_write_dv_binary(dir + "/no/such/cl.db", db));
}

// Element by element, with room left beyond what is made, the bytes are
// those of the whole array: a padded image and a record of strings alike.
template <class E> void expect_array_bytes(const Array<E> &items, const char *what) {
    // The old content must be discarded by begin; kept, it would stand in front of the header.
    std::string bytes = "leftover of an earlier use";
    Kiv_Dv_Binary_Array_Writer<E> w;
    // Announces only half of the elements, so the buffer must grow past its first room: for 5000
    // elements it is told 2500, and for a single one 0. The expected count is a hint and must not
    // limit what is added.
    kiv_dv_binary_array_begin(&w, &bytes, (s64)items.size() / 2);
    for (const E &e : items) kiv_dv_binary_array_add(&w, e);
    kiv_dv_binary_array_end(&w);
    // Compares inside EXPECT_TRUE, so a failure reports the sizes and not the whole contents of
    // both buffers.
    EXPECT_TRUE(bytes == kiv_dv_binary_bytes(items))
        << what << ": " << items.size() << " elements, " << bytes.size() << " bytes";
    // The count of bytes made includes the header and must match the final size, so spare room has
    // been cut off by the end.
    EXPECT_EQ(w.made, (s64)bytes.size()) << what;
}

TEST(Dv_File, AnArrayWrittenElementByElementHasTheWholeArraysBytes) {
    // With no elements, begin and end alone must still produce a header and a count of zero.
    for (s64 n : {0, 1, 5000}) {
        Array<Fx_Conflict> conflicts((size_t)n);
        for (s64 i = 0; i < n; i++) {
            // Multiplying by an odd number modulo 2^32 gives each index a different id with varied
            // bytes, so swapped or repeated elements are noticed.
            conflicts[(size_t)i].asset_id = (u32)(i * 2654435761u);
            conflicts[(size_t)i].deleted = i % 3 == 0;
        }
        expect_array_bytes(conflicts, "conflicts");
        Array<Fx_User_Data> users((size_t)n);
        for (s64 i = 0; i < n; i++) {
            users[(size_t)i].id = (u32)i;
            // Lengths run from 0 to 69, so the elements differ in size and the writer cannot rely
            // on a fixed step.
            users[(size_t)i].email = std::string((size_t)(i % 70), (char)('a' + i % 26));
        }
        expect_array_bytes(users, "users");
    }
}

// Filled within the room it was told of, the array never moves: a move
// copies every byte made so far into fresh pages.
TEST(Dv_File, AnArrayFilledWithinItsExpectedCountStaysInPlace) {
    for (s64 n : {1, 5000, 20000}) {
        std::string bytes;
        Kiv_Dv_Binary_Array_Writer<Fx_Conflict> w;
        kiv_dv_binary_array_begin(&w, &bytes, n);
        // Taken after begin, which has to reserve all the room; any later reallocation would show
        // as a different address.
        const char *room = bytes.data();
        Array<Fx_Conflict> conflicts((size_t)n);
        for (s64 i = 0; i < n; i++) {
            conflicts[(size_t)i].asset_id = (u32)i;
            kiv_dv_binary_array_add(&w, conflicts[(size_t)i]);
            // Fatal, so that a move stops the test at the first element concerned instead of being
            // reported for each one after it.
            ASSERT_EQ(bytes.data(), room) << n << " elements, moved at " << i;
        }
        kiv_dv_binary_array_end(&w);
        EXPECT_TRUE(bytes == kiv_dv_binary_bytes(conflicts)) << n;
    }
}

// Only the bytes of exactly such an array, of this version, give a count
// (and places) to rewrite elements in: anything else is read whole.
TEST(Dv_File, AnArrayFilesCountIsGivenOnlyForExactlyItsBytes) {
    Array<Fx_Conflict> conflicts(3);
    for (u32 i = 0; i < 3; i++) conflicts[i].asset_id = 10 + i;
    const std::string bytes = kiv_dv_binary_bytes(conflicts);
    std::string other_version = bytes;
    // Byte 3 is the lowest byte of the version, directly behind the three letters of the header.
    other_version[3] = (char)(other_version[3] + 1);
    std::string counted_more = bytes;
    // The count follows the header, and its lowest byte goes from 3 to 4 while only three images
    // follow.
    counted_more[DV_BINARY_HEADER_SIZE] = 4;
    const struct {
        const char *what;
        std::string bytes;
        s64 count;  // -1: none
    } cases[] = {
        {"the array's bytes", bytes, 3},
        {"an empty array's", kiv_dv_binary_bytes(Array<Fx_Conflict>{}), 0},
        {"another data version", other_version, -1},
        {"a byte short", bytes.substr(0, bytes.size() - 1), -1},
        {"a byte more", bytes + "x", -1},
        {"a count beyond its elements", counted_more, -1},
        {"the header alone", bytes.substr(0, DV_BINARY_HEADER_SIZE), -1},
        {"nothing", "", -1},
    };
    for (const auto &c : cases) {
        s64 count = -1;
        const bool counted = kiv_dv_binary_array_count<Fx_Conflict>(c.bytes, &count);
        EXPECT_EQ(counted, c.count >= 0) << c.what;
        // The count is compared only when one was given; on refusal just the result is checked.
        if (counted) {
            EXPECT_EQ(count, c.count) << c.what;
        }
    }
    // Element k lies where its image begins.
    const s64 image = binary_size(Fx_Conflict{});
    for (s64 k = 0; k < 3; k++) {
        Fx_Conflict back;
        // Places are positions in the whole file, header included: 7 + 8 bytes come before the
        // first image, so element 2 with its 24-byte images begins at 15 + 48 = 63.
        s64 at = kiv_dv_binary_array_place<Fx_Conflict>(k);
        ASSERT_TRUE(read_binary(Dv_In(bytes), &at, &back));
        EXPECT_EQ(back.asset_id, 10 + k);
        EXPECT_EQ(at, kiv_dv_binary_array_place<Fx_Conflict>(k) + image);
    }
}

TEST(Dv_File, LoadingRefusesOrUpgradesByDataVersion) {
    std::string dir = folder();
    log_lines_seen.clear();
    Push_Logger logger(&capture, nullptr);

    // A version-8 database: 28-byte entries, read through the old layout and
    // its converter.
    Fx_Changelist_Db__dv8 old;
    old.head_cl_id = 5;
    old.last_synced_cl_id = 4;
    old.cl_entries.push_back({1, 2, 3, 4, 5, 6, 7});
    // Only needs to be large enough for the 4 + 8 + 28 = 40 bytes laid out below; the resize
    // afterwards cuts off what was not used.
    std::string payload((size_t)binary_size(Array<Fx_Changelist_Entry__dv8>{}) + 8 + 28, '\0');
    {
        // Old layouts have no writer; lay the bytes out by hand.
        s64 off = 0;
        // A new Dv_Out is made for each write, so the shared offset is what puts the count behind
        // the head id.
        write_binary(Dv_Out(payload), &off, old.head_cl_id);
        write_binary(Dv_Out(payload), &off, (s64)1);
        u32 e[7] = {1, 2, 3, 4, 5, 6, 7};
        memcpy(payload.data() + off, e, 28);
        off += 28;
        payload.resize((size_t)off);
        // Appended after the resize, where it directly follows the entry; before it, the spare
        // zeros would lie between them. The payload is then 44 bytes long.
        payload += le(old.last_synced_cl_id);
    }
    auto file_of = [&](std::string name, std::string content) {
        std::string p = dir + "/" + name;
        EXPECT_TRUE(write_entire_file(p, content));
        return p;
    };

    Fx_Changelist_Db db;
    std::string v8 = file_of("v8.db", dv_binary_file(8, payload));
    EXPECT_EQ(kiv_load_dv_binary(v8, &db), Dv_Load_Result::UPGRADED);
    EXPECT_EQ(db.head_cl_id, 5u);
    ASSERT_EQ(db.cl_entries.size(), 1u);
    // The old entry's last value, 7, must arrive in the member of the same meaning even though the
    // new layout is longer.
    EXPECT_EQ(db.cl_entries[0].project_commit_id, 7u);
    // The old layout has no state, so the converted entry must hold UNKNOWN.
    EXPECT_EQ(db.cl_entries[0].stable_state, Fx_Stable_State::UNKNOWN);
    ASSERT_EQ(log_lines_seen.size(), 1u);
    EXPECT_EQ(log_lines_seen[0],
              "Loaded file " + v8 + " and automatically upgraded it from data version 8 to data version 9");

    // The same payload is used for versions 10 and 7 and without a header, so the version alone
    // decides those results. The short version-8 file ends inside the array count, after 4 + 6
    // bytes, and the short version-9 file is a byte too small for its first u32.
    struct Case {
        const char *name;
        std::string content;
        Dv_Load_Result result;
    } cases[] = {
        {"v10.db", dv_binary_file(10, payload), Dv_Load_Result::TOO_NEW},
        {"v7.db", dv_binary_file(7, payload), Dv_Load_Result::TOO_OLD},
        {"v0.db", payload, Dv_Load_Result::NO_HEADER},
        {"text.db", "dv = 9\ncl_db\n", Dv_Load_Result::WRONG_FORMAT},
        {"short8.db", dv_binary_file(8, payload.substr(0, 10)), Dv_Load_Result::DECODE_FAILED},
        {"short9.db", dv_binary_file(9, std::string(3, '\0')), Dv_Load_Result::DECODE_FAILED},
    };
    for (const Case &c : cases) {
        // A new target for each case, so nothing left by a failed load reaches the next one.
        Fx_Changelist_Db target;
        EXPECT_EQ(kiv_load_dv_binary(file_of(c.name, c.content), &target), c.result) << c.name;
    }
    EXPECT_EQ(log_lines_seen.size(), 1u);  // only the upgrade logs
}

TEST(Dv_File, VersionTables) {
    struct Release {
        u32 data_version;
        const char *text;
    } releases[] = {{1, "0.5.1"}, {2, "0.5.1"}, {3, "0.6.0"},       {4, "0.7.0"},
                    {5, "0.9.8"}, {6, "0.9.9"}, {7, "0.10.0.rc-1"}, {8, "1.0.0.rc-1"}};
    for (const Release &r : releases)
        EXPECT_EQ(app_version_tprint(kiv_get_app_version_can_upgrade_from_dv(r.data_version)), r.text);

    // A patch release can change the network version: 0.13.1 gives 3 and 0.13.2 gives 4. Release
    // candidates listed beside their release give the same number as the release, as 1.0.0 does
    // with 5.
    struct Net {
        App_Version version;
        u32 net;
    } nets[] = {
        {make_app_version(1, 0, 5), 5},     {make_app_version(1, 0, 0), 5},     {make_app_version(1, 0, 0, 1), 5},
        {make_app_version(0, 13, 2), 4},    {make_app_version(0, 13, 1), 3},    {make_app_version(0, 13, 0, 1), 3},
        {make_app_version(0, 12, 5), 2},    {make_app_version(0, 11, 0, 1), 1}, {make_app_version(0, 10, 9), 0},
        {make_app_version(0, 11, 0, 2), 1}, {make_app_version(0, 11, 0), 1},    {make_app_version(0, 0, 0), 0},
    };
    for (const Net &n : nets) EXPECT_EQ(kiv_get_net_version(n.version), n.net) << app_version_tprint(n.version);

    log_lines_seen.clear();
    Push_Logger logger(&capture, nullptr);
    kiv_log_upgrade_releases(Kiv_Log_Level::ERROR);
    // One line for each data version from 2 to 8, so index 0 belongs to version 2; version 1 is
    // not listed.
    ASSERT_EQ(log_lines_seen.size(), 7u);
    // The full member is the four u16 read as one number with major lowest: 0.5.1 gives 5 * 65536
    // + 1 * 2^32 = 4295294976. Because major is lowest, comparing these numbers does not order
    // versions.
    EXPECT_EQ(log_lines_seen[0], "  data version 2: { major: 0; minor: 5; patch: 1; rc: 0; full: 4295294976; }");
    EXPECT_EQ(log_lines_seen[6], "  data version 8: { major: 1; minor: 0; patch: 0; rc: 1; full: 281474976710657; }");
}

}  // namespace
