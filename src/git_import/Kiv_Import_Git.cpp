/*
 * Reads branches, authors, commits and tags out of a git repository in small steps that fit a
 * tick, and builds the index lists an import then works through. A query goes through query_step:
 * it starts git, gathers the output, moves it whole into the importer's pool, and parses it there,
 * so most parsed texts are views into that one string. The task holds a query's progress while the
 * importer holds the results and a state per query. A generation number ties the two together, so
 * a task begun before a reset stops instead of filling the new record. Branches have to be read
 * and one selected before the other three queries can start, and kiv_import_git_can_prepare has to
 * hold before the lists are built.
 */
#include "git_import/Kiv_Import_Git.h"

#include <charconv>

#include "Base/Base.h"
#include "Base/Log.h"
#include "Utf8/Unicode_Case_Unique.h"
#include "app/Kiv_App.h"
#include "app/Kiv_Main_Loop.h"
#include "client/Kiv_Client.h"
#include "git_import/Kiv_Import_Git_Requests.h"
#include "util/Kiv_Utils.h"
#include "workspace/Kiv_Workspace.h"

// Sections: the record's life; running git; the readers; preparing an import.

static constexpr s64 BRANCHES_CAPACITY = 128;
static constexpr s64 USERS_CAPACITY = 2048;
static constexpr s64 COMMITS_CAPACITY = 131072;
static constexpr s64 TAGS_CAPACITY = 1024;

// The returned view points into the stored string. The container has to be one that never
// relocates its elements: a short std::string keeps its characters inside the object, so moving it
// would leave the view dangling.
static std::string_view pool_copy(Kiv_Import_Git *import, std::string_view text) {
    return import->pool.texts.emplace_back(text);
}

// Lower-cased texts are the keys of usernames and emails. Commit e-mails go through here too, so
// they can be looked up in the same table as the authors' addresses.
static std::string_view pool_lowercase(Kiv_Import_Git *import, std::string_view text) {
    return pool_copy(import, utf8_to_lower_unique(text));
}

// ---- The record's life ----

static void free_import_of(Kiv_Client *client) { kiv_client_import_git_deinit(client); }

// Every importer and every reset of one gets a generation of its own, so a
// query started on one never takes another for its own, also one made anew
// at the same address.
static u64 last_generation = 0;

// A second call changes nothing, so choices and data already in the importer survive it. The two
// hooks let the client step and free the importer through function pointers.
void kiv_client_import_git_init(Kiv_Client *client) {
    if (client->import) return;
    client->import = new Kiv_Import_Git;
    client->import->generation = ++last_generation;
    client->free_import = &free_import_of;
    client->step_import = &kiv_import_git_step;
}

// The record is freed first, which lets go of running git processes while their handles are still
// there. free_import stays set without harm: it leads back here, where a client without an
// importer returns at once.
void kiv_client_import_git_deinit(Kiv_Client *client) {
    if (!client->import) return;
    kiv_import_git_free(client->import);
    // A checkout run ahead holds the client's reconcile; the reason for the hold goes away with
    // the importer, so it is released here.
    client->ws.reconcile_held = false;
    client->step_import = nullptr;
    delete client->import;
    client->import = nullptr;
}

void kiv_import_git_drop_diff_ahead(Kiv_Import_Git *import) {
    Kiv_Import_Git_Diff_Ahead &ahead = import->commits_importing.diff_ahead;
    if (ahead.running) {
        process_kill(&ahead.process, true);
        process_let_go(&ahead.process);  // the main loop collects it
    }
    // Overwrites the process handle as well, so this has to come after the process was let go.
    // commit_index is back at -1, meaning no diff was asked for.
    ahead = Kiv_Import_Git_Diff_Ahead{};
}

void kiv_import_git_drop_checkout_ahead(Kiv_Import_Git *import) {
    // Never killed: a checkout cut off half way would leave git's index locked.
    Kiv_Import_Git_Checkout_Ahead &ahead = import->commits_importing.checkout_ahead;
    // Letting go only gives up the handle: git may still be writing the workspace after this
    // returns, although the record no longer shows a checkout.
    if (ahead.running) process_let_go(&ahead.process);  // the main loop collects it
    ahead = Kiv_Import_Git_Checkout_Ahead{};
}

// The two drops come before the record is overwritten, because the assignment would lose the
// handles of processes still running. The new generation is what tells a query in progress that
// its importer was emptied; all views into the old pool are invalid from here on.
void kiv_import_git_free(Kiv_Import_Git *import) {
    kiv_import_git_drop_diff_ahead(import);
    kiv_import_git_drop_checkout_ahead(import);
    *import = Kiv_Import_Git{};
    import->generation = ++last_generation;
}

// What is kept has to be copied into strings of its own first, since the views point into the pool
// that the free releases, and is then entered into the new pool. The branches go back in the same
// order, so the selected index still names the same one. Other choices, such as the default role
// or leaving out tags, return to their defaults even with keep_git_info.
void kiv_import_git_reset(Kiv_Import_Git *import, bool keep_git_info) {
    std::string path(import->path);
    std::string version(import->version);
    Array<std::string> branches(import->branches.begin(), import->branches.end());
    s64 selected_branch_index = import->selected_branch_index;
    Kiv_Task_State version_state = import->version_state;
    Kiv_Task_State branches_state = import->branches_state;

    kiv_import_git_free(import);
    if (!keep_git_info) return;
    if (!path.empty()) import->path = pool_copy(import, path);
    if (!version.empty()) import->version = pool_copy(import, version);
    for (const std::string &b : branches) import->branches.push_back(pool_copy(import, b));
    import->selected_branch_index = selected_branch_index;
    import->version_state = version_state;
    import->branches_state = branches_state;
}

void kiv_import_git_set_path(Kiv_Import_Git *import, std::string_view path) {
    import->path = path.empty() ? std::string_view() : pool_copy(import, path);
}

// Leaves task->state as it is; query_step sets it to FAILED itself after calling this. A task
// whose git has already ended is left with nothing to stop.
void kiv_import_git_task_abandon(Kiv_Import_Git_Task *task) {
    if (task->git_running) {
        process_kill(&task->process, true);
        process_let_go(&task->process);
    }
    task->git_running = false;
}

// ---- Running git ----

std::string_view kiv_import_git_program(const Kiv_Import_Git *import) {
    return import->path.empty() ? std::string_view("git") : import->path;
}

std::string_view kiv_import_git_pool_copy(Kiv_Import_Git *import, std::string_view text) {
    return pool_copy(import, text);
}

// A process that ended in some other way than by exiting counts as failed, whatever its exit code
// says.
static bool git_succeeded(const Process_Result &r) { return r.type == Process_Result_Type::EXITED && r.exit_code == 0; }

// The workspace folder is the working directory, so git finds the repository there without being
// given a path.
static bool git_start(Kiv_Client *client, std::span<const std::string_view> arguments, Process *process) {
    Process_Options options;
    options.working_directory = client->workspace->path;
    options.capture_output = true;
    return process_start(process, arguments, options);
}

// Unlike the four queries this blocks until git ends, and it has no task: the result goes straight
// into version and version_state.
bool kiv_import_git_version(Kiv_Client *client) {
    Kiv_Import_Git *import = client->import;
    import->version_state = Kiv_Task_State::RUNNING;
    std::string_view arguments[] = {kiv_import_git_program(import), "--version"};
    Process process;
    std::string output;
    bool ok = git_start(client, arguments, &process) && git_succeeded(process_wait(&process, &output));
    process_let_go(&process);
    if (!ok) {
        log_error("Failed to get git version");
        import->version_state = Kiv_Task_State::FAILED;
        return false;
    }
    std::string_view v = output;
    // The prefix is 12 characters long, so "git version 2.x" is kept from "2.x" on. An answer
    // without the prefix is kept whole.
    if (v.starts_with("git version ")) v.remove_prefix(12);
    import->version = pool_copy(import, v);
    import->version_state = Kiv_Task_State::OK;
    return true;
}

// ---- The readers ----

// Outside the main loop (no deadline) a step may run to its end.
static bool has_time_left() { return app->tick_deadline == 0 || kiv_has_time_left_in_tick(); }

// Selects the state, the git arguments, the parser, the reservation and the log texts through
// switches in the functions below; a new query needs a case in each of them.
enum class Query : u8 { BRANCHES, USERS, COMMITS, TAGS };

// The importer's state for a query is separate from the task's: can_prepare reads this one, while
// query_step is driven by the task's.
static Kiv_Task_State *query_state(Kiv_Import_Git *import, Query q) {
    switch (q) {
        case Query::BRANCHES: return &import->branches_state;
        case Query::USERS: return &import->users_state;
        case Query::COMMITS: return &import->commits_state;
        case Query::TAGS: return &import->tags_state;
    }
    return nullptr;
}

bool kiv_import_git_has_selected_branch(const Kiv_Import_Git *import) {
    return import->selected_branch_index >= 0 && import->selected_branch_index < (s64)import->branches.size();
}

// Indexes without a check. query_step tests kiv_import_git_has_selected_branch before it starts a
// query that needs the branch.
static std::string_view selected_branch(const Kiv_Import_Git *import) {
    return import->branches[(size_t)import->selected_branch_index];
}

static void log_query_failure(Kiv_Import_Git *import, Query q) {
    switch (q) {
        case Query::BRANCHES: log_error("Failed to get list of git branches."); break;
        case Query::USERS: log_error("Failed to get users from git repository."); break;
        case Query::COMMITS: log_error("Failed to get commits for branch %.", selected_branch(import)); break;
        case Query::TAGS: log_error("Failed to get tag list."); break;
    }
}

// The list also holds the server's own users, which are not new.
static s64 new_user_count(const Kiv_Import_Git *import) {
    s64 n = 0;
    for (const Kiv_Import_User &u : import->users) n += !u.already_exists;
    return n;
}

static void log_query_summary(Kiv_Import_Git *import, Query q, f64 seconds) {
    std::string_view took = kiv_time_tprint(seconds);
    switch (q) {
        case Query::BRANCHES: log_info("Found % git branches (%)", import->branches.size(), took); break;
        case Query::USERS: log_info("Found % new users to add (%)", new_user_count(import), took); break;
        case Query::COMMITS: log_info("Retrieved % git commits (%)", import->commits.size(), took); break;
        case Query::TAGS: log_info("Retrieved % git tags (%)", import->tags.size(), took); break;
    }
}

// Commits and tags are NUL-separated: a message may hold any other byte.
static constexpr std::string_view COMMIT_FORMAT = "--pretty=format:%ae%x00%ct%x00%h%x00%B";
static constexpr std::string_view TAG_FORMAT =
    "--format=%(refname:short)%00"
    "%(if:equals=tag)%(objecttype)%(then)%(*objectname:short)%(else)%(objectname:short)%(end)";

static bool start_git(Kiv_Client *client, Query q, Process *process) {
    Kiv_Import_Git *import = client->import;
    std::string_view git = kiv_import_git_program(import);
    switch (q) {
        case Query::BRANCHES: {
            std::string_view a[] = {git, "branch", "-a"};
            return git_start(client, a, process);
        }
        case Query::USERS: {
            // The branch has to be named: without a revision, shortlog reads a log from standard
            // input when that is not a terminal. -s gives the counts and -e the addresses that
            // parse_user expects.
            std::string_view a[] = {git, "shortlog", "-sne", selected_branch(import)};
            return git_start(client, a, process);
        }
        case Query::COMMITS: {
            // --reverse gives the oldest commit first, the order in which the import walks the
            // list. -z puts a NUL between commits, so the message, the last field, ends like the
            // other three.
            std::string_view a[] = {git, "log", selected_branch(import), "--reverse", "-z", COMMIT_FORMAT};
            return git_start(client, a, process);
        }
        case Query::TAGS: {
            // A named string, because the argument list holds only a view of it and it has to live
            // until git is started.
            std::string merged = "--merged=" + std::string(selected_branch(import));
            std::string_view a[] = {git, "tag", merged, TAG_FORMAT};
            return git_start(client, a, process);
        }
    }
    return false;
}

// The next piece of the output up to the separator (a "\r" before a "\n"
// dropped); the offset moves past the separator.
static std::string_view next_piece(Kiv_Import_Git_Task *task, char separator) {
    std::string_view rest = task->git_output.substr((size_t)task->offset);
    size_t end = rest.find(separator);
    std::string_view piece = rest.substr(0, end);
    // With "a\r\nb" the first call finds the separator at 2, moves the offset to 3 and returns
    // "a"; the second finds none, returns "b" and moves the offset to 4, the end. Without a
    // separator the rest is the piece, so the last one needs no terminator.
    task->offset += end == std::string_view::npos ? (s64)rest.size() : (s64)end + 1;
    if (separator == '\n' && piece.ends_with('\r')) piece.remove_suffix(1);
    return piece;
}

static std::string_view skip_blanks(std::string_view s) {
    while (!s.empty() && (s[0] == ' ' || s[0] == '\t')) s.remove_prefix(1);
    return s;
}

// Reads up to the first character that is not a digit. Text without a leading number, or with one
// too large for s64, gives 0. Blanks are not skipped, so callers strip them first.
static s64 read_decimal(std::string_view s) {
    s64 v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

// "* main" becomes "main", and "  remotes/origin/HEAD -> origin/main" becomes
// "remotes/origin/HEAD". The name is a view into the query's output.
static void parse_branch(Kiv_Import_Git *import, std::string_view line) {
    while (!line.empty() && (line[0] == ' ' || line[0] == '*')) line.remove_prefix(1);
    if (line.empty() || line[0] == '(') return;  // a detached head
    line = line.substr(0, line.find(' '));       // "origin/HEAD -> origin/main" keeps its name
    import->branches.push_back(line);
}

// The user needs at least one e-mail, as the first becomes a key. The index is taken before the
// user is appended, so it is the position the user is about to get; users must not be reordered
// afterwards.
static void enter_user(Kiv_Import_Git *import, Kiv_Import_User user) {
    import->usernames[user.username_lowercase] = (s64)import->users.size();
    import->emails[user.emails_lowercase[0]] = user.username_lowercase;
    import->users.push_back(std::move(user));
}

// Runs before the first shortlog line is parsed, so an author whose name or address the server
// already knows is matched to that user instead of being entered as new.
static void enter_server_users(Kiv_Client *client) {
    Kiv_Import_Git *import = client->import;
    for (const Kiv_User &su : client->user_db.users) {
        Kiv_Import_User u;
        u.username = pool_copy(import, su.data.username);
        u.username_lowercase = pool_lowercase(import, su.data.username);
        u.emails.push_back(pool_copy(import, su.data.email));
        u.emails_lowercase.push_back(pool_lowercase(import, su.data.email));
        u.role = su.data.role;
        u.already_exists = true;
        enter_user(import, std::move(u));
    }
}

// "   12\tName <e-mail>"
static void parse_user(Kiv_Import_Git *import, std::string_view line) {
    line = skip_blanks(line);
    size_t count_end = line.find_first_of(" \t");
    if (count_end == std::string_view::npos) return;
    s64 count = read_decimal(line.substr(0, count_end));
    line = skip_blanks(line.substr(count_end));
    size_t open = line.find('<');
    if (open == std::string_view::npos || open == 0 || line.size() < open + 2) return;
    std::string_view name = line.substr(0, open - 1);
    std::string_view email = line.substr(open + 1, line.size() - open - 2);
    std::string_view name_lower = pool_lowercase(import, name);
    std::string_view email_lower = pool_lowercase(import, email);

    auto known = import->usernames.find(name_lower);
    if (known != import->usernames.end()) {
        Kiv_Import_User &u = import->users[(size_t)known->second];
        u.num_commits += count;
        for (std::string_view e : u.emails_lowercase)
            if (e == email_lower) return;
        // An address has one owner. If another user holds it already, it stays there and is not
        // added to this one.
        if (import->emails.contains(email_lower)) return;
        u.emails.push_back(email);
        u.emails_lowercase.push_back(email_lower);
        import->emails[email_lower] = u.username_lowercase;
        return;
    }
    // An e-mail that belongs to someone else already: the author is that one.
    if (import->emails.contains(email_lower)) return;
    Kiv_Import_User u;
    u.username = name;
    u.username_lowercase = name_lower;
    u.emails.push_back(email);
    u.emails_lowercase.push_back(email_lower);
    u.num_commits = count;
    u.role = import->default_user_role;
    enter_user(import, std::move(u));
}

static void finish_users(Kiv_Import_Git *import) {
    s64 commits = 0;
    for (Kiv_Import_User &u : import->users) {
        if (u.already_exists) continue;
        // Prefers the first address that does not contain "noreply"; when all of them do, the
        // index stays at 0, the first address.
        for (size_t i = 0; i < u.emails_lowercase.size(); i++) {
            if (u.emails_lowercase[i].find("noreply") == std::string_view::npos) {
                u.selected_email_index = (s64)i;
                break;
            }
        }
        commits += u.num_commits;
    }
    // The sum of the new authors' commits only sizes the containers ahead of the commit query;
    // nothing relies on it being exact.
    if ((s64)import->commits.capacity() < commits) import->commits.reserve((size_t)commits);
    if (import->commit_hash_to_cl_id.bucket_count() < (size_t)commits)
        import->commit_hash_to_cl_id.reserve((size_t)commits);
}

// A commit's raw message: the subject is its first line; the body follows
// the blank line after it. Trailing line ends are git's, not the author's.
static void split_message(std::string_view message, std::string_view *subject, std::string_view *body) {
    while (message.ends_with('\n')) message.remove_suffix(1);
    // Only the first line becomes the subject. "Fix\n\nMore\n" gives "Fix" and "More"; a one-line
    // message gives an empty body.
    size_t eol = message.find('\n');
    *subject = message.substr(0, eol);
    *body = eol == std::string_view::npos ? std::string_view() : message.substr(eol + 1);
    while (body->starts_with('\n')) body->remove_prefix(1);
}

// Four NUL-separated fields per commit: e-mail, committer time, hash, message.
static void parse_commit(Kiv_Import_Git_Task *task, Kiv_Import_Git *import) {
    // The four reads follow the order of COMMIT_FORMAT and each moves the offset, so they have to
    // stay separate statements in this order. A change to the format needs the same change here.
    std::string_view email = next_piece(task, '\0');
    s64 unix_seconds = read_decimal(next_piece(task, '\0'));
    std::string_view hash = next_piece(task, '\0');
    std::string_view message = next_piece(task, '\0');
    Kiv_Import_Git_Commit c;
    c.email_lowercase = pool_lowercase(import, email);
    c.commit_time = dideri_from_unix(unix_seconds, 0);
    c.hash = hash;
    split_message(message, &c.subject, &c.body);
    import->commits.push_back(c);
}

static void parse_tag(Kiv_Import_Git *import, std::string_view line) {
    size_t sep = line.find('\0');
    // A line that cannot be split is logged and skipped; the query goes on and can still end well.
    if (sep == std::string_view::npos) {
        log_error("Failed to parse git tag from line '%', discarding it", line);
        return;
    }
    import->tags.push_back({line.substr(0, sep), line.substr(sep + 1), false});
}

// Starting sizes, not limits: longer lists still grow. Called once git has succeeded, so a failed
// query reserves nothing.
static void reserve_for(Kiv_Import_Git *import, Query q) {
    switch (q) {
        case Query::BRANCHES: import->branches.reserve(BRANCHES_CAPACITY); break;
        case Query::USERS:
            import->users.reserve(USERS_CAPACITY);
            import->usernames.reserve(USERS_CAPACITY);
            import->emails.reserve(USERS_CAPACITY);
            break;
        case Query::COMMITS: import->commits.reserve(COMMITS_CAPACITY); break;
        case Query::TAGS: import->tags.reserve(TAGS_CAPACITY); break;
    }
}

// Sets the task's and the importer's state together, so they agree at the end of a query. Only
// success is logged here; failures are logged by the callers, which know the reason.
static void finish_task(Kiv_Import_Git *import, Query q, Kiv_Import_Git_Task *task, Kiv_Task_State state) {
    task->state = state;
    task->time_finished = seconds_since_init();
    *query_state(import, q) = state;
    if (state == Kiv_Task_State::OK) log_query_summary(import, q, task->time_finished - task->time_started);
}

// Collects what git has written; once it has ended, keeps its output in the
// pool. False while git still runs or its output is still open.
static bool collect_git(Kiv_Client *client, Query q, Kiv_Import_Git_Task *task) {
    Kiv_Import_Git *import = client->import;
    bool open = true;
    for (;;) {  // git may refill the pipe while we read: take what comes while the tick lasts
        size_t before = task->output.size();
        open = process_read_available(&task->process, &task->output, nullptr);
        if (!open || task->output.size() == before || !has_time_left()) break;
    }
    Process_Result r = process_poll(&task->process);
    // Both have to be over: a process that has ended may have left unread output in the pipe, and
    // closed output does not yet give an exit code. Parsing earlier could take a cut-off record
    // for a whole one.
    if (r.type == Process_Result_Type::STILL_RUNNING || open) {
        kiv_loop_wait_for(Wait_Descriptor{task->process.output, true, false});  // woken when git writes or ends
        return false;
    }
    task->git_running = false;
    process_let_go(&task->process);
    // Also returns true, since there is nothing left to collect; the FAILED state is what ends the
    // loop in query_step.
    if (!git_succeeded(r)) {
        log_query_failure(import, q);
        finish_task(import, q, task, Kiv_Task_State::FAILED);
        return true;
    }
    import->pool.texts.push_back(std::move(task->output));
    task->output = {};
    // The view is taken from the string in the pool after the move, not from task->output, whose
    // characters may have lived inside that object.
    task->git_output = import->pool.texts.back();
    task->offset = 0;
    reserve_for(import, q);
    if (q == Query::USERS) enter_server_users(client);
    return true;
}

static void start_query(Kiv_Client *client, Query q, Kiv_Import_Git_Task *task) {
    Kiv_Import_Git *import = client->import;
    *query_state(import, q) = Kiv_Task_State::RUNNING;
    task->time_started = seconds_since_init();
    task->offset = 0;
    // Remembered so that later steps can notice a reset of the importer made between ticks.
    task->generation = import->generation;
    task->state = Kiv_Task_State::RUNNING;
    if (!start_git(client, q, &task->process)) {
        log_query_failure(import, q);
        finish_task(import, q, task, Kiv_Task_State::FAILED);
        return;
    }
    task->git_running = true;
}

// Takes one line, or one whole commit, per call, so query_step can check the time between records
// and resume at task->offset next tick.
static void consume(Kiv_Import_Git *import, Query q, Kiv_Import_Git_Task *task) {
    switch (q) {
        case Query::BRANCHES: parse_branch(import, next_piece(task, '\n')); break;
        case Query::USERS: parse_user(import, next_piece(task, '\n')); break;
        case Query::COMMITS: parse_commit(task, import); break;
        case Query::TAGS: parse_tag(import, next_piece(task, '\n')); break;
    }
}

static void end_of_output(Kiv_Import_Git *import, Query q, Kiv_Import_Git_Task *task) {
    // No branches is a failure because the other queries need one to be selected. Empty output is
    // a valid result for those.
    if (q == Query::BRANCHES && import->branches.empty()) {
        log_error("Failed to find any git branches.");
        finish_task(import, q, task, Kiv_Task_State::FAILED);
        return;
    }
    if (q == Query::USERS) finish_users(import);
    finish_task(import, q, task, Kiv_Task_State::OK);
}

// The task moves from NONE to a running git, then to parsing its stored output, then to OK or
// FAILED. One call may pass through several of these phases, or stop between any two rounds when
// the tick's time is up; everything needed to go on is in the task.
static void query_step(Kiv_Client *client, Query q, Kiv_Import_Git_Task *task, bool *done) {
    Kiv_Import_Git *import = client->import;
    if (kiv_task_is_finished(task->state)) {
        *done = true;
        return;
    }
    // A task at NONE has not taken a generation yet, so a reset before its start does not matter:
    // it simply starts on the record as it is now.
    if (task->state != Kiv_Task_State::NONE && task->generation != import->generation) {
        // The importer was reset under this query: what it read belongs to no one.
        kiv_import_git_task_abandon(task);
        // Only the task fails. The importer's own state belongs to the new generation and must not
        // be touched by the old query.
        task->state = Kiv_Task_State::FAILED;
        *done = true;
        return;
    }
    if (task->state == Kiv_Task_State::NONE && q != Query::BRANCHES && !kiv_import_git_has_selected_branch(import)) {
        log_error("No git branch is selected.");
        task->state = Kiv_Task_State::FAILED;
        *query_state(import, q) = Kiv_Task_State::FAILED;
        *done = true;
        return;
    }
    for (;;) {
        if (kiv_task_is_finished(task->state)) break;
        // Checked before each round, the first one included, so a call late in a tick may return
        // without having started git.
        if (!has_time_left()) {
            *done = false;
            return;
        }
        if (task->state == Kiv_Task_State::NONE) {
            start_query(client, q, task);
        } else if (task->git_running) {
            if (!collect_git(client, q, task)) {
                *done = false;  // git still writes: look again next tick
                return;
            }
        } else if (task->offset < (s64)task->git_output.size()) {
            consume(import, q, task);
        } else {
            end_of_output(import, q, task);
        }
    }
    *done = true;
}

void kiv_import_git_branches(Kiv_Client *client, Kiv_Import_Git_Task *task, bool *done) {
    query_step(client, Query::BRANCHES, task, done);
}

void kiv_import_git_users(Kiv_Client *client, Kiv_Import_Git_Task *task, bool *done) {
    query_step(client, Query::USERS, task, done);
}

void kiv_import_git_commits(Kiv_Client *client, Kiv_Import_Git_Task *task, bool *done) {
    query_step(client, Query::COMMITS, task, done);
}

void kiv_import_git_tags(Kiv_Client *client, Kiv_Import_Git_Task *task, bool *done) {
    query_step(client, Query::TAGS, task, done);
}

// ---- Preparing an import ----

bool kiv_import_git_can_prepare(const Kiv_Import_Git *import) {
    // Users and tags need not be read when they are left out of the import; version, branches and
    // commits are needed in any case.
    return import->version_state == Kiv_Task_State::OK && import->branches_state == Kiv_Task_State::OK &&
           import->selected_branch_index >= 0 && import->commits_state == Kiv_Task_State::OK &&
           (import->users_state == Kiv_Task_State::OK || import->do_not_import_users) &&
           (import->tags_state == Kiv_Task_State::OK || import->do_not_import_tags);
}

// Starts all three progress records afresh. With 30 commits and commit_from_index 10, current is
// 10 and last is 29, so 20 commits are to be imported; with no commits last is -1, below first,
// and the range is empty.
void kiv_import_git_prepare_to_import(Kiv_Client *client) {
    Kiv_Import_Git *import = client->import;
    assert_and_break(kiv_import_git_can_prepare(import));
    import->users_importing = {};
    import->commits_importing = {};
    import->tags_importing = {};
    if (!import->do_not_import_users) {
        for (size_t i = 0; i < import->users.size(); i++) {
            const Kiv_Import_User &u = import->users[i];
            // Leaves out users the server has, those the choices exclude, and authors whose
            // commits are to go under another username. What is stored are positions in users, so
            // that list must keep its order while the import runs.
            if (!u.already_exists && !u.do_not_import && u.import_as_username_lowercase.empty())
                import->users_importing.indexes.push_back((s64)i);
        }
    }
    import->commits_importing.first = import->commit_from_index;
    import->commits_importing.last = (s64)import->commits.size() - 1;
    import->commits_importing.current = import->commit_from_index;
    if (!import->do_not_import_tags) {
        for (size_t i = 0; i < import->tags.size(); i++)
            if (!import->tags[i].do_not_import) import->tags_importing.indexes.push_back((s64)i);
    }
}
