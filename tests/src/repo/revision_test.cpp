/*
 * Checks how changelist revisions are kept on disk: the revision record, the numbered chunk files
 * with the content, and the manifest that gives each asset's chunk, offset and stored size.
 * Rev_Project provides a saved project with one branch, and the tests then write revision folders
 * through the save calls and the chunk writer, or by hand where they need damaged or mismatched
 * files. Reading goes through two stores in memory, cl->revisions and cl_db.manifests, so a test
 * that changes a file must clear the store, go round it or load a fresh database. The last two
 * tests cover the expiry of held manifests and the deletion of revision folders on a client.
 */
#include "repo/Kiv_Chunk.h"
#include "repo/Kiv_Manifest.h"
#include "repo/Kiv_Revision.h"

#include "Kiv_Chunk_Writer.h"
#include "repo_fixture.h"

namespace {

struct Rev_Project {
    Repo_Fixture fx;
    Kiv_Project_Db db;
    // Points into db, so adding another project can leave it stale, and a copy of this struct
    // would still point into the first one's db.
    Kiv_Project *p;
    // Uses EXPECT_TRUE because ASSERT_TRUE contains a return that a constructor does not allow. fx
    // is declared first, so its folder is set up before the body adds and saves the project.
    explicit Rev_Project(Repo_Role mode = Repo_Role::SERVER) : fx(mode) {
        p = fx.add_project(&db, "Game");
        Repo_Fixture::add_branch(p, "dev");
        EXPECT_TRUE(kiv_project_save(p));
        EXPECT_TRUE(kiv_project_db_save(&db, fx.root));
    }
};

// Repeatable bytes that compress only in part. Of every three 64-byte blocks the first is
// pseudo-random and the other two run through the letters a to q. Bytes 0 to 63 are random, and
// byte 64 is 'a' + 64 % 17, which is 'n'. The u32 arithmetic wraps, which is well defined for
// unsigned types.
Array<u8> content(s64 size, u32 seed) {
    Array<u8> out((size_t)size);
    u32 x = seed * 2654435761u + 7;
    for (s64 i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        out[(size_t)i] = (i / 64) % 3 == 0 ? (u8)(x >> 24) : (u8)('a' + i % 17);
    }
    return out;
}

Kiv_Changelist_Manifest_Entry entry(u32 asset, s32 chunk, s64 offset, s64 size) {
    Kiv_Changelist_Manifest_Entry e{};
    e.asset_id = asset;
    e.chunk = chunk;
    e.offset = offset;
    e.size = size;
    return e;
}

}  // namespace

// A shelve as the server stores it: the revision record, each asset
// compressed into the chunks, the manifest; then, from a fresh load of the
// project, every asset read back block by block against its checksum.
TEST(Revision, StoredWithManifestAndChunksAndReadBack) {
    Rev_Project t;
    Kiv_Changelist *cl = kiv_project_create_cl(t.p, t.p->branch_db.branches[0], 1);
    ASSERT_NE(cl, nullptr);
    cl->state = Kiv_Changelist_State::SHELVED;
    cl->num_revisions = 1;
    Kiv_Changelist_Revision rev;
    rev.revision = 1;
    rev.owner = 1;
    rev.comment = "Shaders\nand textures";
    // A single byte, 65536 and one more than that, an empty asset and a full 1048576 bytes, so
    // that both short and long content is stored.
    const s64 sizes[] = {1, 65536, 65537, 200000, 0, 1 << 20};
    Array<Array<u8>> contents;
    for (u32 i = 0; i < 6; ++i) {
        contents.push_back(content(sizes[i], i));
        Kiv_Asset_Change c;
        // Ids are index + 1, so the bytes of an asset are found again at contents[asset_id - 1].
        c.asset_id = i + 1;
        c.type = Kiv_Asset_Change_Type::ADD;
        c.size = sizes[i];
        c.checksum = kiv_content_checksum(contents.back().data(), sizes[i]);
        rev.changes.push_back(c);
        rev.renames.push_back(Kiv_Asset_Rename{i + 1, sprint("File %.bin", i)});
    }
    ASSERT_TRUE(kiv_project_save_cl_revision(t.p, *cl, rev));

    Kiv_Chunk_Writer w;
    ASSERT_TRUE(kiv_chunk_writer_open(&w, kiv_project_get_cl_revision_path_talloc(t.p, cl->id, 1, "")));
    Kiv_Changelist_Manifest m;
    m.shelf_id = Kiv_Shelf_Id{cl->id, 1};
    for (const Kiv_Asset_Change &c : rev.changes) {
        if (c.size == 0) continue;  // an empty asset has no content to store
        Kiv_Changelist_Manifest_Entry e{};
        e.asset_id = c.asset_id;
        ASSERT_TRUE(kiv_chunk_writer_begin_asset(&w, c.size, &e.chunk, &e.offset));
        const Array<u8> &bytes = contents[c.asset_id - 1];
        ASSERT_TRUE(kiv_chunk_writer_compress(&w, bytes.data(), (s64)bytes.size(), true));
        e.size = kiv_chunk_writer_end_asset(&w);
        m.entries.push_back(e);
    }
    ASSERT_TRUE(kiv_chunk_writer_close(&w));
    ASSERT_TRUE(kiv_project_add_manifest(t.p, std::move(m)));
    ASSERT_TRUE(kiv_project_save_cl(t.p, *cl));
    // Five entries for six assets, because the empty one has none: 23 + 32 * 5 = 183 bytes.
    EXPECT_EQ(read_text_file(std::string(kiv_project_get_cl_revision_path_talloc(t.p, cl->id, 1, "manifest"))).size(),
              23u + 32u * 5);

    Kiv_Project_Db back;
    ASSERT_TRUE(kiv_project_db_load(&back, t.fx.root));
    Kiv_Project *q = &back.projects[0];
    Kiv_Changelist *cl2 = kiv_project_get_cl(q, 1);
    ASSERT_NE(cl2, nullptr);
    Kiv_Changelist_Revision *r2 = kiv_project_get_cl_revision(q, cl2, 1);
    ASSERT_NE(r2, nullptr);
    EXPECT_EQ(r2->comment, "Shaders\nand textures");
    ASSERT_EQ(r2->changes.size(), 6u);
    EXPECT_TRUE(kiv_project_validate_manifest(q, 1, 1));

    Kiv_Content_Reader reader;
    kiv_content_reader_init(&reader);
    File chunk;
    // Chunk 0 is opened once for all assets. The content is 1379650 bytes before compression, far
    // below the chunk limit of 4294967296, so nothing reaches a second chunk.
    ASSERT_TRUE(file_open(&chunk, kiv_project_get_manifest_chunk_path_talloc(q, 1, 1, 0), File_Mode::READ));
    for (const Kiv_Asset_Change &c : r2->changes) {
        const Kiv_Changelist_Manifest_Entry *e = kiv_project_get_manifest_entry(q, Kiv_Shelve_Asset{1, 1, c.asset_id});
        if (c.size == 0) {
            EXPECT_EQ(e, nullptr);
            continue;
        }
        ASSERT_NE(e, nullptr);
        std::string out_path = t.fx.root + "out.bin";
        File out;
        ASSERT_TRUE(file_open(&out, out_path, File_Mode::WRITE));
        Kiv_Content_Check check = kiv_content_read(&reader, chunk, e->offset, e->size, c.size, c.checksum, &out);
        // Closed before the file is read back, so that everything written has reached it.
        file_close(&out);
        EXPECT_EQ(check.result, Kiv_Content_Result::OK) << c.asset_id;
        std::string written = read_text_file(out_path);
        const Array<u8> &want = contents[c.asset_id - 1];
        // The sizes are compared first, so memcmp never runs past the shorter buffer.
        EXPECT_TRUE(written.size() == want.size() && memcmp(written.data(), want.data(), want.size()) == 0)
            << c.asset_id;
    }
    file_close(&chunk);
    kiv_content_reader_free(&reader);
}

TEST(Revision, LoadedOnFirstUseAndKeptInOrder) {
    Rev_Project t;
    Kiv_Changelist *cl = kiv_project_create_cl(t.p, t.p->branch_db.branches[0], 1);
    // Set by hand, since the revisions below are only saved to disk and not put into
    // cl->revisions. The lookups have to load them from there.
    cl->num_revisions = 3;
    cl->state = Kiv_Changelist_State::COMMITTED;
    cl->committed_revision.revision = 3;
    for (u32 r = 1; r <= 3; ++r) {
        Kiv_Changelist_Revision rev;
        rev.revision = r;
        rev.comment = sprint("rev %", r);
        ASSERT_TRUE(kiv_project_save_cl_revision(t.p, *cl, rev));
    }
    EXPECT_EQ(kiv_project_get_cl_revision(t.p, cl, 0), nullptr);  // also for a committed one
    // One past num_revisions.
    EXPECT_EQ(kiv_project_get_cl_revision(t.p, cl, 4), nullptr);
    // Asked for out of order, yet the array must end up as 1, 2, 3. A later load can therefore
    // shift earlier elements, and a returned pointer holds only until the next revision is loaded.
    for (u32 r : {3u, 1u, 2u}) ASSERT_NE(kiv_project_get_cl_revision(t.p, cl, r), nullptr);
    ASSERT_EQ(cl->revisions.size(), 3u);
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_EQ(cl->revisions[i].revision, i + 1);
        EXPECT_EQ(cl->revisions[i].comment, sprint("rev %", i + 1));
    }
    Kiv_Changelist_Revision *two = kiv_project_get_cl_revision(t.p, cl, 2);
    // The same address shows that a loaded revision is handed out from the array and not read
    // again.
    EXPECT_EQ(two, &cl->revisions[1]);

    // A revision file of another number than its folder is not taken.
    Kiv_Changelist_Revision wrong;
    wrong.revision = 2;
    // Overwrites the file of revision 2, which is then copied over that of revision 3, so folder 3
    // holds a readable record that says 2.
    ASSERT_TRUE(kiv_project_save_cl_revision(t.p, *cl, wrong));
    std::string two_path(kiv_project_get_cl_revision_path_talloc(t.p, cl->id, 2, "cl_revision"));
    std::string three_path(kiv_project_get_cl_revision_path_talloc(t.p, cl->id, 3, "cl_revision"));
    ASSERT_TRUE(copy_file(two_path, three_path, true));
    Log_Capture log;
    Kiv_Changelist_Revision read;
    // Calls the loader directly, because kiv_project_get_cl_revision would return the good
    // revision 3 already held in cl->revisions.
    EXPECT_FALSE(kiv_project_load_cl_revision(t.p, *cl, 3, &read));
}

TEST(Revision, ManifestsAreCheckedAgainstTheirChunks) {
    Rev_Project t;
    // Changelist 5 is never created. Validation needs only the folder and the manifest.
    std::string folder(kiv_project_get_cl_revision_path_talloc(t.p, 5, 1, ""));
    ASSERT_TRUE(make_directory_recursive(folder));
    // A chunk file is named by its number alone, so n = 0 gives folder + "0". The filler is not
    // real compressed content, which is enough here because validation goes by sizes.
    auto chunk = [&](int n, s64 size) {
        ASSERT_TRUE(write_entire_file(sprint("%0%", folder, n), std::string((size_t)size, 'x')));
    };
    auto manifest = [&](Array<Kiv_Changelist_Manifest_Entry> entries) {
        // Drops the manifest of the previous case, so that each case is judged by the entries it
        // has just saved.
        t.p->cl_db.manifests.clear();
        Kiv_Changelist_Manifest m;
        m.shelf_id = Kiv_Shelf_Id{5, 1};
        m.entries = std::move(entries);
        ASSERT_TRUE(kiv_project_save_manifest(t.p, &m));
    };
    // chunk0 is the size that chunk 0 gets on disk. message is the end of the expected log line,
    // null for a valid manifest.
    struct Case {
        const char *what;
        Array<Kiv_Changelist_Manifest_Entry> entries;
        s64 chunk0;
        bool valid;
        const char *message;
    };
    // Entries must lie back to back: after offset 0 and size 10 the next offset has to be 10, so
    // 11 is refused. That case has a chunk of 16 = 11 + 5 bytes, which leaves the gap as the only
    // mismatch. The chunk's size must equal the end of its last entry.
    const Case cases[] = {
        {"empty with an empty chunk", {}, 0, true, nullptr},
        {"two back to back", {entry(1, 0, 0, 10), entry(2, 0, 10, 5)}, 15, true, nullptr},
        {"offset past the end",
         {entry(1, 0, 0, 10), entry(2, 0, 11, 5)},
         16,
         false,
         "expected offset 10 but found 11 on entry index 1"},
        {"chunk longer than its entries",
         {entry(1, 0, 0, 10)},
         11,
         false,
         "expected chunk 0 with size 10 but the file system is reporting 11"},
        {"chunk skipped", {entry(1, 0, 0, 10), entry(2, 2, 0, 5)}, 10, false, "went from chunk 0 to chunk 2"},
        {"chunk started early",
         {entry(1, 0, 0, 10), entry(2, 1, 0, 5)},
         10,
         false,
         "bumped chunk to 1 but offset + size was still smaller than max chunk size (5 < 4294967296)"},
    };
    for (const Case &c : cases) {
        // A new capture for each case, so a message from an earlier one cannot satisfy the check.
        Log_Capture log;
        chunk(0, c.chunk0);
        manifest(c.entries);
        EXPECT_EQ(kiv_project_validate_manifest(t.p, 5, 1), c.valid) << c.what;
        if (c.message) {
            EXPECT_TRUE(log.contains(sprint("[DATA CHECK FAIL] Manifest for shelve {5,1} %", c.message)))
                << c.what << "\n"
                << log.all();
        }
    }
    // No chunk file at all.
    ASSERT_TRUE(delete_file(folder + "0"));
    manifest({});
    Log_Capture log;
    // Even a manifest without entries needs its chunk 0. An empty file passed in the first case
    // above, while a missing one is reported as size -1.
    EXPECT_FALSE(kiv_project_validate_manifest(t.p, 5, 1));
    EXPECT_TRUE(log.contains("expected chunk 0 with size 0 but the file system is reporting -1"));
}

TEST(Revision, DamagedManifestIsRefused) {
    Rev_Project t;
    std::string folder(kiv_project_get_cl_revision_path_talloc(t.p, 5, 1, ""));
    ASSERT_TRUE(make_directory_recursive(folder));
    Kiv_Changelist_Manifest m;
    m.shelf_id = Kiv_Shelf_Id{5, 1};
    m.entries = {entry(1, 0, 0, 10), entry(2, 0, 10, 5)};
    ASSERT_TRUE(kiv_project_save_manifest(t.p, &m));
    std::string good = read_text_file(folder + "manifest");
    ASSERT_EQ(good.size(), 23u + 64u);
    {
        // One byte short, 86 instead of 87. The first entry is still complete, but the file must
        // be refused as a whole.
        ASSERT_TRUE(save_file_atomic(folder + "manifest", good.substr(0, good.size() - 1)));
        Log_Capture log;
        EXPECT_EQ(kiv_project_load_manifest(t.p, 5, 1), nullptr);
        EXPECT_TRUE(log.contains("Failed to load " + folder + "manifest"));
        // A failed load must leave nothing behind, or a later lookup would find a broken manifest
        // in memory.
        EXPECT_TRUE(t.p->cl_db.manifests.empty());
    }
    {
        m.shelf_id = Kiv_Shelf_Id{5, 2};  // stored under another revision
        ASSERT_TRUE(make_directory_recursive(std::string(kiv_project_get_cl_revision_path_talloc(t.p, 5, 2, ""))));
        ASSERT_TRUE(kiv_project_save_manifest(t.p, &m));
        // This file is undamaged, but it names shelve {5,2} while it lies in the folder of {5,1},
        // so the loader has to compare the two.
        ASSERT_TRUE(copy_file(std::string(kiv_project_get_cl_revision_path_talloc(t.p, 5, 2, "manifest")),
                              folder + "manifest", true));
        Log_Capture log;
        EXPECT_EQ(kiv_project_load_manifest(t.p, 5, 1), nullptr);
    }
    // No manifest at all: an empty one, and its entries are not there.
    Kiv_Changelist_Manifest *none = kiv_project_load_manifest(t.p, 6, 1);
    // A missing file is not an error, unlike a damaged one: the caller gets an empty manifest, and
    // no file is created for it.
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->entries.empty());
    EXPECT_EQ(kiv_project_get_manifest_entry(t.p, 6, 1, 1), nullptr);
    EXPECT_FALSE(file_exists(std::string(kiv_project_get_cl_revision_path_talloc(t.p, 6, 1, "manifest"))));
}

TEST(Revision, ManifestCacheRenewalAndExpiry) {
    Rev_Project t;
    Kiv_Changelist_Manifest *m = kiv_project_load_manifest(t.p, 1, 1);
    Dideri_Time first = m->time_expires;
    EXPECT_TRUE(t.p->cl_db.manifests_dirty);
    Dideri_Time now = current_time();
    // A loaded manifest is held for a day, 86400 seconds. The clock is read after the load, so the
    // difference comes out slightly lower, and a second is allowed on either side.
    EXPECT_GT(dideri_to_seconds(first) - dideri_to_seconds(now), 86399.0);
    EXPECT_LT(dideri_to_seconds(first) - dideri_to_seconds(now), 86401.0);
    // Added manifests keep the expiry their maker gave them.
    Kiv_Changelist_Manifest old;
    old.shelf_id = Kiv_Shelf_Id{2, 1};
    old.time_expires = dideri_add_seconds(now, -10);
    // kiv_project_add_manifest also writes the manifest file, so the folder is made first.
    ASSERT_TRUE(make_directory_recursive(std::string(kiv_project_get_cl_revision_path_talloc(t.p, 2, 1, ""))));
    ASSERT_TRUE(kiv_project_add_manifest(t.p, std::move(old)));
    {
        Log_Capture log;
        Kiv_Changelist_Manifest again;
        again.shelf_id = Kiv_Shelf_Id{2, 1};
        // The one already held expired ten seconds ago but has not been dropped yet, so it still
        // blocks a second one.
        EXPECT_FALSE(kiv_project_add_manifest(t.p, std::move(again)));
        EXPECT_TRUE(log.contains("Trying to add a manifest to cl 2 revision 1 but there's already one, ignoring"));
    }
    // Dropped once their time has passed: time_expires <= now + seconds.
    EXPECT_EQ(kiv_project_free_old_manifests(t.p, -60), 0);
    // The argument shifts the limit. With -60 the limit is now - 60, earlier than the expiry at
    // now - 10, so the manifest stays; with -1 the limit is now - 1 and it goes.
    EXPECT_EQ(kiv_project_free_old_manifests(t.p, -1), 1);  // the one that expired 10 s ago
    EXPECT_EQ(t.p->cl_db.manifests.size(), 1u);
    EXPECT_EQ(kiv_project_free_old_manifests(t.p, 3600), 0);
    // The manifest of {1,1} expires about 86400 seconds from now, so 3600 leaves it and 86401 just
    // reaches it.
    EXPECT_EQ(kiv_project_free_old_manifests(t.p, 86401), 1);
    EXPECT_TRUE(t.p->cl_db.manifests.empty());
}

TEST(Revision, ClientDeletesCachedRevisionsAndCountsTheirBytes) {
    Rev_Project t(Repo_Role::CLIENT);
    std::string folder(kiv_project_get_cl_revision_path_talloc(t.p, 9, 2, ""));
    ASSERT_TRUE(make_directory_recursive(folder));
    ASSERT_TRUE(write_entire_file(folder + "manifest", std::string(55, 'm')));
    ASSERT_TRUE(write_entire_file(folder + "0", std::string(1000, 'a')));
    ASSERT_TRUE(write_entire_file(folder + "1", std::string(2000, 'b')));
    ASSERT_TRUE(write_entire_file(folder + "cl_revision", std::string(300, 'r')));
    Kiv_Revision_Delete d = kiv_project_delete_cl_revision(t.p, 9, 2);
    EXPECT_TRUE(d.ok);
    // Every file in the folder counts, whatever it holds: 55 + 1000 + 2000 + 300.
    EXPECT_EQ(d.bytes, 3355);
    EXPECT_FALSE(file_exists(folder));
    // The folder is gone, so a second delete reports failure.
    EXPECT_FALSE(kiv_project_delete_cl_revision(t.p, 9, 2).ok);

    kiv_repo_set_server_role(true);
    // The folder is made again so that the refusal can only come from the server role and not from
    // a missing folder.
    ASSERT_TRUE(make_directory_recursive(folder));
    EXPECT_FALSE(kiv_project_delete_cl_revision(t.p, 9, 2).ok);  // the server keeps every revision
    EXPECT_TRUE(file_exists(folder));
}
