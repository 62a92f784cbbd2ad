// Binary forms of changelists, revisions, the changelist index (cl.db), the
// revision manifest and the transfer records, and the upgrade of a
// data-version-8 cl.db.
#include "repo/Kiv_Changelist.h"

#include "repo_record_bytes.h"
#include "test_support.h"

namespace {

// Makes an index row whose members hold distinct values, so a swapped or shifted member shows up
// in the byte comparisons. The memset has to come before the assignments: it fills the three gap
// bytes after the one-byte stable_state too, and the assignments then leave those at 0xAB. A
// writer that copied the struct straight from memory would therefore miss the zeros in ENTRY_1.
Kiv_Changelist_Entry entry_of(u32 id) {
    Kiv_Changelist_Entry e;
    memset((void *)&e, 0xAB, sizeof e);  // garbage in the padding must not travel
    e.cl_id = id;
    e.branch_id = 2;
    e.owner_id = 3;
    e.stable_state = Kiv_Stable_State::STABLE;
    e.edit_time = Dideri_Time{0x1122334455667788, -2};
    e.prev_committed_cl_id = 4;
    e.commit_id = 5;
    e.project_prev_committed_cl_id = 6;
    e.project_commit_id = 7;
    return e;
}
// The 48 bytes expected for entry_of(1): three ids at 0, 4 and 8, the state at 12 with three zero
// gap bytes after it, the two 8-byte halves of edit_time at 16 and 24, then four ids from 32 on.
// The -2 in the second half appears as fe followed by seven ff, which pins it as signed and
// little-endian.
const char *const ENTRY_1 =
    "01 00 00 00 02 00 00 00 03 00 00 00 02 00 00 00 88 77 66 55 44 33 22 11 fe ff ff ff ff ff ff ff "
    "04 00 00 00 05 00 00 00 06 00 00 00 07 00 00 00";

TEST(Changelist_Records, IndexIsHeadRowsAndLastSynced) {
    Kiv_Changelist_Db empty;
    empty.head_cl_id = 5;
    empty.last_synced_cl_id = 9;
    // With no rows the index is 16 bytes: the head id, an 8-byte count of zero, and the last
    // synced id directly behind it.
    EXPECT_EQ(to_hex(encode(empty)), to_hex(hex_bytes("05 00 00 00 00*8 09 00 00 00")));

    Kiv_Changelist_Db db;
    db.head_cl_id = 3;
    db.last_synced_cl_id = 3;
    for (u32 id = 1; id <= 3; ++id) db.cl_entries.push_back(entry_of(id));
    db.cls_loaded[1].id = 1;  // in memory only
    db.manifests_dirty = true;
    std::string bytes = encode(db);
    // 4 bytes of head id, 8 of count, 3 rows of 48 and 4 of last synced id make 160. Row n,
    // counted from zero, starts at 12 + 48 * n, which gives the offsets 60 and 108 below;
    // last_synced_cl_id has no fixed place and lies at 156 here because the rows end there.
    ASSERT_EQ(bytes.size(), 160u);
    EXPECT_EQ(read_at<s64>(bytes, 4), 3);
    EXPECT_EQ(to_hex(bytes.substr(12, 48)), to_hex(hex_bytes(ENTRY_1)));
    EXPECT_EQ(read_at<u32>(bytes, 60), 2u);
    EXPECT_EQ(read_at<u32>(bytes, 108), 3u);
    EXPECT_EQ(read_at<u32>(bytes, 156), 3u);

    Kiv_Changelist_Db back = decode<Kiv_Changelist_Db>(bytes);
    EXPECT_EQ(back.head_cl_id, 3u);
    ASSERT_EQ(back.cl_entries.size(), 3u);
    EXPECT_EQ(back.cl_entries[2].cl_id, 3u);
    EXPECT_EQ(back.cl_entries[0].stable_state, Kiv_Stable_State::STABLE);
    EXPECT_TRUE(back.cl_entries[0].edit_time == (Dideri_Time{0x1122334455667788, -2}));
    EXPECT_EQ(back.cl_entries[0].project_commit_id, 7u);
    EXPECT_TRUE(back.cls_loaded.empty());
}

TEST(Changelist_Records, IndexFileRoundTrip) {
    std::string dir = make_test_folder();
    Kiv_Changelist_Db db;
    db.head_cl_id = 1;
    db.last_synced_cl_id = 1;
    db.cl_entries.push_back(entry_of(1));
    ASSERT_TRUE(kiv_write_dv_binary(dir + "cl.db", db));
    EXPECT_EQ(file_text(dir + "cl.db"), dv_binary_file(9, le<u32>(1) + le<s64>(1) + hex_bytes(ENTRY_1) + le<u32>(1)));

    Kiv_Changelist_Db back;
    EXPECT_EQ(kiv_load_dv_binary(dir + "cl.db", &back), Dv_Load_Result::LOADED);
    ASSERT_EQ(back.cl_entries.size(), 1u);
    EXPECT_EQ(encode(back), encode(db));

    ASSERT_TRUE(kiv_write_dv_binary(dir + "empty.db", Kiv_Changelist_Db{}));
    // An empty index takes 16 bytes, so the remaining 7 are what the file form puts in front of
    // the payload. The other file sizes in these tests rest on the same 7.
    EXPECT_EQ(file_text(dir + "empty.db").size(), 23u);
}

TEST(Changelist_Records, IndexReaderRefusesShortAndHostileRows) {
    Kiv_Changelist_Db db;
    db.head_cl_id = 2;
    db.cl_entries = {entry_of(1), entry_of(2)};
    std::string bytes = encode(db);

    // The bytes end inside the last row.
    Kiv_Changelist_Db cut;
    s64 offset = 0;
    EXPECT_FALSE(read_binary(Dv_In(std::string_view(bytes).substr(0, 12 + 48 + 20)), &offset, &cut));
    // A failed read is not rolled back: the head id was decoded before the rows ran out and stays
    // in the target. The return value has to be checked before any member is used.
    EXPECT_EQ(cut.head_cl_id, 2u);

    // A count no file can hold fails at once, before anything is sized.
    std::string hostile = bytes;
    // The value is 2^60 - 1. Multiplied by the 48 bytes of a row it wraps in 64 bits to -48, which
    // a plain "does it fit" comparison would let through. The count therefore has to be checked
    // without relying on that product, and the capacity of 0 below shows that no room was reserved
    // first.
    hostile.replace(4, 8, le<s64>(INT64_MAX / 8));
    Kiv_Changelist_Db h;
    offset = 0;
    EXPECT_FALSE(read_binary(Dv_In(hostile), &offset, &h));
    EXPECT_EQ(h.cl_entries.capacity(), 0u);

    // Gap bytes in a row are taken as they lie and go out again as zeros.
    std::string gaps = bytes;
    // Offset 25 is byte 13 of the first row, the first gap byte after stable_state. Decoding
    // accepts it, yet encoding gives the original bytes back, so a read followed by a write need
    // not reproduce a file that had something in its gaps.
    gaps[12 + 13] = (char)0x5A;
    Kiv_Changelist_Db g = decode<Kiv_Changelist_Db>(gaps);
    EXPECT_EQ(encode(g), bytes);
}

Kiv_Changelist_Revision revision_with_comment(std::string comment) {
    Kiv_Changelist_Revision r;
    r.revision = 2;
    r.owner = 3;
    r.comment = std::move(comment);
    r.shelve_time = Dideri_Time{10, 1};
    return r;
}

TEST(Changelist_Records, RevisionAndChangelistPositions) {
    std::string r = encode(revision_with_comment("hello"));
    // 4 + 4 bytes of revision and owner, an 8-byte length, 5 of text, 16 of shelve_time and four
    // 8-byte counts make 69. The text has no terminator and no padding, so everything behind it
    // moves with its length: shelve_time lies at 21 here and would lie at 16 for an empty comment.
    ASSERT_EQ(r.size(), 69u);
    EXPECT_EQ(read_at<s64>(r, 8), 5);
    EXPECT_EQ(r.substr(16, 5), "hello");
    EXPECT_EQ(read_at<u64>(r, 21), 10u);
    EXPECT_EQ(read_at<s64>(r, 29), 1);
    EXPECT_EQ(r.substr(37), std::string(32, '\0'));  // four empty arrays
    EXPECT_EQ(encode(revision_with_comment("")).size(), 64u);

    Kiv_Changelist cl;
    cl.id = 121;
    cl.branch_id = 1;
    cl.linked_id = 4;
    cl.owner = 3;
    cl.state = Kiv_Changelist_State::SHELVED;
    cl.num_revisions = 6;
    cl.commit_time = Dideri_Time{77, 0};
    cl.edit_user_id = 8;
    std::string c = encode(cl);
    // The fixed members take 21 bytes, the empty committed revision 64, commit_time 16 and
    // edit_user_id 4. The state is a single byte at 16 with no gap after it, so num_revisions
    // starts at the odd offset 17. Unlike the index rows, a changelist is packed member by member.
    ASSERT_EQ(c.size(), 105u);
    EXPECT_EQ(to_hex(c.substr(0, 21)),
              to_hex(hex_bytes("79 00 00 00 01 00 00 00 04 00 00 00 03 00 00 00 01 06 00 00 00")));
    EXPECT_EQ(c.substr(21, 64), std::string(64, '\0'));
    EXPECT_EQ(read_at<u64>(c, 85), 77u);
    EXPECT_EQ(read_at<u32>(c, 101), 8u);

    // Members kept in memory only never change the bytes, and reading leaves them.
    Kiv_Changelist busy = cl;
    // num_revisions stays 6 while the revisions array now holds one element, and the bytes do not
    // change. The number is stored as it stands and is not derived from the array's size.
    busy.revisions.push_back(revision_with_comment("x"));
    busy.last_access_time = 12.5;
    busy.transient_state = Kiv_Changelist_Transient_State::BEING_COMMITTED;
    busy.sync_state = Kiv_Changelist_Sync_State::SYNCED;
    busy.content_flag_mask = 0xFFFF;
    EXPECT_EQ(encode(busy), c);
    // The target is deliberately one that is already in use. Reading replaces the stored members
    // and leaves the others alone, so a caller that reuses an object keeps its old revisions and
    // flag mask unless it clears them itself.
    Kiv_Changelist into = busy;
    s64 offset = 0;
    ASSERT_TRUE(read_binary(Dv_In(c), &offset, &into));
    EXPECT_EQ(into.revisions.size(), 1u);
    EXPECT_EQ(into.content_flag_mask, 0xFFFF);
    EXPECT_EQ(into.edit_user_id, 8u);

    // A state byte that names no state goes out and comes back as it is.
    c[16] = 9;
    EXPECT_EQ((u8)decode<Kiv_Changelist>(c).state, 9);
}

TEST(Changelist_Records, RevisionWithEveryList) {
    Kiv_Changelist_Revision r = revision_with_comment("c");
    r.renames.push_back({17, "hero.fbx"});
    Kiv_Asset_Change change;
    change.asset_id = 18;
    change.type = Kiv_Asset_Change_Type::ADD;
    change.content = Kiv_Content_Type::TEXT;
    change.size = 512;
    change.checksum = 42;
    change.merges.push_back({1200, Kiv_Merge_Type::FULL});
    r.changes.push_back(change);
    r.merges.push_back({1200, Kiv_Merge_Type::FULL});
    r.build_flags.push_back({"", 1, Kiv_Build_Flag_State::OK});
    std::string bytes = encode(r);
    // The four lists follow shelve_time in the order renames, changes, merges, build flags, each
    // behind its own 8-byte count. A change carries a merge list of its own inside its record, so
    // cl 1200 (b0 04) appears twice: once within the change and once in the revision's list.
    std::string expected = hex_bytes("02 00 00 00 03 00 00 00 01 00*7 63 0a 00*7 01 00*7") +
                           // renames
                           le<s64>(1) + hex_bytes("11 00 00 00 08 00*7") + "hero.fbx" +
                           // changes
                           le<s64>(1) +
                           hex_bytes("12 00 00 00 01 02 00 02 00*6 2a 00*7 01 00*7 b0 04 00 00 01 00 00 00") +
                           // merges
                           le<s64>(1) + hex_bytes("b0 04 00 00 01 00 00 00") +
                           // build flags
                           le<s64>(1) + hex_bytes("00*8 01 02");
    EXPECT_EQ(to_hex(bytes), to_hex(expected));
    // Encoding the decoded revision again checks every list at once: a member read in the wrong
    // order or dropped would change the bytes.
    EXPECT_EQ(encode(decode<Kiv_Changelist_Revision>(bytes)), bytes);
}

TEST(Changelist_Records, ArrayWritersStopAtTheFirstElementThatDoesNotFit) {
    Array<Kiv_Changelist> cls(2);
    cls[0].id = 1;
    cls[1].id = 2;
    std::string full = encode(cls);
    ASSERT_EQ(full.size(), 8u + 2 * 105);
    // The buffer has room for the count, the first changelist and 30 bytes of the second. Of
    // those, 21 go to the fixed members and 8 to the revision's number and owner; the comment's
    // 8-byte length does not fit in the single byte left. The offset thus stops at 142 of 143, in
    // the middle of an element, and is no sign of how many whole elements were written.
    std::string buffer(8 + 105 + 30, '\0');
    s64 offset = 0;
    EXPECT_FALSE(write_binary(Dv_Out(buffer), &offset, cls));
    // the second changelist's members and, of its revision, those before the comment
    EXPECT_EQ(offset, 8 + 105 + 29);
    EXPECT_EQ(buffer.substr(0, 8 + 105 + 29), full.substr(0, 8 + 105 + 29));

    // One byte less than needed leaves out just the last member, edit_user_id of the second
    // changelist, and that is enough for the writer to report failure.
    std::string one_short(full.size() - 1, '\0');
    offset = 0;
    EXPECT_FALSE(write_binary(Dv_Out(one_short), &offset, cls));
}

TEST(Changelist_Records, ManifestFile) {
    Kiv_Changelist_Manifest m;
    m.shelf_id = {120, 2};
    for (u32 k = 0; k < 3; ++k) {
        Kiv_Changelist_Manifest_Entry e;
        // An entry is 25 bytes of members in a 32-byte image, with seven gap bytes after the
        // one-byte storage. Filling them with 0xCD first proves that the writer puts zeros there,
        // as the trailing 00*7 in the expected second entry shows.
        memset((void *)&e, 0xCD, sizeof e);
        e.asset_id = 10 + k;
        e.chunk = (s32)k;
        e.offset = 0x100 * k;
        e.size = 0x80;
        e.storage = Kiv_Storage_Type::COMPRESSED;
        m.entries.push_back(e);
    }
    // Maps asset 11 to position 1 in entries, matching the loop above, where asset 10 + k lands at
    // position k. Neither this map nor time_expires is part of the bytes, which the comparison
    // with the cleared copy confirms.
    m.asset_to_entry[11] = 1;
    m.time_expires = Dideri_Time{5, 5};
    std::string bytes = encode(m);
    ASSERT_EQ(bytes.size(), 16u + 96);
    EXPECT_EQ(to_hex(bytes.substr(0, 16)), to_hex(hex_bytes("78 00 00 00 02 00 00 00 03 00*7")));
    EXPECT_EQ(to_hex(bytes.substr(16 + 32, 32)),
              to_hex(hex_bytes("0b 00 00 00 01 00 00 00 00 01 00*6 80 00*7 00 00*7")));

    Kiv_Changelist_Manifest plain = m;
    plain.asset_to_entry.clear();
    plain.time_expires = {};
    EXPECT_EQ(encode(plain), bytes);

    std::string dir = make_test_folder();
    ASSERT_TRUE(kiv_write_dv_binary(dir + "manifest", m));
    std::string file = file_text(dir + "manifest");
    EXPECT_EQ(file.size(), 119u);
    // 7 bytes of file header and 16 of shelf id and count put the first entry at 23; the third one
    // starts 64 bytes later and belongs to asset 12.
    EXPECT_EQ(read_at<u32>(file, 23 + 32 * 2), 12u);
    Kiv_Changelist_Manifest back;
    EXPECT_EQ(kiv_load_dv_binary(dir + "manifest", &back), Dv_Load_Result::LOADED);
    // Loading does not rebuild the map from the entries, so code that looks assets up through it
    // has to fill it after a load.
    EXPECT_TRUE(back.asset_to_entry.empty());
    EXPECT_EQ(encode(back), bytes);
    EXPECT_EQ(encode(Kiv_Changelist_Manifest{}).size(), 16u);
}

TEST(Changelist_Records, TransferRecordsAreBlocks) {
    Array<Kiv_Transfer_Info> transfers = {{1, 100}, {2, 200}, {-3, 0}};
    std::string t = encode(transfers);
    EXPECT_EQ(to_hex(t),
              to_hex(le<s64>(3) + le<s64>(1) + le<s64>(100) + le<s64>(2) + le<s64>(200) + le<s64>(-3) + le<s64>(0)));
    Array<Kiv_Shelve_Asset> assets = {{5, 2, 9}, {6, 1, 10}};
    EXPECT_EQ(to_hex(encode(assets)),
              to_hex(hex_bytes("02 00*7 05 00 00 00 02 00 00 00 09 00 00 00 06 00 00 00 01 00 00 00 0a 00 00 00")));
    EXPECT_EQ(to_hex(encode(Kiv_Shelf_Id{5, 2})), "05 00 00 00 02 00 00 00");
    EXPECT_EQ(to_hex(encode(Kiv_Full_Changelist_Id{1, 2, 3})),
              to_hex(hex_bytes("01 00 00 00 02 00 00 00 03 00 00 00")));

    // room for the count only: false, with the count written
    std::string buffer(12, '\0');
    s64 offset = 0;
    // After the count 4 bytes are left, too few for a 16-byte transfer record. The buffer then
    // announces three records and holds none, so its content is of no use once the writer has
    // returned false.
    EXPECT_FALSE(write_binary(Dv_Out(buffer), &offset, transfers));
    EXPECT_EQ(offset, 8);
    EXPECT_EQ(read_at<s64>(buffer, 0), 3);
}

// ---- Data version 8 --------------------------------------------------------------
std::string v8_row(u32 id) {
    std::string row;
    // Seven 4-byte ids make a 28-byte row, against 48 today: stable_state with its gap and
    // edit_time account for the other 20. commit_id is id - 1 and project_commit_id is id + 10, so
    // row 2 holds 1 and 12, and the checks after the upgrade can tell rows and columns apart.
    for (u32 v : {id, 2u, 3u, 4u, id - 1, 6u, id + 10}) row += le<u32>(v);
    return row;
}

TEST(Changelist_Upgrade, Version8IndexRowsGetAStableStateAndEditTime) {
    std::string payload = le<u32>(3) + le<s64>(3) + v8_row(1) + v8_row(2) + v8_row(3) + le<u32>(2);
    ASSERT_EQ(payload.size(), 100u);
    Kiv_Changelist_Db__dv8 old = decode<Kiv_Changelist_Db__dv8>(payload);
    ASSERT_EQ(old.cl_entries.size(), 3u);
    EXPECT_EQ(old.cl_entries[1].commit_id, 1u);

    std::string dir = make_test_folder();
    ASSERT_TRUE(write_entire_file(dir + "cl.db", dv_binary_file(8, payload)));
    Log_Capture log;
    Kiv_Changelist_Db db;
    u32 version = 0;
    ASSERT_EQ(kiv_load_dv_binary(dir + "cl.db", &db, &version), Dv_Load_Result::UPGRADED);
    // The version handed back is the one found in the file, not the one the data was upgraded to.
    EXPECT_EQ(version, 8u);
    EXPECT_EQ(db.head_cl_id, 3u);
    EXPECT_EQ(db.last_synced_cl_id, 2u);
    ASSERT_EQ(db.cl_entries.size(), 3u);
    for (u32 i = 0; i < 3; ++i) {
        const Kiv_Changelist_Entry &e = db.cl_entries[i];
        EXPECT_EQ(e.cl_id, i + 1);
        EXPECT_EQ(e.branch_id, 2u);
        EXPECT_EQ(e.owner_id, 3u);
        // The old rows carry neither a state nor an edit time, so the upgrade fills in UNKNOWN and
        // a zero time instead of deriving them from other members.
        EXPECT_EQ(e.stable_state, Kiv_Stable_State::UNKNOWN);
        EXPECT_TRUE(e.edit_time == Dideri_Time{});
        EXPECT_EQ(e.prev_committed_cl_id, 4u);
        EXPECT_EQ(e.commit_id, i);
        EXPECT_EQ(e.project_prev_committed_cl_id, 6u);
        EXPECT_EQ(e.project_commit_id, i + 11);
    }
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.at_level(Kiv_Log_Level::INFO).at(0),
              "Loaded file " + dir + "cl.db and automatically upgraded it from data version 8 to data version 9");

    // Saved again it is the current 48-byte layout.
    ASSERT_TRUE(kiv_write_dv_binary(dir + "cl.db", db));
    EXPECT_EQ(file_text(dir + "cl.db").size(), 23u + 3 * 48);
}

TEST(Changelist_Upgrade, ConverterAppendsToTheCallersIndex) {
    Kiv_Changelist_Db__dv8 old;
    old.head_cl_id = 9;
    old.last_synced_cl_id = 8;
    // The seven values follow the order of the old row: cl, branch, owner, previous committed,
    // commit, and the two project ids.
    old.cl_entries.push_back({1, 1, 1, 0, 1, 0, 1});
    Kiv_Changelist_Db db;
    // These two members exist in memory only and are set before the conversion, to show that
    // convert fills the caller's object in place and does not replace it with a fresh one.
    db.cls_loaded[4].id = 4;
    db.manifests_dirty = true;
    convert(std::move(old), &db);
    EXPECT_EQ(db.head_cl_id, 9u);
    EXPECT_EQ(db.last_synced_cl_id, 8u);
    EXPECT_EQ(db.cl_entries.size(), 1u);
    EXPECT_EQ(db.cls_loaded.size(), 1u);
    EXPECT_TRUE(db.manifests_dirty);
}

TEST(Changelist_Upgrade, UndecodableVersion8IndexFailsAndIsLeftAlone) {
    std::string dir = make_test_folder();
    struct Case {
        const char *what;
        std::string payload;
    };
    // Each payload fails at a different point: 10 bytes into the second row, at the id behind the
    // rows, and twice at the count. INT64_MAX rows of 28 bytes wrap to -28 in 64 bits, and a count
    // of -5 must be refused before it is turned into an unsigned size.
    const Case cases[] = {
        {"cut inside a row", le<u32>(3) + le<s64>(2) + v8_row(1) + v8_row(2).substr(0, 10)},
        {"no last synced id", le<u32>(3) + le<s64>(1) + v8_row(1)},
        {"hostile count", le<u32>(3) + le<s64>(INT64_MAX) + v8_row(1) + le<u32>(1)},
        {"negative count", le<u32>(3) + le<s64>(-5)},
    };
    Log_Capture log;
    for (const Case &c : cases) {
        std::string path = dir + "cl.db";
        std::string file = dv_binary_file(8, c.payload);
        ASSERT_TRUE(write_entire_file(path, file));
        Kiv_Changelist_Db db;
        EXPECT_EQ(kiv_load_dv_binary(path, &db), Dv_Load_Result::DECODE_FAILED) << c.what;
        EXPECT_TRUE(db.cl_entries.empty()) << c.what;
        // The file has to match byte for byte after the failed load, so the data is still there
        // for another attempt. The empty log checked after the loop means that the loader reports
        // this outcome through its result alone, and telling the user is up to the caller.
        EXPECT_EQ(file_text(path), file) << c.what;
    }
    EXPECT_TRUE(log.lines.empty());
}

}  // namespace

namespace {

// Serves both old versions, so it sets just the members they share here and leaves content alone;
// the version 8 tests assign that afterwards. The revision number has no counterpart in the
// current 30-byte packed change.
template <class Old_Change> Old_Change old_change(u32 asset_id, u32 revision) {
    Old_Change c;
    c.type = Kiv_Asset_Change_Type::MOD;
    c.asset_id = asset_id;
    c.revision = revision;
    c.size = 1024;
    c.checksum = 5150;
    c.merges.push_back({9, Kiv_Merge_Type::FULL});
    return c;
}

template <class Old_Revision, class Old_Change> Old_Revision old_revision() {
    Old_Revision r;
    r.revision = 1;
    r.owner = 3;
    r.comment = "fix shading";
    r.shelve_time = Dideri_Time{3338903219233914880u, 95195};
    r.renames.push_back({41, "Hero.png"});
    r.changes.push_back(old_change<Old_Change>(41, 1));
    // The second change has another asset id than the first. expect_converted looks at this one,
    // so a conversion that handled the first element alone would not pass.
    r.changes.push_back(old_change<Old_Change>(17, 3));
    r.merges.push_back({12, Kiv_Merge_Type::CHERRY_PICK});
    return r;
}

// Checks what old_revision put in; content is a parameter because the versions differ there. The
// function must return void for the ASSERT macros to compile, and a failing ASSERT leaves just
// this helper: the calling test carries on with its next check.
void expect_converted(const Kiv_Changelist_Revision &r, Kiv_Content_Type content) {
    EXPECT_EQ(r.revision, 1u);
    EXPECT_EQ(r.owner, 3u);
    EXPECT_EQ(r.comment, "fix shading");
    EXPECT_TRUE(r.shelve_time == (Dideri_Time{3338903219233914880u, 95195}));
    ASSERT_EQ(r.renames.size(), 1u);
    EXPECT_EQ(r.renames[0].true_name, "Hero.png");
    ASSERT_EQ(r.changes.size(), 2u);
    EXPECT_EQ(r.changes[1].asset_id, 17u);
    EXPECT_EQ(r.changes[1].type, Kiv_Asset_Change_Type::MOD);
    EXPECT_EQ(r.changes[1].content, content);
    EXPECT_EQ(r.changes[1].size, 1024);
    EXPECT_EQ(r.changes[1].checksum, 5150u);
    ASSERT_EQ(r.changes[1].merges.size(), 1u);
    EXPECT_EQ(r.changes[1].merges[0].cl_id, 9u);
    ASSERT_EQ(r.merges.size(), 1u);
    EXPECT_EQ(r.merges[0].cl_id, 12u);
    EXPECT_TRUE(r.build_flags.empty());
}

TEST(Changelist_Upgrade, RevisionsOfVersions7And8) {
    expect_converted(convert(old_revision<Kiv_Changelist_Revision__dv7, Kiv_Asset_Change__dv7>()),
                     Kiv_Content_Type::UNKNOWN);

    auto v8 = old_revision<Kiv_Changelist_Revision__dv8, Kiv_Asset_Change__dv8>();
    v8.changes[1].content = Kiv_Content_Type::TEXT;
    expect_converted(convert(std::move(v8)), Kiv_Content_Type::TEXT);
}

template <class Old_Changelist> void expect_changelist_upgrade(Old_Changelist old, Kiv_Content_Type content) {
    old.id = 12;
    old.branch_id = 1;
    old.linked_id = 13;
    old.owner = 3;
    old.state = Kiv_Changelist_State::COMMITTED_LATER;
    old.num_revisions = 1;
    old.commit_time = Dideri_Time{6505182850686156800u, 95200};
    // These two get values other than their defaults on purpose. The checks below expect 0.0 and
    // IDLE, which proves that the upgrade leaves run-time state behind instead of copying it.
    old.last_access_time = 4.0;
    old.transient_state = Kiv_Changelist_Transient_State::BEING_SHELVED;
    Kiv_Changelist cl;
    ASSERT_TRUE(dv_upgrade(old, &cl));
    EXPECT_EQ(cl.id, 12u);
    EXPECT_EQ(cl.branch_id, 1u);
    EXPECT_EQ(cl.linked_id, 13u);
    EXPECT_EQ(cl.owner, 3u);
    EXPECT_EQ(cl.state, Kiv_Changelist_State::COMMITTED_LATER);
    EXPECT_EQ(cl.num_revisions, 1u);
    EXPECT_TRUE(cl.commit_time == (Dideri_Time{6505182850686156800u, 95200}));
    expect_converted(cl.committed_revision, content);
    EXPECT_EQ(cl.edit_user_id, 0u);
    EXPECT_TRUE(cl.revisions.empty());
    EXPECT_EQ(cl.last_access_time, 0.0);
    EXPECT_EQ(cl.transient_state, Kiv_Changelist_Transient_State::IDLE);
    EXPECT_EQ(cl.sync_state, Kiv_Changelist_Sync_State::NOT_SYNCED);
    EXPECT_EQ(cl.content_flag_mask, 0);
}

TEST(Changelist_Upgrade, ChangelistsOfVersions7And8) {
    Kiv_Changelist__dv7 v7;
    v7.committed_revision = old_revision<Kiv_Changelist_Revision__dv7, Kiv_Asset_Change__dv7>();
    expect_changelist_upgrade(std::move(v7), Kiv_Content_Type::UNKNOWN);

    Kiv_Changelist__dv8 v8;
    v8.committed_revision = old_revision<Kiv_Changelist_Revision__dv8, Kiv_Asset_Change__dv8>();
    // Just the second change gets a content type, since that is the one expect_converted compares.
    v8.committed_revision.changes[1].content = Kiv_Content_Type::BINARY;
    expect_changelist_upgrade(std::move(v8), Kiv_Content_Type::BINARY);
}

}  // namespace

namespace {

// The developer's print of a changelist: its fields, then each rename and
// change of its committed revision as a record, one DEBUG line apiece.
TEST(Changelist_Print, FieldsThenRenamesThenChanges) {
    Kiv_Changelist cl;
    cl.id = 41743;
    cl.linked_id = 12;
    cl.owner = 3;
    cl.state = Kiv_Changelist_State::COMMITTED;
    cl.committed_revision.comment = "fix the door";
    cl.committed_revision.renames = {{7, "Art/Door.png"}, {9, "Art/Wall.png"}};
    Kiv_Asset_Change change;
    change.asset_id = 7;
    change.type = Kiv_Asset_Change_Type::MOD;
    change.content = Kiv_Content_Type::BINARY;
    change.size = 2048;
    change.checksum = 99;
    change.merges = {{40000, Kiv_Merge_Type::FULL}};
    cl.committed_revision.changes = {change};
    // A shelved revision is not the committed one and is not printed.
    cl.revisions.resize(1);
    cl.revisions[0].comment = "older words";

    Log_Capture log;
    kiv_print_changelist(cl);
    // The comparison covers the whole list, so the order, the counts ahead of the records and the
    // closing empty line are all fixed. Merges are nested in the line of their change and get no
    // line of their own.
    EXPECT_EQ(log.lines,
              (Array<std::string>{
                  "id: 41743; linked_id: 12; owner: 3; state: COMMITTED; comment: fix the door", "renames: 2",
                  "\t{ asset_id: 7; true_name: \"Art/Door.png\"; }", "\t{ asset_id: 9; true_name: \"Art/Wall.png\"; }",
                  "changes: 1",
                  "\t{ asset_id: 7; type: MOD; content: BINARY; size: 2048; checksum: 99; merges: [ { cl_id: 40000; "
                  "type: FULL; } ]; }",
                  "",  // the closing empty line
              }));
    // One line of fields, two counts, two renames, one change and the empty line make 7, so not
    // one of them was logged at another level.
    EXPECT_EQ(log.count(Kiv_Log_Level::DEBUG), 7);

    Log_Capture empty_log;
    kiv_print_changelist(Kiv_Changelist{});
    // The counts and the closing line appear even when there is nothing to list, which gives four
    // lines for a default changelist.
    EXPECT_EQ(empty_log.lines, (Array<std::string>{"id: 0; linked_id: 0; owner: 0; state: CREATED; comment: ",
                                                   "renames: 0", "changes: 0", ""}));
}

}  // namespace
