// The workspace's side of a client: its watchers, and what the reconcile
// asks of the client's main loop.
#include "app/Kiv_App.h"
#include "app/Kiv_Main_Loop.h"
#include "client/Kiv_Client.h"
#include "client/Kiv_Client_Plugin.h"
#include "workspace/Kiv_Reconcile.h"
#include "workspace/Kiv_Watcher.h"
#include "workspace/Kiv_Ws_File_Db.h"
#include "workspace/Kiv_Ws_File_Tree.h"

bool kiv_client_start_watchers(Kiv_Client *c) {
    if (!c->workspace || c->ws.root_file_watcher || c->ws.watchers_coming)
        return c->ws.root_file_watcher != nullptr || c->ws.watchers_coming;
    // The first full reconcile loads ws_files.db: read while the watches are registered.
    const Kiv_Workspace_File_Db &db = c->workspace->ws_file_db;
    if (c->workspace->project_id != 0 && c->workspace->branch_id != 0 && !db.caches_loaded &&
        !kiv_ws_file_db_has_tree(&db))
        kiv_workspace_read_fs_data_ahead(c->workspace);
    if (!kiv_ws_client_start_watchers(&c->ws)) return false;  // logged
    kiv_client_request_reconcile(&c->ws, Kiv_Reconcile_Type::FULL, false, nullptr);
    return true;
}

// The reconcile works in slices of the main loop's tick. Outside the loop
// (no tick has started) there is no budget to keep, and a slice that may do
// nothing would never end.
void kiv_client_set_workspace_procs(Kiv_Client *c) {
    c->ws.procs.data = c;
    c->ws.procs.has_time_left = [](void *) { return app->tick_deadline == 0 || kiv_has_time_left_in_tick(); };
    c->ws.procs.now = [](void *) { return seconds_since_init(); };
    c->ws.procs.files_changed = [](void *data, const Flat_Array_Locator *files, s64 count) {
        kiv_client_plugin_notification_files_changed((Kiv_Client *)data, {files, (size_t)count});
    };
    c->ws.procs.notify_current_cl = [](void *data) { kiv_client_notify_current_cl((Kiv_Client *)data); };
    // A command-line run has no editor saving in bursts beside it: what it
    // asks to reconcile (its first look at the folder, the paths of its own
    // commit) runs at once.
    c->ws.reconcile_delay_seconds = c->options.reconcile_delay_seconds;
}
