#pragma once
// Stored asset content for a client-side project: changelists committed in
// memory with their change records, revisions whose assets are written into
// chunk file "0" by the chunk writer (Kiv_Chunk_Writer.h), and the stored form
// of a content as the server would send it.
#include <gtest/gtest.h>

#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Branch.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Chunk.h"
#include "repo/Kiv_Manifest.h"
#include "repo/Kiv_Repo_Paths.h"

#include "Kiv_Chunk_Writer.h"
#include "test_support.h"

struct Chunk_Asset {
    u32 asset_id;
    Array<u8> content;
};

inline Kiv_Asset_Change chunk_change(const Chunk_Asset &a) {
    Kiv_Asset_Change c;
    c.asset_id = a.asset_id;
    c.type = Kiv_Asset_Change_Type::ADD;
    c.size = (s64)a.content.size();
    c.checksum = a.content.empty() ? 0 : kiv_content_checksum(a.content.data(), (s64)a.content.size());
    return c;
}

// The branch's revisions of a changelist's text assets: the first changelist
// fills in the revision each asset was made with, a later one adds one.
inline void chunk_record_revisions(Kiv_Branch *branch, u32 cl_id, const Array<Chunk_Asset> &assets) {
    for (const Chunk_Asset &x : assets) {
        Kiv_Asset *asset = kiv_asset_db_get(&branch->asset_db, x.asset_id);
        Kiv_Asset_Change ch = chunk_change(x);
        Kiv_Asset_Revision r{cl_id,
                             1,
                             ch.size,
                             ch.checksum,
                             cl_id == 1 ? Kiv_Asset_Change_Type::ADD : Kiv_Asset_Change_Type::MOD,
                             Kiv_Content_Type::TEXT};
        if (cl_id == 1)
            asset->revisions.back() = r;
        else
            asset->revisions.push_back(r);
    }
}

// A committed changelist with revision 1 recording the assets' changes.
inline Kiv_Changelist *chunk_commit_cl(Kiv_Project *project, u32 cl_id, const Array<Chunk_Asset> &assets) {
    Kiv_Changelist_Entry entry{};
    entry.cl_id = cl_id;
    entry.branch_id = 1;
    EXPECT_TRUE(kiv_project_add_cl_entry(project, entry));
    Kiv_Changelist cl;
    cl.id = cl_id;
    cl.branch_id = 1;
    cl.state = Kiv_Changelist_State::COMMITTED;
    cl.num_revisions = 1;
    cl.committed_revision.revision = 1;
    for (const Chunk_Asset &a : assets) cl.committed_revision.changes.push_back(chunk_change(a));
    return kiv_project_add_cl(project, std::move(cl));
}

// The stored form (size fields and LZ4 blocks) of one content.
inline std::string chunk_stored_form(const Array<u8> &content, const std::string &scratch_folder) {
    Kiv_Chunk_Writer w;
    EXPECT_TRUE(kiv_chunk_writer_open(&w, scratch_folder));
    s32 chunk = 0;
    s64 offset = 0;
    EXPECT_TRUE(kiv_chunk_writer_begin_asset(&w, (s64)content.size(), &chunk, &offset));
    if (!content.empty()) {
        EXPECT_TRUE(kiv_chunk_writer_compress(&w, content.data(), (s64)content.size(), true));
    }
    EXPECT_GE(kiv_chunk_writer_end_asset(&w), 0);
    EXPECT_TRUE(kiv_chunk_writer_close(&w));
    std::string bytes = read_text_file(scratch_folder + "0");
    delete_directory_recursive(scratch_folder);
    return bytes;
}

// Writes the assets into chunk 0 of the revision and adds its manifest.
inline Kiv_Changelist_Manifest *chunk_store(Kiv_Project *project, Kiv_Shelf_Id shelf,
                                            const Array<Chunk_Asset> &assets) {
    std::string folder(kiv_project_get_cl_revision_path_talloc(project, shelf.cl_id, shelf.cl_revision, ""));
    Kiv_Chunk_Writer w;
    EXPECT_TRUE(kiv_chunk_writer_open(&w, folder));
    Kiv_Changelist_Manifest m;
    m.shelf_id = shelf;
    for (const Chunk_Asset &a : assets) {
        Kiv_Changelist_Manifest_Entry e;
        e.asset_id = a.asset_id;
        EXPECT_TRUE(kiv_chunk_writer_begin_asset(&w, (s64)a.content.size(), &e.chunk, &e.offset));
        if (!a.content.empty()) {
            EXPECT_TRUE(kiv_chunk_writer_compress(&w, a.content.data(), (s64)a.content.size(), true));
        }
        e.size = kiv_chunk_writer_end_asset(&w);
        m.entries.push_back(e);
    }
    EXPECT_TRUE(kiv_chunk_writer_close(&w));
    EXPECT_TRUE(kiv_project_add_manifest(project, std::move(m)));
    return kiv_project_load_manifest(project, shelf.cl_id, shelf.cl_revision);
}

inline std::string as_text(const Array<u8> &bytes) { return std::string(bytes.begin(), bytes.end()); }
