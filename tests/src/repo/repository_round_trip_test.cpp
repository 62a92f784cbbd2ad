// A project with branches, changelists, revisions with their content,
// assets, tags and locks, saved to its folder and loaded back whole.
#include "Utf8/Unicode_Case_Unique.h"
#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Asset_Path.h"
#include "repo/Kiv_Chunk.h"
#include "repo/Kiv_History.h"
#include "repo/Kiv_Lock_Db.h"
#include "repo/Kiv_Manifest.h"
#include "repo/Kiv_Revision.h"
#include "repo/Kiv_Tag_Db.h"

#include "Kiv_Chunk_Writer.h"
#include "repo_fixture.h"

namespace {

// Renders a value with write_text so that two objects can be compared as strings, and a failed
// comparison prints both texts. The name "v" and the depth 0 are the same on both sides, so they
// never cause a difference.
template <class T> std::string text_of(const T &value) {
    std::string s;
    write_text(s, value, "v", 0);
    return s;
}

// Copies the assets out and sorts them by id, so that two databases holding the same assets give
// the same text in whatever order their maps are walked. The text of db itself comes first and the
// sorted assets are appended to it.
std::string asset_db_text(const Kiv_Asset_Db &db) {
    Array<Kiv_Asset> sorted;
    for (const auto &[id, a] : db.assets) sorted.push_back(a);
    std::sort(sorted.begin(), sorted.end(), [](const Kiv_Asset &a, const Kiv_Asset &b) { return a.id < b.id; });
    std::string s = text_of(db);
    write_text(s, sorted, "assets", 0, true);
    return s;
}

// Sorted by asset_id for the same reason as the assets. Only the locks go into the text, nothing
// else of the database.
std::string lock_text(const Kiv_Lock_Db &db) {
    Array<Kiv_Lock> sorted;
    for (const auto &[id, l] : db.locks) sorted.push_back(l);
    std::sort(sorted.begin(), sorted.end(),
              [](const Kiv_Lock &a, const Kiv_Lock &b) { return a.asset_id < b.asset_id; });
    return text_of(sorted);
}

std::string content_of(u32 asset_id, s64 size) {
    std::string s;
    while ((s64)s.size() < size) s += sprint("asset % line %\n", asset_id, s.size());
    s.resize((size_t)size);
    return s;
}

// A shelve: the revision record, the content into its chunks, the manifest.
void shelve_revision(Kiv_Project *p, Kiv_Changelist *cl, u32 revision,
                     std::initializer_list<std::pair<std::string, std::string>> files, std::string_view comment) {
    // These helpers have to return void because ASSERT_* leaves the function without a value. A
    // failed ASSERT ends only the helper, and the calling test goes on.
    Kiv_Changelist_Revision r;
    r.revision = revision;
    r.owner = cl->owner;
    r.comment = std::string(comment);
    r.shelve_time = Dideri_Time{1000u + revision, 0};
    Kiv_Chunk_Writer w;
    ASSERT_TRUE(kiv_chunk_writer_open(&w, kiv_project_get_cl_revision_path_talloc(p, cl->id, revision, "")));
    Kiv_Changelist_Manifest m;
    m.shelf_id = Kiv_Shelf_Id{cl->id, revision};
    for (const auto &[true_path, text] : files) {
        // As a client shelves a new file: every component that is new gets
        // its true name and an added change, folders with no content.
        for (size_t at = 0; at < true_path.size();) {
            // Cuts off one path component per pass, a folder with its slash. "Art/Hero.png" gives
            // at = 0, end = 4 and the path "Art/", then at = 4, end = 12 and the whole path.
            size_t slash = true_path.find('/', at);
            size_t end = slash == std::string::npos ? true_path.size() : slash + 1;
            std::string_view path_so_far = std::string_view(true_path).substr(0, end);
            // Has to be asked before the assignment below, after which the path would have an id
            // in either case.
            bool known = kiv_project_get_asset_id(p, path_so_far, false) != 0;
            // Ids are assigned to the lower-case path. The spelling with capitals is kept in the
            // rename record, which is what the true-path checks at the end depend on.
            u32 id = kiv_project_assign_asset_path(p, utf8_to_lower_unique(path_so_far)).asset_id;
            ASSERT_NE(id, 0u);
            bool is_file = end == true_path.size();
            // A rename holds the single component, "Art/" or "Hero.png", never the whole path. A
            // file gets one in every shelve, so both revisions of Art/Villain.png carry the name.
            if (!known || is_file) r.renames.push_back(Kiv_Asset_Rename{id, true_path.substr(at, end - at)});
            // Moves on before the continue statements below; after them, a known folder or an
            // empty asset would be looked at forever.
            at = end;
            // A folder that already has an id adds nothing to the revision. Art/ is recorded with
            // Hero.png and skipped for Villain.png.
            if (!is_file && known) continue;
            Kiv_Asset_Change c;
            c.asset_id = id;
            c.type = Kiv_Asset_Change_Type::ADD;
            c.content = is_file ? Kiv_Content_Type::TEXT : Kiv_Content_Type::UNKNOWN;
            c.size = is_file ? (s64)text.size() : 0;
            c.checksum = kiv_content_checksum(text.data(), c.size);
            r.changes.push_back(c);
            if (c.size == 0) continue;  // nothing to store
            Kiv_Changelist_Manifest_Entry e{};
            e.asset_id = id;
            // The writer reports where the asset starts before its bytes go in, and its stored
            // length only at the end. So e.size is the length inside the chunk, while c.size is
            // the length of the original content; a reader needs both.
            ASSERT_TRUE(kiv_chunk_writer_begin_asset(&w, c.size, &e.chunk, &e.offset));
            ASSERT_TRUE(kiv_chunk_writer_compress(&w, (const u8 *)text.data(), c.size, true));
            e.size = kiv_chunk_writer_end_asset(&w);
            m.entries.push_back(e);
        }
    }
    ASSERT_TRUE(kiv_chunk_writer_close(&w));
    ASSERT_TRUE(kiv_project_add_manifest(p, std::move(m)));
    cl->num_revisions = revision;
    cl->state = Kiv_Changelist_State::SHELVED;
    ASSERT_TRUE(kiv_project_save_cl_revision(p, *cl, r));
    // Moved only after the save above has used r. Revisions are shelved in the order 1, 2 and so
    // on, so revision n sits at index n - 1, which the test relies on when it compares.
    cl->revisions.push_back(std::move(r));
    ASSERT_TRUE(kiv_project_save_asset_path_db(p));
    ASSERT_TRUE(kiv_project_save_cl(p, *cl));
}

// The commit in place, as the server makes it for a changelist above the head.
void commit_in_place(Kiv_Project *p, Kiv_Branch *b, Kiv_Changelist *cl) {
    // Needs at least one shelved revision, since back() on an empty array is undefined. Revision,
    // state and time are set first because the calls below are all handed this changelist.
    cl->committed_revision = cl->revisions.back();
    cl->state = Kiv_Changelist_State::COMMITTED;
    cl->commit_time = Dideri_Time{5000u + cl->id, 0};
    ASSERT_TRUE(kiv_project_save_cl(p, *cl));
    ASSERT_TRUE(kiv_project_set_cl_committed(p, *cl));
    ASSERT_TRUE(kiv_asset_db_update_from_cl(&b->asset_db, *cl));
    std::string folder(kiv_project_get_branch_path_talloc(p, b->data.id));
    ASSERT_TRUE(kiv_branch_save(b, folder));
    ASSERT_TRUE(kiv_asset_db_save(&b->asset_db, folder));
    ASSERT_TRUE(kiv_project_save_cl_db(p));
}

}  // namespace

// db and game stay in memory as the expected side, while back and q are what the disk gives. Ids
// follow the order of creation: dev is branch 1 and feature 2, and the changelists are 1, 2 and 3.
// The checks use these numbers directly.
TEST(Repository, ProjectRoundTripsThroughItsFolder) {
    Repo_Fixture fx;
    Kiv_Project_Db db;
    Kiv_Project *game = fx.add_project(&db, "Game");
    game->data.build_flags.push_back(Kiv_Build_Flag{"CI", "check", 1, true, false});
    fx.add_project(&db, "Tools");
    // Adding the second project can move the elements of db.projects, so the pointer is taken
    // again. The same goes for dev after the second branch is added.
    game = &db.projects[0];
    ASSERT_TRUE(kiv_project_db_save(&db, fx.root));
    Repo_Fixture::add_branch(game, "dev");
    ASSERT_TRUE(kiv_project_save(game));
    Kiv_Branch *dev = kiv_project_get_branch_by_id(game, 1);

    Kiv_Changelist *one = kiv_project_create_cl(game, *dev, 1);
    shelve_revision(game, one, 1, {{"Art/Hero.png", content_of(1, 300000)}, {"Docs/ReadMe.txt", content_of(2, 10)}},
                    "First");
    commit_in_place(game, dev, one);
    // This changelist stays shelved, so the round trip also covers one that has two revisions, a
    // comment with a line break and no commit.
    Kiv_Changelist *two = kiv_project_create_cl(game, *dev, 2);
    shelve_revision(game, two, 1, {{"Art/Villain.png", content_of(3, 70000)}}, "Villain\nwork in progress");
    shelve_revision(game, two, 2, {{"Art/Villain.png", content_of(4, 90000)}}, "Villain, second try");

    Repo_Fixture::add_branch(game, "feature", 1);
    ASSERT_TRUE(kiv_project_save(game));
    dev = kiv_project_get_branch_by_id(game, 1);
    Kiv_Branch *feature = kiv_project_get_branch_by_id(game, 2);
    ASSERT_EQ(feature->load_state, Kiv_Branch_Load_State::LOADED);
    Kiv_Changelist *three = kiv_project_create_cl(game, *feature, 1);
    shelve_revision(game, three, 1, {{"Docs/Guide.md", content_of(5, 5000)}}, "Guide");
    commit_in_place(game, feature, three);

    kiv_project_add_tag(game, 1, "release 1.0");
    kiv_project_add_tag(game, 3, "Guide: first");
    ASSERT_TRUE(kiv_project_save_tag_db(game));
    kiv_branch_lock(dev, 2, 1, 1, Kiv_Lock_Request_Type::MANUAL);
    kiv_branch_lock(dev, 2, 2, 2, Kiv_Lock_Request_Type::AUTOMATIC);
    // The largest u32 value in two fields, which has to come back from the lock file unchanged.
    kiv_branch_lock(dev, 5, 0xFFFFFFFF, 0xFFFFFFFF, Kiv_Lock_Request_Type::AUTOMATIC);
    ASSERT_TRUE(kiv_branch_save_locks(dev, kiv_project_get_branch_path_talloc(game, 1)));
    ASSERT_TRUE(kiv_project_db_save(&db, fx.root));

    // ---- Back from the disk, into a fresh database ------------------------------
    Kiv_Project_Db back;
    ASSERT_TRUE(kiv_project_db_load(&back, fx.root));
    ASSERT_EQ(back.projects.size(), 2u);
    for (size_t i = 0; i < 2; ++i) EXPECT_TRUE(back.projects[i].data == db.projects[i].data);
    Kiv_Project *q = &back.projects[0];

    ASSERT_EQ(q->branch_db.branches.size(), 2u);
    for (u32 b = 1; b <= 2; ++b) {
        Kiv_Branch *orig = kiv_project_get_branch_by_id(game, b), *got = kiv_project_get_branch_by_id(q, b);
        EXPECT_EQ(text_of(got->data), text_of(orig->data));
        EXPECT_EQ(text_of(got->info), text_of(orig->info));
        // data and info are compared straight after the project load, but the assets and locks
        // only once the branch has been initialised from its folder.
        ASSERT_TRUE(kiv_branch_init(got, q, kiv_project_get_branch_path_talloc(q, b)));
        EXPECT_EQ(asset_db_text(got->asset_db), asset_db_text(orig->asset_db)) << b;
        EXPECT_EQ(lock_text(got->lock_db), lock_text(orig->lock_db)) << b;
    }
    // Changelist 3 was committed to feature, so dev stays at 1 and the shelved changelist 2 moves
    // neither head.
    EXPECT_EQ(q->branch_db.branches[0].info.head_cl_id, 1u);
    EXPECT_EQ(q->branch_db.branches[1].info.head_cl_id, 3u);
    // Two lock calls were made for asset 2, and a single request is expected to remain.
    EXPECT_EQ(kiv_branch_get_lock(&q->branch_db.branches[0], 2)->requests.size(), 1u);

    EXPECT_EQ(text_of(q->cl_db.cl_entries), text_of(game->cl_db.cl_entries));
    EXPECT_EQ(q->cl_db.head_cl_id, 3u);
    for (u32 id = 1; id <= 3; ++id) {
        Kiv_Changelist *orig = kiv_project_get_cl(game, id), *got = kiv_project_get_cl(q, id);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(text_of(*got), text_of(*orig)) << id;
        for (u32 r = 1; r <= orig->num_revisions; ++r) {
            Kiv_Changelist_Revision *rev = kiv_project_get_cl_revision(q, got, r);
            ASSERT_NE(rev, nullptr);
            EXPECT_EQ(text_of(*rev), text_of(orig->revisions[r - 1])) << id << "#" << r;
            EXPECT_TRUE(kiv_project_validate_manifest(q, id, r)) << id << "#" << r;
        }
    }

    // An ASSERT because the loop below indexes both arrays up to this count.
    ASSERT_EQ(q->asset_path_db.last_asset_id, game->asset_path_db.last_asset_id);
    for (u32 i = 0; i < q->asset_path_db.last_asset_id; ++i)
        EXPECT_EQ(text_of(q->asset_path_db.asset_paths[i]), text_of(game->asset_path_db.asset_paths[i])) << i;
    ASSERT_EQ(q->asset_path_db.cached_relative_paths_to_ids.size(),
              game->asset_path_db.cached_relative_paths_to_ids.size());
    // Ids start at 1 and the arrays at 0, hence id - 1. Looking up the original's path in the
    // loaded project checks that path and id still belong together.
    for (u32 id = 1; id <= game->asset_path_db.last_asset_id; ++id) {
        std::string_view path = game->asset_path_db.cached_ids_to_relative_paths[id - 1];
        EXPECT_EQ(kiv_project_get_asset_id(q, path, true), id) << path;
    }
    EXPECT_EQ(text_of(q->tag_db), text_of(game->tag_db));
    // The tag was added as "Guide: first", so the lookup must ignore case and the colon must have
    // survived the file.
    EXPECT_EQ(kiv_project_get_cl_with_tag(q, "GUIDE: FIRST"), 3u);

    // True-case paths at each changelist, and the content of every stored asset.
    Kiv_Branch *qdev = &q->branch_db.branches[0], *qfeature = &q->branch_db.branches[1];
    // The path goes in as lower case and the capitals must come back from the stored renames. The
    // committed changelists 1 and 3 are asked with revision 0, the shelved one with its revision
    // 2.
    EXPECT_EQ(kiv_build_true_relative_path_talloc(kiv_project_get_asset_id(q, "docs/readme.txt", true), q, qdev, 1, 0),
              "Docs/ReadMe.txt");
    EXPECT_EQ(kiv_build_true_relative_path_talloc(kiv_project_get_asset_id(q, "art/villain.png", false), q, qdev, 2, 2),
              "Art/Villain.png");
    EXPECT_EQ(
        kiv_build_true_relative_path_talloc(kiv_project_get_asset_id(q, "docs/guide.md", true), q, qfeature, 3, 0),
        "Docs/Guide.md");
    Kiv_Content_Reader reader;
    kiv_content_reader_init(&reader);
    for (u32 id = 1; id <= 3; ++id) {
        Kiv_Changelist *cl = kiv_project_get_cl(q, id);
        for (u32 r = 1; r <= cl->num_revisions; ++r) {
            for (const Kiv_Asset_Change &c : kiv_project_get_cl_revision(q, cl, r)->changes) {
                // Folders were shelved with size 0 and have no manifest entry, so the lookup below
                // would fail for them.
                if (c.size == 0) continue;
                const Kiv_Changelist_Manifest_Entry *e = kiv_project_get_manifest_entry(q, id, r, c.asset_id);
                ASSERT_NE(e, nullptr);
                File chunk;
                ASSERT_TRUE(
                    file_open(&chunk, kiv_project_get_manifest_chunk_path_talloc(q, id, r, e->chunk), File_Mode::READ));
                // No output file is passed, so the content is only checked against its size and
                // checksum.
                EXPECT_EQ(kiv_content_read(&reader, chunk, e->offset, e->size, c.size, c.checksum).result,
                          Kiv_Content_Result::OK);
                file_close(&chunk);
            }
        }
    }
    kiv_content_reader_free(&reader);

    // The next ids go on where the saved ones ended.
    EXPECT_EQ(kiv_project_assign_asset_path(q, "new.txt").asset_id, game->asset_path_db.last_asset_id + 1);
    // Three changelists were saved, so the loaded project must hand out 4 and not start over.
    Kiv_Changelist *four = kiv_project_create_cl(q, *qdev, 1);
    ASSERT_NE(four, nullptr);
    EXPECT_EQ(four->id, 4u);
}
