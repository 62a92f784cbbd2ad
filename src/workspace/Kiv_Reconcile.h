#pragma once
// Reconcile requests, their start and the stages that carry a reconcile to
// its end: rebuilding the tree, hashing the files whose time or size changed,
// and sorting the changes into workspace changelists. Requests only record
// what to do; the client's update starts a due one while idle and advances
// it once per pass, each stage stopping when the tick's time is used up.
#include "workspace/Kiv_Ws_Client.h"

void kiv_client_request_reconcile(Kiv_Ws_Client *client, Kiv_Reconcile_Type type, bool revert_local_changes,
                                  Kiv_Ignore_Cache *ignore_cache);
// One changed path (copied).
void kiv_client_request_reconcile(Kiv_Ws_Client *client, const Kiv_Reconcile_Path &path);
// Starts the pending request; it stays pending when the client is busy or
// .kiv_ignore cannot be read yet.
void kiv_client_reconcile(Kiv_Ws_Client *client);
void kiv_client_reconcile_cancel(Kiv_Ws_Client *client);
// Queued paths in the order a reconcile takes them: one entry per path (the
// events of all), shortest first with arrival order among equal lengths, and
// nothing below a folder that is in the list, letter case aside.
void kiv_reconcile_merge_paths(Array<Kiv_Reconcile_Path> *paths);
// One step of the running reconcile.
void kiv_client_handle_reconcile(Kiv_Ws_Client *client);

// What a file's bytes say of its kind and of the no-commit keyword, fed in
// file order: BINARY from the first zero byte on, TEXT when none came; the
// keyword counts only in text, and keyword_left carries one cut by the end
// of a feed. A file that has been read or written whole is described so.
void kiv_ws_content_scan_begin(Kiv_Workspace_File_Fs_Data *fs_data, std::string *keyword_left);
void kiv_ws_content_scan(Kiv_Workspace_File_Fs_Data *fs_data, std::string *keyword_left, std::string_view keyword,
                         const u8 *bytes, s64 count);
void kiv_ws_content_scan_end(Kiv_Workspace_File_Fs_Data *fs_data, std::string *keyword_left);

// Sets the client up on its workspace: an empty file database interned in
// the client's string cache, with the user whose locks are this user's.
void kiv_ws_client_init(Kiv_Ws_Client *client, Kiv_Workspace *workspace, Kiv_Project_Db *project_db,
                        String_Cache *string_cache);
// Frees the tree, the running reconcile and the pending request.
void kiv_ws_client_deinit(Kiv_Ws_Client *client);
// What the client's update does for its workspace in one pass: polls the
// watchers, starts a due reconcile while idle, and advances a running one.
// True when it did anything.
bool kiv_ws_client_update(Kiv_Ws_Client *client);
