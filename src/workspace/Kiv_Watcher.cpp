// Sections: changes - the top-level folders - making the watchers - registration ahead - start and stop.
#include "workspace/Kiv_Watcher.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "Platform/Platform_File_System.h"
#include "util/Kiv_File_System.h"
#include "workspace/Kiv_Reconcile.h"
#include "workspace/Kiv_Ws_File_Tree.h"
#include "workspace/Kiv_Ws_Patterns.h"
#include "workspace/Kiv_Ws_Scan.h"

namespace Ev = File_Change_Events;

// ---- Changes --------------------------------------------------------------------

static bool is_top_level(const Kiv_Workspace *workspace, std::string_view full_path) {
    std::string_view rest = full_path.size() >= workspace->path.size() ? full_path.substr(workspace->path.size()) : "";
    if (!rest.empty() && (rest.back() == '/' || rest.back() == '\\')) rest.remove_suffix(1);
    return rest.find_first_of("/\\") == std::string_view::npos;
}

static void request_path(Kiv_Ws_Client *client, std::string path, File_Change_Event events) {
    kiv_client_request_reconcile(client, Kiv_Reconcile_Path{std::move(path), events});
}

void kiv_process_file_change(File_Watcher *watcher, const File_Change &change, void *user_data) {
    (void)watcher;
    auto *client = (Kiv_Ws_Client *)user_data;
    Kiv_Workspace *workspace = client->workspace;
    const std::string &full = change.full_path;
    File_Change_Event events = change.events;
    bool top = is_top_level(workspace, full);
    if (full.size() > workspace->path.size()) {
        std::string_view relative = std::string_view(full).substr(workspace->path.size());
        // Names a shared repository cannot hold are reported once and left alone.
        if (!kiv_ws_name_is_usable(workspace, relative, kiv_path_file_name_noalloc(relative))) return;
        // The client's own folders would flood the queue with writes of its databases.
        if (top && (relative == ".kiv" || relative == ".kiv_server")) return;
    }
    if (events & (Ev::REMOVED | Ev::MOVED_FROM)) {
        Kiv_Workspace_File *node = kiv_workspace_get_with_full_path(workspace, full);
        if (!node) node = kiv_workspace_get_with_full_path(workspace, full + "/");
        if (!node) return;
        if (!node->is_directory) {
            request_path(client, full, events);
            return;
        }
        if (top && client->root_directories_file_watcher)
            remove_directories(client->root_directories_file_watcher, {full});
    } else {
        File_Info info;
        bool folder = change.maybe_directory && get_file_info(full, &info) && info.is_directory;
        if (!folder) {
            request_path(client, full, events);
            return;
        }
    }
    if (events & Ev::SCAN_CHILDREN) {
        client->folder_watches_current = false;
        log_debug("Directory '%' was SCAN_CHILDREN", full);
        // One loss is told for every watched folder, and more may follow
        // before the reconcile starts: a full one pending covers them all.
        if (client->reconcile_request.type < Kiv_Reconcile_Type::FULL)
            log_info(
                "OS notified that there were too many changes in file system which caused it to discard events. "
                "Requesting a full reconcile...");
        kiv_client_request_reconcile(client, Kiv_Reconcile_Type::FULL, false, nullptr);
        return;
    }
    if (events & (Ev::ADDED | Ev::MOVED_TO)) {
        if (top && client->root_directories_file_watcher)
            (void)add_directories(client->root_directories_file_watcher, {full});
        request_path(client, full + "/", events);
        return;
    }
    if (events & Ev::MODIFIED) return;  // a folder's own modification is not reconciled
    request_path(client, full + "/", events);
}

// ---- The top-level folders ------------------------------------------------------

// A registration on a thread of its own. Shared with the thread under the
// mutex: the workspace folder is watched (or the registration is over), and
// the top-level folders up to this name (byte order) have their watches.
struct Watchers_Ahead {
    Kiv_Ws_Client *client = nullptr;
    bool made = false;
    File_Watcher *root = nullptr;
    File_Watcher *folders = nullptr;
    Thread_Log log;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    bool root_watched = false, over = false;
    std::string registered;
    // The first full scan began while the registration went on.
    bool handed_over = false;
};
static std::unique_ptr<Watchers_Ahead> watchers_ahead;

template <class Fn> static void note_progress(Watchers_Ahead *progress, const Fn &note) {
    if (!progress) return;
    {
        std::lock_guard lock(progress->mutex);
        note(progress);
    }
    progress->changed.notify_all();
}

// Every folder at the root but the client's own and the ignored ones, in
// byte order of their names: the order a scan lists them in, which waits
// for each one's watches when a registration runs beside it.
static void add_top_level_folders(File_Watcher *watcher, const Kiv_Workspace *workspace,
                                  Watchers_Ahead *progress = nullptr) {
    remove_all_directories(watcher);
    Array<Directory_Entry> entries;
    if (!list_directory(workspace->path, &entries)) return;
    std::sort(entries.begin(), entries.end(),
              [](const Directory_Entry &a, const Directory_Entry &b) { return a.name < b.name; });
    for (const Directory_Entry &e : entries) {
        if (!e.is_directory || e.is_symlink) continue;
        std::string relative = e.name + "/";
        if (relative.starts_with(".kiv/") || relative.starts_with(".kiv_server/")) continue;
        if (kiv_workspace_get_ignore_relative_path(workspace, relative) == Kiv_Ignore::IGNORED) continue;
        // A folder that cannot be watched stays unwatched until the next registration.
        (void)add_directories(watcher, {workspace->path + e.name});
        note_progress(progress, [&](Watchers_Ahead *p) { p->registered = e.name; });
    }
}

void kiv_client_init_root_directories_file_watcher(Kiv_Ws_Client *client) {
    File_Watcher *watcher = client->root_directories_file_watcher;
    if (!client->root_file_watcher || !watcher || !watcher->callback || client->watches_nothing) return;
    add_top_level_folders(watcher, client->workspace);
}

// ---- Making the watchers --------------------------------------------------------

// Ignored folders below a top-level folder get no watch: a change of
// .kiv_ignore makes a full reconcile, which registers every folder anew.
static bool watch_unless_ignored(File_Watcher *watcher, std::string_view folder_path, void *user_data) {
    (void)watcher;
    auto *client = (Kiv_Ws_Client *)user_data;
    const std::string &root = client->workspace->path;
    if (!folder_path.starts_with(root)) return true;
    std::string_view relative = folder_path.substr(root.size());
    return kiv_workspace_get_ignore_relative_path(client->workspace, relative) != Kiv_Ignore::IGNORED;
}

// Both watchers of a client, made and, unless it watches nothing,
// registered; reads only the client's workspace (its path and ignore rules),
// so that it can run on a thread.
static bool make_watchers(Kiv_Ws_Client *client, File_Watcher **root_out, File_Watcher **folders_out,
                          Watchers_Ahead *progress = nullptr) {
    auto *root = new File_Watcher;
    auto *folders = new File_Watcher;
    if (!init(root, &kiv_process_file_change, client, Ev::ALL_EVENTS, -1.0f, false, false, 256) ||
        !init(folders, &kiv_process_file_change, client, Ev::ALL_EVENTS, -1.0f, true, false, 8000)) {
        release(root);
        release(folders);
        delete root;
        delete folders;
        return false;
    }
    folders->filter = &watch_unless_ignored;
    *root_out = root;
    *folders_out = folders;
    if (client->watches_nothing) return true;
    std::string path = client->workspace->path;
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    std::string_view remote = get_remote_file_system_name(path);
    if (!remote.empty())
        log_warn(
            "The workspace % is on a network file system (%): changes made to it by other machines are not "
            "reported, a full reconcile is needed to see them",
            client->workspace->path, remote);
    (void)add_directories(root, {path});  // logged; the next full reconcile covers what it misses
    note_progress(progress, [](Watchers_Ahead *p) { p->root_watched = true; });
    add_top_level_folders(folders, client->workspace, progress);
    return true;
}

static void adopt(Kiv_Ws_Client *client, File_Watcher *root, File_Watcher *folders) {
    client->root_file_watcher = root;
    client->root_directories_file_watcher = folders;
    client->folder_watches_current = true;
}

// ---- Registration ahead ---------------------------------------------------------

// The registration begun ahead for this client, joined; false when there is none.
static bool take_watchers_ahead(Kiv_Ws_Client *client, bool *made) {
    if (!watchers_ahead || watchers_ahead->client != client) return false;
    watchers_ahead->thread.join();
    std::unique_ptr<Watchers_Ahead> r = std::move(watchers_ahead);
    thread_log_replay(r->log);
    *made = r->made;
    // After a hand-over the first scan has taken the watches as its own already.
    const bool current = client->folder_watches_current;
    client->watchers_coming = false;
    if (r->made) adopt(client, r->root, r->folders);
    if (r->handed_over) client->folder_watches_current = current;
    return true;
}

// The registration under way for this client lets the first scan begin
// beside it once the workspace folder itself is watched; false when there is
// none, or it ended before that.
static bool hand_over(Kiv_Ws_Client *client) {
    Watchers_Ahead *r = watchers_ahead.get();
    if (!r || r->client != client || r->handed_over) return false;
    std::unique_lock lock(r->mutex);
    r->changed.wait(lock, [r] { return r->root_watched || r->over; });
    if (r->over) return false;
    r->handed_over = true;
    client->watchers_coming = true;
    // The watches being registered are those the first scan would register.
    client->folder_watches_current = true;
    return true;
}

void kiv_ws_client_wait_for_folder_watches(Kiv_Ws_Client *client, std::string_view name) {
    Watchers_Ahead *r = watchers_ahead.get();
    if (!r || r->client != client || !r->handed_over) return;
    std::unique_lock lock(r->mutex);
    r->changed.wait(lock, [&] { return r->over || std::string_view(r->registered) >= name; });
}

void kiv_ws_client_start_watchers_ahead(Kiv_Ws_Client *client) {
    if (watchers_ahead) {
        bool made = false;
        (void)take_watchers_ahead(watchers_ahead->client, &made);
    }
    if (client->root_file_watcher) return;
    watchers_ahead = std::make_unique<Watchers_Ahead>();
    Watchers_Ahead *r = watchers_ahead.get();
    r->client = client;
    r->thread = std::thread([r] {
        thread_log_begin(&r->log);
        r->made = make_watchers(r->client, &r->root, &r->folders, r);
        thread_log_end();
        note_progress(r, [](Watchers_Ahead *p) { p->root_watched = p->over = true; });
    });
}

void kiv_ws_client_join_watchers_ahead(Kiv_Ws_Client *client) {
    bool made = false;
    (void)take_watchers_ahead(client, &made);
}

// ---- Start and stop -------------------------------------------------------------

bool kiv_ws_client_start_watchers(Kiv_Ws_Client *client) {
    bool made = false;
    // The watchers come once the first scan is over (or the next join):
    // what changes meanwhile waits in the kernel's queue.
    if (hand_over(client)) return true;
    if (take_watchers_ahead(client, &made)) return made;
    File_Watcher *root = nullptr, *folders = nullptr;
    if (!make_watchers(client, &root, &folders)) return false;
    adopt(client, root, folders);
    return true;
}

void kiv_ws_client_join_watchers_handed_over(Kiv_Ws_Client *client) {
    if (watchers_ahead && watchers_ahead->client == client && watchers_ahead->handed_over)
        kiv_ws_client_join_watchers_ahead(client);
}

void kiv_ws_client_drop_watches(Kiv_Ws_Client *client) {
    kiv_ws_client_join_watchers_handed_over(client);
    client->folder_watches_current = false;
    if (client->watches_left_to_exit) return;
    for (File_Watcher *w : {client->root_file_watcher, client->root_directories_file_watcher})
        if (w && w->callback) remove_all_directories(w);
}

void kiv_ws_client_leave_watches_to_exit(Kiv_Ws_Client *client) {
    client->watches_left_to_exit = true;
    kiv_ws_client_drop_watches(client);  // what goes with the watches goes now
}

void kiv_ws_client_stop_watchers(Kiv_Ws_Client *client) {
    kiv_ws_client_join_watchers_ahead(client);
    // Every watch goes before the first descriptor closes: the system waits
    // at that close until all watches dropped so far are gone, and the next
    // close then has none left to wait for.
    kiv_ws_client_drop_watches(client);
    for (File_Watcher **w : {&client->root_file_watcher, &client->root_directories_file_watcher}) {
        if (!*w) continue;
        release(*w);
        delete *w;
        *w = nullptr;
    }
}
