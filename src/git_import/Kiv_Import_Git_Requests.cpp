#include "git_import/Kiv_Import_Git_Requests.h"

#include "Base/Base.h"
#include "app/Kiv_Main_Loop.h"
#include "client/Kiv_Client.h"
#include "git_import/Kiv_Import_Git.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Tag_Db.h"
#include "util/Kiv_Utils.h"
#include "workspace/Kiv_Reconcile.h"
#include "workspace/Kiv_Ws_File_Tree.h"
#include "workspace/Kiv_Ws_Patterns.h"

// Sections: the queries; the import (users, commits, tags); checking out one commit.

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

// ---- The import ----

// What a checkout changed is reconciled at once: git has ended and the
// watchers have given all of it in the same step, so no more of it can come.
static constexpr f64 CHECKOUT_RECONCILE_DELAY = 0;

static void begin_commits(Kiv_Client *client, Kiv_Import_Git *import) {
    f64 &delay = client->ws.reconcile_delay_seconds;
    if (import->commits_importing.reconcile_delay_seconds < 0) import->commits_importing.reconcile_delay_seconds = delay;
    delay = std::min(delay, CHECKOUT_RECONCILE_DELAY);
}

static void end_commits(Kiv_Client *client, Kiv_Import_Git *import) {
    f64 &saved = import->commits_importing.reconcile_delay_seconds;
    if (saved >= 0) client->ws.reconcile_delay_seconds = saved;
    saved = -1;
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
    // A run stopped before it began has no time of its own.
    if (import->state != Kiv_Import_Git_State::NONE)
        import->time_accumulated_from_stops += seconds_since_init() - import->users_importing.time_started;
    import->state = Kiv_Import_Git_State::STOPPED;
    import->want_to_stop = false;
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
                log_info("Git import stopped while importing commits, but all commits were already imported (last "
                         "imported was % %)",
                         k.hash, k.subject);
            } else {
                const Kiv_Import_Git_Commit &p = commit_at(import, c.current - 1);
                const Kiv_Import_Git_Commit &k = commit_at(import, c.current);
                log_info("Git import stopped while importing commits. Last one imported was \"% %\", and the next "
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

// The commit before current landed: the workspace now stands at a changelist
// whose comment begins with that commit's hash.
static bool map_previous_commit(Kiv_Client *client, Kiv_Import_Git *import) {
    const Kiv_Import_Git_Commit &p = commit_at(import, import->commits_importing.current - 1);
    Kiv_Project *project = kiv_client_get_project(client, client->workspace->project_id);
    Kiv_Changelist *cl = project ? kiv_project_get_cl(project, client->workspace->current_cl_id) : nullptr;
    if (!cl) return false;
    std::string_view comment = cl->committed_revision.comment;
    if (!comment.starts_with(p.hash) || comment.substr(p.hash.size(), 1) != " ") return false;
    import->commit_hash_to_cl_id[p.hash] = cl->id;
    return true;
}

static void import_commit(Kiv_Client *client, Kiv_Import_Git *import) {
    Kiv_Import_Git_Commits_Importing &c = import->commits_importing;
    if (c.first < c.current && !c.previous_was_empty && !map_previous_commit(client, import)) {
        // Going on would commit its changes in the next one's name.
        c.current -= 1;
        const Kiv_Import_Git_Commit &p = commit_at(import, c.current);
        log_error("The commit of git % % did not end in a changelist, stopping the import; continuing starts again "
                  "with it",
                  p.hash, p.subject);
        stop_import(client, import);
        return;
    }
    c.previous_was_empty = false;
    if (c.current > c.last) {
        end_commits(client, import);
        c.time_finished = seconds_since_init();
        log_info("Finished importing % git commits (%)", c.last - c.first + 1,
                 kiv_time_tprint(c.time_finished - c.time_started));
        import->state = Kiv_Import_Git_State::IMPORTING_TAGS;
        import->tags_importing.time_started = seconds_since_init();
        return;
    }
    // Each commit of the run leaves the changelists empty: what is there now
    // was changed meanwhile by someone else than git.
    const bool first_of_run = c.current == c.run_first;
    if (s64 changes = kiv_import_git_workspace_changes(client); changes > 0 && !first_of_run) {
        log_error("The workspace's changelists hold % files that no git commit changed; commit or revert them, then "
                  "continue the import",
                  changes);
        stop_import(client, import);
        return;
    }
    const Kiv_Import_Git_Commit &k = commit_at(import, c.current);
    kiv_client_queue_git_checkout(client);
    const u64 checkout_id = client->request_queue.last_request_id;
    if (Kiv_Queued_Request *checkout = find_queued(client, checkout_id))
        checkout->data.git_checkout.check_untracked = first_of_run;
    // As git shows the message: a blank line between subject and body.
    std::string_view description =
        k.body.empty() ? tprint("% %", k.hash, k.subject) : tprint("% %\n\n%", k.hash, k.subject, k.body);
    kiv_client_queue_commit(client, 0, description, true, author_user_id(client, import, k), k.commit_time);
    if (Kiv_Queued_Request *checkout = find_queued(client, checkout_id))
        checkout->data.git_checkout.commit_request_id = client->request_queue.last_request_id;
    c.current += 1;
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
                log_warn("Tag % is not a valid tag name in Kiv since it conflicts with changelist ids, changing "
                            "it to %",
                            name, renamed);
                name = renamed;
            }
            kiv_client_queue_tag_add(client, tprint("%", client->workspace->project_id), cl->second, name, false);
        } else {
            log_warn("Failed to import tag %, couldn't find changelist related to git commit hash %, ignoring",
                        tag.tag, tag.commit_hash);
        }
        t.current += 1;
        return;
    }
    t.time_finished = seconds_since_init();
    log_info("Finished importing % git tags (%)", t.indexes.size(), kiv_time_tprint(t.time_finished - t.time_started));
    import->state = Kiv_Import_Git_State::OK;
}

static bool queued_git_import_proc(Kiv_Client *client, Kiv_Queued_Request *) {
    Kiv_Import_Git *import = client->import;
    if (!import) {
        log_error("Failed to start git import since there was no data setup. This should never happen.");
        return true;
    }
    if (import->want_to_stop && import->state != Kiv_Import_Git_State::FAILED) {
        log_stop(import);
        stop_import(client, import);
    } else {
        switch (import->state) {
            case Kiv_Import_Git_State::NONE:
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

static void fail_checkout(Kiv_Client *client, Kiv_Queued_Git_Checkout &d, std::string_view hash) {
    log_error("Failed to checkout commit %, aborting", hash);
    Kiv_Import_Git *import = client->import;
    end_commits(client, import);
    import->state = Kiv_Import_Git_State::FAILED;
    import->tags_importing.time_finished = seconds_since_init();  // where the import's time ends
    import->failure = kiv_import_git_pool_copy(import, tprint("git checkout of % failed", hash));
    drop_queued(client, d.commit_request_id);
}

enum class Git_Step : u8 { RUNNING, OK, FAILED };

// Starts git with the arguments once, then collects what it writes; OK once
// it ended well.
static Git_Step step_git(Kiv_Client *client, Kiv_Queued_Git_Checkout &d, std::span<const std::string_view> arguments,
                         std::string *output) {
    if (!d.git_running) {
        Process_Options options;
        options.working_directory = client->workspace->path;
        options.capture_output = true;
        options.capture_error = true;  // read and dropped
        if (!process_start(&d.process, arguments, options)) return Git_Step::FAILED;
        d.git_running = true;
    }
    std::string dropped;
    (void)process_read_available(&d.process, output ? output : &dropped, &dropped);
    Process_Result r = process_poll(&d.process);
    if (r.type == Process_Result_Type::STILL_RUNNING) {
        // The loop's wait ends as soon as git writes or ends.
        kiv_loop_wait_for(Wait_Descriptor{d.process.output, true, false});
        return Git_Step::RUNNING;
    }
    if (output) (void)process_read_available(&d.process, output, &dropped);
    d.git_running = false;
    process_let_go(&d.process);
    return r.type == Process_Result_Type::EXITED && r.exit_code == 0 ? Git_Step::OK : Git_Step::FAILED;
}

// Files git does not track at the commit checked out, ignored ones included
// (from "git status -z"), that the reconcile put into a workspace changelist.
static s64 count_own_changes(Kiv_Client *client, std::string_view status, std::string *first) {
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
        n++;
    }
    return n;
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
    if (!d.has_run_git) {
        if (!d.git_running) {
            const Kiv_Import_Git_Commits_Importing &c = import->commits_importing;
            // Done so far of all to import: a single commit has no zero denominator.
            f64 fraction = (f64)(d.commit_index - c.first) / (f64)(c.last - c.first + 1);
            log_info("Checking out from git % (progress: %, elapsed time: %)", k.hash,
                     kiv_percentage_tprint((f32)fraction),
                     kiv_time_tprint(seconds_since_init() - import->users_importing.time_started));
        }
        std::string_view arguments[] = {kiv_import_git_program(import), "checkout", "-f", k.hash};
        Git_Step step = step_git(client, d, arguments, nullptr);
        if (step == Git_Step::RUNNING) return false;
        if (step == Git_Step::FAILED) {
            fail_checkout(client, d, k.hash);
            return true;
        }
        d.has_run_git = true;
        git_ended_now = true;
    }
    if (d.check_untracked && !d.has_run_status) {
        std::string_view arguments[] = {kiv_import_git_program(import), "status", "--porcelain", "-z",
                                        "--untracked-files=all", "--ignored"};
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
    if (s64 own = d.check_untracked ? count_own_changes(client, d.status_output, &first) : 0; own > 0) {
        log_error("% changed files of the workspace are not in git commit % (% first); commit or revert them, then "
                  "continue the import",
                  own, k.hash, first);
        drop_queued(client, d.commit_request_id);
        import->commits_importing.current = d.commit_index;
        stop_import(client, import);
        return true;
    }
    if (kiv_import_git_workspace_changes(client) == 0) {
        // A commit that changes no file (an empty one, or a merge that keeps
        // the tree) has nothing to commit.
        log_info("Git commit % % changes no file, no changelist is made for it", k.hash, k.subject);
        drop_queued(client, d.commit_request_id);
        import->commits_importing.previous_was_empty = true;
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
