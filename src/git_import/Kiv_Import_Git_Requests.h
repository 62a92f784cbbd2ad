#pragma once
// The importer's work in the client's request queue: the git queries run
// there one step per tick, also after the importer's window has closed. A
// step finds the importer as it is then: released, or reset to another
// branch, a query ends without touching it.
struct Kiv_Client;

// Reads the branch list; the importer must exist with git's version read.
void kiv_client_queue_import_git_branches(Kiv_Client *client);
// Reads users, commits and tags of the selected branch, in that order.
void kiv_client_queue_import_git_data(Kiv_Client *client);
