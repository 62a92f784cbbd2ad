#pragma once
// The client's side of the editor link (plugin/Kiv_Plugin.h): the link is
// opened wherever a client runs long enough to answer (the GUI, and the
// long-lived runs that ask for it), requests from the editor go through the
// client's queue, and the client tells a connected editor what changed.
#include <span>

#include "client/Kiv_Client.h"
#include "plugin/Kiv_Plugin_Records.h"
#include "protocol/Kiv_Notification.h"

// Creates the link on the workspace's path and sets its delegates; a link
// whose channel cannot be created stays closed (logged).
void kiv_client_open_plugin_link(Kiv_Client *client);
// Closes the link and removes its channel.
void kiv_client_close_plugin_link(Kiv_Client *client);
bool kiv_client_plugin_is_connected(const Kiv_Client *client);

// The editor's view of one path.
Kiv_Plugin_File kiv_client_plugin_file(Kiv_Client *client, std::string_view relative_path);
Kiv_Plugin_Ws_Cl kiv_client_plugin_ws_cl_talloc(Kiv_Client *client, const Kiv_Workspace_Changelist &changelist);

// Each sends only while the link is connected.
void kiv_client_plugin_notification_workspace_info(Kiv_Client *client);
void kiv_client_plugin_notification_files_changed(Kiv_Client *client, std::span<const Flat_Array_Locator> files);
void kiv_client_plugin_notification_lock_request(Kiv_Client *client, u64 id,
                                                 const Kiv_Notification_Lock_Request &record);
void kiv_client_plugin_notification_lock_response(Kiv_Client *client, u64 id,
                                                  const Kiv_Notification_Lock_Response &record);
// A DISMISS closes the actionable notification it names; other kinds change nothing.
void kiv_client_handle_plugin_notification(Kiv_Client *client, const Kiv_Plugin_Notification &notification);

// Why the request is refused where it is read, before it is logged or queued
// and before anything is made for it: a path longer than any the system
// takes, or a temporary folder longer than a path. Empty when it is not.
std::string_view kiv_client_plugin_request_refusal_tprint(const Kiv_Plugin_Request &request);
// Queues the request (the entry owns it) and starts the work it asks for; a
// refused one is answered at once with the error.
void kiv_client_queue_plugin_request(Kiv_Client *client, Kiv_Plugin_Request *request);
bool kiv_queued_plugin_request_proc(Kiv_Client *client, Kiv_Queued_Request *request);
// False until the work started at queueing has been answered; then sends
// the one response, to the editor session that asked (dropped when that
// session has ended).
// failed: work the request set off was refused on its way (the queue's mark).
bool kiv_client_handle_plugin_request(Kiv_Client *client, const Kiv_Queued_Plugin_Request &request, bool failed);

// A temporary folder an editor may choose: empty, or inside the workspace.
bool kiv_plugin_temp_path_is_allowed(std::string_view workspace_path, std::string_view folder);
