/*
 * Sets up a client and a GUI around it for tests that draw views and click in them. SetUp() builds
 * everything and a derived fixture calls it first; content then goes in through track(), commit()
 * and put(), and reconcile() turns the difference between commit and disk into workspace changes.
 * The global app points at members of the fixture meanwhile, which is why TearDown() unhooks them.
 * For clicks, observe_named_items() has to be called before drawing, and named_item() then tells
 * where an entry was last drawn.
 */
#pragma once
// A GUI with one client on a workspace of its own, offline: project "game"
// with branch "main", committed content in the local manifest chunks, the
// workspace's view state, and a main window to register tool windows with.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <map>
#include <set>

#include "app/Kiv_App.h"
#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/Kiv_Gui_Main_Window.h"
#include "gui/Kiv_Gui_Window.h"
#include "gui/views/Kiv_Gui_View_Links.h"
#include "repo/Kiv_Asset_Db.h"
#include "workspace/Kiv_Conflict_Db.h"
#include "workspace/Kiv_Workspace_Ui.h"
#include "workspace/Kiv_Ws_Changelists.h"

#include "chunk_fixture.h"
#include "client_fixture.h"
#include "test_support.h"
#include "ws_fixture.h"

// Copies the characters without a terminating zero, so "a\n" gives 2 bytes.
inline Array<u8> text_bytes(std::string_view text) { return Array<u8>(text.begin(), text.end()); }

struct Views : ::testing::Test {
    std::string folder, ws_path;
    Kiv_Client *c = nullptr;
    Kiv_Project *project = nullptr;
    Kiv_Branch *branch = nullptr;
    File_Watcher no_watcher;
    Kiv_Gui gui;
    Kiv_Gui_Main_Window main;

    void SetUp() override {
        folder = make_test_folder();
        ws_path = folder + "ws/";
        ASSERT_TRUE(use_test_app_data(folder, Kiv_App_Mode::GUI));
        // A deadline this far off keeps a reconcile from stopping because the time of a tick is
        // used up.
        app->tick_deadline = 1e300;
        // The app object outlives a single test, so preferences changed by an earlier one are put
        // back to their defaults.
        app->preferences = Kiv_App_Preferences{};
        app->gui = &gui;
        gui.main_window = &main;
        ASSERT_TRUE(make_directory_recursive(ws_path));
        c = kiv_client_create_from_workspace(ws_path, Kiv_Logger_Output::NONE, false, false, false,
                                             test_client_options());
        ASSERT_NE(c, nullptr);
        gui.clients.push_back(c);
        gui.current_client_index = 0;
        kiv_workspace_ui_create(c->workspace);
        Kiv_Project p;
        p.data.id = 1;
        p.data.name = "game";
        p.path = c->workspace->path + ".kiv/1/";
        Kiv_Branch b;
        b.data.id = 1;
        b.data.name = "main";
        b.load_state = Kiv_Branch_Load_State::LOADED;
        p.branch_db.branches.push_back(std::move(b));
        c->project_db.projects.push_back(std::move(p));
        // Taken after the last push, so they point at the elements stored in the client and not at
        // the locals p and b, which were moved from.
        project = &c->project_db.projects[0];
        branch = &project->branch_db.branches[0];
        kiv_workspace_set_place(c->workspace, 1, 1);
        c->workspace->current_cl_id = 1;
        ASSERT_TRUE(make_directory_recursive(c->workspace->branch_path));
        c->ws.root_file_watcher = &no_watcher;  // so that reconciles are asked for
    }
    void TearDown() override {
        // Runs until the list is empty, so it counts on kiv_window_destroy taking the window's id
        // off the list. The windows go first, while the client and the GUI they were opened for
        // still exist.
        while (!main.window_ids.empty()) {
            Kiv_Entity *e = kiv_entity_manager_get(&app->entity_manager, main.window_ids.back());
            kiv_window_destroy(&main, reinterpret_cast<Kiv_Window *>(e));
        }
        // A SetUp() that failed early leaves c null, and TearDown() still runs then.
        if (c) c->ws.root_file_watcher = nullptr;
        kiv_client_destroy(c, false);
        // The app and the observer outlive the fixture, so neither may keep pointing into it or go
        // on recording for the next test.
        app->gui = nullptr;
        gui_views_item_observer = nullptr;
    }

    // A committed changelist storing the contents, with the branch's revisions.
    void commit(u32 cl_id, const Array<Chunk_Asset> &assets) {
        // The assets need the ids that track() gave out. The changelist is made first, then the
        // contents are stored under its revision 1, then the branch gets the matching revisions,
        // and last its head moves to this changelist.
        Kiv_Changelist *cl = chunk_commit_cl(project, cl_id, assets);
        ASSERT_NE(cl, nullptr);
        chunk_store(project, {cl_id, 1}, assets);
        chunk_record_revisions(branch, cl_id, assets);
        branch->info.head_cl_id = cl_id;
    }
    u32 track(std::string_view relative) { return track_path(project, branch, c->workspace, relative); }
    void put(std::string_view relative, std::string_view text) {
        std::string path = ws_path + std::string(relative);
        // A failed ASSERT leaves only this helper, not the test that called it, though the test is
        // still marked as failed.
        ASSERT_TRUE(make_directory_recursive(path.substr(0, path.rfind('/') + 1)));
        ASSERT_TRUE(write_entire_file(path, text));
    }
    std::string text(std::string_view relative) { return read_text_file(ws_path + std::string(relative)); }
    bool reconcile() {
        kiv_client_request_reconcile(&c->ws, Kiv_Reconcile_Type::FULL, false, nullptr);
        return finish_reconcile(&c->ws);
    }
    Kiv_Workspace_File *file(std::string_view relative) {
        return kiv_workspace_get_with_relative_path(c->workspace, relative);
    }
    void select(std::initializer_list<std::string_view> paths) {
        // Replacing with no file empties the selection. The paths are then added one at a time, so
        // they are selected in the order given, and a path not in the tree fails with its name.
        kiv_workspace_select(c->workspace, nullptr, KIV_SELECT_REPLACE, 0);
        for (std::string_view p : paths) {
            Kiv_Workspace_File *f = file(p);
            ASSERT_NE(f, nullptr) << p;
            kiv_workspace_select(c->workspace, f, KIV_SELECT_ADD, 0);
        }
    }
    Kiv_Workspace_Ui *ui() { return c->workspace->ui; }
    // The queued requests' types, front first.
    std::vector<Kiv_Queued_Request_Type> queued() {
        std::vector<Kiv_Queued_Request_Type> out;
        for (const Kiv_Queued_Request &r : c->request_queue.requests) out.push_back(r.type);
        return out;
    }
    // One frame of the tool windows, with the layout values the program refreshes first.
    void draw_windows() {
        gui_style_update();
        kiv_gui_render_windows(&main);
    }
    template <class T> std::vector<T *> windows() {
        std::vector<T *> out;
        for (Bucket_Locator id : main.window_ids) {
            Kiv_Entity *e = kiv_entity_manager_get(&app->entity_manager, id);
            // The type is compared before the cast, because the list mixes windows of different
            // kinds. The result keeps the order of the main window's list.
            if (e->type == kiv_entity_type<T>()) out.push_back(reinterpret_cast<T *>(e));
        }
        return out;
    }
};

// Where the views drew their named items in the last frames (window pixels).
inline std::map<std::string, ImRect> &named_items() {
    // A static inside an inline function exists once in the program, so the observer and the
    // lookups share the same map.
    static std::map<std::string, ImRect> items;
    return items;
}
inline void observe_named_items() {
    // Without this, positions from an earlier test would still be found. An entry is overwritten
    // each time its item is drawn, but one that is no longer drawn keeps its last place.
    named_items().clear();
    gui_views_item_observer = [](std::string_view name, f32 x, f32 y, f32 w, f32 h) {
        // Turns a corner and a size into two corners: 10, 20, 30, 40 becomes (10, 20) to (40, 60),
        // whose center is (25, 40).
        named_items()[std::string(name)] = ImRect(x, y, x + w, y + h);
    };
}
inline ImVec2 named_item(const std::string &name) {
    auto it = named_items().find(name);
    // An unknown name gives a point far outside the windows, so a click on something that was not
    // drawn hits nothing.
    return it == named_items().end() ? ImVec2(-1000, -1000) : it->second.GetCenter();
}
