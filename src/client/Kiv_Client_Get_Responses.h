#pragma once
// The client's end of a get's answers: GET_BEGIN moves the get on to naming
// its transfers, GET_UPDATE takes over their sizes, and the one
// DOWNLOAD_ASSETS collects every transfer's stored bytes into the manifest
// chunk files of the revisions they belong to. When the last transfer is
// complete the get's state becomes RESOLVING_CONFLICTS: from there the get
// pipeline's driver runs the conflict stage and then the copy into the
// workspace. Also the entry that gets the branch's latest stable changelist.
#include "client/Kiv_Client.h"
#include "client/Kiv_Client_Answers.h"

Kiv_Response_Outcome kiv_client_handle_get_begin(Kiv_Client *client, Kiv_Command_Request *request,
                                                 Kiv_Command_Response *response);
Kiv_Response_Outcome kiv_client_handle_get_update(Kiv_Client *client, Kiv_Command_Request *request,
                                                  Kiv_Command_Response *response);
// Waiting until the response that completes the last transfer.
Kiv_Response_Outcome kiv_client_handle_download_assets(Kiv_Client *client, Kiv_Command_Request *request,
                                                       Kiv_Command_Response *response);

// Ends the get in progress at once: the connection's record goes back to
// its initial value and a getting client becomes idle. Files already written
// stay as they are. reported: the failure that ends it was logged already,
// so the cancel itself is logged at DEBUG only.
void kiv_client_get_cancel(Kiv_Client *client, bool reported = false);
// Saves the manifests the download extended (once, at the end of the get;
// nothing when it downloaded nothing), and empties those whose chunks a copy
// found damaged. The chunks are not flushed for it: they are checked when
// read.
void kiv_client_get_save_manifests(Kiv_Client *client);
// The get's requests are given up: those not sent yet are dropped, and the
// answers still due to the sent ones are dropped when they come.
void kiv_client_get_abandon_requests(Kiv_Client *client);

// Starts a get of the branch's stable head, removing the workspace files
// it does not hold; logs when the branch has no stable changelist.
void kiv_client_get_stable(Kiv_Client *client);
