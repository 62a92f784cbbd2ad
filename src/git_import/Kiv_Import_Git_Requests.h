#pragma once
// The importer's work in the client's request queue: the git queries run
// there one step per tick, also after the importer's window has closed. A
// step finds the importer as it is then: released, or reset to another
// branch, a query ends without touching it.
//
// The import itself is one GIT_IMPORT request that makes one unit of work
// per call: a user, a commit (a GIT_CHECKOUT and a COMMIT queued ahead of
// it), or a tag. Each commit is checked out with git into the workspace and
// the reconcile's changes are committed as its changelist with its author
// and time. The import stops rather than mixing anything else into an
// imported changelist: changes of the workspace's own, or a commit that did
// not land (the next run starts again with it).
#include "Base/Types.h"

struct Kiv_Client;

// Reads the branch list; the importer must exist with git's version read.
void kiv_client_queue_import_git_branches(Kiv_Client *client);
// Reads users, commits and tags of the selected branch, in that order.
void kiv_client_queue_import_git_data(Kiv_Client *client);
// Starts or continues the prepared import (kiv_import_git_prepare_to_import).
void kiv_client_queue_git_import(Kiv_Client *client);
// Checks out the importer's current commit into the workspace.
void kiv_client_queue_git_checkout(Kiv_Client *client);
// Each pass of the client's update: starts the next commit's checkout once
// the pending commit's COMMIT is sent, and holds the reconcile while it is
// ahead of its turn.
void kiv_import_git_step(Kiv_Client *client);

// Files in the workspace's changelists: between two commits of an import
// there are none.
s64 kiv_import_git_workspace_changes(const Kiv_Client *client);
// The logged-in user may commit with another author and time (BOT, ADMIN):
// the server refuses the import's commits to anyone else.
bool kiv_import_git_may_override_authors(Kiv_Client *client);
