// Copying one asset's content out of the workspace's manifest chunks: byte
// for byte, proven against its checksum before it replaces a file, and
// refused (with the old file left whole) for corrupt blocks, content that is
// not what the revision records, and paths that would leave the workspace.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <optional>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "util/Kiv_File_System.h"
#include "workspace/Kiv_Manifest_Copy.h"
#include "workspace/Kiv_Temp_Paths.h"

#include "chunk_fixture.h"
#include "ws_fixture.h"

namespace {

// Puts the project's data at .kiv/1/ below the workspace root, so chunks, temporary copies and
// workspace files share one tree. This is why a listing of the root also shows .kiv.
struct Copy_Fixture : Ws_Fixture {
    Copy_Fixture() {
        project()->path = root + ".kiv/1/";
        workspace.temp_path = workspace.branch_path + "temp/";
    }
    Kiv_Workspace_File file(std::string_view relative_path, u32 asset_id) {
        Kiv_Workspace_File f;
        f.relative_path = relative_path;
        f.asset_id = asset_id;
        return f;
    }
    std::string chunk_path(Kiv_Shelf_Id shelf, s64 chunk) {
        return std::string(
            kiv_project_get_manifest_chunk_path_talloc(project(), shelf.cl_id, shelf.cl_revision, chunk));
    }
};

// 300000 bytes take five blocks of 64 KiB: four full ones make 262144 bytes and the fifth holds
// the remaining 37856.
TEST(Manifest_Copy, ContentComesOutByteForByteOverTheOldFile) {
    Copy_Fixture f;
    // Many 64 KiB blocks that refer back into earlier ones, a short one, an empty one.
    Array<Chunk_Asset> assets = {{2, test_content(300000, 2)}, {3, test_content(70, 3)}, {4, {}}};
    // The commit records each asset's size and checksum in the changelist revision, and the store
    // writes the chunk with its manifest. A copy needs both: the manifest to find the bytes and
    // the record to prove them.
    chunk_commit_cl(f.project(), 1, assets);
    chunk_store(f.project(), {1, 1}, assets);
    for (const Chunk_Asset &a : assets) {
        std::string name = sprint("file%.bin", a.asset_id);
        // Each destination holds text beforehand. For the empty asset this shows that the old
        // bytes are gone and not merely left unwritten.
        f.put(name, "old content that is replaced");
        Kiv_Workspace_File ws_file = f.file(name, a.asset_id);
        ASSERT_TRUE(kiv_copy_from_manifest_to_workspace(&f.client, &ws_file, {1, 1})) << a.asset_id;
        EXPECT_TRUE(file_text(f.root + name) == as_text(a.content)) << a.asset_id;
    }
    // Nothing is left beside the files: every copy went through a temporary that was renamed.
    EXPECT_EQ(folder_names(f.root), (Array<std::string>{".kiv", "file2.bin", "file3.bin", "file4.bin"}));
}

TEST(Manifest_Copy, CorruptOrWrongContentIsRefusedAndTheOldFileStays) {
    struct Case {
        const char *what;
        // Breaks one thing in a project that is whole up to then: the chunk on disk, the
        // changelist's record or the manifest in memory.
        std::function<void(Copy_Fixture &, Kiv_Changelist *, Kiv_Changelist_Manifest *)> damage;
        const char *reason;
    };
    // Overwrites the first four bytes of chunk 0, which are the size field of the asset's first
    // compressed block. An ASSERT in here leaves the lambda and not the test.
    auto set_size_field = [](Copy_Fixture &f, u32 value) {
        File chunk;
        ASSERT_TRUE(file_open(&chunk, f.chunk_path({1, 1}, 0), File_Mode::READ_WRITE));
        ASSERT_TRUE(file_write(chunk, &value, 4));
        file_close(&chunk);
    };
    // Block sizes are checked before use: 200000 is refused because the whole asset has only
    // 150000 bytes. In the checksum and size cases the chunk is intact and the record is changed,
    // so the content can be unpacked but does not match.
    const Case cases[] = {
        {"a block larger than any buffer", [&](Copy_Fixture &f, auto, auto) { set_size_field(f, 0x7FFFFFFF); },
         "a compressed block of a size that cannot be read"},
        {"a block larger than the asset", [&](Copy_Fixture &f, auto, auto) { set_size_field(f, 200000); },
         "a compressed block of a size that cannot be read"},
        {"a block of size 0", [&](Copy_Fixture &f, auto, auto) { set_size_field(f, 0); },
         "a compressed block of a size that cannot be read"},
        {"a checksum that differs",
         [](Copy_Fixture &, Kiv_Changelist *cl, auto) { cl->committed_revision.changes[0].checksum ^= 1; },
         "is not what its changelist revision records"},
        {"a size that differs",
         [](Copy_Fixture &, Kiv_Changelist *cl, auto) { cl->committed_revision.changes[0].size += 1; },
         "is not what its changelist revision records"},
        {"a chunk cut short",
         [](Copy_Fixture &f, auto, auto) {
             // At 1000 bytes the chunk ends within the asset's data, so the copy fails on a read,
             // before there is whole content to check.
             File chunk;
             ASSERT_TRUE(file_open(&chunk, f.chunk_path({1, 1}, 0), File_Mode::READ_WRITE));
             ASSERT_TRUE(file_truncate(chunk, 1000));
             file_close(&chunk);
         },
         "couldn't read from"},
        {"no manifest entry",
         [](Copy_Fixture &, auto, Kiv_Changelist_Manifest *m) {
             // The index is built from the entries and has to be rebuilt once they are gone.
             m->entries.clear();
             kiv_manifest_build_index(m);
         },
         "didn't have a manifest entry for it"},
    };
    // A fresh fixture for each case keeps one case's damage out of the next.
    for (const Case &c : cases) {
        Copy_Fixture f;
        Array<Chunk_Asset> assets = {{2, test_content(150000, 9)}};
        Kiv_Changelist *cl = chunk_commit_cl(f.project(), 1, assets);
        Kiv_Changelist_Manifest *m = chunk_store(f.project(), {1, 1}, assets);
        c.damage(f, cl, m);
        f.put("art/a.bin", "local work");
        Kiv_Workspace_File ws_file = f.file("art/a.bin", 2);
        Log_Capture log;
        EXPECT_FALSE(kiv_copy_from_manifest_to_workspace(&f.client, &ws_file, {1, 1})) << c.what;
        EXPECT_TRUE(log.contains(c.reason)) << c.what << "\n" << log.all();
        EXPECT_EQ(file_text(f.root + "art/a.bin"), "local work") << c.what;
        // The old file is alone in its folder, so the failed copy has also removed any temporary
        // it made there.
        EXPECT_EQ(folder_names(f.root + "art/"), (Array<std::string>{"a.bin"})) << c.what;
    }
}

// Where the chunk gives out tells what is missing: the whole line names the
// asset, the revision, the destination and the chunk.
TEST(Manifest_Copy, AChunkThatGivesOutSaysWhereAndHowMuchItStillHeld) {
    struct Case {
        const char *what;
        // Counts the bytes kept after the first block: 0 ends the chunk right before the second
        // size field, 3 ends inside that field, and 104 keeps the field's 4 bytes and 100 bytes of
        // the block.
        s64 kept_past_first_block;  // -1: the whole chunk
        s64 offset_change;
        // Builds the end of the expected log line, since the chunk's path and the second block's
        // size are known only at run time.
        std::function<std::string(const std::string &chunk, u32 second_block)> reason;
    };
    const Case cases[] = {
        {"at a size field", 0, 0,
         [](const std::string &chunk, u32) {
             return sprint("couldn't read from % the size of the next compressed block to decompress (read 0 bytes)",
                           chunk);
         }},
        {"inside a size field", 3, 0,
         [](const std::string &chunk, u32) {
             return sprint("couldn't read from % the size of the next compressed block to decompress (read 3 bytes)",
                           chunk);
         }},
        {"inside a block", 4 + 100, 0,
         [](const std::string &chunk, u32 second) {
             return sprint("couldn't read from % the compressed block of size % (read 100)", chunk, second);
         }},
        {"before the chunk's start", -1, -1000000000000ll,
         [](const std::string &chunk, u32) { return sprint("couldn't go to offset in manifest chunk %", chunk); }},
    };
    for (const Case &c : cases) {
        Copy_Fixture f;
        Array<Chunk_Asset> assets = {{2, test_content(150000, 9)}};
        chunk_commit_cl(f.project(), 1, assets);
        Kiv_Changelist_Manifest *m = chunk_store(f.project(), {1, 1}, assets);
        std::string chunk = f.chunk_path({1, 1}, 0);
        std::string stored = file_text(chunk);
        // The arithmetic below reads the chunk from its first byte, so the asset has to start
        // there.
        ASSERT_EQ(m->entries[0].offset, 0);
        u32 first = 0, second = 0;
        memcpy(&first, stored.data(), 4);
        // Each block is a four-byte size followed by that many bytes. If the first block took
        // 60000 bytes, the second size field would stand at 60004.
        const size_t second_at = 4 + first;
        memcpy(&second, stored.data() + second_at, 4);
        // The block must be longer than the 100 bytes kept of it, or the cut would not fall inside
        // it.
        ASSERT_GT(second, 100u);
        ASSERT_LT(second_at + 4 + second, stored.size()) << "the asset takes more than two blocks";
        if (c.kept_past_first_block >= 0) {
            ASSERT_TRUE(write_entire_file(chunk, stored.substr(0, second_at + (size_t)c.kept_past_first_block)));
        }
        // The change far below zero gives an offset that no seek can reach; in the other cases it
        // is 0.
        m->entries[0].offset += c.offset_change;
        std::string out = f.root + "out.bin";
        Log_Capture log;
        EXPECT_FALSE(kiv_copy_from_manifest_to_path(&f.client, 2, {1, 1}, out)) << c.what;
        // The whole log is compared, so a second line about the same failure would fail the test
        // too.
        EXPECT_EQ(log.lines, (Array<std::string>{sprint("Failed to copy [asset:2] from [cl:1#1] to %, %", out,
                                                        c.reason(chunk, second))}))
            << c.what;
        EXPECT_FALSE(file_exists(out)) << c.what;
    }
}

// For this thread alone, permission bits hold as for any user: a test run as
// root would write into a read-only folder otherwise.
struct Without_Permission_Override {
    // Process id 0 addresses the calling thread. Version 3 of the interface spreads the capability
    // bits over two structures, hence the arrays of two.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved[2]{};
    Without_Permission_Override() {
        EXPECT_EQ(syscall(SYS_capget, &header, saved), 0);
        __user_cap_data_struct lowered[2] = {saved[0], saved[1]};
        // Only the effective bit is cleared. The permitted bit stays, and that is what allows the
        // destructor to raise it again. For a user without the capability nothing changes.
        lowered[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
        EXPECT_EQ(syscall(SYS_capset, &header, lowered), 0);
    }
    ~Without_Permission_Override() { syscall(SYS_capset, &header, saved); }
};

// A destination that cannot be written (its folder is read-only) yet already
// holds the revision's content counts as copied; the expected size alone
// does not.
TEST(Manifest_Copy, ADestinationThatCannotBeWrittenButHoldsTheContentCountsAsCopied) {
    Array<u8> content = test_content(100000, 5);
    std::string same_size_other_bytes = as_text(content);
    // One flipped bit leaves the size as it was, so a check of the size alone could not tell this
    // file from the real content.
    same_size_other_bytes[50000] ^= 1;
    struct Case {
        const char *what;
        // What stands at the destination beforehand; without a value there is no file.
        std::optional<std::string> there;
        bool copied;
    };
    const Case cases[] = {
        {"the content itself", as_text(content), true},
        {"other bytes of the same size", same_size_other_bytes, false},
        {"nothing", std::nullopt, false},
    };
    for (const Case &c : cases) {
        Copy_Fixture f;
        chunk_commit_cl(f.project(), 1, {{2, content}});
        chunk_store(f.project(), {1, 1}, {{2, content}});
        std::string folder = f.root + "locked/", out = folder + "a.bin";
        ASSERT_TRUE(make_directory(folder));
        if (c.there) {
            ASSERT_TRUE(write_entire_file(out, *c.there));
        }
        // Without write permission on the folder, no file can be created in it or renamed into it,
        // while an existing one can still be read and compared.
        ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
        Log_Capture log;
        {
            // The inner block ends the lowered permissions right after the copy.
            Without_Permission_Override lowered;
            EXPECT_EQ(kiv_copy_from_manifest_to_path(&f.client, 2, {1, 1}, out), c.copied) << c.what;
        }
        // Files can be removed from a folder only while it is writable, so the permission comes
        // back before the checks.
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        const std::string expected =
            c.copied ? sprint(
                           "Couldn't open % to copy [asset:2] from [cl:1#1] to %, but it does exist and has the "
                           "expected size, so maybe it is the asset we're looking for",
                           out, out)
                     : sprint("Failed to copy [asset:2] from [cl:1#1] to %, couldn't open %", out, out);
        // Either way there is exactly one line: a warning when the content was already there, an
        // error when the copy failed.
        EXPECT_EQ(log.lines, Array<std::string>{expected}) << c.what;
        EXPECT_EQ(log.count(c.copied ? Kiv_Log_Level::WARN : Kiv_Log_Level::ERROR), 1) << c.what;
        if (c.there) {
            EXPECT_TRUE(file_text(out) == *c.there) << c.what;
        }
        EXPECT_EQ(folder_names(folder), c.there ? Array<std::string>{"a.bin"} : Array<std::string>{}) << c.what;
    }
}

TEST(Manifest_Copy, AFileThatCannotBeReplacedIsAFailureEvenAtTheExpectedSize) {
    Copy_Fixture f;
    // A folder of 4096 bytes stands where the copy goes: its size is the content's.
    Array<Chunk_Asset> assets = {{2, test_content(4096, 4)}};
    chunk_commit_cl(f.project(), 1, assets);
    chunk_store(f.project(), {1, 1}, assets);
    f.put("dest/keep.txt", "kept");
    File_Info info;
    // The size of a folder depends on the file system. Where it is not 4096 the test stops here,
    // because the sizes would no longer agree.
    ASSERT_TRUE(get_file_info(f.root + "dest", &info));
    ASSERT_EQ(info.size, 4096);
    // A file cannot be renamed over a folder. The equal size must not pass for a finished copy,
    // and what is in the folder must stay.
    EXPECT_FALSE(kiv_copy_from_manifest_to_path(&f.client, 2, {1, 1}, f.root + "dest"));
    EXPECT_EQ(file_text(f.root + "dest/keep.txt"), "kept");
}

TEST(Manifest_Copy, PathsThatWouldLeaveTheWorkspaceAreRefusedBeforeAnythingIsWritten) {
    Copy_Fixture f;
    Array<Chunk_Asset> assets = {{2, test_content(100, 1)}};
    chunk_commit_cl(f.project(), 1, assets);
    chunk_store(f.project(), {1, 1}, assets);
    // The process id in the name keeps test runs at the same time from meeting in the folder above
    // the root.
    std::string outside = f.root + "../outside_" + std::to_string(getpid()) + ".txt";
    // The names climb out directly, as a full path, or after a detour: a/../../x.txt enters a,
    // leaves it and goes one level higher. Backslashes count as separators too. The .kiv and
    // .kiv_server names lie below the root but are refused as well.
    for (std::string name :
         {std::string("../outside_") + std::to_string(getpid()) + ".txt", outside, std::string("a/../../x.txt"),
          std::string(".kiv/workspace.cfg"), std::string(".kiv_server/user.db"), std::string("a\\..\\..\\x.txt")}) {
        // Asset 2 is stored and intact, so the path is the only reason left for a refusal.
        Kiv_Workspace_File ws_file = f.file(name, 2);
        Log_Capture log;
        EXPECT_FALSE(kiv_copy_from_manifest_to_workspace(&f.client, &ws_file, {1, 1})) << name;
        EXPECT_TRUE(log.contains("would not stay inside the workspace")) << name;
        // The last argument asks for a restore, which writes into the workspace and therefore has
        // to refuse the same paths.
        EXPECT_FALSE(kiv_copy_local_to_temp(&f.client, &ws_file, false, true)) << name;
    }
    EXPECT_FALSE(file_exists(outside));
    EXPECT_FALSE(file_exists(f.root + ".kiv/workspace.cfg"));
    EXPECT_FALSE(file_exists(f.root + "x.txt"));
}

TEST(Manifest_Copy, ContentStoredBeyondFourGiBInItsChunkComesOut) {
    Copy_Fixture f;
    Chunk_Asset a{2, test_content(200000, 6)};
    chunk_commit_cl(f.project(), 1, {a});
    std::string stored = chunk_stored_form(a.content, f.root + "scratch/");
    // A sparse chunk that holds a larger asset first.
    const s64 offset = KIV_MAX_CHUNK_SIZE + 7;
    std::string folder(kiv_project_get_cl_revision_path_talloc(f.project(), 1, 1, ""));
    ASSERT_TRUE(make_directory_recursive(folder));
    File chunk;
    ASSERT_TRUE(file_open(&chunk, folder + "0", File_Mode::WRITE));
    // Seeking past the end before the first write leaves a hole, so the chunk has its full length
    // without the disk space for it.
    ASSERT_TRUE(file_seek(chunk, offset));
    ASSERT_TRUE(file_write(chunk, stored));
    file_close(&chunk);
    Kiv_Changelist_Manifest m;
    m.shelf_id = {1, 1};
    // The first entry covers everything from 0 to offset, and asset 2 begins where it ends, in the
    // same chunk 0.
    m.entries.push_back({1, 0, 0, offset, Kiv_Storage_Type::COMPRESSED});
    m.entries.push_back({2, 0, offset, (s64)stored.size(), Kiv_Storage_Type::COMPRESSED});
    ASSERT_TRUE(kiv_project_add_manifest(f.project(), std::move(m)));
    std::string out = f.root + "big_offset.bin";
    ASSERT_TRUE(kiv_copy_from_manifest_to_path(&f.client, 2, {1, 1}, out));
    EXPECT_TRUE(file_text(out) == as_text(a.content));
}

TEST(Manifest_Copy, LocalCopiesAreSavedAndPutBack) {
    Copy_Fixture f;
    u32 id = f.track_file("art/a.txt", "committed");
    Kiv_Workspace_File ws_file = f.file("art/a.txt", id);
    std::string temp = std::string(kiv_workspace_get_temp_local_path_talloc(&f.workspace, &ws_file, true, ""));
    // Nothing to save and nothing to restore: both succeed without touching anything.
    EXPECT_TRUE(kiv_copy_local_to_temp(&f.client, &ws_file, true, false));
    // Saving a file that is not there does not even create the temporary folder.
    EXPECT_FALSE(file_exists(f.workspace.temp_path));
    EXPECT_TRUE(kiv_copy_local_to_temp(&f.client, &ws_file, true, true));
    EXPECT_FALSE(file_exists(f.root + "art/a.txt"));

    // 4194305 bytes are one more than 4 MiB, so the last byte is lost if the copy stops after a
    // full first read.
    Array<u8> big = test_content(4194304 + 1, 3);  // more than one read
    f.put("art/a.txt", as_text(big));
    ASSERT_TRUE(kiv_copy_local_to_temp(&f.client, &ws_file, true, false));
    EXPECT_TRUE(file_text(temp) == as_text(big));
    // The file changes after it was saved, so the restore has to bring back the saved bytes over
    // newer ones.
    f.put("art/a.txt", "merge tool output");
    ASSERT_TRUE(kiv_copy_local_to_temp(&f.client, &ws_file, true, true));
    EXPECT_TRUE(file_text(f.root + "art/a.txt") == as_text(big));

    // An empty source gives no bytes to write, yet the destination has to be created. A missing
    // source, in contrast, is a failure.
    f.put("empty.txt", "");
    EXPECT_TRUE(kiv_copy_file(f.root + "empty.txt", f.root + "empty_copy.txt"));
    EXPECT_EQ(file_text(f.root + "empty_copy.txt"), "");
    EXPECT_FALSE(kiv_copy_file(f.root + "missing.txt", f.root + "empty_copy.txt"));
}

}  // namespace
