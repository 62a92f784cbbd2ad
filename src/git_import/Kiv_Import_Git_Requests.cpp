#include "git_import/Kiv_Import_Git_Requests.h"

#include "Base/Base.h"
#include "client/Kiv_Client.h"
#include "git_import/Kiv_Import_Git.h"

using Q = Kiv_Queued_Request_Type;

static bool queued_import_git_branches_proc(Kiv_Client *client, Kiv_Queued_Request *request) {
    if (!client->import) return true;  // the window let the importer go
    bool done = false;
    kiv_import_git_branches(client, &request->data.import_git_branches.task, &done);
    return done;
}

void kiv_client_queue_import_git_branches(Kiv_Client *client) {
    Kiv_Import_Git *import = client->import;
    assert_and_break(import && import->version_state == Kiv_Task_State::OK);
    if (import->branches_state == Kiv_Task_State::RUNNING) return;
    import->branches_state = Kiv_Task_State::RUNNING;
    Kiv_Queued_Request *q = kiv_queued_request_create(client, Q::IMPORT_GIT_BRANCHES, 0, 0);
    q->proc = &queued_import_git_branches_proc;
    q->can_run_offline = true;
}

static bool is_below_ok(Kiv_Task_State s) { return s == Kiv_Task_State::NONE || s == Kiv_Task_State::RUNNING; }

static bool queued_import_git_data_proc(Kiv_Client *client, Kiv_Queued_Request *request) {
    Kiv_Import_Git *import = client->import;
    // Released, or reset to no branch, while the request waited or read.
    if (!import || !kiv_import_git_has_selected_branch(import)) return true;
    Kiv_Import_Git_Task &task = request->data.import_git_data.task;
    bool done = false;
    if (is_below_ok(import->users_state)) {
        kiv_import_git_users(client, &task, &done);
        if (done) {
            task = {};
            if (import->commits_state == Kiv_Task_State::NONE) import->commits_state = Kiv_Task_State::RUNNING;
        }
    } else if (is_below_ok(import->commits_state)) {
        kiv_import_git_commits(client, &task, &done);
        if (done) {
            task = {};
            if (import->tags_state == Kiv_Task_State::NONE) import->tags_state = Kiv_Task_State::RUNNING;
        }
    } else if (is_below_ok(import->tags_state)) {
        kiv_import_git_tags(client, &task, &done);
        if (done) task = {};
    }
    return kiv_task_is_finished(import->users_state) && kiv_task_is_finished(import->commits_state) &&
           kiv_task_is_finished(import->tags_state);
}

void kiv_client_queue_import_git_data(Kiv_Client *client) {
    Kiv_Import_Git *import = client->import;
    assert_and_break(import && import->version_state == Kiv_Task_State::OK);
    if (import->users_state == Kiv_Task_State::RUNNING || import->commits_state == Kiv_Task_State::RUNNING ||
        import->tags_state == Kiv_Task_State::RUNNING)
        return;
    Kiv_Queued_Request *q = kiv_queued_request_create(client, Q::IMPORT_GIT_DATA, 0, 0);
    q->proc = &queued_import_git_data_proc;
    q->can_run_offline = true;
}
