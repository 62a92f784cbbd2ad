/*
 * Exercises how a project numbers, stores, loads and frees its changelists. A changelist has two
 * parts: an entry in the cl.db index, which is loaded with the project and sits at position id -
 * 1, and a full record in its own cl file, which is read on request and then kept in cls_loaded.
 * Tests of stored data build a project in a fixture folder, change it through the kiv_project
 * functions, then read the raw files or load a second database from the same root, so the values
 * checked there come from disk.
 */
#include "repo/Kiv_Revision.h"

#include "repo_fixture.h"
#include "write_limit.h"

namespace {

struct Cl_Project {
    Repo_Fixture fx;
    Kiv_Project_Db db;
    Kiv_Project *p;
    // The tests rely on the order of the add_branch calls: dev gets id 1 and feature id 2. Both
    // saves are needed for a second database to load the same root later.
    explicit Cl_Project(Repo_Role mode = Repo_Role::SERVER) : fx(mode) {
        p = fx.add_project(&db, "Game");
        Repo_Fixture::add_branch(p, "dev");
        Repo_Fixture::add_branch(p, "feature");
        EXPECT_TRUE(kiv_project_save(p));
        EXPECT_TRUE(kiv_project_db_save(&db, fx.root));
    }
    Kiv_Branch *branch(u32 id) { return kiv_project_get_branch_by_id(p, id); }
};

// Goes through u8 first because char may be signed: a byte of 0xFF would otherwise widen to
// 0xFFFFFFFF and spoil the bytes above it. The caller makes sure that at + 3 is inside the string.
u32 le32(const std::string &b, size_t at) {
    return (u32)(u8)b[at] | (u32)(u8)b[at + 1] << 8 | (u32)(u8)b[at + 2] << 16 | (u32)(u8)b[at + 3] << 24;
}

}  // namespace

TEST(Changelist_Db, FirstChangelistOfANewProject) {
    Cl_Project t;
    // The 23 bytes are 3 of tag, 4 of version, 4 of head id, 8 of entry count and 4 of last synced
    // id. Entries go in before that last field, so the first starts at offset 19.
    EXPECT_EQ(read_text_file(t.p->path + "cl.db").size(), 23u);  // saved with the project, empty
    Kiv_Changelist *cl = kiv_project_create_cl(t.p, *t.branch(1), 7);
    ASSERT_NE(cl, nullptr);
    EXPECT_EQ(cl->id, 1u);
    EXPECT_EQ(cl->owner, 7u);
    EXPECT_EQ(cl->state, Kiv_Changelist_State::CREATED);
    std::string bytes = read_text_file(t.p->path + "cl.db");
    ASSERT_EQ(bytes.size(), 23u + 48u);
    EXPECT_EQ(bytes.substr(0, 3), "dvb");
    EXPECT_EQ(le32(bytes, 3), 9u);
    EXPECT_EQ(le32(bytes, 7), 0u);                                                         // head
    EXPECT_EQ(le32(bytes, 19), 1u);                                                        // the entry's id
    EXPECT_EQ(le32(bytes, 19 + 8), 7u);                                                    // its owner
    EXPECT_EQ(le32(bytes, 19 + 48), 1u);                                                   // last synced
    EXPECT_FALSE(file_exists(std::string(kiv_project_get_cl_path_talloc(t.p, 1, "cl"))));  // the caller saves it
}

// The example of the commit numbering: branch 1 commits 1 and 2, branch 2
// commits 5, branch 1 commits 7; 3, 4 and 6 stay shelved.
TEST(Changelist_Db, CommitsAreNumberedPerBranchAndPerProject) {
    Cl_Project t;
    commit_cl(t.p, t.branch(1), {}, {});
    commit_cl(t.p, t.branch(1), {}, {});
    shelve_cl(t.p, t.branch(1));
    shelve_cl(t.p, t.branch(2));
    commit_cl(t.p, t.branch(2), {}, {});
    shelve_cl(t.p, t.branch(1));
    commit_cl(t.p, t.branch(1), {}, {}, {}, 9);

    struct Want {
        u32 id, prev, commit, project_prev, project_commit, owner;
    };
    // Columns follow the fields of Want, and 0 stands for none. Changelist 5 is the first commit
    // on branch 2, so prev is 0 and commit is 1, yet it is the third commit of the project and
    // follows 2 there. Changelist 7 follows 2 on its branch and 5 in the project.
    const Want wants[] = {
        {1, 0, 1, 0, 1, 1}, {2, 1, 2, 1, 2, 1}, {3, 0, 0, 0, 0, 1}, {4, 0, 0, 0, 0, 1},
        {5, 0, 1, 2, 3, 1}, {6, 0, 0, 0, 0, 1}, {7, 2, 3, 5, 4, 9},
    };
    // The ASSERT leaves this lambda and not the whole test, but it keeps the loop from indexing
    // past a short entry array.
    auto check = [&](Kiv_Project *p, const char *when) {
        ASSERT_EQ(p->cl_db.cl_entries.size(), 7u) << when;
        for (const Want &w : wants) {
            const Kiv_Changelist_Entry &e = p->cl_db.cl_entries[w.id - 1];
            EXPECT_EQ(e.cl_id, w.id) << when;
            EXPECT_EQ(e.prev_committed_cl_id, w.prev) << when << " " << w.id;
            EXPECT_EQ(e.commit_id, w.commit) << when << " " << w.id;
            EXPECT_EQ(e.project_prev_committed_cl_id, w.project_prev) << when << " " << w.id;
            EXPECT_EQ(e.project_commit_id, w.project_commit) << when << " " << w.id;
            EXPECT_EQ(e.owner_id, w.owner) << when << " " << w.id;
        }
        EXPECT_EQ(p->cl_db.head_cl_id, 7u) << when;
        EXPECT_EQ(p->cl_db.last_synced_cl_id, 7u) << when;
        EXPECT_EQ(kiv_project_get_branch_by_id(p, 1)->info.head_cl_id, 7u) << when;
        EXPECT_EQ(kiv_project_get_branch_by_id(p, 2)->info.head_cl_id, 5u) << when;
    };
    check(t.p, "in memory");

    Kiv_Project_Db back;
    ASSERT_TRUE(kiv_project_db_load(&back, t.fx.root));
    check(&back.projects[0], "reloaded");
    Kiv_Project *q = &back.projects[0];
    Kiv_Changelist *seven = kiv_project_get_cl(q, 7);
    ASSERT_NE(seven, nullptr);
    EXPECT_EQ(seven->state, Kiv_Changelist_State::COMMITTED);
    EXPECT_EQ(seven->committed_revision.comment, "changelist 7");
    // The step back stays on the branch: 7 leads to 2, although 5 is the nearer commit in the
    // project. Pointers can be compared because a repeated lookup returns the record already
    // loaded.
    EXPECT_EQ(kiv_project_get_previous_committed_cl(q, 7), kiv_project_get_cl(q, 2));
    EXPECT_EQ(kiv_project_get_previous_committed_cl(q, 1), nullptr);

    // A commit that is not above both heads is refused and changes nothing.
    Kiv_Changelist *three = kiv_project_get_cl(q, 3);
    Log_Capture log;
    EXPECT_FALSE(kiv_project_set_cl_committed(q, *three));
    EXPECT_EQ(q->cl_db.head_cl_id, 7u);
    EXPECT_EQ(q->cl_db.cl_entries[2].commit_id, 0u);
}

TEST(Changelist_Db, MergesMoveTheMergedBranchOnceAndNeverBack) {
    Cl_Project t;
    commit_cl(t.p, t.branch(2), {}, {});  // 1 on feature
    commit_cl(t.p, t.branch(2), {}, {});  // 2 on feature
    // Both merged changelists come from branch 2. The mark goes on the branch merged from, so
    // branch 2 gets 3 as merged_to_cl_id, while branch 1, which took the commit, keeps 0.
    commit_cl(t.p, t.branch(1), {}, {},
              {Kiv_Merge{1, Kiv_Merge_Type::FULL}, Kiv_Merge{2, Kiv_Merge_Type::CHERRY_PICK}});  // 3
    EXPECT_EQ(t.branch(2)->info.merged_to_cl_id, 3u);
    // A commit on branch 1 also has to rewrite this file of branch 2, whose own head stays at 2.
    EXPECT_EQ(read_text_file(t.p->path + "2/branch_info"),
              "dv = 9\nbranch_info\n head_cl_id = 2\n stable_head_cl_id = 0\n merged_to_cl_id = 3\n");
    EXPECT_EQ(t.branch(1)->info.merged_to_cl_id, 0u);
}

TEST(Changelist_Db, ClientEntriesWithGapsAreReplacedByTheNextBatch) {
    Cl_Project t(Repo_Role::CLIENT);
    Kiv_Changelist_Entry e{};
    for (u32 id = 1; id <= 4; ++id) {
        e.cl_id = id;
        ASSERT_TRUE(kiv_project_add_cl_entry(t.p, e));
    }
    // Id 7 arrives with four entries present, so 5 and 6 are filled with placeholders that have an
    // id and branch 0. This keeps the entry for an id at position id - 1. The last synced id stays
    // at 4, the end of the unbroken run.
    e.cl_id = 7;
    e.branch_id = 2;
    ASSERT_TRUE(kiv_project_add_cl_entry(t.p, e));
    ASSERT_EQ(t.p->cl_db.cl_entries.size(), 7u);
    EXPECT_EQ(t.p->cl_db.cl_entries[4].cl_id, 5u);
    EXPECT_EQ(t.p->cl_db.cl_entries[4].branch_id, 0u);
    EXPECT_EQ(t.p->cl_db.last_synced_cl_id, 4u);
    {
        Log_Capture log;
        e.cl_id = 6;
        EXPECT_FALSE(kiv_project_add_cl_entry(t.p, e));  // below the count
    }

    Array<Kiv_Changelist_Entry> batch;
    // The batch starts at last synced + 1, here 5. The three entries past 4 are dropped first,
    // then five are appended, which gives 9. Id 7 shows the replacement: its branch goes from 2 to
    // 1.
    for (u32 id = 5; id <= 9; ++id) batch.push_back(Kiv_Changelist_Entry{id, 1, 3});
    {
        Log_Capture log;
        ASSERT_TRUE(kiv_project_add_cl_entries(t.p, batch));
        EXPECT_TRUE(log.contains("Clearing cl entries up to 4 (3 entries)"));
    }
    ASSERT_EQ(t.p->cl_db.cl_entries.size(), 9u);
    for (u32 i = 0; i < 9; ++i) EXPECT_EQ(t.p->cl_db.cl_entries[i].cl_id, i + 1);
    EXPECT_EQ(t.p->cl_db.cl_entries[6].branch_id, 1u);
    EXPECT_EQ(t.p->cl_db.last_synced_cl_id, 9u);

    // A batch that does not continue the synced entries is refused whole.
    Log_Capture log;
    Array<Kiv_Changelist_Entry> skip = {Kiv_Changelist_Entry{11, 1, 1}};
    EXPECT_FALSE(kiv_project_add_cl_entries(t.p, skip));
    EXPECT_EQ(t.p->cl_db.cl_entries.size(), 9u);
    Kiv_Project fresh;
    Array<Kiv_Changelist_Entry> not_first = {Kiv_Changelist_Entry{2, 1, 1}};
    EXPECT_FALSE(kiv_project_add_cl_entries(&fresh, not_first));
    EXPECT_TRUE(fresh.cl_db.cl_entries.empty());
}

// Records handed out stay where they are while more changelists load.
TEST(Changelist_Db, LoadedChangelistsKeepTheirPlaceAndAreFreedWhenIdle) {
    Cl_Project t;
    for (int i = 0; i < 300; ++i) shelve_cl(t.p, t.branch(1));
    Kiv_Project_Db back;
    ASSERT_TRUE(kiv_project_db_load(&back, t.fx.root));
    Kiv_Project *q = &back.projects[0];
    EXPECT_EQ(kiv_project_get_cl(q, 0), nullptr);
    EXPECT_EQ(kiv_project_get_cl(q, 301), nullptr);
    EXPECT_TRUE(q->cl_db.cls_loaded.empty());

    kiv_repo_set_tick_time(1000);
    Kiv_Changelist *first = kiv_project_get_cl(q, 1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->sync_state, Kiv_Changelist_Sync_State::SYNCED);
    // Callers hold plain pointers to records, so loading 299 more must not move the one already
    // handed out.
    for (u32 id = 2; id <= 300; ++id) ASSERT_NE(kiv_project_get_cl(q, id), nullptr);
    EXPECT_EQ(first->id, 1u);  // still the same record
    EXPECT_EQ(kiv_project_get_cl(q, 1), first);

    // At 4599 the records have been idle for 3599, below the limit of 3600, and the lookup stamps
    // 5 with the new time. At 4601 the others reach 3601 and are freed, while 5 has been idle for
    // 2. Pointers such as first must not be used after that.
    kiv_repo_set_tick_time(1000 + 3599);
    kiv_project_get_cl(q, 5);
    EXPECT_EQ(kiv_project_free_old_cls(q, 3600), 0);
    kiv_repo_set_tick_time(1000 + 3601);
    EXPECT_EQ(kiv_project_free_old_cls(q, 3600), 299);  // all but 5
    EXPECT_EQ(q->cl_db.cls_loaded.size(), 1u);
    q->cl_db.cls_loaded.at(5).transient_state = Kiv_Changelist_Transient_State::BEING_COMMITTED;
    // With a limit of -1 the idle time no longer protects the record, so the transient state alone
    // holds it.
    EXPECT_EQ(kiv_project_free_old_cls(q, -1), 0);  // held by a commit
    q->cl_db.cls_loaded.at(5).transient_state = Kiv_Changelist_Transient_State::IDLE;
    EXPECT_EQ(kiv_project_free_old_cls(q, -1), 1);
}

TEST(Changelist_Db, ClientQueuesWhatItLoads) {
    Cl_Project t(Repo_Role::CLIENT);
    shelve_cl(t.p, t.branch(1));
    t.p->cl_db.cls_loaded.clear();
    Kiv_Changelist *cl = kiv_project_get_cl(t.p, 1);
    ASSERT_NE(cl, nullptr);
    // On a client a loaded record starts as NOT_SYNCED and its id enters two queues; the server
    // project above got SYNCED.
    EXPECT_EQ(cl->sync_state, Kiv_Changelist_Sync_State::NOT_SYNCED);
    EXPECT_EQ(queue_count(&t.p->cl_db.cl_ids_need_query), 1);
    EXPECT_EQ(queue_count(&t.p->cl_db.cl_ids_need_rebuild_content_flags), 1);

    // Told of a commit under a new id: the shelf becomes COMMITTED_LATER.
    Kiv_Changelist committed{};
    committed.id = 2;
    committed.state = Kiv_Changelist_State::COMMITTED;
    committed.linked_id = 1;
    committed.commit_time = Dideri_Time{1234, 0};
    // linked_id 1 picks the changelist to change. It is updated in place, so the pointer taken
    // earlier sees the new state, the link back to 2 and the commit time.
    ASSERT_TRUE(kiv_project_update_linked_cl(t.p, committed));
    EXPECT_EQ(cl->state, Kiv_Changelist_State::COMMITTED_LATER);
    EXPECT_EQ(cl->linked_id, 2u);
    EXPECT_EQ(cl->commit_time, (Dideri_Time{1234, 0}));
    Kiv_Changelist reread;
    // Reads the file into a separate record, which shows that the update was also saved.
    ASSERT_TRUE(kiv_project_load_cl(t.p, 1, &reread));
    EXPECT_EQ(reread.state, Kiv_Changelist_State::COMMITTED_LATER);
}

TEST(Changelist_Db, FoldersAndFiles) {
    Kiv_Project p;
    p.path = "/srv/kiv/3/";
    // The folder after cls is id / 256 in hex, cut to three digits: 300 gives 001, 4000 gives 00f
    // and 4096 gives 010. For 1048576 the quotient is 0x1000, which wraps to 000, the folder of id
    // 1; the decimal id below it keeps the two apart.
    EXPECT_EQ(kiv_project_get_cl_path_talloc(&p, 1, "cl"), "/srv/kiv/3/cls/000/1/cl");
    EXPECT_EQ(kiv_project_get_cl_path_talloc(&p, 300, "cl"), "/srv/kiv/3/cls/001/300/cl");
    EXPECT_EQ(kiv_project_get_cl_path_talloc(&p, 4000, "cl"), "/srv/kiv/3/cls/00f/4000/cl");
    EXPECT_EQ(kiv_project_get_cl_path_talloc(&p, 4096, "cl"), "/srv/kiv/3/cls/010/4096/cl");
    EXPECT_EQ(kiv_project_get_cl_path_talloc(&p, 1048576, ""), "/srv/kiv/3/cls/000/1048576/");
    EXPECT_EQ(kiv_project_get_cl_revision_path_talloc(&p, 300, 2, "manifest"), "/srv/kiv/3/cls/001/300/2/manifest");
    EXPECT_EQ(kiv_project_get_manifest_chunk_path_talloc(&p, 300, 2, 11), "/srv/kiv/3/cls/001/300/2/11");
}

// A committed revision copied from the revision list is its own: setting a
// build flag on one leaves the other alone, and freeing frees both once.
TEST(Changelist_Db, CommittedRevisionIsACopyOfItsOwn) {
    Kiv_Changelist cl{};
    Kiv_Changelist_Revision r;
    r.revision = 3;
    // Long strings and, further down, 40 flags need storage outside the record, so a copy that
    // shared it would show in the checks or be freed twice.
    r.comment = std::string(100, 'c');
    r.renames.push_back(Kiv_Asset_Rename{1, std::string(64, 'n')});
    cl.revisions.push_back(r);
    cl.committed_revision = cl.revisions[0];
    for (int i = 0; i < 40; ++i)
        cl.committed_revision.build_flags.push_back(Kiv_Build_Flag_Entry{std::string(50, 'd'), (u8)(i + 1)});
    cl.committed_revision.renames[0].true_name = "other";
    EXPECT_TRUE(cl.revisions[0].build_flags.empty());
    EXPECT_EQ(cl.revisions[0].renames[0].true_name, std::string(64, 'n'));
    kiv_cl_free(&cl);
    EXPECT_TRUE(cl.revisions.empty());
    EXPECT_TRUE(cl.committed_revision.build_flags.empty());
}

TEST(Changelist_Db, FaultsAreReportedNeverAnsweredAsDone) {
    {
        // cl.db cannot be written: no id is handed out.
        Cl_Project t;
        Log_Capture log;
        {
            // Writes fail while this object lives, so its scope has to end before the second
            // create.
            Write_Limit full;
            EXPECT_EQ(kiv_project_create_cl(t.p, *t.branch(1), 1), nullptr);
        }
        // The failed save must take the new entry back out, or the retry below would get id 2
        // instead of 1.
        EXPECT_TRUE(t.p->cl_db.cl_entries.empty());
        EXPECT_TRUE(t.p->cl_db.cls_loaded.empty());
        EXPECT_TRUE(log.contains("Failed to save " + t.p->path + "cl.db"));
        Kiv_Changelist *cl = kiv_project_create_cl(t.p, *t.branch(1), 1);
        ASSERT_NE(cl, nullptr);
        EXPECT_EQ(cl->id, 1u);
    }
    struct Case {
        const char *what;
        size_t cut;  // bytes kept of a good cl.db of three entries
        int swap;    // swap the ids of entries 1 and 2
    };
    // A good file has 167 bytes. The first cut keeps 119: the 19 before the entries, two whole
    // entries and 4 bytes of the third. The second keeps 165, which is all the entries but half of
    // the last synced id. A cut of 0 leaves the length alone.
    const Case cases[] = {{"truncated in the entries", 23 + 48 * 2, 0},
                          {"truncated before last synced", 19 + 48 * 3 + 2, 0},
                          {"ids out of order", 0, 1}};
    for (const Case &c : cases) {
        Cl_Project t;
        for (int i = 0; i < 3; ++i) shelve_cl(t.p, t.branch(1));
        std::string bytes = read_text_file(t.p->path + "cl.db");
        ASSERT_EQ(bytes.size(), 23u + 48u * 3);
        if (c.cut) bytes.resize(c.cut);
        if (c.swap) {
            // These are the low bytes of the first two ids, so the entries now read 2, 1, 3 and no
            // longer match their positions.
            bytes[19] = 2;
            bytes[19 + 48] = 1;
        }
        ASSERT_TRUE(save_file_atomic(t.p->path + "cl.db", bytes));
        Log_Capture log;
        Kiv_Project_Db back;
        EXPECT_FALSE(kiv_project_db_load(&back, t.fx.root)) << c.what;
        EXPECT_TRUE(back.projects[0].cl_db.cl_entries.empty()) << c.what;
        EXPECT_TRUE(log.contains("Failed to deserialize " + t.p->path + "cl.db")) << c.what;
        // A failed load must not write to the file, or the data still in it could be lost.
        EXPECT_EQ(read_text_file(t.p->path + "cl.db"), bytes) << c.what;
    }
    {
        // A damaged cl file: the changelist is unknown, and nothing is written back.
        Cl_Project t;
        shelve_cl(t.p, t.branch(1));
        std::string path(kiv_project_get_cl_path_talloc(t.p, 1, "cl"));
        std::string text = read_text_file(path);
        text.resize(text.size() / 2);
        ASSERT_TRUE(save_file_atomic(path, text));
        t.p->cl_db.cls_loaded.clear();
        Log_Capture log;
        // The index still lists changelist 1, so the null comes from the unreadable record and not
        // from the id.
        EXPECT_EQ(kiv_project_get_cl(t.p, 1), nullptr);
        EXPECT_TRUE(log.contains("Failed to load " + path));
        EXPECT_EQ(read_text_file(path), text);
    }
}

TEST(Changelist_Db, VersionEightIndexAndChangelistsAreUpgraded) {
    Cl_Project t;
    // cl.db of data version 8: 28-byte entries.
    std::string bytes = "dvb";
    auto put32 = [&](u32 v) {
        for (int i = 0; i < 4; ++i) bytes += (char)(v >> (8 * i));
    };
    put32(8);
    put32(1);  // head
    for (int i = 0; i < 8; ++i) bytes += (char)(i == 0 ? 1 : 0);
    // Seven values of 4 bytes make one 28-byte entry; the third, 4, comes back as owner_id.
    for (u32 v : {1u, 1u, 4u, 0u, 1u, 0u, 1u}) put32(v);
    put32(1);  // last synced
    ASSERT_TRUE(save_file_atomic(t.p->path + "cl.db", bytes));
    std::string cl_path(kiv_project_get_cl_path_talloc(t.p, 1, "cl"));
    ASSERT_TRUE(make_directory_recursive(t.p->path + "cls/000/1/"));
    ASSERT_TRUE(save_file_atomic(
        cl_path,
        "dv = 8\ncl\n id = 1\n branch_id = 1\n linked_id = 0\n owner = 4\n state = 2\n num_revisions = 0\n"
        " committed_revision\n  revision = 1\n  owner = 4\n  comment = 2:hi\n"
        "  shelve_time = 0_0\n  renames = 0\n  changes = 0\n  merges = 0\n commit_time = 5_0\n"));
    Log_Capture log;
    Kiv_Project_Db back;
    ASSERT_TRUE(kiv_project_db_load(&back, t.fx.root));
    Kiv_Project *q = &back.projects[0];
    ASSERT_EQ(q->cl_db.cl_entries.size(), 1u);
    EXPECT_EQ(q->cl_db.cl_entries[0].owner_id, 4u);
    EXPECT_EQ(q->cl_db.cl_entries[0].stable_state, Kiv_Stable_State::UNKNOWN);
    // Loading the project writes both files back in the new form: the index grows from 23 + 28 to
    // 23 + 48 bytes, and the cl file is at version 9 before the changelist is asked for.
    EXPECT_EQ(read_text_file(q->path + "cl.db").size(), 23u + 48u);
    EXPECT_TRUE(read_text_file(cl_path).starts_with("dv = 9\ncl\n"));
    EXPECT_TRUE(log.contains("Loaded file " + cl_path +
                             " and automatically upgraded it from data version 8 to data version 9"));
    EXPECT_TRUE(log.contains("Loaded file " + q->path + "cl.db and automatically upgraded it from data version 8"));
    Kiv_Changelist *cl = kiv_project_get_cl(q, 1);
    ASSERT_NE(cl, nullptr);
    EXPECT_EQ(cl->committed_revision.comment, "hi");
}
