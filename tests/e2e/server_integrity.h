#pragma once
// The integrity check of a stopped server's folder, as the server's own
// check runs it: every committed changelist's stored content read back (and
// every changelist stored without an entry in cl.db, which fails).
#include <string>

#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Project_Db.h"
#include "repo/Kiv_Repo_Files.h"
#include "server/Kiv_Integrity.h"

#include "test_support.h"

struct Committed_Integrity {
    std::string project;
    u32 cl_id = 0;
    Kiv_Changelist_Integrity result = Kiv_Changelist_Integrity::NOT_CHECKED;
    u32 failed_asset = 0;
};

// False when the folder's projects do not load; log_text takes what the
// load and the check logged.
inline bool check_committed_changelists(const std::string &server_folder, Array<Committed_Integrity> *results,
                                        std::string *log_text) {
    kiv_repo_set_server_role(true);
    kiv_repo_set_tick_time(100000);
    Log_Capture log;
    Kiv_Project_Db db;
    const bool loaded = kiv_project_db_load(&db, server_folder);
    Kiv_Integrity_Check check;
    kiv_integrity_check_init(&check);
    for (Kiv_Project &project : db.projects) {
        kiv_integrity_check_begin(&check, &project);
        for (u32 id = kiv_integrity_next_cl_id(&project, check, 1); id != 0;
             id = kiv_integrity_next_cl_id(&project, check, id + 1)) {
            check.shelf_id = {id, 0};
            Committed_Integrity r;
            r.project = project.data.name;
            r.cl_id = id;
            kiv_project_check_integrity(&project, &check, 0, &r.result, &r.failed_asset);
            results->push_back(std::move(r));
        }
    }
    kiv_integrity_check_free(&check);
    kiv_repo_set_server_role(false);
    kiv_repo_set_tick_time(0);
    for (const std::string &line : log.lines) *log_text += line + "\n";
    return loaded;
}
