/*
 * Builds the client, project and branch in the constructor and takes the client down in the
 * destructor, so a test gets a working set just by declaring one. The usual order is put() and
 * track() first, then reconcile(), then file(), since a file is found only once the reconcile has
 * brought it into the tree. track() fills the branch's asset table and add_committed_cl() the
 * project's changelist table; neither does the other's part, so a test that needs both calls both.
 */
#pragma once
// A GUI-mode client over a workspace in a fresh test folder, with a project
// (id 1) and branch (id 1) held in memory and the views' state made: files
// put on disk are tracked with track() and come into the tree by reconcile().
#include <gtest/gtest.h>

#include "client/Kiv_Client.h"
#include "repo/Kiv_Changelist_Db.h"
#include "workspace/Kiv_Workspace_Ui.h"

#include "client_fixture.h"
#include "ws_fixture.h"

struct Views_Fixture {
    std::string folder = make_test_folder();
    Kiv_Client *c = nullptr;
    Kiv_Workspace *ws = nullptr;
    // The client is given a pointer to this member, so it must be detached before the fixture goes
    // away.
    File_Watcher no_watcher;

    Views_Fixture() {
        // The checks here are EXPECTs because gtest's ASSERT macros return from the function,
        // which a constructor does not allow.
        EXPECT_TRUE(use_test_app_data(folder, Kiv_App_Mode::GUI));
        EXPECT_TRUE(make_directory_recursive(folder + "ws/"));
        c = kiv_client_create_from_workspace(folder + "ws/", Kiv_Logger_Output::NONE, false, false, false,
                                             test_client_options());
        EXPECT_NE(c, nullptr);
        ws = c->workspace;
        Kiv_Project project;
        project.data.id = 1;
        project.data.name = "game";
        Kiv_Branch branch;
        branch.data.id = 1;
        branch.data.name = "main";
        branch.load_state = Kiv_Branch_Load_State::LOADED;
        // The branch goes into the project before the project is moved into the client, so both
        // are in place when the workspace is set to project 1 and branch 1 below.
        project.branch_db.branches.push_back(std::move(branch));
        c->project_db.projects.push_back(std::move(project));
        kiv_workspace_set_place(ws, 1, 1);
        // The branch path is read only after the workspace has been given its place.
        EXPECT_TRUE(make_directory_recursive(ws->branch_path));
        ws->current_cl_id = 1;
        kiv_workspace_ui_create(ws);
        c->ws.root_file_watcher = &no_watcher;
    }
    ~Views_Fixture() {
        c->ws.root_file_watcher = nullptr;
        kiv_client_destroy(c, false);
    }
    Views_Fixture(const Views_Fixture &) = delete;
    Views_Fixture &operator=(const Views_Fixture &) = delete;

    // Looked up on every call instead of kept, so no pointer goes stale if the list of projects or
    // branches grows.
    Kiv_Project *project() { return &c->project_db.projects[0]; }
    Kiv_Branch *branch() { return &project()->branch_db.branches[0]; }
    Kiv_Workspace_Ui *ui() { return ws->ui; }
    void put(std::string_view relative, std::string_view bytes) {
        std::string path = folder + "ws/" + std::string(relative);
        // Cuts after the last slash: "ws/art/a.txt" leaves "ws/art/". There is at least the slash
        // of "ws/" to find.
        make_directory_recursive(path.substr(0, path.rfind('/') + 1));
        write_file(path, bytes);
    }
    // A tracked file whose committed revision (changelist 1) holds these bytes.
    u32 track(std::string_view relative, std::string_view committed_bytes) {
        u32 id = track_path(project(), branch(), ws, relative);
        // Gives the newest revision the size and checksum of the committed bytes. Whether a later
        // reconcile sees an edit depends on these differing from what put() wrote.
        Kiv_Asset_Revision &rev = kiv_asset_db_get(&branch()->asset_db, id)->revisions.back();
        rev.size = (s64)committed_bytes.size();
        rev.checksum = content_checksum(committed_bytes);
        return id;
    }
    bool reconcile() {
        app->tick_deadline = 0;  // outside a tick: the reconcile runs to its end
        kiv_client_request_reconcile(&c->ws, Kiv_Reconcile_Type::FULL, false, nullptr);
        return finish_reconcile(&c->ws);
    }
    Kiv_Workspace_File *file(std::string_view relative) { return kiv_workspace_get_with_relative_path(ws, relative); }
    // The relative paths of the selection, in selection order.
    std::string selection() {
        std::string out;
        // A locator whose file is gone is skipped. Each path is followed by a space, the last one
        // too, so two files read "a.txt b.txt ".
        for (Flat_Array_Locator id : ui()->selected_ws_files)
            if (Kiv_Workspace_File *f = kiv_ws_file_get(ws, id)) out += std::string(f->relative_path) + " ";
        return out;
    }
    // A committed changelist of the project, stored as loaded.
    Kiv_Changelist *add_committed_cl(u32 id, u32 branch_id, u32 prev_on_branch, u32 prev_in_project,
                                     std::string comment) {
        Kiv_Changelist_Db &db = project()->cl_db;
        // Entries sit at id - 1. Adding id 3 to an empty table makes three, of which the first two
        // stay blank until they are added.
        if (db.cl_entries.size() < id) db.cl_entries.resize(id);
        Kiv_Changelist_Entry &e = db.cl_entries[id - 1];
        e.cl_id = id;
        e.branch_id = branch_id;
        e.prev_committed_cl_id = prev_on_branch;
        e.project_prev_committed_cl_id = prev_in_project;
        // Taken after the resize, which could have moved the entries. The predecessor has to be in
        // the table already: without one the commit number is 1, and after a first changelist it
        // is 2.
        Kiv_Changelist_Entry *before = prev_in_project ? &db.cl_entries[prev_in_project - 1] : nullptr;
        e.project_commit_id = before ? before->project_commit_id + 1 : 1;
        // The head only moves up, so adding an older changelist later leaves it alone.
        db.head_cl_id = std::max(db.head_cl_id, id);
        Kiv_Changelist cl;
        cl.id = id;
        cl.branch_id = branch_id;
        cl.state = Kiv_Changelist_State::COMMITTED;
        cl.num_revisions = 1;
        cl.committed_revision.revision = 1;
        cl.committed_revision.comment = std::move(comment);
        cl.sync_state = Kiv_Changelist_Sync_State::SYNCED;
        // Returns the stored changelist, not the local one, so a test can go on changing it.
        // Adding the same id again replaces what was stored.
        return &(db.cls_loaded[id] = std::move(cl));
    }
};
