#pragma once
// The server folder's files checked against each other before the server
// starts, as a database refuses a damaged data folder: the admin log read
// whole, each project and branch it added in project.db and branch.db, and
// each project's own files (repo/Kiv_Stored_Loss.h). A start on less than
// was stored would answer from it and give the lost ids out again.
#include "server/Kiv_Server.h"

// Whether the folder holds the files of a server that has run: its admin
// log, users or vault. A kiv_server.cfg missing beside them was lost, not
// never made.
bool kiv_server_folder_holds_data(std::string_view folder);

// After the databases are loaded. False after logging the refusal, which
// names the file and what it lost. A project or branch whose making was cut
// short before it stored anything (the admin log holds it, its files hold
// nothing) is completed from the admin log with a line that says so, and so
// is a tag.db gone from a project whose tags the log holds.
bool kiv_server_check_stored_files(Kiv_Server *server);
