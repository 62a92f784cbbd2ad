/*
 * Stores one revision of a project on disk, damages its files in chosen ways and compares what the
 * integrity check reports: the result, the failing asset and the logged lines. The fixture writes
 * the chunks through the chunk writer, adds the manifest and saves the project. A check then loads
 * that project afresh, so a test changes the outcome by changing files, not objects in memory.
 * Pristine copies of the chunk and manifest are kept in memory as the starting point for edits.
 * Manifest edits go to raw bytes at fixed offsets, which ties these tests to the layout on disk.
 */
#include <cstring>
#include <gtest/gtest.h>

#include "repo/Kiv_Chunk.h"
#include "repo/Kiv_Manifest.h"
#include "repo/Kiv_Revision.h"
#include "server/Kiv_Integrity.h"

#include "Kiv_Chunk_Writer.h"
#include "repo_fixture.h"

namespace {

Array<u8> make_content(s64 size, u32 seed) { return test_content(size, seed); }

struct Content {
    u32 asset_id;
    Array<u8> bytes;
};

// One stored revision: its chunk files written by the chunk writer in the
// order given, its manifest added to the project, everything saved so that a
// fresh load sees it as the server would.
struct Stored_Revision : Repo_Fixture {
    Kiv_Project_Db db;
    Kiv_Project *project = nullptr;
    Kiv_Branch *main = nullptr;
    u32 cl_id = 0;
    std::string folder, chunk0, manifest;

    // The order of contents fixes the layout inside the chunk, whatever the order of changes. The
    // function returns void because the ASSERT macros leave by a plain return; such a failure ends
    // this call but not the caller.
    void store(std::initializer_list<Test_Change> changes, const Array<Content> &contents) {
        project = add_project(&db, "Game");
        main = add_branch(project, "main");
        Kiv_Changelist *cl = commit_cl(project, main, {}, changes);
        ASSERT_TRUE(cl);
        cl_id = cl->id;
        ASSERT_TRUE(kiv_project_save_cl_revision(project, *cl, cl->committed_revision));
        folder = std::string(kiv_project_get_cl_revision_path_talloc(project, cl_id, 1, ""));
        chunk0 = folder + "0";
        manifest = folder + "manifest";

        Kiv_Changelist_Manifest m;
        // Revision 1 here has to match the revision used for the folder path above, since the
        // chunks and the manifest belong together.
        m.shelf_id = {cl_id, 1};
        Kiv_Chunk_Writer w;
        ASSERT_TRUE(kiv_chunk_writer_open(&w, folder));
        for (const Content &c : contents) {
            Kiv_Changelist_Manifest_Entry e;
            e.asset_id = c.asset_id;
            // An entry is filled in two steps: beginning the asset gives its chunk and offset,
            // ending it gives the stored size, which counts the compressed blocks with their size
            // fields, not the original bytes.
            ASSERT_TRUE(kiv_chunk_writer_begin_asset(&w, (s64)c.bytes.size(), &e.chunk, &e.offset));
            // An empty asset is begun and ended with no block between, so it still gets an entry
            // but adds nothing to the chunk.
            if (!c.bytes.empty()) {
                ASSERT_TRUE(kiv_chunk_writer_compress(&w, c.bytes.data(), (s64)c.bytes.size(), true));
            }
            e.size = kiv_chunk_writer_end_asset(&w);
            // Zero is a valid stored size; a negative one reports that the writer failed.
            ASSERT_GE(e.size, 0);
            m.entries.push_back(e);
        }
        ASSERT_TRUE(kiv_chunk_writer_close(&w));
        ASSERT_TRUE(kiv_project_add_manifest(project, std::move(m)));
        give_paths_to_named_assets(project);
        ASSERT_TRUE(kiv_project_save(project));
        ASSERT_TRUE(kiv_project_db_save(&db, root));
    }

    struct Outcome {
        Kiv_Changelist_Integrity result;
        u32 failed_asset_id;
        Array<std::string> lines;
    };
    // Checks on a project freshly loaded from the disk.
    Outcome check(Kiv_Shelf_Id shelf, u64 connection_id = 0) {
        Kiv_Project_Db fresh;
        EXPECT_TRUE(kiv_project_db_load(&fresh, root));
        Kiv_Integrity_Check c;
        kiv_integrity_check_init(&c);
        c.shelf_id = shelf;
        Outcome o;
        {
            // The capture lives just for this block, around the call under test. Debug lines are
            // dropped so that tests can count the lines that remain.
            Log_Capture log;
            kiv_project_check_integrity(&fresh.projects[0], &c, connection_id, &o.result, &o.failed_asset_id);
            for (size_t i = 0; i < log.lines.size(); i++)
                if (log.levels[i] != Kiv_Log_Level::DEBUG) o.lines.push_back(log.lines[i]);
        }
        // Asked before the free below, so it shows that the check itself closed its chunk file, on
        // failure as well as on success.
        EXPECT_FALSE(file_is_open(c.file));
        kiv_integrity_check_free(&c);
        return o;
    }
};

u64 checksum(const Array<u8> &bytes) { return kiv_content_checksum(bytes.data(), (s64)bytes.size()); }

// The manifest file: a 23-byte header, then 32 bytes per entry.
struct Manifest_File {
    std::string bytes;
    // Taken from the file's length, not from the count in the header: 119 bytes give (119 - 23) /
    // 32 = 3 entries. The bytes must hold at least the header.
    s64 count() const { return (s64)(bytes.size() - 23) / 32; }
    // The argument at counts from the start of the entry: 0 is the asset id, 4 the chunk index, 8
    // the offset in the chunk, 16 the stored size. The offset of entry 1 is thus at byte 23 + 32 +
    // 8 = 63. memcpy is needed because the 23-byte header leaves the fields unaligned.
    template <class T> T get(s64 entry, s64 at) const {
        T v;
        memcpy(&v, bytes.data() + 23 + 32 * entry + at, sizeof v);
        return v;
    }
    template <class T> void set(s64 entry, s64 at, T v) { memcpy(bytes.data() + 23 + 32 * entry + at, &v, sizeof v); }
    // Gives -1 for an asset without an entry. Callers pass the result straight on as an index, so
    // they must ask for an asset the manifest holds.
    s64 find(u32 asset_id) const {
        for (s64 i = 0; i < count(); i++)
            if (get<u32>(i, 0) == asset_id) return i;
        return -1;
    }
    void remove(u32 asset_id) {
        s64 i = find(asset_id);
        bytes.erase((size_t)(23 + 32 * i), 32);
        // Counted after the erase, so this is already the new number; writing it at byte 15 keeps
        // the header in step with the shorter file.
        s64 n = count();
        memcpy(bytes.data() + 15, &n, 8);
    }
};

// Asset 1 a folder, 2 an empty file, 3 a small text, 4 a deletion, 5 several
// blocks; stored in the order 5, 3, 2, unlike the order of the changes.
struct Integrity : Stored_Revision {
    Array<Content> contents;
    std::string pristine_chunk, pristine_manifest;

    Integrity() {
        contents.push_back({5, make_content(200000, 5)});
        contents.push_back({3, make_content(1000, 3)});
        contents.push_back({2, {}});
        // The indexes are positions in contents, not asset ids: contents[1] is asset 3 and
        // contents[0] is asset 5. The folder and the deletion have no content, so the manifest
        // ends up with three entries.
        store({{1, Kiv_Asset_Change_Type::ADD, 0, 0},
               {2, Kiv_Asset_Change_Type::ADD, 0, checksum({})},
               {3, Kiv_Asset_Change_Type::MOD, 1000, checksum(contents[1].bytes)},
               {4, Kiv_Asset_Change_Type::DEL, 0, 0},
               {5, Kiv_Asset_Change_Type::ADD, 200000, checksum(contents[0].bytes)}},
              contents);
        pristine_chunk = file_text(chunk0);
        pristine_manifest = file_text(manifest);
    }
    void restore() {
        ASSERT_TRUE(write_entire_file(chunk0, pristine_chunk));
        ASSERT_TRUE(write_entire_file(manifest, pristine_manifest));
    }
    // Returns a copy, so a test can edit it freely and the pristine bytes stay as they were.
    Manifest_File manifest_file() const { return {pristine_manifest}; }
};

TEST(Integrity_Check, IntactRevisionPasses) {
    Integrity f;
    ASSERT_EQ(f.manifest_file().count(), 3);
    // Revision 0 resolves to the stored revision 1, so both ids log "cl:1#1" on success. A failure
    // names the id as it was asked for, "cl:1" for revision 0.
    for (Kiv_Shelf_Id shelf : {Kiv_Shelf_Id{1, 0}, Kiv_Shelf_Id{1, 1}}) {
        auto o = f.check(shelf);
        EXPECT_EQ(o.result, Kiv_Changelist_Integrity::PASSED);
        EXPECT_EQ(o.failed_asset_id, 0u);
        ASSERT_EQ(o.lines.size(), 1u);
        EXPECT_EQ(o.lines[0], "[  OK  ] [cl:1#1] passed integrity check");
    }
    auto o = f.check({1, 0}, 12);
    ASSERT_EQ(o.lines.size(), 1u);
    EXPECT_EQ(o.lines[0], "[conn:12] [  OK  ] [cl:1#1] passed integrity check");

    // An empty asset needs no stored bytes, so a manifest without it is whole.
    Manifest_File m = f.manifest_file();
    m.remove(2);
    ASSERT_TRUE(write_entire_file(f.manifest, m.bytes));
    EXPECT_EQ(f.check({1, 0}).result, Kiv_Changelist_Integrity::PASSED);
}

TEST(Integrity_Check, DamagedRevisionsFail) {
    Integrity f;
    const s64 chunk_size = (s64)f.pristine_chunk.size();
    Manifest_File m = f.manifest_file();
    // Asset 5 is stored first, so the offset of asset 3 is also the stored size of asset 5.
    // Everything from here to the end of the chunk is asset 3, because the empty asset behind it
    // adds no bytes.
    const s64 asset3_offset = m.get<s64>(m.find(3), 8);
    const std::string path = f.chunk0;

    struct Case {
        const char *what;
        std::function<void()> damage;
        u32 failed_asset_id;
        std::string reason;  // empty: any reason
    };
    auto flip = [&](s64 at) {
        // The position is captured by value because the closure runs long after flip has returned;
        // f and path outlive the table and can be captured by reference.
        return [&, at] {
            std::string bytes = f.pristine_chunk;
            bytes[(size_t)at] ^= 0x20;
            ASSERT_TRUE(write_entire_file(path, bytes));
        };
    };
    auto truncate_to = [&](s64 size) {
        return [&, size] { ASSERT_TRUE(write_entire_file(path, f.pristine_chunk.substr(0, (size_t)size))); };
    };
    auto edit_manifest = [&](std::function<void(Manifest_File *)> edit) {
        return [&, edit] {
            Manifest_File copy = f.manifest_file();
            edit(&copy);
            ASSERT_TRUE(write_entire_file(f.manifest, copy.bytes));
        };
    };
    // Overwrites the first four bytes of the chunk, which are the size field of the first block of
    // asset 5.
    auto set_size_field = [&](s32 value) {
        return [&, value] {
            std::string bytes = f.pristine_chunk;
            memcpy(bytes.data(), &value, 4);
            ASSERT_TRUE(write_entire_file(path, bytes));
        };
    };

    // The damage is aimed by offset: chunk_size - 3 lies in asset 3, and asset3_offset + 2 leaves
    // two of the four bytes of its first size field. Two bytes added to the entry of asset 5
    // likewise leave too few for another size field. With the manifest gone no single asset is at
    // fault, so the id is 0 and the message gives asset 3 as an example, the first change whose
    // size is not 0.
    Case cases[] = {
        {"a byte flipped in the first asset", flip(asset3_offset / 2), 5, ""},
        {"a byte flipped in the last asset", flip(chunk_size - 3), 3, ""},
        {"the chunk cut by one byte", truncate_to(chunk_size - 1), 3, "Couldn't read from chunk file " + path},
        {"the chunk cut in half", truncate_to(chunk_size / 2), 5, ""},
        {"the chunk cut inside a size field", truncate_to(asset3_offset + 2), 3,
         "Couldn't read from chunk file " + path},
        {"no chunk file", [&] { ASSERT_TRUE(delete_file(path)); }, 5, "Couldn't open chunk file " + path},
        {"a block size of 0", set_size_field(0), 5,
         "Read corrupted compressed size block with 0 bytes for [asset:5] from chunk file " + path},
        {"a negative block size", set_size_field(-7), 5,
         "Read corrupted compressed size block with -7 bytes for [asset:5] from chunk file " + path},
        {"a block size beyond what was read", set_size_field(0x100000), 5,
         "Read corrupted compressed size block with 1048576 bytes for [asset:5] from chunk file " + path},
        {"a manifest entry removed", edit_manifest([](Manifest_File *m) { m->remove(3); }), 3,
         "[asset:3] has 1000 bytes of content but the manifest has no entry for it"},
        {"an entry shorter than its blocks",
         edit_manifest([](Manifest_File *m) { m->set<s64>(m->find(3), 16, m->get<s64>(m->find(3), 16) - 1); }), 3,
         "[asset:3] was supposed to have " + std::to_string(chunk_size - asset3_offset - 1) +
             " bytes, but we read more than that while trying to read compressed block"},
        {"an entry with 2 bytes left for a size field",
         edit_manifest([](Manifest_File *m) { m->set<s64>(m->find(5), 16, m->get<s64>(m->find(5), 16) + 2); }), 5,
         "[asset:5] was supposed to have " + std::to_string(asset3_offset + 2) +
             " bytes, but we read more than that while trying to read compressed block size"},
        {"an entry naming another asset", edit_manifest([](Manifest_File *m) { m->set<u32>(m->find(3), 0, 77); }), 77,
         ""},
        {"the manifest deleted", [&] { ASSERT_TRUE(delete_file(f.manifest)); }, 0,
         "Couldn't load manifest, but this changelist had changes which should have been saved (e.g. [asset:3])"},
    };
    for (const Case &c : cases) {
        // Both files are rewritten before the damage, which also brings back a file that the case
        // before deleted.
        f.restore();
        c.damage();
        auto o = f.check({1, 0}, 3);
        EXPECT_EQ(o.result, Kiv_Changelist_Integrity::FAILED) << c.what;
        EXPECT_EQ(o.failed_asset_id, c.failed_asset_id) << c.what;
        ASSERT_EQ(o.lines.size(), 1u) << c.what;
        std::string prefix = "[conn:3] [FAILED] [cl:1] failed integrity check: ";
        EXPECT_TRUE(o.lines[0].starts_with(prefix)) << o.lines[0];
        if (!c.reason.empty()) {
            EXPECT_EQ(o.lines[0].substr(prefix.size()), c.reason) << c.what;
        }
    }
    // A pass after the last restore shows that the failures came from the damage and not from
    // something left behind by the loop.
    f.restore();
    EXPECT_EQ(f.check({1, 0}).result, Kiv_Changelist_Integrity::PASSED);
}

TEST(Integrity_Check, ChecksumMismatchNamesBothValues) {
    Integrity f;
    std::string bytes = f.pristine_chunk;
    // Flip a byte of the text asset's literal run: it still decodes.
    Manifest_File m = f.manifest_file();
    // Skips the 4-byte size field of the block and two bytes of the block itself.
    s64 at = m.get<s64>(m.find(3), 8) + 4 + 2;
    bytes[(size_t)at] ^= 0x01;
    ASSERT_TRUE(write_entire_file(f.chunk0, bytes));
    auto o = f.check({1, 1});
    ASSERT_EQ(o.lines.size(), 1u);
    // Only the text up to the computed checksum is compared, as the test has no value of its own
    // for the altered content.
    EXPECT_TRUE(o.lines[0].starts_with(
        sprint("[FAILED] [cl:1#1] failed integrity check: Checksum for [asset:3] failed. Expected % and computed ",
               checksum(f.contents[1].bytes))))
        << o.lines[0];
}

TEST(Integrity_Check, EntriesAcrossChunks) {
    Integrity f;
    // Move the text asset and the empty one into chunk 1, as a writer that ran
    // past the chunk limit would have.
    Manifest_File m = f.manifest_file();
    s64 offset3 = m.get<s64>(m.find(3), 8);
    ASSERT_TRUE(write_entire_file(f.chunk0, f.pristine_chunk.substr(0, (size_t)offset3)));
    ASSERT_TRUE(write_entire_file(f.folder + "1", f.pristine_chunk.substr((size_t)offset3)));
    for (u32 a : {3u, 2u}) {
        m.set<s32>(m.find(a), 4, 1);
        // Offsets count from the start of their own chunk file. Asset 3 now begins chunk 1, so its
        // offset becomes 0, and the empty asset keeps its distance behind it.
        m.set<s64>(m.find(a), 8, m.get<s64>(m.find(a), 8) - offset3);
    }
    ASSERT_TRUE(write_entire_file(f.manifest, m.bytes));
    EXPECT_EQ(f.check({1, 0}).result, Kiv_Changelist_Integrity::PASSED);

    // Chunk 0 is intact, so asset 5 still checks out and the failure names asset 3, whose bytes
    // were in the deleted file.
    ASSERT_TRUE(delete_file(f.folder + "1"));
    auto o = f.check({1, 0});
    EXPECT_EQ(o.result, Kiv_Changelist_Integrity::FAILED);
    EXPECT_EQ(o.failed_asset_id, 3u);
    EXPECT_NE(o.lines[0].find("Couldn't open chunk file " + f.folder + "1"), std::string::npos);
}

TEST(Integrity_Check, RevisionsWithoutContent) {
    Stored_Revision f;
    f.store({{1, Kiv_Asset_Change_Type::DEL, 0, 0}, {2, Kiv_Asset_Change_Type::ADD, 0, checksum({})}}, {});
    // A deletion and an empty file need no stored bytes, so a missing manifest is no failure here,
    // unlike in a revision that has content.
    ASSERT_TRUE(delete_file(f.manifest));
    auto o = f.check({1, 0});
    EXPECT_EQ(o.result, Kiv_Changelist_Integrity::PASSED);
    EXPECT_TRUE(o.lines.empty());  // no manifest and nothing to prove: silent

    auto missing = f.check({9, 0});
    EXPECT_EQ(missing.result, Kiv_Changelist_Integrity::FAILED);
    EXPECT_EQ(missing.failed_asset_id, 0u);
    ASSERT_EQ(missing.lines.size(), 1u);
    EXPECT_EQ(missing.lines[0],
              "[FAILED] [cl:9] failed integrity check: Tried to check it but the changelist does not exist");

    auto no_revision = f.check({1, 4});
    EXPECT_EQ(no_revision.lines[0], "[FAILED] [cl:1#4] failed integrity check: Couldn't load changelist revision");
}

// With the manifest present but holding no entries the check logs its OK line; with no manifest at
// all it passes silently.
TEST(Integrity_Check, EmptyManifestPasses) {
    Stored_Revision f;
    f.store({}, {});
    auto o = f.check({1, 0});
    EXPECT_EQ(o.result, Kiv_Changelist_Integrity::PASSED);
    ASSERT_EQ(o.lines.size(), 1u);
    EXPECT_EQ(o.lines[0], "[  OK  ] [cl:1#1] passed integrity check");
}

}  // namespace
