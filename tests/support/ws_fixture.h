#pragma once
// A workspace in a fresh test folder, with a client-side project (id 1) and
// branch (id 1) held in memory: tracked assets get paths and revisions, and
// reconciles are driven to their end by calling their steps directly.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include "Platform/Platform_File.h"
#include "String_Cache/String_Cache.h"
#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Asset_Path.h"
#include "repo/Kiv_Chunk.h"
#include "repo/Kiv_Manifest_Db.h"
#include "workspace/Kiv_Reconcile.h"
#include "workspace/Kiv_Watcher.h"
#include "workspace/Kiv_Ws_Bases.h"
#include "workspace/Kiv_Ws_Changelists.h"
#include "workspace/Kiv_Ws_File_Db.h"
#include "workspace/Kiv_Ws_File_Tree.h"
#include "workspace/Kiv_Ws_Patterns.h"
#include "workspace/Kiv_Ws_Scan.h"

#include "test_support.h"

inline u64 content_checksum(std::string_view bytes) {
    return bytes.empty() ? 0 : XXH64(bytes.data(), bytes.size(), KIV_CONTENT_CHECKSUM_SEED);
}

inline void write_file(const std::string &path, std::string_view bytes) {
    ASSERT_TRUE(write_entire_file(path, bytes)) << path;
}

// Gives the path (and its folders) asset ids in the project and assets with
// a first revision on the branch, held by the workspace at changelist 1; a
// path ending with "/" is a folder. Returns the id of the path itself.
inline u32 track_path(Kiv_Project *project, Kiv_Branch *branch, Kiv_Workspace *workspace,
                      std::string_view relative_path) {
    std::string norm = kiv_ws_path_norm_alloc(relative_path);
    u32 parent = 0;
    size_t at = 0;
    u32 id = 0;
    while (at < norm.size()) {
        size_t slash = norm.find('/', at);
        size_t end = slash == std::string::npos ? norm.size() : slash + 1;
        std::string prefix = norm.substr(0, end);
        id = kiv_project_get_asset_id(project, prefix, true);
        if (id == 0) {
            id = project->asset_path_db.last_asset_id + 1;
            EXPECT_TRUE(kiv_project_set_asset_path(project, Kiv_Asset_Path{id, parent, norm.substr(at, end - at)}));
            Kiv_Asset asset;
            asset.id = id;
            std::string true_name(relative_path.substr(at, end - at));
            asset.names.push_back({1, true_name});
            asset.revisions.push_back({1, 1, 0, 0, Kiv_Asset_Change_Type::ADD, Kiv_Content_Type::TEXT});
            kiv_asset_db_add(&branch->asset_db, std::move(asset));
            if (workspace->assets.asset_cl_ids.size() < id) workspace->assets.asset_cl_ids.resize(id);
            workspace->assets.asset_cl_ids[id - 1] = 1;
            // A list made by hand is the one of the workspace's changelist.
            workspace->assets.built_with_current_cl_id = workspace->current_cl_id;
        }
        parent = id;
        at = end;
    }
    return id;
}

// Assets a test wants the workspace to hold no bytes of, whatever its list says.
inline Table<u32, bool> &assets_without_base() {
    static Table<u32, bool> ids;
    return ids;
}

// Tests set the branch's assets and the workspace's changelists by hand:
// each asset's file rests on the revision the workspace's changelist (and
// what it committed since) holds, as a get would have left it, unless the
// test gave it a base of another revision or none (assets_without_base).
inline void rest_on_listed_revisions(Kiv_Ws_Client *client) {
    Kiv_Workspace *ws = client->workspace;
    Kiv_Project *project = kiv_ws_client_project(client);
    Kiv_Branch *branch = kiv_ws_client_branch(client, project);
    if (!branch) return;
    for (const auto &[id, asset] : branch->asset_db.assets) {
        if (assets_without_base().contains(id)) continue;
        const Kiv_Asset_Revision *rev =
            kiv_asset_get_revision_for_workspace(asset, ws->committed_cl_ids, ws->current_cl_id).revision;
        const Kiv_Ws_File_Base *base = kiv_ws_base(ws, id);
        if (!rev || rev->change_type == Kiv_Asset_Change_Type::DEL || (base && base->revision.cl_id != rev->cl_id))
            continue;
        kiv_ws_base_set(ws, kiv_ws_base_of_revision(id, *rev, kiv_ws_asset_path_norm(project, id).ends_with('/')));
    }
}

// Drives a reconcile that was asked for to its end (or to the step limit).
inline bool finish_reconcile(Kiv_Ws_Client *client, s64 max_steps = 100000) {
    rest_on_listed_revisions(client);
    kiv_client_reconcile(client);
    for (s64 i = 0; i < max_steps && client->state == Kiv_Client_State::RECONCILING; i++) {
        kiv_client_handle_reconcile(client);
        // A restart asks for a full reconcile; start it as the update would.
        if (client->state == Kiv_Client_State::IDLE && client->reconcile_request.type != Kiv_Reconcile_Type::NONE)
            kiv_client_reconcile(client);
    }
    return client->state == Kiv_Client_State::IDLE;
}

struct Ws_Fixture {
    std::string root;  // the workspace folder, ending with "/"
    Kiv_Project_Db project_db;
    String_Cache string_cache;
    Kiv_Workspace workspace;
    Kiv_Ws_Client client;
    File_Watcher no_watcher;  // stands for a watcher, so that requests are recorded
    s64 files_hashed = 0;
    bool with_branch = true;

    explicit Ws_Fixture(std::string folder = make_test_folder(), bool branch = true)
        : root(std::move(folder)), with_branch(branch) {
        make_directory_recursive(root + ".kiv/1/1/");
        string_cache_init(&string_cache, 4096);
        workspace.path = root;
        workspace.branch_path = root + ".kiv/1/1/";
        if (with_branch) {
            Kiv_Project project;
            project.data.id = 1;
            Kiv_Branch b;
            b.data.id = 1;
            project.branch_db.branches.push_back(std::move(b));
            project_db.projects.push_back(std::move(project));
            workspace.project_id = 1;
            workspace.branch_id = 1;
            workspace.current_cl_id = 1;
        }
        client.user_id = 7;
        kiv_ws_client_init(&client, &workspace, &project_db, &string_cache);
        client.root_file_watcher = &no_watcher;
        client.procs.data = this;
        client.procs.files_changed = [](void *data, const Flat_Array_Locator *, s64 count) {
            ((Ws_Fixture *)data)->files_hashed += count;
        };
    }
    ~Ws_Fixture() {
        kiv_ws_client_stop_watchers_if_started();
        kiv_ws_client_deinit(&client);
        string_cache_deinit(&string_cache);
    }
    Ws_Fixture(const Ws_Fixture &) = delete;
    Ws_Fixture &operator=(const Ws_Fixture &) = delete;

    void kiv_ws_client_stop_watchers_if_started() {
        if (client.root_file_watcher == &no_watcher) client.root_file_watcher = nullptr;
        kiv_ws_client_stop_watchers(&client);
    }

    Kiv_Project *project() { return &project_db.projects[0]; }
    Kiv_Branch *branch() { return &project()->branch_db.branches[0]; }

    // Gives the path (and its folders) asset ids; a path ending with "/" is a
    // folder. Returns the id of the path itself.
    u32 track_path(std::string_view relative_path) {
        return ::track_path(project(), branch(), &workspace, relative_path);
    }

    // A tracked file whose revision 1 holds these bytes.
    u32 track_file(std::string_view relative_path, std::string_view committed_bytes) {
        u32 id = track_path(relative_path);
        Kiv_Asset_Revision &rev = kiv_asset_db_get(&branch()->asset_db, id)->revisions.back();
        rev.size = (s64)committed_bytes.size();
        rev.checksum = content_checksum(committed_bytes);
        return id;
    }

    void put(std::string_view relative_path, std::string_view bytes) {
        std::string path = root + std::string(relative_path);
        make_directory_recursive(path.substr(0, path.rfind('/') + 1));
        write_file(path, bytes);
    }

    // Drives a reconcile that was asked for to its end (or to the step limit).
    bool finish_reconcile(s64 max_steps = 100000) { return ::finish_reconcile(&client, max_steps); }
    bool reconcile_full() {
        kiv_client_request_reconcile(&client, Kiv_Reconcile_Type::FULL, false, nullptr);
        return finish_reconcile();
    }
    bool reconcile_paths(const Array<std::pair<std::string, File_Change_Event>> &paths) {
        for (auto &[p, e] : paths) kiv_client_request_reconcile(&client, Kiv_Reconcile_Path{root + p, e});
        return finish_reconcile();
    }

    Kiv_Workspace_File *node(std::string_view relative_path) {
        return kiv_workspace_get_with_relative_path(&workspace, relative_path);
    }

    // What `changes` lists: per workspace changelist "id: path status" lines.
    std::string changes() {
        std::string out;
        for (Kiv_Workspace_Changelist &cl : workspace.ws_changelists) {
            for (Flat_Array_Locator id : cl.files) {
                Kiv_Workspace_File *f = kiv_ws_file_get(&workspace, id);
                if (!f) continue;
                out += sprint("%: % %\n", cl.id, f->relative_path, f->transient_data.status);
            }
        }
        return out;
    }

    // Every node path below the root, depth first in children order.
    std::string tree() {
        std::string out;
        walk(kiv_ws_file_root(&workspace), &out);
        return out;
    }
    void walk(Kiv_Workspace_File *folder, std::string *out) {
        if (!folder) return;
        for (Flat_Array_Locator id : folder->children) {
            Kiv_Workspace_File *f = kiv_ws_file_get(&workspace, id);
            *out += std::string(f->relative_path) + "\n";
            if (f->is_directory) walk(f, out);
        }
    }
};
