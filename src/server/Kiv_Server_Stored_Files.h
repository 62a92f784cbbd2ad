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
// names the file and what it lost. What the others hold is made again with
// a line that says so: a project or branch whose making was cut short
// before it stored anything (the admin log holds it, its files hold
// nothing), the tags the log holds and tag.db lacks, the firewall's manual
// entries when firewall.db is gone or did not read (as firewall_load says),
// and the file of a shelf's changelist (repo/Kiv_Stored_Loss.h).
bool kiv_server_check_stored_files(Kiv_Server *server, Kiv_Firewall_Load firewall_load);
