// The text files of the repository, as written and read: golden text per file
// kind, text and binary round trips, and the text files of data versions 7
// and 8 with their upgrades.
#include <algorithm>

#include "repo/Kiv_Project.h"

#include "repo_record_bytes.h"
#include "test_support.h"

namespace {

// The whole text of a file of one property: header line, then the value.
template <class T> std::string dv_text(const T &value, std::string_view name) {
    // The header must come first: the readers take the data version from it and go on at the
    // offset behind it.
    std::string text;
    write_dv(&text, CURRENT_DATA_VERSION, Dv_Format::TEXT);
    write_text(text, value, name, 0);
    return text;
}

// Reads such a text whole into a fresh value.
template <class T> T from_text(std::string_view text) {
    // One cursor for the whole text: read_dv moves it behind the header and read_text behind the
    // value. Whatever is left must be blank, so a reader that stops too early is noticed.
    s64 offset = 0;
    EXPECT_EQ(read_dv(text, &offset).data_version, CURRENT_DATA_VERSION);
    // Starts from an empty value, so a property the text leaves out keeps its default.
    T value{};
    EXPECT_TRUE(read_text(text, &offset, &value, 0)) << text;
    EXPECT_TRUE(dv_text_rest_is_blank(text, offset)) << text.substr((size_t)offset);
    return value;
}

// asset.db holds two properties: the record, then its assets by id as a csv
// array (the saver sorts them).
std::string asset_db_text(const Kiv_Asset_Db &db) {
    // Copies the assets out of the table, whose own order is not fixed, and sorts them by id.
    // Without that the text could differ from run to run.
    Array<Kiv_Asset> assets;
    for (const auto &[id, asset] : db.assets) assets.push_back(asset);
    std::sort(assets.begin(), assets.end(), [](const Kiv_Asset &a, const Kiv_Asset &b) { return a.id < b.id; });
    std::string text;
    write_dv(&text, CURRENT_DATA_VERSION, Dv_Format::TEXT);
    write_text(text, db, "asset_db", 0);
    // The final true selects the form with one line per asset. The reader below has to pass the
    // same choice as its last argument.
    write_text(text, assets, "assets", 0, true);
    return text;
}

// Reads the two properties in the order they were written, with one offset carried from the first
// to the second.
Kiv_Asset_Db asset_db_from_text(std::string_view text) {
    s64 offset = 0;
    EXPECT_EQ(read_dv(text, &offset).data_version, CURRENT_DATA_VERSION);
    Kiv_Asset_Db db;
    Array<Kiv_Asset> assets;
    EXPECT_TRUE(read_text(text, &offset, &db, 0));
    EXPECT_TRUE(read_text(text, &offset, &assets, 0, false, true));
    EXPECT_TRUE(dv_text_rest_is_blank(text, offset));
    // The table key comes from the asset's own id, as the text holds no separate key.
    for (Kiv_Asset &asset : assets) db.assets[asset.id] = std::move(asset);
    return db;
}

// ---- Values of the golden files ------------------------------------------------
Array<Kiv_Lock> two_locks() {
    // One lock with a waiting user and one without, so the text shows both a filled and an empty
    // request list.
    Array<Kiv_Lock> locks(2);
    locks[0] = {42, 3, {{7, Kiv_Lock_Request_Type::MANUAL}}};
    locks[1] = {57, 5, {}};
    return locks;
}

// State and permissions keep their defaults and appear as 0.
Array<Kiv_Project_Data> one_project() {
    Kiv_Project_Data p;
    p.id = 1;
    p.name = "game";
    p.build_flags.push_back({"nightly", "", 1, true, false});
    return {p};
}

// Builds one change from named parameters, which spares the tests from relying on the member order
// of the struct. The merges are moved in and default to none.
Kiv_Asset_Change change_of(u32 asset_id, Kiv_Asset_Change_Type type, Kiv_Content_Type content, s64 size, u64 checksum,
                           Array<Kiv_Merge> merges = {}) {
    Kiv_Asset_Change c;
    c.asset_id = asset_id;
    c.type = type;
    c.content = content;
    c.size = size;
    c.checksum = checksum;
    c.merges = std::move(merges);
    return c;
}

// A committed changelist with something in each list of its revision. One change has no merges and
// the other has one, so both lengths of a change line occur.
Kiv_Changelist fix_lighting() {
    Kiv_Changelist cl;
    cl.id = 1234;
    cl.branch_id = 2;
    cl.owner = 3;
    cl.state = Kiv_Changelist_State::COMMITTED;
    cl.num_revisions = 2;
    Kiv_Changelist_Revision &r = cl.committed_revision;
    r.revision = 2;
    r.owner = 3;
    r.comment = "Fix lighting.";
    // A time is written as its two numbers joined by an underscore.
    r.shelve_time = {8061155209604300800u, 95575};
    r.renames.push_back({17, "hero.fbx"});
    r.changes.push_back(change_of(17, Kiv_Asset_Change_Type::MOD, Kiv_Content_Type::BINARY, 20480, 731));
    r.changes.push_back(
        change_of(18, Kiv_Asset_Change_Type::ADD, Kiv_Content_Type::TEXT, 512, 42, {{1200, Kiv_Merge_Type::FULL}}));
    r.merges.push_back({1200, Kiv_Merge_Type::FULL});
    r.build_flags.push_back({"", 1, Kiv_Build_Flag_State::OK});
    cl.commit_time = {8383155209604300800u, 95575};
    cl.edit_user_id = 3;
    return cl;
}

// Here the lists are filled the other way round: the revision itself has no merges while its
// second change has one, and the build flag carries data with a space in it.
Kiv_Changelist_Revision hero_revision() {
    Kiv_Changelist_Revision r;
    r.revision = 3;
    r.owner = 4;
    r.renames.push_back({7, "Art/Hero_v2.png"});
    r.changes.push_back(change_of(7, Kiv_Asset_Change_Type::MOD, Kiv_Content_Type::BINARY, 5120, 77777));
    r.changes.push_back(
        change_of(8, Kiv_Asset_Change_Type::MOD, Kiv_Content_Type::TEXT, 130, 556, {{9, Kiv_Merge_Type::FULL}}));
    r.build_flags.push_back({"build 231", 1, Kiv_Build_Flag_State::OK});
    return r;
}

Kiv_Asset_Db two_assets() {
    Kiv_Asset_Db db;
    db.built_from_head_cl_id = 9;
    // the table's order is no order: the file is sorted by id
    db.assets[8] = {8, {{4, "readme.txt"}}, {{4, 1, 120, 555, Kiv_Asset_Change_Type::ADD, Kiv_Content_Type::TEXT}}};
    db.assets[7] = {7,
                    {{3, "Art/Hero.png"}},
                    {{3, 1, 2048, 1234567890123, Kiv_Asset_Change_Type::ADD, Kiv_Content_Type::BINARY},
                     {9, 2, 4096, 98765, Kiv_Asset_Change_Type::MOD, Kiv_Content_Type::BINARY}}};
    return db;
}

// The fields for the previous committed changelists are left unset and must still be written, as
// 0.
Kiv_Changelist_Db one_entry_index() {
    Kiv_Changelist_Db db;
    db.head_cl_id = 1;
    db.last_synced_cl_id = 1;
    Kiv_Changelist_Entry e;
    e.cl_id = 1;
    e.branch_id = 2;
    e.owner_id = 3;
    e.stable_state = Kiv_Stable_State::STABLE;
    e.edit_time = {5, 0};
    e.commit_id = 1;
    e.project_commit_id = 1;
    db.cl_entries.push_back(e);
    return db;
}

// Pairs the text written from a value in memory with the text expected. Both directions are
// compared with the golden text, since a plain round trip would also pass if writer and reader
// shared the same mistake.
struct Golden {
    const char *file;
    std::string written;
    std::function<std::string(std::string_view)> reread;  // read the golden text, write it again
    const char *expected;
};

// The name is captured by value because the returned function is called long after this call has
// ended.
template <class T> std::function<std::string(std::string_view)> reread_as(std::string name) {
    return [name](std::string_view text) { return dv_text(from_text<T>(text), name); };
}

TEST(Repo_Text, GoldenFiles) {
    // A shelved changelist whose committed revision was never filled: the text still holds that
    // revision with zeros, while the one pushed into revisions must not appear.
    Kiv_Changelist zeros;
    zeros.id = 121;
    zeros.branch_id = 1;
    zeros.owner = 3;
    zeros.state = Kiv_Changelist_State::SHELVED;
    zeros.num_revisions = 1;
    zeros.edit_user_id = 3;
    zeros.revisions.push_back(hero_revision());  // in memory only
    Kiv_Tag_Db tags;
    // The second string of each tag is its normalized name, which the expected text does not
    // contain.
    tags.tags = {{"release", "release", 15}, {"beta", "beta", 12}};
    Kiv_Asset_Path_Db paths;
    paths.last_asset_id = 5;
    paths.asset_paths = {{4, 1, "Assets"}, {5, 4, "hero.png"}};
    // The flag is set to show that it stays out of the file.
    paths.is_dirty = true;

    // A change line such as "18:1:2:512:42:1:1200:1:" holds asset 18, type 1, content 2, size 512,
    // checksum 42 and one merge, from changelist 1200 with type 1. An asset line nests in the same
    // way: "7:1:3:12:Art/Hero.png:2:" is asset 7 with one name, given in changelist 3 and 12 bytes
    // long, and then two revisions of six numbers each. Since each list gives its count first, no
    // closing mark is needed.
    const Golden cases[] = {
        {"lock.db copy", dv_text(two_locks(), "locks"), reread_as<Array<Kiv_Lock>>("locks"),
         "dv = 9\nlocks = 2\n asset_id = 42\n owner = 3\n requests = 1\n  7:1:\n-\n asset_id = 57\n owner = 5\n "
         "requests = 0\n-\n"},
        {"project.db", dv_text(one_project(), "projects"), reread_as<Array<Kiv_Project_Data>>("projects"),
         "dv = 9\nprojects = 1\n id = 1\n state = 0\n name = 4:game\n permissions = 0\n build_flags = 1\n  name = "
         "7:nightly\n"
         "  icon = 0:\n  id = 1\n  affects_stable = 1\n  always_visible = 0\n -\n-\n"},
        {"manifest.db", dv_text(Array<Kiv_Manifest_Db_Entry>{{{120, 2}, {11120132309370306560u, 93715}}}, "manifests"),
         reread_as<Array<Kiv_Manifest_Db_Entry>>("manifests"),
         "dv = 9\nmanifests = 1\n shelf_id\n  cl_id = 120\n  cl_revision = 2\n time_expires = "
         "11120132309370306560_93715\n-\n"},
        {"asset_path.db", dv_text(paths, "asset_path_db"), reread_as<Kiv_Asset_Path_Db>("asset_path_db"),
         "dv = 9\nasset_path_db\n last_asset_id = 5\n asset_paths = 2\n  4:1:6:Assets:\n  5:4:8:hero.png:\n"},
        {"cl, empty committed revision", dv_text(zeros, "cl"), reread_as<Kiv_Changelist>("cl"),
         "dv = 9\ncl\n id = 121\n branch_id = 1\n linked_id = 0\n owner = 3\n state = 1\n num_revisions = 1\n "
         "committed_revision\n"
         "  revision = 0\n  owner = 0\n  comment = 0:\n  shelve_time = 0_0\n  renames = 0\n  changes = 0\n  merges = "
         "0\n"
         "  build_flags = 0\n commit_time = 0_0\n edit_user_id = 3\n"},
        {"cl", dv_text(fix_lighting(), "cl"), reread_as<Kiv_Changelist>("cl"),
         "dv = 9\ncl\n id = 1234\n branch_id = 2\n linked_id = 0\n owner = 3\n state = 2\n num_revisions = 2\n "
         "committed_revision\n"
         "  revision = 2\n  owner = 3\n  comment = 13:Fix lighting.\n  shelve_time = 8061155209604300800_95575\n  "
         "renames = 1\n"
         "   17:8:hero.fbx:\n  changes = 2\n   17:2:1:20480:731:0:\n   18:1:2:512:42:1:1200:1:\n  merges = 1\n   "
         "1200:1:\n"
         "  build_flags = 1\n   data = 0:\n   id = 1\n   state = 2\n  -\n commit_time = 8383155209604300800_95575\n "
         "edit_user_id = 3\n"},
        {"cl_revision", dv_text(hero_revision(), "cl_revision"), reread_as<Kiv_Changelist_Revision>("cl_revision"),
         "dv = 9\ncl_revision\n revision = 3\n owner = 4\n comment = 0:\n shelve_time = 0_0\n renames = 1\n  "
         "7:15:Art/Hero_v2.png:\n"
         " changes = 2\n  7:2:1:5120:77777:0:\n  8:2:2:130:556:1:9:1:\n merges = 0\n build_flags = 1\n  data = 9:build "
         "231\n"
         "  id = 1\n  state = 2\n -\n"},
        {"branch.db",
         dv_text(Array<Kiv_Branch_Data>{{1, 1, "dev", 0, 0, Kiv_Branch_State::ACTIVE, 4291273507u}}, "branches"),
         reread_as<Array<Kiv_Branch_Data>>("branches"),
         "dv = 9\nbranches = 1\n id = 1\n owner_id = 1\n name = 3:dev\n permissions = 0\n root_cl_id = 0\n state = 0\n"
         " color = 4291273507\n-\n"},
        {"branch_info", dv_text(Kiv_Branch_Info{12, 10, 0}, "branch_info"), reread_as<Kiv_Branch_Info>("branch_info"),
         "dv = 9\nbranch_info\n head_cl_id = 12\n stable_head_cl_id = 10\n merged_to_cl_id = 0\n"},
        {"tag.db", dv_text(tags, "tag_db"), reread_as<Kiv_Tag_Db>("tag_db"),
         "dv = 9\ntag_db\n tags = 2\n  7:release:15:\n  4:beta:12:\n"},
        {"asset.db", asset_db_text(two_assets()),
         [](std::string_view t) { return asset_db_text(asset_db_from_text(t)); },
         "dv = 9\nasset_db\n built_from_head_cl_id = 9\nassets = 2\n"
         " 7:1:3:12:Art/Hero.png:2:3:1:2048:1234567890123:1:1:9:2:4096:98765:2:1:\n "
         "8:1:4:10:readme.txt:1:4:1:120:555:1:2:\n"},
        {"asset.db without assets", asset_db_text(Kiv_Asset_Db{}),
         [](std::string_view t) { return asset_db_text(asset_db_from_text(t)); },
         "dv = 9\nasset_db\n built_from_head_cl_id = 0\nassets = 0\n"},
        {"cl.db copy", dv_text(one_entry_index(), "cl_db"), reread_as<Kiv_Changelist_Db>("cl_db"),
         "dv = 9\ncl_db\n head_cl_id = 1\n cl_entries = 1\n  cl_id = 1\n  branch_id = 2\n  owner_id = 3\n  "
         "stable_state = 2\n"
         "  edit_time = 5_0\n  prev_committed_cl_id = 0\n  commit_id = 1\n  project_prev_committed_cl_id = 0\n  "
         "project_commit_id = 1\n"
         " -\n last_synced_cl_id = 1\n"},
    };
    for (const Golden &c : cases) {
        EXPECT_EQ(c.written, c.expected) << c.file;
        // Starts from the expected text and not from the written one, so the reader is tested even
        // when the writer has failed.
        EXPECT_EQ(c.reread(c.expected), c.expected) << c.file;
    }
}

TEST(Repo_Text, ReadersFillWhatTheLoadersExpect) {
    // Asset 5 has two names, Level.map from changelist 3 and level.map from 6, and then two
    // revisions. The second, "6:1:2100:977:2:2:", gives size 2100, type MOD and content TEXT.
    Kiv_Asset_Db db = asset_db_from_text(
        "dv = 9\nasset_db\n built_from_head_cl_id = 7\nassets = 2\n 4:1:3:8:logo.png:1:3:1:1024:907:1:1:\n"
        " 5:2:3:9:Level.map:6:9:level.map:2:3:1:2048:311:1:2:6:1:2100:977:2:2:\n");
    EXPECT_EQ(db.built_from_head_cl_id, 7u);
    ASSERT_EQ(db.assets.size(), 2u);
    const Kiv_Asset &level = db.assets.at(5);
    ASSERT_EQ(level.names.size(), 2u);
    EXPECT_EQ(level.names[1].cl_id, 6u);
    EXPECT_EQ(level.names[1].true_name, "level.map");
    ASSERT_EQ(level.revisions.size(), 2u);
    EXPECT_EQ(level.revisions[1].size, 2100);
    EXPECT_EQ(level.revisions[1].change_type, Kiv_Asset_Change_Type::MOD);
    EXPECT_EQ(level.revisions[1].content, Kiv_Content_Type::TEXT);
    // Both counts are zero, and the asset must still enter the table.
    Kiv_Asset_Db bare = asset_db_from_text("dv = 9\nasset_db\n built_from_head_cl_id = 1\nassets = 1\n 5:0:0:\n");
    ASSERT_EQ(bare.assets.count(5), 1u);
    EXPECT_TRUE(bare.assets[5].names.empty() && bare.assets[5].revisions.empty());

    // A tag line whose name holds a colon; name_norm is the loader's.
    Kiv_Tag_Db tags = from_text<Kiv_Tag_Db>("dv = 9\ntag_db\n tags = 1\n  6:beta:2:12:\n");
    ASSERT_EQ(tags.tags.size(), 1u);
    // The length 6 covers "beta:2" with its colon, so the 12 behind it is read as the changelist.
    EXPECT_EQ(tags.tags[0].name, "beta:2");
    EXPECT_EQ(tags.tags[0].cl_id, 12u);
    EXPECT_TRUE(tags.tags[0].name_norm.empty());

    // Properties in another order; a branch_info without its stable head
    // keeps what the caller prepared.
    s64 offset = 0;
    std::string_view info_text = "dv = 9\nbranch_info\n merged_to_cl_id = 4\n head_cl_id = 12\n";
    read_dv(info_text, &offset);
    // Read directly and not through from_text, which would start from an empty value. Just the two
    // properties in the text may be overwritten, so the 2 in the middle must survive.
    Kiv_Branch_Info info{1, 2, 3};
    ASSERT_TRUE(read_text(info_text, &offset, &info, 0));
    EXPECT_EQ(info.head_cl_id, 12u);
    EXPECT_EQ(info.stable_head_cl_id, 2u);
    EXPECT_EQ(info.merged_to_cl_id, 4u);

    // A changelist whose committed revision comes after its commit time, and
    // a revision whose build flags come first.
    Kiv_Changelist cl = from_text<Kiv_Changelist>(
        "dv = 9\ncl\n id = 5\n commit_time = 9_1\n committed_revision\n  build_flags = 1\n   data = 1:x\n   id = 2\n   "
        "state = 3\n"
        "  -\n  revision = 1\n edit_user_id = 4\n");
    EXPECT_EQ(cl.id, 5u);
    EXPECT_TRUE(cl.commit_time == (Dideri_Time{9, 1}));
    // The dash closes the build flag, after which the reader must be back in the revision to find
    // this property, and then back in the changelist for edit_user_id.
    EXPECT_EQ(cl.committed_revision.revision, 1u);
    ASSERT_EQ(cl.committed_revision.build_flags.size(), 1u);
    EXPECT_EQ(cl.committed_revision.build_flags[0].state, Kiv_Build_Flag_State::FAIL);
    EXPECT_EQ(cl.edit_user_id, 4u);
}

TEST(Repo_Text, MalformedRevisionsFailAndSayWhere) {
    struct Case {
        const char *what;
        std::string text;
        const char *logged;
    };
    // The first line announces two merges and holds one pair. The second announces 1099511627776,
    // or 2 to the power of 40, with one pair behind it. The third stops after the type.
    const Case cases[] = {
        {"a change announcing two merges holds one",
         "dv = 9\ncl\n id = 1\n committed_revision\n  changes = 1\n   18:1:2:512:42:2:1200:1:\n edit_user_id = 3\n",
         "Failed to deserialize Kiv_Changelist_Revision"},
        {"a merge count no line can hold",
         "dv = 9\ncl\n committed_revision\n  changes = 1\n   18:1:2:512:42:1099511627776:1200:1:\n",
         "Failed to deserialize Kiv_Changelist"},
        {"a change line that stops early", "dv = 9\ncl\n committed_revision\n  changes = 1\n   7:2:\n",
         "Failed to deserialize Kiv_Changelist"},
    };
    for (const Case &c : cases) {
        Log_Capture log;
        s64 offset = 0;
        // Moves the offset behind the header, since read_text expects to start at the record.
        read_dv(c.text, &offset);
        Kiv_Changelist cl;
        EXPECT_FALSE(read_text(c.text, &offset, &cl, 0)) << c.what;
        // The shorter message is also the beginning of the one for Kiv_Changelist_Revision, so
        // those two cases accept a message about either record.
        EXPECT_TRUE(log.contains(c.logged)) << c.what << "\n" << log.all();
    }

    // An unknown property is logged with the record's name and skipped.
    Log_Capture log;
    // last_access_time is a member in memory but no property of the text, so its value must not
    // reach the member. The property behind it has to be read all the same.
    Kiv_Changelist cl = from_text<Kiv_Changelist>("dv = 9\ncl\n id = 1\n last_access_time = 5\n edit_user_id = 3\n");
    EXPECT_EQ(cl.edit_user_id, 3u);
    EXPECT_EQ(cl.last_access_time, 0.0);
    EXPECT_TRUE(log.contains("Couldn't find property 'last_access_time' in 'Kiv_Changelist'")) << log.all();
}

// Relies on the length in front of each string: a reader that split at line ends or colons first
// would break these names apart.
TEST(Repo_Text, NamesWithLineBreaksAndColonsStayWhole) {
    // Names come from clients and file names: a line feed inside one must not
    // make a second element.
    Kiv_Tag_Db tags;
    // What follows the line feed looks just like another tag line. Taken for one, it would give
    // three tags or push "ok" out of its place.
    tags.tags = {{"x\n  3:evil:7:", "", 15}, {"ok", "", 16}};
    Kiv_Tag_Db back = from_text<Kiv_Tag_Db>(dv_text(tags, "tag_db"));
    ASSERT_EQ(back.tags.size(), 2u);
    EXPECT_EQ(back.tags[0].name, "x\n  3:evil:7:");
    EXPECT_EQ(back.tags[1].cl_id, 16u);

    Kiv_Changelist_Revision r;
    // Ends in a line feed, so a reader that trims the end of a text would be noticed as well.
    r.comment = "two\nlines\n";
    // Holds both characters that structure the text, the colon between items and the line feed
    // between elements.
    r.renames.push_back({1, "a:b\nc"});
    Kiv_Changelist_Revision rb = from_text<Kiv_Changelist_Revision>(dv_text(r, "cl_revision"));
    EXPECT_EQ(rb.comment, "two\nlines\n");
    ASSERT_EQ(rb.renames.size(), 1u);
    EXPECT_EQ(rb.renames[0].true_name, "a:b\nc");
}

// Records with both forms: binary -> text -> binary gives the same bytes.
TEST(Repo_Text, BinaryTextBinary) {
    Kiv_Changelist cl = fix_lighting();
    // A line feed and a colon in the comment take the harder path through the text form.
    cl.committed_revision.comment = "multi\nline: comment";
    Array<Kiv_Branch_Data> branches = {{1, 1, "dev", 7, 0, Kiv_Branch_State::ACTIVE, 1},
                                       {2, 4, "feature/a b", 0, 9, Kiv_Branch_State::DELETED, 2}};
    Array<Kiv_Project_Data> projects = one_project();
    // The largest value the field can hold, which would not survive a reader that goes through a
    // signed number.
    projects[0].permissions = UINT64_MAX;

    // Encodes the value, decodes it, writes that as text, reads the text and encodes once more.
    // Comparing bytes covers each member of the binary form without naming it, and hex keeps a
    // mismatch readable.
    auto check = [](const auto &value, const char *name) {
        using T = std::decay_t<decltype(value)>;
        std::string bytes = encode(value);
        T through_text = from_text<T>(dv_text(decode<T>(bytes), name));
        EXPECT_EQ(to_hex(encode(through_text)), to_hex(bytes)) << name;
    };
    check(cl, "cl");
    check(cl.committed_revision, "cl_revision");
    check(hero_revision(), "cl_revision");
    check(branches, "branches");
    check(projects, "projects");
    check(one_entry_index(), "cl_db");
    check(two_locks(), "locks");
    check(Kiv_Project_Branch_Data{3, branches[1]}, "branch");
    check(Kiv_Build_Flag_Entry{"data", 16, Kiv_Build_Flag_State::RUNNING}, "build_flag");
}

// ---- Data versions 7 and 8 --------------------------------------------------------
const char *const CL_V7 =
    "dv = 7\ncl\n id = 12\n branch_id = 1\n linked_id = 0\n owner = 3\n state = 2\n num_revisions = 1\n "
    "committed_revision\n"
    "  revision = 1\n  owner = 3\n  comment = 11:fix shading\n  shelve_time = 3338903219233914880_95195\n  renames = "
    "0\n"
    "  changes = 2\n   1:41:1:2048:9021:0:\n   2:17:3:1024:5150:1:9:1:\n  merges = 0\n commit_time = "
    "6505182850686156800_95200\n";

// Version 7 puts the type first: "1:41:1:2048:9021:0:" is an ADD of asset 41 with size 2048,
// checksum 9021 and no merges. Its third number has no place in today's line, and there is no
// content type.
TEST(Repo_Text_Upgrade, ChangelistOfVersion7) {
    std::string dir = make_test_folder();
    std::string path = dir + "cl";
    ASSERT_TRUE(write_entire_file(path, CL_V7));
    Log_Capture log;
    Kiv_Changelist cl;
    ASSERT_EQ(kiv_load_dv_text(path, &cl), Dv_Load_Result::UPGRADED);
    // Compares the complete list, so the upgrade must log exactly one message at this level.
    EXPECT_EQ(log.at_level(Kiv_Log_Level::INFO),
              Array<std::string>{"Loaded file " + path +
                                 " and automatically upgraded it from data version 7 to data version 9"});
    EXPECT_EQ(cl.id, 12u);
    EXPECT_EQ(cl.state, Kiv_Changelist_State::COMMITTED);
    // The old text has no such property, so the member stays 0, and it is saved as 0 below.
    EXPECT_EQ(cl.edit_user_id, 0u);
    EXPECT_TRUE(cl.commit_time == (Dideri_Time{6505182850686156800u, 95200}));
    const Kiv_Changelist_Revision &r = cl.committed_revision;
    EXPECT_EQ(r.comment, "fix shading");
    ASSERT_EQ(r.changes.size(), 2u);
    EXPECT_EQ(r.changes[0].asset_id, 41u);
    EXPECT_EQ(r.changes[0].type, Kiv_Asset_Change_Type::ADD);
    EXPECT_EQ(r.changes[0].size, 2048);
    EXPECT_EQ(r.changes[0].checksum, 9021u);
    EXPECT_EQ(r.changes[1].asset_id, 17u);
    // A content type cannot be derived from the old line and becomes UNKNOWN, written as 0.
    EXPECT_EQ(r.changes[1].content, Kiv_Content_Type::UNKNOWN);
    ASSERT_EQ(r.changes[1].merges.size(), 1u);
    EXPECT_EQ(r.changes[1].merges[0].cl_id, 9u);
    EXPECT_TRUE(r.build_flags.empty());

    // Saved again it is the current text: the changes in today's item order.
    ASSERT_TRUE(kiv_write_dv(path, cl, "cl"));
    std::string saved = file_text(path);
    // The asset now comes first, followed by type, content, size and checksum; the merge 9:1 stays
    // at the end.
    EXPECT_NE(saved.find("   41:1:0:2048:9021:0:\n   17:2:0:1024:5150:1:9:1:\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find(" edit_user_id = 0\n"), std::string::npos);
    Kiv_Changelist again;
    // Now that the file is in the current version, loading must not report an upgrade again.
    EXPECT_EQ(kiv_load_dv_text(path, &again), Dv_Load_Result::LOADED);
    // Equal bytes show that the upgraded record and the reloaded one agree beyond the members
    // checked above.
    EXPECT_EQ(encode(again), encode(cl));
}

// A version 8 line has the content type in second place: "1:2:41:1:2048:9021:0:" is an ADD of TEXT
// for asset 41 with size 2048 and checksum 9021. The upgrade has to reorder the items and not lose
// the type.
TEST(Repo_Text_Upgrade, RevisionOfVersion8KeepsContentTypes) {
    std::string dir = make_test_folder();
    std::string path = dir + "cl_revision";
    ASSERT_TRUE(
        write_entire_file(path,
                          "dv = 8\ncl_revision\n revision = 4\n owner = 2\n comment = 0:\n shelve_time = 0_0\n"
                          " renames = 1\n  41:4:a.md:\n changes = 1\n  1:2:41:1:2048:9021:0:\n merges = 1\n  3:0:\n"));
    Kiv_Changelist_Revision r;
    ASSERT_EQ(kiv_load_dv_text(path, &r), Dv_Load_Result::UPGRADED);
    EXPECT_EQ(r.revision, 4u);
    ASSERT_EQ(r.changes.size(), 1u);
    EXPECT_EQ(r.changes[0].asset_id, 41u);
    EXPECT_EQ(r.changes[0].type, Kiv_Asset_Change_Type::ADD);
    EXPECT_EQ(r.changes[0].content, Kiv_Content_Type::TEXT);
    EXPECT_EQ(r.changes[0].size, 2048);
    EXPECT_EQ(r.renames.at(0).true_name, "a.md");
    // The merge line "3:0:" shows that type 0 is a real value, CHERRY_PICK, and not a sign for
    // none.
    EXPECT_EQ(r.merges.at(0).type, Kiv_Merge_Type::CHERRY_PICK);
    EXPECT_TRUE(r.build_flags.empty());

    // Items go by position alone: version 7's order takes the content type of
    // this version-8 line as the asset. A version-7 revision knows no build flags.
    Log_Capture log;
    Kiv_Changelist_Revision v7;
    // Read in the order of version 7 this is type 1, asset 2, the unused 41, size 1, checksum 2048
    // and no merges. One item is left over at the end of the line, and the load succeeds all the
    // same.
    ASSERT_TRUE(write_entire_file(path, "dv = 7\ncl_revision\n changes = 1\n  1:2:41:1:2048:0:0:\n build_flags = 0\n"));
    ASSERT_EQ(kiv_load_dv_text(path, &v7), Dv_Load_Result::UPGRADED);
    EXPECT_EQ(v7.changes.at(0).asset_id, 2u);
    EXPECT_EQ(v7.changes.at(0).size, 1);
    EXPECT_EQ(v7.changes.at(0).checksum, 2048u);
    // The message names the struct of the old layout, which shows that the text was read into that
    // one and converted afterwards.
    EXPECT_TRUE(log.contains("Couldn't find property 'build_flags' in 'Kiv_Changelist_Revision__dv7'")) << log.all();
}

TEST(Repo_Text_Upgrade, BranchInfoAndProjectsOfVersion8) {
    std::string dir = make_test_folder();
    std::string info_path = dir + "branch_info";
    ASSERT_TRUE(write_entire_file(info_path, "dv = 8\nbranch_info\n merged_to_cl_id = 3\n head_cl_id = 12\n"));
    // Unlike a read in the current version, an upgrade replaces the whole value: the stable head
    // missing in the text becomes 0 and does not keep the 7 prepared here.
    Kiv_Branch_Info info{7, 7, 7};
    ASSERT_EQ(kiv_load_dv_text(info_path, &info), Dv_Load_Result::UPGRADED);
    EXPECT_EQ(info.head_cl_id, 12u);
    EXPECT_EQ(info.stable_head_cl_id, 0u);
    EXPECT_EQ(info.merged_to_cl_id, 3u);

    // A stable head in a version-8 file is no member of that layout.
    Log_Capture log;
    ASSERT_TRUE(write_entire_file(info_path, "dv = 8\nbranch_info\n head_cl_id = 1\n stable_head_cl_id = 1\n"));
    ASSERT_EQ(kiv_load_dv_text(info_path, &info), Dv_Load_Result::UPGRADED);
    // A property unknown to the old layout is logged and skipped, and the load still counts as
    // upgraded.
    EXPECT_TRUE(log.contains("Couldn't find property 'stable_head_cl_id' in 'Kiv_Branch_Info__dv8'")) << log.all();
    EXPECT_EQ(info.stable_head_cl_id, 0u);
    // branch_info is upgraded from data version 8 only
    ASSERT_TRUE(write_entire_file(info_path, "dv = 7\nbranch_info\n head_cl_id = 1\n"));
    EXPECT_EQ(kiv_load_dv_text(info_path, &info), Dv_Load_Result::TOO_OLD);

    // project.db of version 8: the same shape without build flags.
    std::string projects_text =
        "dv = 8\nprojects = 2\n id = 1\n state = 0\n name = 4:Game\n permissions = 3\n-\n id = 2\n state = 2\n"
        " name = 0:\n permissions = 0\n-\n";
    s64 offset = 0;
    ASSERT_EQ(read_dv(projects_text, &offset).data_version, 8u);
    // Reads into the version 8 struct and calls convert by hand, which tests the conversion
    // without the loader of project.db.
    Array<Kiv_Project_Data__dv8> old;
    ASSERT_TRUE(read_text(projects_text, &offset, &old, 0));
    ASSERT_EQ(old.size(), 2u);
    // convert takes over the old record by move, so each element is converted once and not looked
    // at again.
    Kiv_Project_Data game = convert(std::move(old[0]));
    EXPECT_EQ(game.name, "Game");
    EXPECT_EQ(game.permissions, 3u);
    EXPECT_TRUE(game.build_flags.empty());
    // State 2 means the same in both versions, and the empty name, "0:", is accepted.
    EXPECT_EQ(convert(std::move(old[1])).state, Kiv_Project_State::DELETED);
}

// Refusing is not enough: a file that cannot be decoded must keep its bytes, because a rewrite
// would destroy what might still be recovered from it.
TEST(Repo_Text_Upgrade, UndecodableOldFilesFailAndStayAsTheyAre) {
    std::string dir = make_test_folder();
    struct Case {
        const char *what;
        std::string text;
    };
    // The first line ends after type and asset. The second has the six leading items of version 8
    // but lacks the merge count, which is required even when it is 0.
    const Case cases[] = {
        {"version 7 change line cut short", "dv = 7\ncl\n committed_revision\n  changes = 1\n   1:41:\n"},
        {"version 8 change without its merges",
         "dv = 8\ncl\n committed_revision\n  changes = 1\n   1:2:41:1:2048:9021:\n"},
        {"a number that is none", "dv = 8\ncl\n id = twelve\n"},
        {"data version 6", "dv = 6\ncl\n id = 1\n"},
    };
    for (const Case &c : cases) {
        std::string path = dir + "cl";
        ASSERT_TRUE(write_entire_file(path, c.text));
        Log_Capture log;
        Kiv_Changelist cl;
        Dv_Load_Result result = kiv_load_dv_text(path, &cl);
        // Both successful results are ruled out instead of one failure being named, since a
        // version that is too old and a text that cannot be read may be reported differently.
        EXPECT_NE(result, Dv_Load_Result::UPGRADED) << c.what;
        EXPECT_NE(result, Dv_Load_Result::LOADED) << c.what;
        EXPECT_EQ(file_text(path), c.text) << c.what;
        // The upgrade message may appear just for a completed upgrade, not for one that was begun.
        EXPECT_FALSE(log.contains("automatically upgraded")) << c.what;
    }
}

}  // namespace
