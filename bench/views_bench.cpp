// The CPU one frame of the workspace views costs to build (NewFrame to
// Render, without drawing it on a GPU), scrolled a page further every frame
// from top to bottom and round again: the Files panel over a workspace of
// 100,000 files with every folder open, and History over 10,000 committed
// changelists on three branches with merges. Also the heap the Files panel
// holds after scrolling through it all, per file. Target: at most 2 ms a
// frame, at most 200 bytes a file.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <malloc.h>
#include <unistd.h>

#include "Platform/Platform_File.h"
#include "app/Kiv_App.h"
#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/platform/Kiv_Gui_Compat.h"
#include "gui/platform/Kiv_Gui_Fonts.h"
#include "gui/platform/Kiv_Platform_Window.h"
#include "gui/views/Kiv_Gui_Files_Panel.h"
#include "gui/views/Kiv_Gui_History_Panel.h"
#include "repo/Kiv_Changelist_Db.h"
#include "util/Kiv_File_System.h"
#include "workspace/Kiv_Reconcile.h"
#include "workspace/Kiv_Workspace_Ui.h"
#include "workspace/Kiv_Ws_File_Tree.h"

namespace {

// The benchmark names further down spell out 100000 files and 10000 changelists, so they have to
// change together with these counts.
constexpr int FOLDERS = 1000;
constexpr int FILES_PER_FOLDER = 100;
constexpr u32 CHANGELISTS = 10000;
const ImVec2 PANEL_SIZE(600, 900);

// A widget context without a window, as the program's frame sets it up.
struct Widgets {
    // CreateContext makes the new context current only when no other is, so the constructor body
    // configures this one as long as a single Widgets lives at a time.
    ImGuiContext *context = ImGui::CreateContext();
    Widgets() {
        ImGuiIO &io = ImGui::GetIO();
        // Without a file name ImGui neither reads nor writes its ini file, so window state does
        // not carry over between runs.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1920, 1080);
        gui_key_map_init(&io);
        ImGuiStyle style;
        kiv_platform_window_apply_style(&style);
        ImGui::GetStyle() = style;
        gui_font_scale_main = 1;
        gui_fonts_load(1);
        unsigned char *pixels = nullptr;
        int w = 0, h = 0;
        // Asking for the pixels builds the font atlas, which NewFrame needs. There is no renderer
        // to upload them, so any nonzero texture ID will do.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        io.Fonts->SetTexID((ImTextureID)(intptr_t)1);
    }
    ~Widgets() { ImGui::DestroyContext(context); }
    template <class F> void frame(const char *name, F draw) {
        // No platform backend sets the time step, so a fixed one keeps every frame alike.
        ImGui::GetIO().DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        gui_style_update();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(PANEL_SIZE);
        ImGui::Begin(name);
        draw();
        ImGui::End();
        ImGui::Render();
    }
};

// Matches part of a name because ImGui builds a child window's name from its parent's name, the
// child's own and an ID. Returns null when no such window has been drawn.
ImGuiWindow *window_named(std::string_view part) {
    for (ImGuiWindow *w : ImGui::GetCurrentContext()->Windows)
        if (std::string_view(w->Name).find(part) != std::string_view::npos) return w;
    return nullptr;
}

// The client of a workspace folder made for the run, with the views' state.
struct World {
    // The process ID keeps two runs at the same time out of each other's folder.
    std::string folder = std::string(KIV_BENCH_BINARY_DIR) + "/views_bench_" + std::to_string(getpid()) + "/";
    Kiv_Client *client = nullptr;
    File_Watcher no_watcher;
    World() {
        app = new Kiv_App{};
        kiv_app_init(app, KIV_VERSION);
        app->mode = Kiv_App_Mode::GUI;
        app->app_data_path = folder + "app/";
        (void)make_directory_recursive(app->app_data_path);
        (void)make_directory_recursive(folder + "ws/");
        client = kiv_client_create_from_workspace(folder + "ws/", Kiv_Logger_Output::NONE, false, false, false,
                                                  kiv_client_window_options());
        Kiv_Project project;
        project.data.id = 1;
        // Branch IDs run from 1 without gaps, and make_history relies on that when it looks up
        // branches[branch - 1].
        for (u32 b = 1; b <= 3; b++) {
            Kiv_Branch branch;
            branch.data.id = b;
            branch.data.color = IM_COL32(40 * b, 160, 200, 255);
            branch.load_state = Kiv_Branch_Load_State::LOADED;
            project.branch_db.branches.push_back(std::move(branch));
        }
        client->project_db.projects.push_back(std::move(project));
        kiv_workspace_set_place(client->workspace, 1, 1);
        (void)make_directory_recursive(client->workspace->branch_path);
        kiv_workspace_ui_create(client->workspace);
        client->ws.root_file_watcher = &no_watcher;
    }
    ~World() {
        // no_watcher is a member of World and not the client's to own, so the pointer is taken
        // away before the client is destroyed. The folder goes last, once no client uses it.
        client->ws.root_file_watcher = nullptr;
        kiv_client_destroy(client, false);
        (void)delete_directory_recursive(folder);
    }
    void make_files() {
        for (int d = 0; d < FOLDERS; d++) {
            std::string dir = folder + "ws/" + std::to_string(d) + "/";
            (void)make_directory_recursive(dir);
            for (int i = 0; i < FILES_PER_FOLDER; i++) (void)write_entire_file(dir + std::to_string(i) + ".txt", "x");
        }
        app->tick_deadline = 0;
        // The reconcile runs in steps, and the loop drives it until the state leaves RECONCILING.
        // Only then does the tree hold the files written above, so the folders can be opened.
        kiv_client_request_reconcile(&client->ws, Kiv_Reconcile_Type::FULL, false, nullptr);
        kiv_client_reconcile(&client->ws);
        while (client->ws.state == Kiv_Client_State::RECONCILING) kiv_client_handle_reconcile(&client->ws);
        Kiv_Workspace_File *root = kiv_ws_file_root(client->workspace);
        for (Flat_Array_Locator id : root->children)
            kiv_workspace_file_ui_open(client->workspace, kiv_ws_file_get(client->workspace, id), true, false);
    }
    // Trunk commits, a branch every 500 changelists merged back 100 later.
    void make_history() {
        Kiv_Project *p = &client->project_db.projects[0];
        Kiv_Changelist_Db &db = p->cl_db;
        db.cl_entries.resize(CHANGELISTS);
        // Indexed by branch ID, with slot 0 unused. A value of 0 means that the branch has no
        // changelist yet.
        u32 last_on[4] = {};
        for (u32 id = 1; id <= CHANGELISTS; id++) {
            // IDs 400 to 449 go to branch 2, 900 to 949 to branch 3, 1400 to 1449 to branch 2
            // again, and the rest to trunk.
            u32 branch = (id % 500) >= 400 && (id % 500) < 450 ? 2 + (id / 500) % 2 : 1;
            Kiv_Changelist_Entry &e = db.cl_entries[id - 1];
            e.cl_id = id;
            e.branch_id = branch;
            // The two chains differ where branches interleave: changelist 450 follows 399 on trunk
            // but 449 in the project. last_on is therefore updated only after the entry and the
            // merge have read it.
            e.prev_committed_cl_id = last_on[branch];
            e.project_prev_committed_cl_id = id - 1;
            e.project_commit_id = id;
            e.stable_state = id % 7 == 0 ? Kiv_Stable_State::STABLE : Kiv_Stable_State::UNKNOWN;
            Kiv_Changelist cl;
            cl.id = id;
            cl.branch_id = branch;
            cl.owner = 1;
            cl.state = Kiv_Changelist_State::COMMITTED;
            cl.num_revisions = 1;
            cl.committed_revision.revision = 1;
            cl.committed_revision.comment = "Changelist number " + std::to_string(id) + "\nwith a second line";
            // Trunk changelist 450 merges 449, the last on branch 2, and 950 merges 949 from
            // branch 3.
            if (branch == 1 && (id % 500) == 450 && last_on[2 + (id / 500) % 2] != 0)
                cl.committed_revision.merges.push_back({last_on[2 + (id / 500) % 2], Kiv_Merge_Type::FULL});
            cl.sync_state = Kiv_Changelist_Sync_State::SYNCED;
            db.cls_loaded[id] = std::move(cl);
            last_on[branch] = id;
            Kiv_Branch &b = p->branch_db.branches[branch - 1];
            b.info.head_cl_id = id;
            // Set once, at the branch's first changelist: branch 2 gets root 399 and branch 3 gets
            // 899.
            if (branch != 1 && b.data.root_cl_id == 0) b.data.root_cl_id = id - 1;
        }
        db.head_cl_id = CHANGELISTS;
        // Leaves the three newest changelists ahead of the workspace.
        client->workspace->current_cl_id = CHANGELISTS - 3;
    }
};

// Built on first use and shared by both benchmarks. Each adds its own data, so either can run
// alone or first.
World &world() {
    static World w;
    return w;
}

// One frame per iteration, a page further down each time.
template <class F>
void scroll_frames(benchmark::State &state, Widgets &widgets, const char *panel, const char *list, F draw) {
    // The first frame creates the windows, and the second can work out the scroll range from the
    // content the first one laid out. Neither is timed.
    widgets.frame(panel, draw);
    widgets.frame(panel, draw);
    // ImGui keeps a window object for as long as its context lives, so the pointer holds through
    // all the frames.
    ImGuiWindow *scrolled = window_named(list);
    if (!scrolled) {
        state.SkipWithError("the list was not drawn");
        return;
    }
    f32 page = scrolled->InnerRect.GetHeight();
    f32 y = 0;
    for (auto _ : state) {
        // With a page of 800 and a ScrollMax of 2000, y runs 800, 1600, 2400, 0. ImGui clamps 2400
        // to the bottom, so the last rows are shown before the list starts over.
        y = y + page > scrolled->ScrollMax.y + page ? 0 : y + page;
        scrolled->ScrollTarget.y = y;
        widgets.frame(panel, draw);
    }
}

void BM_Files_Panel_100000_Files(benchmark::State &state) {
    World &w = world();
    // The library calls this function again with more iterations until the minimum time is
    // reached, so the files are made only when the tree is still empty.
    if (kiv_ws_file_root(w.client->workspace) == nullptr || kiv_ws_file_root(w.client->workspace)->children.empty())
        w.make_files();
    Widgets widgets;
    // Read after Widgets is built, so that fonts and style do not count as memory of the view.
    size_t heap_before = mallinfo2().uordblks;
    scroll_frames(state, widgets, "Files", "files-panel-files", [&] { kiv_gui_files_panel(w.client); });
    size_t heap_after = mallinfo2().uordblks;
    f64 files = (f64)FOLDERS * FILES_PER_FOLDER;
    // The sizes are unsigned, so a heap that shrank is reported as 0 instead of wrapping around.
    state.counters["view_heap_bytes_per_file"] = heap_after > heap_before ? (f64)(heap_after - heap_before) / files : 0;
}
BENCHMARK(BM_Files_Panel_100000_Files)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_History_Panel_10000_Changelists(benchmark::State &state) {
    World &w = world();
    if (w.client->project_db.projects[0].cl_db.cl_entries.empty()) w.make_history();
    Widgets widgets;
    scroll_frames(state, widgets, "History", "history-cards", [&] { kiv_gui_history_panel(w.client); });
}
BENCHMARK(BM_History_Panel_10000_Changelists)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
