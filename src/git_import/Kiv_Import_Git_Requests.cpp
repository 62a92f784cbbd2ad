#include "git_import/Kiv_Import_Git_Requests.h"

#include "Base/Base.h"
#include "app/Kiv_Main_Loop.h"
#include "client/Kiv_Client.h"
#include "git_import/Kiv_Import_Git.h"
#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Tag_Db.h"
#include "util/Kiv_Utils.h"
#include "workspace/Kiv_Reconcile.h"
#include "workspace/Kiv_Ws_File_Tree.h"
#include "workspace/Kiv_Ws_Patterns.h"

// Sections: the queries; running git in the workspace; the import (users, commits, tags); checking out one
// commit.

using Q = Kiv_Queued_Request_Type;

// ---- The queries ----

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

// ---- Running git in the workspace ----

enum class Git_Step : u8 { RUNNING, OK, FAILED };

static bool start_git(Kiv_Client *client, Process *process, std::span<const std::string_view> arguments) {
    Process_Options options;
    options.working_directory = client->workspace->path;
    options.capture_output = true;
    options.capture_error = true;  // read and dropped
    return process_start(process, arguments, options);
}

// Starts git with the arguments unless *running, then collects what it
// writes (into output, else dropped); OK once it ended well.
static Git_Step step_git_process(Kiv_Client *client, Process *process, bool *running,
                                 std::span<const std::string_view> arguments, std::string *output) {
    if (!*running) {
        if (!start_git(client, process, arguments)) return Git_Step::FAILED;
        *running = true;
    }
    std::string dropped;
    (void)process_read_available(process, output ? output : &dropped, &dropped);
    Process_Result r = process_poll(process);
    if (r.type == Process_Result_Type::STILL_RUNNING) {
        // The loop's wait ends as soon as git writes or ends.
        kiv_loop_wait_for(Wait_Descriptor{process->output, true, false});
        return Git_Step::RUNNING;
    }
    if (output) (void)process_read_available(process, output, &dropped);
    *running = false;
    process_let_go(process);
    return r.type == Process_Result_Type::EXITED && r.exit_code == 0 ? Git_Step::OK : Git_Step::FAILED;
}

// ---- The import ----

// What a checkout changed is reconciled at once: git has ended and the
// watchers have given all of it in the same step, so no more of it can come.
static constexpr f64 CHECKOUT_RECONCILE_DELAY = 0;
static void begin_commits(Kiv_Client *client, Kiv_Import_Git *import) {
    f64 &delay = client->ws.reconcile_delay_seconds;
    if (import->commits_importing.reconcile_delay_seconds < 0)
        import->commits_importing.reconcile_delay_seconds = delay;
    delay = std::min(delay, CHECKOUT_RECONCILE_DELAY);
}

static void end_commits(Kiv_Client *client, Kiv_Import_Git *import) {
    f64 &saved = import->commits_importing.reconcile_delay_seconds;
    if (saved >= 0) client->ws.reconcile_delay_seconds = saved;
    saved = -1;
    import->commits_importing.checkout_writing = false;
    if (import->commits_importing.checkout_ahead.commit_index < 0) client->ws.reconcile_held = false;
}

static Kiv_Queued_Request *find_queued(Kiv_Client *client, u64 id) {
    Kiv_Client_Request_Queue &queue = client->request_queue;
    for (Array<Kiv_Queued_Request> *list : {&queue.requests, &queue.requests_waiting_add})
        for (Kiv_Queued_Request &r : *list)
            if (r.id == id) return &r;
    return nullptr;
}

// A request the queue has not run yet ends without running.
static void drop_queued(Kiv_Client *client, u64 id) {
    if (Kiv_Queued_Request *r = find_queued(client, id)) r->state = Kiv_Queued_Request_State::FINISHED;
}

// Sent or kept back, and not answered yet.
static bool request_is_awaited(const Kiv_Client *client, u64 id) {
    const Queue<Kiv_Command_Request> &sent = client->connection->requests;
    for (s64 i = 0; i < sent.count; i++)
        if (get(const_cast<Queue<Kiv_Command_Request> *>(&sent), i)->id == id) return true;
    const Kiv_Client_Kept_Requests &kept = client->requests;
    for (size_t i = (size_t)kept.current_index; i < kept.entries.size(); i++)
        if (kept.entries[i].id == id) return true;
    return false;
}

s64 kiv_import_git_workspace_changes(const Kiv_Client *client) {
    s64 n = 0;
    if (client->workspace)
        for (const Kiv_Workspace_Changelist &cl : client->workspace->ws_changelists) n += (s64)cl.files.size();
    return n;
}

bool kiv_import_git_may_override_authors(Kiv_Client *client) {
    if (!client->connection || client->connection->state != Kiv_Connection_State::AUTHENTICATED) return false;
    const Kiv_User *user = kiv_client_get_user(client, client->connection->user_id);
    return user && (user->data.role == Kiv_User_Role::BOT || user->data.role == Kiv_User_Role::ADMIN);
}

static const Kiv_Import_Git_Commit &commit_at(const Kiv_Import_Git *import, s64 i) {
    return import->commits[(size_t)i];
}

static void stop_import(Kiv_Client *client, Kiv_Import_Git *import) {
    end_commits(client, import);
    kiv_import_git_drop_diff_ahead(import);
    import->commits_importing.pending = false;
    if (import->state == Kiv_Import_Git_State::IMPORTING_COMMITS)
        import->commits_importing.time_accumulated += seconds_since_init() - import->commits_importing.time_started;
    // A run stopped before it began has no time of its own.
    if (import->state != Kiv_Import_Git_State::NONE)
        import->time_accumulated_from_stops += seconds_since_init() - import->users_importing.time_started;
    import->state = Kiv_Import_Git_State::STOPPED;
    import->want_to_stop = false;
}

// A stop the import made itself: the page says why and what to do.
static void stop_import_because(Kiv_Client *client, Kiv_Import_Git *import, std::string_view reason) {
    log_error("Git import stopped: %", reason);
    import->stop_reason = kiv_import_git_pool_copy(import, reason);
    stop_import(client, import);
}

static std::string_view user_name_tprint(Kiv_Client *client, u32 user_id) {
    if (const Kiv_User *u = kiv_client_get_user(client, user_id)) return tprint("%", u->data.username);
    return tprint("[user:%]", user_id);
}

// Committed on the branch and known here, and this workspace holds it: at
// the branch's newest changelist.
static bool workspace_at_head(Kiv_Client *client) {
    const Kiv_Branch *branch = kiv_client_get_branch(client).branch;
    const Kiv_Workspace *ws = client->workspace;
    return branch && ws->committed_cl_ids.empty() && ws->current_cl_id == branch->info.head_cl_id;
}

// The branch's newest changelist that this workspace neither stands on nor
// committed itself; 0 when there is none.
static u32 foreign_changelist(Kiv_Client *client) {
    Kiv_Client_Branch place = kiv_client_get_branch(client);
    const Kiv_Workspace *ws = client->workspace;
    if (!place.branch) return 0;
    const auto &own = ws->committed_cl_ids;
    u32 id = place.branch->info.head_cl_id;
    while (id > ws->current_cl_id) {
        if (std::find(own.begin(), own.end(), id) == own.end()) return id;
        const Kiv_Changelist_Entry *e = kiv_project_get_cl_entry(place.project, id);
        if (!e || e->prev_committed_cl_id >= id) break;
        id = e->prev_committed_cl_id;
    }
    return 0;
}

static u32 changelist_owner(Kiv_Client *client, u32 cl_id) {
    Kiv_Project *project = kiv_client_get_branch(client).project;
    const Kiv_Changelist_Entry *e = project ? kiv_project_get_cl_entry(project, cl_id) : nullptr;
    return e ? e->owner_id : 0;
}

static void log_stop(const Kiv_Import_Git *import) {
    const Kiv_Import_Git_Commits_Importing &c = import->commits_importing;
    switch (import->state) {
        case Kiv_Import_Git_State::IMPORTING_USERS: log_info("Git import stopped while importing users"); break;
        case Kiv_Import_Git_State::IMPORTING_COMMITS:
            if (c.current == c.first) {
                const Kiv_Import_Git_Commit &k = commit_at(import, c.current);
                log_info("Git import stopped while importing commits. No commit was imported yet, first would be % %",
                         k.hash, k.subject);
            } else if (c.current > c.last) {
                const Kiv_Import_Git_Commit &k = commit_at(import, c.last);
                log_info(
                    "Git import stopped while importing commits, but all commits were already imported (last "
                    "imported was % %)",
                    k.hash, k.subject);
            } else {
                const Kiv_Import_Git_Commit &p = commit_at(import, c.current - 1);
                const Kiv_Import_Git_Commit &k = commit_at(import, c.current);
                log_info(
                    "Git import stopped while importing commits. Last one imported was \"% %\", and the next "
                    "would be \"% %\"",
                    p.hash, p.subject, k.hash, k.subject);
            }
            break;
        default: break;
    }
}

// One user a call; then the admin-log sync, and its answer, before any commit.
static void import_users(Kiv_Client *client, Kiv_Import_Git *import) {
    Kiv_Import_Git_Users_Importing &u = import->users_importing;
    if (u.current < (s64)u.indexes.size()) {
        const Kiv_Import_User &user = import->users[(size_t)u.indexes[(size_t)u.current]];
        Kiv_User_Data data;
        data.id = 0;
        data.role = user.role;
        data.email = std::string(user.emails[(size_t)user.selected_email_index]);
        data.username = std::string(user.username);
        data.permissions = 0;
        (void)kiv_client_add_user(client, data);  // a refusal is logged by the answer; the next user follows
        u.current += 1;
        return;
    }
    if (u.sync_request_id == 0) {
        u.sync_request_id = kiv_client_sync_admin_log(client, false, 0, "", 0);
        return;
    }
    if (request_is_awaited(client, u.sync_request_id)) return;
    u.sync_request_id = 0;
    u.time_finished = seconds_since_init();
    log_info("Finished importing % git users (%)", u.indexes.size(), kiv_time_tprint(u.time_finished - u.time_started));
    import->state = Kiv_Import_Git_State::IMPORTING_COMMITS;
    import->commits_importing.time_started = seconds_since_init();
    import->commits_importing.run_first = import->commits_importing.current;
    begin_commits(client, import);
}

// The server's user an author's commits carry: the author's own, or the one
// the author was replaced with; 0 (no override) when the server has none.
static u32 author_user_id(Kiv_Client *client, const Kiv_Import_Git *import, const Kiv_Import_Git_Commit &k) {
    auto owner = import->emails.find(k.email_lowercase);
    if (owner == import->emails.end()) return 0;
    auto index = import->usernames.find(owner->second);
    if (index == import->usernames.end()) return 0;
    const Kiv_Import_User *user = &import->users[(size_t)index->second];
    if (!user->import_as_username_lowercase.empty()) {
        auto replacement = import->usernames.find(user->import_as_username_lowercase);
        if (replacement != import->usernames.end()) user = &import->users[(size_t)replacement->second];
    }
    Kiv_User *found = kiv_user_db_get_by_email_or_username(&client->user_db, user->username);
    return found ? found->data.id : 0;
}

// The changelist commit k made: committed on the workspace's branch, by
// the user it was committed as, its comment beginning with k's hash. It is
// the workspace's current changelist, or one it committed past it when
// someone else's changelist came in between.
static u32 landed_changelist(Kiv_Client *client, const Kiv_Import_Git_Commit &k, u32 owner) {
    Kiv_Client_Branch place = kiv_client_get_branch(client);
    const Kiv_Workspace *ws = client->workspace;
    if (!place.branch) return 0;
    Array<u32> candidates = ws->committed_cl_ids;
    candidates.push_back(ws->current_cl_id);
    for (u32 id : candidates) {
        const Kiv_Changelist *cl = id ? kiv_project_get_cl(place.project, id) : nullptr;
        if (!cl || cl->branch_id != ws->branch_id || (owner != 0 && cl->owner != owner)) continue;
        std::string_view comment = cl->committed_revision.comment;
        if (comment.starts_with(k.hash) && comment.substr(k.hash.size(), 1) == " ") return cl->id;
    }
    return 0;
}

// What a checkout left in the workspace changelists once its commit cannot
// land: git's files on a base the branch has left, never to be committed as
// they are. The branch's versions come back; added files go to the
// workspace's reverted-files folder.
// The file, or a folder it lies in, is among those kept.
static bool kept_with_folder(Kiv_Workspace *ws, const Kiv_Workspace_File *f, const Table<s64, bool> &keep) {
    for (; f; f = kiv_ws_file_get(ws, f->parent))
        if (keep.count(f->id.index)) return true;
    return false;
}

static void revert_checkout(Kiv_Client *client, const Table<s64, bool> *keep = nullptr) {
    Kiv_Workspace *ws = client->workspace;
    // A folder that holds a kept file stays too: its revert would take the file along.
    Table<s64, bool> holds_kept;
    Array<Flat_Array_Locator> files;
    for (const Kiv_Workspace_Changelist &cl : ws->ws_changelists)
        for (Flat_Array_Locator id : cl.files) {
            const Kiv_Workspace_File *f = kiv_ws_file_get(ws, id);
            if (f && keep && kept_with_folder(ws, f, *keep))
                for (const Kiv_Workspace_File *p = kiv_ws_file_get(ws, f->parent); p;
                     p = kiv_ws_file_get(ws, p->parent))
                    holds_kept[p->id.index] = true;
        }
    for (const Kiv_Workspace_Changelist &cl : ws->ws_changelists)
        for (Flat_Array_Locator id : cl.files) {
            const Kiv_Workspace_File *f = kiv_ws_file_get(ws, id);
            if (!f || (keep && (kept_with_folder(ws, f, *keep) || holds_kept.count(f->id.index)))) continue;
            if (!kiv_ws_is_builtin_default_file(f->relative_path_norm, f->fs_data.size, f->fs_data.checksum))
                files.push_back(id);
        }
    if (files.empty()) return;
    log_info("Reverting the % files git's checkout left in the workspace", files.size());
    kiv_client_revert(client, files, true, false);  // git's history holds their bytes
}

// The pending commit's outcome, one step after its commit was answered.
// False when the import stopped.
static bool resolve_pending(Kiv_Client *client, Kiv_Import_Git *import) {
    Kiv_Import_Git_Commits_Importing &c = import->commits_importing;
    if (!c.pending) return true;
    c.pending = false;
    const Kiv_Import_Git_Commit &k = commit_at(import, c.current);
    if (c.pending_empty) {
        c.pending_empty = false;
        c.current += 1;
        return true;
    }
    const u32 id = landed_changelist(client, k, c.pending_owner);
    if (id == 0) {
        const u32 other = foreign_changelist(client);
        revert_checkout(client);
        if (other != 0)
            stop_import_because(
                client, import,
                tprint("Changelist % of % came to the branch while git commit % \"%\" was being imported, and "
                       "that commit was not committed. Get the latest, then continue the import: it starts again "
                       "at %.",
                       other, user_name_tprint(client, changelist_owner(client, other)), k.hash, k.subject, k.hash));
        else
            stop_import_because(client, import,
                                tprint("The commit of git % \"%\" did not end in a changelist (the log says why). "
                                       "Continue the import to try it again.",
                                       k.hash, k.subject));
        return false;
    }
    import->commit_hash_to_cl_id[k.hash] = id;
    c.current += 1;
    if (!workspace_at_head(client)) {
        const u32 other = foreign_changelist(client);
        stop_import_because(
            client, import,
            tprint("Changelist % of % came to the branch during the import (git commit % is changelist %). Get the "
                   "latest, then continue the import.",
                   other, user_name_tprint(client, changelist_owner(client, other)), k.hash, id));
        return false;
    }
    return true;
}

static void import_commit(Kiv_Client *client, Kiv_Import_Git *import) {
    Kiv_Import_Git_Commits_Importing &c = import->commits_importing;
    if (c.current > c.last) {
        end_commits(client, import);
        c.time_finished = seconds_since_init();
        // The whole import's time, across its stops.
        log_info("Finished importing % git commits (%)", c.last - c.first + 1,
                 kiv_time_tprint(c.time_finished - c.time_started + c.time_accumulated));
        log_info(
            "% changelists made from % git commits read; % changed nothing the workspace holds, % paths left "
            "out",
            import->commit_hash_to_cl_id.size(), c.last - c.first + 1, c.empty_commits.size(), c.num_paths_left_out);
        import->state = Kiv_Import_Git_State::IMPORTING_TAGS;
        import->tags_importing.time_started = seconds_since_init();
        return;
    }
    // Only onto the branch's newest changelist: behind it, a commit could
    // put back what a newer changelist changed.
    if (!workspace_at_head(client)) {
        const Kiv_Branch *branch = kiv_client_get_branch(client).branch;
        stop_import_because(client, import,
                            branch ? tprint("This workspace is not at the branch's latest changelist %. Get the "
                                            "latest, then continue the import.",
                                            branch->info.head_cl_id)
                                   : std::string_view("The workspace is on no branch to import into."));
        return;
    }
    // Each commit of the run leaves the changelists empty: what is there now
    // was changed meanwhile by someone else than git.
    const bool first_of_run = c.current == c.run_first;
    if (s64 changes = kiv_import_git_workspace_changes(client); changes > 0 && !first_of_run) {
        stop_import_because(client, import,
                            tprint("The workspace's changelists hold % files that no git commit changed. Commit or "
                                   "revert them, then continue the import.",
                                   changes));
        return;
    }
    const Kiv_Import_Git_Commit &k = commit_at(import, c.current);
    kiv_client_queue_git_checkout(client);
    const u64 checkout_id = client->request_queue.last_request_id;
    if (Kiv_Queued_Request *checkout = find_queued(client, checkout_id))
        checkout->data.git_checkout.check_untracked = first_of_run;
    // Imported changelists hold hash and subject on the first line, the body from the next.
    std::string_view description =
        k.body.empty() ? tprint("% %", k.hash, k.subject) : tprint("% %\n%", k.hash, k.subject, k.body);
    const u32 author = author_user_id(client, import, k);
    kiv_client_queue_commit(client, 0, description, true, author, k.commit_time);
    if (Kiv_Queued_Request *checkout = find_queued(client, checkout_id))
        checkout->data.git_checkout.commit_request_id = client->request_queue.last_request_id;
    c.pending = true;
    c.pending_empty = false;
    // The server commits as the override, else as the one logged in.
    c.pending_owner = author != 0 ? author : client->connection->user_id;
}

static void import_tag(Kiv_Client *client, Kiv_Import_Git *import) {
    Kiv_Import_Git_Tags_Importing &t = import->tags_importing;
    if (t.current < (s64)t.indexes.size()) {
        const Kiv_Import_Git_Tag &tag = import->tags[(size_t)t.indexes[(size_t)t.current]];
        auto cl = import->commit_hash_to_cl_id.find(tag.commit_hash);
        if (cl != import->commit_hash_to_cl_id.end()) {
            std::string name(tag.tag);
            if (!kiv_tag_name_is_valid(name)) {
                std::string renamed = name + "_git";
                log_warn(
                    "Tag % is not a valid tag name in Kiv since it conflicts with changelist ids, changing "
                    "it to %",
                    name, renamed);
                name = renamed;
            }
            kiv_client_queue_tag_add(client, tprint("%", client->workspace->project_id), cl->second, name, false);
        } else {
            log_warn("Failed to import tag %, couldn't find changelist related to git commit hash %, ignoring", tag.tag,
                     tag.commit_hash);
        }
        t.current += 1;
        return;
    }
    t.time_finished = seconds_since_init();
    log_info("Finished importing % git tags (%)", t.indexes.size(), kiv_time_tprint(t.time_finished - t.time_started));
    import->state = Kiv_Import_Git_State::OK;
}

static void log_checkout(const Kiv_Import_Git *import, s64 commit_index) {
    const Kiv_Import_Git_Commits_Importing &c = import->commits_importing;
    // Done so far of all to import: a single commit has no zero denominator.
    f64 fraction = (f64)(commit_index - c.first) / (f64)(c.last - c.first + 1);
    log_info("Checking out from git % (progress: %, elapsed time: %)", commit_at(import, commit_index).hash,
             kiv_percentage_tprint((f32)fraction),
             kiv_time_tprint(seconds_since_init() - import->users_importing.time_started));
}

// The server has every file of the pending commit's shelve: the shelve's end
// is on its way (each upload acknowledged, no file of it is read or watched
// for a change of its bytes again), or its COMMIT is.
static bool pending_commit_files_taken(const Kiv_Client *client) {
    if (!client->shelves_in_progress.empty()) {
        for (const Kiv_Changelist_Shelve &s : client->shelves_in_progress)
            if (s.state != Kiv_Changelist_Shelve_State::END_SHELVING) return false;
        return true;
    }
    for (const Kiv_Workspace_Changelist &cl : client->workspace->ws_changelists)
        if (cl.state == Kiv_Workspace_Changelist_State::COMMITTING) return true;
    return false;
}

void kiv_import_git_step(Kiv_Client *client) {
    Kiv_Import_Git *import = client->import;
    if (!import || !client->workspace) return;
    Kiv_Import_Git_Commits_Importing &c = import->commits_importing;
    Kiv_Import_Git_Checkout_Ahead &ahead = c.checkout_ahead;
    client->ws.reconcile_held = ahead.commit_index >= 0 || c.checkout_writing;
    if (ahead.running) {
        std::string dropped;
        (void)process_read_available(&ahead.process, &dropped, &dropped);  // git never waits on a full pipe
        return;
    }
    // Not while paths are kept from the branch: the checkout's turn puts
    // their versions back from the branch that the sync brings.
    const s64 next = c.current + 1;
    if (import->state != Kiv_Import_Git_State::IMPORTING_COMMITS || import->want_to_stop || !c.pending ||
        c.pending_empty || ahead.commit_index >= 0 || next > c.last || !c.kept_paths.empty() ||
        !pending_commit_files_taken(client))
        return;
    std::string_view arguments[] = {kiv_import_git_program(import), "checkout", "-f", commit_at(import, next).hash};
    if (!start_git(client, &ahead.process, arguments)) return;  // logged; the checkout's turn runs it again
    log_checkout(import, next);
    ahead.commit_index = next;
    ahead.running = true;
    client->ws.reconcile_held = true;
}

// The next step takes the checkout run ahead: the pending commit landed and
// the import goes on to the commit after it.
static bool goes_on_to(Kiv_Client *client, const Kiv_Import_Git *import, s64 commit_index) {
    const Kiv_Import_Git_Commits_Importing &c = import->commits_importing;
    if (import->state != Kiv_Import_Git_State::IMPORTING_COMMITS || import->want_to_stop || !c.pending ||
        c.pending_empty || commit_index != c.current + 1 || commit_index > c.last)
        return false;
    return landed_changelist(client, commit_at(import, c.current), c.pending_owner) != 0 && workspace_at_head(client) &&
           kiv_import_git_workspace_changes(client) == 0;
}

// A checkout run ahead that the import does not go on to is undone before
// the import stops: its git ends, then the pending commit's tree comes back
// (git removes what the later commit added), so that the workspace holds no
// file of a commit that was not imported. False while git runs.
static bool settle_checkout_ahead(Kiv_Client *client, Kiv_Import_Git *import) {
    Kiv_Import_Git_Checkout_Ahead &ahead = import->commits_importing.checkout_ahead;
    if (ahead.commit_index < 0 || (!ahead.undoing && goes_on_to(client, import, ahead.commit_index))) return true;
    std::string_view back[] = {kiv_import_git_program(import), "checkout", "-f",
                               commit_at(import, ahead.commit_index - 1).hash};
    for (;;) {
        Git_Step step = step_git_process(client, &ahead.process, &ahead.running, back, nullptr);
        if (step == Git_Step::RUNNING) return false;
        if (ahead.undoing) {
            if (step == Git_Step::FAILED)
                log_error("Failed to checkout git commit % again after the import stopped", back[3]);
            break;
        }
        // The checkout ahead has ended: now the one that puts the tree back.
        ahead.undoing = true;
    }
    ahead = Kiv_Import_Git_Checkout_Ahead{};
    client->ws.reconcile_held = false;
    return true;
}

static bool queued_git_import_proc(Kiv_Client *client, Kiv_Queued_Request *) {
    Kiv_Import_Git *import = client->import;
    if (!import) {
        log_error("Failed to start git import since there was no data setup. This should never happen.");
        return true;
    }
    if (!settle_checkout_ahead(client, import)) return false;
    // The commit on its way is counted (or the import stops) before anything else.
    if (import->state == Kiv_Import_Git_State::IMPORTING_COMMITS) (void)resolve_pending(client, import);
    const Kiv_Import_Git_State now = import->state;
    const bool running = now == Kiv_Import_Git_State::IMPORTING_USERS ||
                         now == Kiv_Import_Git_State::IMPORTING_COMMITS || now == Kiv_Import_Git_State::IMPORTING_TAGS;
    if (import->want_to_stop && (running || now == Kiv_Import_Git_State::NONE)) {
        log_stop(import);
        stop_import(client, import);
    } else {
        switch (import->state) {
            case Kiv_Import_Git_State::NONE:
                import->stop_reason = {};
                import->state = Kiv_Import_Git_State::IMPORTING_USERS;
                import->users_importing.time_started = seconds_since_init();
                break;
            case Kiv_Import_Git_State::IMPORTING_USERS: import_users(client, import); break;
            case Kiv_Import_Git_State::IMPORTING_COMMITS: import_commit(client, import); break;
            case Kiv_Import_Git_State::IMPORTING_TAGS: import_tag(client, import); break;
            case Kiv_Import_Git_State::FAILED: log_error("Failed to importing from git (%)", import->failure); break;
            case Kiv_Import_Git_State::STOPPED:
            case Kiv_Import_Git_State::OK: break;
        }
    }
    Kiv_Import_Git_State s = import->state;
    return s == Kiv_Import_Git_State::OK || s == Kiv_Import_Git_State::STOPPED || s == Kiv_Import_Git_State::FAILED;
}

void kiv_client_queue_git_import(Kiv_Client *client) {
    assert_and_break(client->import);
    Kiv_Queued_Request *q = kiv_queued_request_create(client, Q::GIT_IMPORT, 0, 0);
    q->proc = &queued_git_import_proc;
}

// ---- Checking out one commit ----

static void fail_checkout(Kiv_Client *client, Kiv_Queued_Git_Checkout &d, std::string_view hash,
                          std::string_view what = "checkout") {
    log_error("Failed to checkout commit %, aborting", hash);
    Kiv_Import_Git *import = client->import;
    end_commits(client, import);
    kiv_import_git_drop_diff_ahead(import);
    import->state = Kiv_Import_Git_State::FAILED;
    import->commits_importing.pending = false;
    import->tags_importing.time_finished = seconds_since_init();  // where the import's time ends
    import->failure = kiv_import_git_pool_copy(import, tprint("git % of % failed", what, hash));
    drop_queued(client, d.commit_request_id);
}

// One entry of git's raw diff (-z, no renames).
struct Git_Change {
    std::string_view old_mode, new_mode, old_object, new_object, status, path;
};

static Array<Git_Change> raw_changes(std::string_view out) {
    Array<Git_Change> changes;
    while (!out.empty()) {
        size_t end = out.find('\0');
        std::string_view head = out.substr(0, end);
        out.remove_prefix(end == std::string_view::npos ? out.size() : end + 1);
        end = out.find('\0');
        std::string_view path = out.substr(0, end);
        out.remove_prefix(end == std::string_view::npos ? out.size() : end + 1);
        if (!head.starts_with(':')) continue;
        head.remove_prefix(1);
        std::string_view parts[5];
        for (std::string_view &part : parts) {
            size_t space = head.find(' ');
            part = head.substr(0, space);
            head.remove_prefix(space == std::string_view::npos ? head.size() : space + 1);
        }
        changes.push_back(Git_Change{parts[0], parts[1], parts[2], parts[3], parts[4], path});
    }
    return changes;
}

// Why the workspace cannot hold this change of git's; empty when it can.
static std::string_view left_out_because(const Git_Change &ch) {
    if (ch.status == "D") return {};
    if (ch.new_mode == "120000") return "it is a symbolic link, which the workspace never tracks";
    if (ch.new_mode == "160000") return "it is a submodule, whose files are not imported";
    if (ch.old_object == ch.new_object && ch.old_mode != ch.new_mode)
        return "only its executable bit changed, which the workspace does not keep";
    return {};
}

// The paths of git's NUL-separated name list.
static Array<std::string_view> name_list(std::string_view out) {
    Array<std::string_view> names;
    while (!out.empty()) {
        size_t end = out.find('\0');
        if (end != 0) names.push_back(out.substr(0, end));
        out.remove_prefix(end == std::string_view::npos ? out.size() : end + 1);
    }
    return names;
}

// The checkout request's own git.
static Git_Step step_git(Kiv_Client *client, Kiv_Queued_Git_Checkout &d, std::span<const std::string_view> arguments,
                         std::string *output) {
    return step_git_process(client, &d.process, &d.git_running, arguments, output);
}

// Files git does not track at the commit checked out, ignored ones included
// (from "git status -z"), that the reconcile put into a workspace changelist.
static s64 count_own_changes(Kiv_Client *client, std::string_view status, std::string *first, Table<s64, bool> *own) {
    s64 n = 0;
    while (!status.empty()) {
        size_t end = status.find('\0');
        std::string_view entry = status.substr(0, end);
        status.remove_prefix(end == std::string_view::npos ? status.size() : end + 1);
        if (!entry.starts_with("?? ") && !entry.starts_with("!! ")) continue;  // untracked, or ignored by git
        std::string_view path = entry.substr(3);
        bool folder = path.ends_with('/');
        if (folder) path.remove_suffix(1);
        Kiv_Workspace_File *f = kiv_workspace_get_with_relative_path(client->workspace, path);
        if (!f || f->transient_data.ws_cl_id == 0) continue;
        // The default pattern files a new project's workspace was given go
        // with the first commit.
        if (kiv_ws_is_builtin_default_file(f->relative_path_norm, f->fs_data.size, f->fs_data.checksum)) continue;
        if (n == 0) *first = std::string(path);
        (*own)[f->id.index] = true;
        n++;
    }
    return n;
}

// The changelist that last changed the file on the branch; 0 when none did.
static u32 last_changed_in(Kiv_Client *client, const Kiv_Workspace_File *f) {
    Kiv_Branch *branch = kiv_client_get_branch(client).branch;
    const Kiv_Asset *asset = branch && f->asset_id ? kiv_asset_db_get(&branch->asset_db, f->asset_id) : nullptr;
    return asset && !asset->revisions.empty() ? asset->revisions.back().cl_id : 0;
}

static std::string_view changelist_tprint(Kiv_Client *client, u32 cl_id) {
    if (cl_id == 0) return "a changelist";
    return tprint("changelist % of %", cl_id, user_name_tprint(client, changelist_owner(client, cl_id)));
}

// The kept paths the checkout wrote over get the branch's version back, so
// no commit undoes what someone else changed. A path the commit changes
// itself cannot have both: the import stops before it (false).
static bool keep_branch_versions(Kiv_Client *client, Kiv_Import_Git *import, Kiv_Queued_Git_Checkout &d,
                                 const Kiv_Import_Git_Commit &k) {
    Kiv_Workspace *ws = client->workspace;
    Table<std::string_view, bool> changed;
    for (const Git_Change &ch : raw_changes(d.changed_output)) changed[ch.path] = true;
    Array<Flat_Array_Locator> restore;
    for (const std::string &path : import->commits_importing.kept_paths) {
        Kiv_Workspace_File *f = kiv_workspace_get_with_relative_path(ws, path);
        const u32 by = f ? last_changed_in(client, f) : 0;
        if (changed.count(path)) {
            drop_queued(client, d.commit_request_id);
            revert_checkout(client);
            stop_import_because(
                client, import,
                tprint("Git commit % \"%\" changes %, which % changed on the branch since the last imported "
                       "commit: importing it would undo that change. Bring the change into the git history (or make "
                       "the branch's file git's again), get the latest, then continue the import.",
                       k.hash, k.subject, path, changelist_tprint(client, by)));
            return false;
        }
        if (!f || f->transient_data.ws_cl_id == 0) continue;
        log_info("Keeping % as % left it: git commit % does not change it", path, changelist_tprint(client, by),
                 k.hash);
        restore.push_back(f->id);
    }
    if (!restore.empty()) kiv_client_revert(client, restore, true, false);  // git's checkout, not the user's
    return true;
}

// Starts git's list of what commit i changes against the one before it,
// by git's modes too, so that what the workspace leaves out is named.
static bool start_diff_ahead(Kiv_Client *client, Kiv_Import_Git *import, s64 i) {
    kiv_import_git_drop_diff_ahead(import);
    Kiv_Import_Git_Diff_Ahead &ahead = import->commits_importing.diff_ahead;
    ahead.commit_index = i;
    Array<std::string_view> arguments = {kiv_import_git_program(import),
                                         "diff-tree",
                                         "-r",
                                         "-z",
                                         "--raw",
                                         "--no-abbrev",
                                         "--no-renames",
                                         "--no-commit-id"};
    if (i > 0) {
        arguments.push_back(commit_at(import, i - 1).hash);
    } else {
        arguments.push_back("--root");
    }
    arguments.push_back(commit_at(import, i).hash);
    Process_Options options;
    options.working_directory = client->workspace->path;
    options.capture_output = true;
    options.capture_error = true;  // read and dropped
    ahead.running = process_start(&ahead.process, arguments, options);
    return ahead.running;
}

// Commit i's changes: OK once git has listed them all.
static Git_Step step_diff_ahead(Kiv_Client *client, Kiv_Import_Git *import, s64 i) {
    Kiv_Import_Git_Diff_Ahead &ahead = import->commits_importing.diff_ahead;
    if (ahead.commit_index != i && !start_diff_ahead(client, import, i)) return Git_Step::FAILED;
    if (ahead.running) {
        std::string dropped;
        (void)process_read_available(&ahead.process, &ahead.output, &dropped);
        Process_Result r = process_poll(&ahead.process);
        if (r.type == Process_Result_Type::STILL_RUNNING) {
            kiv_loop_wait_for(Wait_Descriptor{ahead.process.output, true, false});
            return Git_Step::RUNNING;
        }
        (void)process_read_available(&ahead.process, &ahead.output, &dropped);
        process_let_go(&ahead.process);
        ahead.running = false;
        ahead.ok = r.type == Process_Result_Type::EXITED && r.exit_code == 0;
    }
    return ahead.ok ? Git_Step::OK : Git_Step::FAILED;
}

// What the checkout wrote, as git names it (the commit's changes against
// the commit before it), asked to be reconciled: each file, or the
// outermost folder on its way that the checkout made (the tree has no node
// of it) or removed (the disk has none), whose scan covers what lies in it.
static void request_named_paths(Kiv_Client *client, std::string_view raw) {
    namespace Ev = File_Change_Events;
    Kiv_Workspace *ws = client->workspace;
    Table<std::string, bool> folders_asked;
    for (const Git_Change &ch : raw_changes(raw)) {
        const std::string_view path = ch.path;
        const bool removed = ch.status == "D";
        std::string_view folder;
        for (size_t at = path.find('/'); at != std::string_view::npos && folder.empty(); at = path.find('/', at + 1)) {
            std::string_view prefix = path.substr(0, at + 1);
            if (removed ? !is_directory(ws->path + std::string(prefix))
                        : !kiv_workspace_get_with_relative_path(ws, prefix))
                folder = prefix;
        }
        Kiv_Reconcile_Path p;
        if (!folder.empty()) {
            if (!folders_asked.emplace(std::string(folder), true).second) continue;
            p.full_path = ws->path + std::string(folder);
            p.events = removed ? Ev::REMOVED : Ev::ADDED;
        } else {
            p.full_path = ws->path + std::string(path);
            // A file that changed its kind (a link now) is made anew.
            p.events = removed ? Ev::REMOVED : ch.status == "M" ? Ev::MODIFIED : Ev::ADDED;
        }
        kiv_client_request_reconcile(&client->ws, p);
    }
}

static bool queued_git_checkout_proc(Kiv_Client *client, Kiv_Queued_Request *request) {
    Kiv_Queued_Git_Checkout &d = request->data.git_checkout;
    Kiv_Import_Git *import = client->import;
    if (!import || d.commit_index < 0 || d.commit_index >= (s64)import->commits.size()) {
        drop_queued(client, d.commit_request_id);  // no commit to give it
        return true;
    }
    const Kiv_Import_Git_Commit &k = commit_at(import, d.commit_index);
    bool git_ended_now = false;
    // Run ahead while the commit before this one was committed: its git is
    // this checkout's, and what it wrote may be reconciled now.
    Kiv_Import_Git_Checkout_Ahead &ahead = import->commits_importing.checkout_ahead;
    if (ahead.commit_index >= 0) {
        if (ahead.commit_index == d.commit_index && !ahead.undoing && !d.has_run_git && !d.git_running) {
            d.process = ahead.process;
            d.git_running = true;
            ahead = Kiv_Import_Git_Checkout_Ahead{};
        } else {
            // Another commit's: it ends first, or the two would race for git's index.
            std::string_view unused[] = {kiv_import_git_program(import)};
            if (ahead.running &&
                step_git_process(client, &ahead.process, &ahead.running, unused, nullptr) == Git_Step::RUNNING)
                return false;
            ahead = Kiv_Import_Git_Checkout_Ahead{};
        }
        client->ws.reconcile_held = false;
    }
    // While this checkout's git writes, what it wrote is not reconciled in
    // pieces: once git has ended and named what it wrote, all of it at once.
    Kiv_Import_Git_Commits_Importing &c = import->commits_importing;
    auto hold = [&](bool writing) {
        c.checkout_writing = writing;
        client->ws.reconcile_held = writing;
    };
    hold(d.git_running || (d.has_run_git && !d.has_asked_reconcile));
    // Its changes come from git beside the checkout, unless they are read already.
    if (!d.has_run_changed && import->commits_importing.diff_ahead.commit_index != d.commit_index)
        (void)start_diff_ahead(client, import, d.commit_index);  // a failure is the diff's step's
    if (!d.has_run_git) {
        if (!d.git_running) log_checkout(import, d.commit_index);
        // The first of a run after an earlier commit: what the branch holds
        // apart from git, taken while the files are still the branch's.
        if (d.check_untracked && d.commit_index > 0 && !d.has_listed_kept) {
            const Kiv_Import_Git_Commit &before = commit_at(import, d.commit_index - 1);
            if (!d.has_read_tree) {
                // git's index as of that commit, whatever was checked out after
                // it, so that the comparison below covers its paths exactly.
                std::string_view arguments[] = {kiv_import_git_program(import), "read-tree", before.hash};
                Git_Step step = step_git(client, d, arguments, nullptr);
                if (step == Git_Step::RUNNING) return false;
                if (step == Git_Step::FAILED) {
                    fail_checkout(client, d, k.hash, "read-tree");
                    return true;
                }
                d.has_read_tree = true;
            }
            std::string_view arguments[] = {
                kiv_import_git_program(import), "diff", "--name-only", "-z", "--no-renames", before.hash};
            Git_Step step = step_git(client, d, arguments, &d.changed_output);
            if (step == Git_Step::RUNNING) return false;
            if (step == Git_Step::FAILED) {
                fail_checkout(client, d, k.hash, "diff");
                return true;
            }
            d.has_listed_kept = true;
            Array<std::string> &kept = import->commits_importing.kept_paths;
            kept.clear();
            for (std::string_view path : name_list(d.changed_output)) kept.emplace_back(path);
            d.changed_output.clear();
        }
        std::string_view arguments[] = {kiv_import_git_program(import), "checkout", "-f", k.hash};
        Git_Step step = step_git(client, d, arguments, nullptr);
        if (step == Git_Step::RUNNING) {
            hold(true);
            return false;
        }
        if (step == Git_Step::FAILED) {
            fail_checkout(client, d, k.hash);
            return true;
        }
        d.has_run_git = true;
        git_ended_now = true;
    }
    if (!d.has_run_changed) {
        Git_Step step = step_diff_ahead(client, import, d.commit_index);
        if (step == Git_Step::RUNNING) return false;
        if (step == Git_Step::FAILED) {
            fail_checkout(client, d, k.hash, "diff-tree");
            return true;
        }
        d.changed_output = std::move(import->commits_importing.diff_ahead.output);
        import->commits_importing.diff_ahead = Kiv_Import_Git_Diff_Ahead{};
        d.has_run_changed = true;
        // The next commit's changes come meanwhile, while this one is committed.
        if (d.commit_index + 1 <= import->commits_importing.last)
            (void)start_diff_ahead(client, import, d.commit_index + 1);
        for (const Git_Change &ch : raw_changes(d.changed_output)) {
            std::string_view why = left_out_because(ch);
            if (why.empty()) continue;
            log_info("Git commit % leaves out %: %", k.hash, ch.path, why);
            import->commits_importing.num_paths_left_out += 1;
        }
    }
    if (d.check_untracked && !d.has_run_status) {
        std::string_view arguments[] = {kiv_import_git_program(import), "status",   "--porcelain", "-z",
                                        "--untracked-files=all",        "--ignored"};
        Git_Step step = step_git(client, d, arguments, &d.status_output);
        if (step == Git_Step::RUNNING) return false;
        if (step == Git_Step::FAILED) {
            fail_checkout(client, d, k.hash);
            return true;
        }
        d.has_run_status = true;
    }
    Kiv_Ws_Client &ws = client->ws;
    bool changed = false;
    // What git says the checkout wrote is what the reconcile looks at, in one
    // go once git has ended; the watchers add only what changed besides.
    if (!d.has_asked_reconcile) {
        request_named_paths(client, d.changed_output);
        d.has_asked_reconcile = true;
        hold(false);
        changed = true;
    }
    // Everything git did is in the watchers by now: taken all at once, the
    // reconcile is not put off by the rest arriving a pass later.
    for (File_Watcher *w : {ws.root_file_watcher, ws.root_directories_file_watcher})
        while (w && w->callback && process_changes(w).emitted) changed = true;
    if (changed || git_ended_now) {
        kiv_client_request_reconcile(&ws, Kiv_Reconcile_Type::PATHS, false, nullptr);
        ws.time_can_reconcile = kiv_ws_client_now(&ws) + CHECKOUT_RECONCILE_DELAY;
    }
    if (ws.reconcile_request.type != Kiv_Reconcile_Type::NONE ||
        ws.reconcile_in_progress.state != Kiv_Client_Reconcile_State::NONE)
        return false;
    std::string first;
    Table<s64, bool> own_files;
    if (s64 own = d.check_untracked ? count_own_changes(client, d.status_output, &first, &own_files) : 0; own > 0) {
        drop_queued(client, d.commit_request_id);
        // What git wrote goes again, so that committing the user's own files
        // takes nothing of the commit with them.
        revert_checkout(client, &own_files);
        stop_import_because(client, import,
                            tprint("% changed files of the workspace are not in git commit % (% first). Commit or "
                                   "revert them, then continue the import.",
                                   own, k.hash, first));
        return true;
    }
    const Array<std::string> &kept = import->commits_importing.kept_paths;
    if (!kept.empty() && !d.has_restored) {
        if (!keep_branch_versions(client, import, d, k)) return true;
        d.has_restored = true;
        return false;  // the reconcile of what came back runs first
    }
    if (kiv_import_git_workspace_changes(client) == 0) {
        // A commit that changes no file (an empty one, or a merge that keeps
        // the tree) has nothing to commit.
        log_info("Git commit % \"%\" changes nothing the workspace holds, no changelist is made for it", k.hash,
                 k.subject);
        drop_queued(client, d.commit_request_id);
        import->commits_importing.pending_empty = true;
        import->commits_importing.empty_commits.push_back(d.commit_index);
    }
    return true;
}

void kiv_client_queue_git_checkout(Kiv_Client *client) {
    Kiv_Import_Git *import = client->import;
    assert_and_break(import);
    Kiv_Workspace *ws = client->workspace;
    Kiv_Queued_Request *q = kiv_queued_request_create(client, Q::GIT_CHECKOUT, ws->project_id, ws->branch_id);
    q->proc = &queued_git_checkout_proc;
    q->data.git_checkout.commit_index = import->commits_importing.current;
}
