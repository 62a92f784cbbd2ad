#pragma once
// A repository in a fresh test folder: the repository code told the role
// under test and a tick time, a project folder, and helpers that commit changelists the way
// the server does (create, committed revision, cl file, index, heads).
#include <gtest/gtest.h>

#include "repo/Kiv_Asset_Path.h"
#include "repo/Kiv_Branch_Db.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Project_Db.h"
#include "repo/Kiv_Repo_Files.h"

#include "test_support.h"

enum class Repo_Role { SERVER, CLIENT };

struct Repo_Fixture {
    std::string root;

    explicit Repo_Fixture(Repo_Role mode = Repo_Role::SERVER) {
        kiv_repo_set_server_role(mode == Repo_Role::SERVER);
        kiv_repo_set_tick_time(100000);
        root = make_test_folder();
    }
    ~Repo_Fixture() {
        kiv_repo_set_server_role(false);
        kiv_repo_set_tick_time(0);
    }
    Repo_Fixture(const Repo_Fixture &) = delete;
    Repo_Fixture &operator=(const Repo_Fixture &) = delete;

    // A project with its folder, as the project-add handler makes it.
    Kiv_Project *add_project(Kiv_Project_Db *db, std::string_view name) {
        Kiv_Project p;
        p.data.id = (u32)db->projects.size() + 1;
        p.data.name = std::string(name);
        p.path = sprint("%0%/", root, p.data.id);
        EXPECT_TRUE(make_directory_recursive(p.path));
        return kiv_project_db_add(db, std::move(p));
    }

    // A branch with its folder, as the branch-add handler makes it.
    static Kiv_Branch *add_branch(Kiv_Project *project, std::string_view name, u32 root_cl_id = 0) {
        Kiv_Branch b;
        b.data.id = (u32)project->branch_db.branches.size() + 1;
        b.data.name = std::string(name);
        b.data.owner_id = 1;
        b.data.root_cl_id = root_cl_id;
        Kiv_Branch *branch = kiv_project_add_branch(project, std::move(b));
        std::string folder(kiv_project_get_branch_path_talloc(project, branch->data.id));
        EXPECT_TRUE(make_directory_recursive(folder));
        kiv_branch_init(branch, project, folder);
        return branch;
    }
};

struct Test_Change {
    u32 asset_id;
    Kiv_Asset_Change_Type type;
    s64 size = 0;
    u64 checksum = 0;
};
struct Test_Rename {
    u32 asset_id;
    std::string true_name;
};

// Commits a new changelist on the branch in place, as the server's commit
// does for a changelist above the project head, and saves what it saves.
inline Kiv_Changelist *commit_cl(Kiv_Project *project, Kiv_Branch *branch, std::initializer_list<Test_Rename> renames,
                                 std::initializer_list<Test_Change> changes,
                                 std::initializer_list<Kiv_Merge> merges = {}, u32 owner = 1) {
    Kiv_Changelist *cl = kiv_project_create_cl(project, *branch, owner);
    EXPECT_NE(cl, nullptr);
    if (!cl) return nullptr;
    cl->state = Kiv_Changelist_State::COMMITTED;
    cl->num_revisions = 1;
    Kiv_Changelist_Revision &r = cl->committed_revision;
    r.revision = 1;
    r.owner = owner;
    r.comment = sprint("changelist %", cl->id);
    for (const Test_Rename &n : renames) r.renames.push_back(Kiv_Asset_Rename{n.asset_id, n.true_name});
    for (const Test_Change &c : changes) {
        Kiv_Asset_Change ch;
        ch.asset_id = c.asset_id;
        ch.type = c.type;
        ch.size = c.size;
        ch.checksum = c.checksum;
        r.changes.push_back(ch);
    }
    r.merges.assign(merges.begin(), merges.end());
    EXPECT_TRUE(kiv_project_save_cl(project, *cl));
    EXPECT_TRUE(kiv_project_set_cl_committed(project, *cl));
    EXPECT_TRUE(kiv_branch_save(branch, kiv_project_get_branch_path_talloc(project, branch->data.id)));
    EXPECT_TRUE(kiv_project_save_cl_db(project));
    return cl;
}

// Paths for the asset ids that the project's loaded changelists name and
// its asset paths lack, as the server gives them out while shelving: a
// server does not start on changelists whose assets have none. Each is a
// file at the top ("asset_<id>"), so that paths are still built from the
// true names the tests give, and ids count as files as before.
inline void give_paths_to_named_assets(Kiv_Project *project) {
    u32 highest = 0;
    auto note = [&](const Kiv_Changelist_Revision &r) {
        for (const Kiv_Asset_Rename &n : r.renames) highest = std::max(highest, n.asset_id);
        for (const Kiv_Asset_Change &c : r.changes) highest = std::max(highest, c.asset_id);
    };
    for (const auto &[id, cl] : project->cl_db.cls_loaded) {
        note(cl.committed_revision);
        for (const Kiv_Changelist_Revision &r : cl.revisions) note(r);
    }
    for (u32 id = project->asset_path_db.last_asset_id + 1; id <= highest; id++)
        EXPECT_TRUE(kiv_project_set_asset_path(project, Kiv_Asset_Path{id, 0, sprint("asset_%", id)}));
    EXPECT_TRUE(kiv_project_save_asset_path_db(project));
}

// A changelist created on the branch and left shelved (no commit).
inline Kiv_Changelist *shelve_cl(Kiv_Project *project, Kiv_Branch *branch, u32 owner = 1) {
    Kiv_Changelist *cl = kiv_project_create_cl(project, *branch, owner);
    EXPECT_NE(cl, nullptr);
    if (!cl) return nullptr;
    cl->state = Kiv_Changelist_State::SHELVED;
    cl->num_revisions = 1;
    EXPECT_TRUE(kiv_project_save_cl(project, *cl));
    return cl;
}
