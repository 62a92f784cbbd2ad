#pragma once
// Project "Game" with three build flags and three changelists, for the
// server's build-flag handlers and the client's appliers alike.
#include <gtest/gtest.h>

#include "repo/Kiv_Build_Flags.h"
#include "repo/Kiv_Project_Db.h"
#include "repo/Kiv_Revision.h"

#include "repo_fixture.h"

inline Kiv_Build_Flag def(u8 id, bool affects_stable, const char *name) {
    Kiv_Build_Flag f;
    f.id = id;
    f.affects_stable = affects_stable;
    f.name = name;
    return f;
}

// Project "Game" with the flags build and tests (both deciding stability)
// and lint; on main the committed changelists 1 and 2 and the shelved 3.
struct Flags_Repo_Fixture : Repo_Fixture {
    Kiv_Project_Db db;

    explicit Flags_Repo_Fixture(Repo_Role mode = Repo_Role::SERVER) : Repo_Fixture(mode) {
        Kiv_Project *p = add_project(&db, "Game");
        p->data.build_flags = {def(1, true, "build"), def(2, true, "tests"), def(3, false, "lint")};
        add_branch(p, "main");
        commit_cl(p, branch(), {}, {});
        commit_cl(p, branch(), {}, {});
        Kiv_Changelist *shelved = shelve_cl(p, branch());
        shelved->revisions.resize(1);
        shelved->revisions[0].revision = 1;
        EXPECT_TRUE(kiv_project_save_cl_revision(p, *shelved, shelved->revisions[0]));
        for (u32 id : {1u, 2u}) EXPECT_TRUE(kiv_project_save_cl_revision(p, *cl(id), cl(id)->committed_revision));
        EXPECT_TRUE(kiv_project_save(p));
        EXPECT_TRUE(kiv_project_db_save(&db, root));
    }
    Kiv_Project *project() { return &db.projects[0]; }
    Kiv_Branch *branch() { return kiv_project_get_branch_by_id(project(), 1); }
    Kiv_Changelist *cl(u32 id) { return kiv_project_get_cl(project(), id); }
    Kiv_Changelist_Entry &entry(u32 id) { return project()->cl_db.cl_entries[id - 1]; }
    // The project as a restart finds it.
    Kiv_Project_Db reload() {
        Kiv_Project_Db fresh;
        EXPECT_TRUE(kiv_project_db_load(&fresh, root));
        return fresh;
    }
};
