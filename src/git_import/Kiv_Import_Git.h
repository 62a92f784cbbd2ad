#pragma once
// The client's git importer: what git holds (version, branches, authors,
// commits, tags) read from a repository at the root of the workspace folder,
// the choices made about it, and the lists an import works through.
//
// git runs as a child from an argument list, never through a shell, and a
// reader never waits for it: each step collects what git has written so far
// and parses it one line or record at a time while the tick has time left.
// Commits and tags come back with NUL separators, so no text a message or an
// author may hold can split a record.
//
// Texts read from git are views into the importer's pool; they stay valid
// until the importer is reset or freed.
#include <deque>

#include "Base/Types.h"
#include "Platform/Platform_Time.h"
#include "client/Kiv_Queued_Request.h"  // Kiv_Import_Git_Task
#include "users/Kiv_User.h"

struct Kiv_Client;

enum class Kiv_Import_Git_State : s64 {
    NONE = 0,
    IMPORTING_USERS = 1,
    IMPORTING_COMMITS = 2,
    IMPORTING_TAGS = 3,
    OK = 4,
    STOPPED = 5,
    FAILED = 6,
};

// One git author, or one existing server user.
struct Kiv_Import_User {
    std::string_view username;
    std::string_view username_lowercase;
    Array<std::string_view> emails;
    Array<std::string_view> emails_lowercase;
    s64 selected_email_index = 0;
    s64 num_commits = 0;
    Kiv_User_Role role = Kiv_User_Role::INACTIVE;
    bool already_exists = false;
    bool do_not_import = false;
    std::string_view import_as_username_lowercase;
};

struct Kiv_Import_Git_Commit {
    std::string_view email_lowercase;
    Dideri_Time commit_time;
    std::string_view hash;     // abbreviated
    std::string_view subject;  // the message's first line
    std::string_view body;     // the rest, after the blank line that follows the subject; may be empty
};

struct Kiv_Import_Git_Tag {
    std::string_view tag;
    std::string_view commit_hash;  // abbreviated; of the commit an annotated tag points at
    bool do_not_import = false;
};

// Owns every text of the importer; elements never move, so views stay valid.
struct Kiv_Import_Git_Pool {
    std::deque<std::string> texts;
};

struct Kiv_Import_Git_Users_Importing {
    Array<s64> indexes;  // into users
    s64 current = 0;
    // The admin-log sync that brings the users made into the client's copy:
    // no commit is queued before its answer, so every author is known.
    u64 sync_request_id = 0;
    f64 time_started = 0;
    f64 time_finished = 0;
};

// git's list of what one commit changes against the one before it, read
// while the commits before it are checked out and committed: it needs
// nothing of the workspace.
struct Kiv_Import_Git_Diff_Ahead {
    s64 commit_index = -1;  // whose changes; -1: none asked
    Process process;
    bool running = false;
    bool ok = false;  // git ended well
    std::string output;
};

// The next commit's checkout, started once the pending commit's shelve has
// had every file taken by the server (its end is on its way), so that git
// writes beside the end of that shelve, the server's commit and the project
// sync after it. The client's reconcile is held meanwhile: what git wrote is
// taken only after that sync brought the pending commit into the branch's
// assets, or a path it deletes and the next one adds again would be taken
// for the deleted asset. A run that does not go on to that commit puts the
// pending commit's tree back.
struct Kiv_Import_Git_Checkout_Ahead {
    s64 commit_index = -1;  // whose tree git writes; -1: none
    Process process;
    bool running = false;
    bool undoing = false;  // the process puts back the tree of the commit before it
};

struct Kiv_Import_Git_Commits_Importing {
    s64 first = 0;
    s64 last = 0;  // inclusive
    s64 current = 0;
    f64 time_started = 0;
    f64 time_finished = 0;
    // Commit current is checked out and its commit queued; the next step
    // looks for the changelist it made before current moves on, so the
    // count is of commits that landed and never goes back.
    bool pending = false;
    u32 pending_owner = 0;  // the user its changelist carries
    // The pending commit changed no file, so it has no changelist.
    bool pending_empty = false;
    s64 run_first = 0;  // current when this run (a start or a continue) reached the commits
    // The workspace's reconcile delay before the run reached the commits:
    // nobody but git changes the files meanwhile, so no reconcile waits for
    // more of a burst of saves. -1: not replaced.
    f64 reconcile_delay_seconds = -1;
    // Paths git tracks whose content on the branch differs from the last
    // imported commit: changed by someone else while the import stood still.
    // A checkout puts git's older version back; the branch's is kept unless
    // a commit changes the path itself, where the import stops.
    Array<std::string> kept_paths;
    // What the commits did not bring: commits that changed nothing the
    // workspace holds (no changelist), and paths left out (links, mode-only
    // changes), each named in the log.
    Array<s64> empty_commits;
    s64 num_paths_left_out = 0;
    f64 time_accumulated = 0;  // of the commits, in runs before the latest stop
    Kiv_Import_Git_Diff_Ahead diff_ahead;
    Kiv_Import_Git_Checkout_Ahead checkout_ahead;
    // The checkout's own git is writing the workspace: the reconcile waits
    // for it to end, and then takes what it wrote at once.
    bool checkout_writing = false;
};

struct Kiv_Import_Git_Tags_Importing {
    Array<s64> indexes;  // into tags
    s64 current = 0;
    f64 time_started = 0;
    f64 time_finished = 0;
};

struct Kiv_Import_Git {
    Kiv_Import_Git_Pool pool;
    u64 generation = 0;     // counts resets and frees
    std::string_view path;  // the git executable; empty: "git" from PATH
    std::string_view version;
    Array<std::string_view> branches;
    s64 selected_branch_index = -1;
    Kiv_Task_State version_state = Kiv_Task_State::NONE;
    Kiv_Task_State branches_state = Kiv_Task_State::NONE;
    Kiv_Import_Git_State state = Kiv_Import_Git_State::NONE;
    Kiv_Task_State users_state = Kiv_Task_State::NONE;
    Kiv_Task_State commits_state = Kiv_Task_State::NONE;
    Kiv_Task_State tags_state = Kiv_Task_State::NONE;
    bool do_not_import_users = false;
    bool do_not_import_tags = false;
    Kiv_User_Role default_user_role = Kiv_User_Role::INACTIVE;
    Array<Kiv_Import_User> users;                      // the server's users first, then new authors as git lists them
    Table<std::string_view, s64> usernames;            // username_lowercase -> index in users
    Table<std::string_view, std::string_view> emails;  // lower-cased e-mail -> username_lowercase of its owner
    Array<Kiv_Import_Git_Tag> tags;
    Array<Kiv_Import_Git_Commit> commits;  // oldest first
    s64 commit_from_index = 0;
    Table<std::string_view, u32> commit_hash_to_cl_id;
    Kiv_Import_Git_Users_Importing users_importing;
    Kiv_Import_Git_Commits_Importing commits_importing;
    Kiv_Import_Git_Tags_Importing tags_importing;
    f64 time_accumulated_from_stops = 0;
    bool want_to_stop = false;
    std::string_view failure;  // why the import FAILED
    // Why the import stopped by itself, and what to do; empty when the user
    // stopped it.
    std::string_view stop_reason;
};

// Creates the client's importer unless it has one.
void kiv_client_import_git_init(Kiv_Client *client);
// Frees the client's importer, when it has one.
void kiv_client_import_git_deinit(Kiv_Client *client);

// Back to the initial record, its memory released.
void kiv_import_git_free(Kiv_Import_Git *import);
// Clears the importer for a new run; keep_git_info keeps the executable, the
// version and the branches with the selection.
void kiv_import_git_reset(Kiv_Import_Git *import, bool keep_git_info);
// Sets the git executable (copied into the pool).
void kiv_import_git_set_path(Kiv_Import_Git *import, std::string_view path);
// The git run: the path set, else "git" from PATH.
std::string_view kiv_import_git_program(const Kiv_Import_Git *import);
// A copy that lives as long as the importer's other texts.
std::string_view kiv_import_git_pool_copy(Kiv_Import_Git *import, std::string_view text);

// Fills the lists of users, commits and tags to import. Only once the data it
// needs is read (see kiv_import_git_can_prepare).
bool kiv_import_git_can_prepare(const Kiv_Import_Git *import);
void kiv_import_git_prepare_to_import(Kiv_Client *client);

// Runs "git --version" and waits for it.
bool kiv_import_git_version(Kiv_Client *client);

bool kiv_import_git_has_selected_branch(const Kiv_Import_Git *import);

// One time-sliced step of a query: done is set once the task is finished.
// The client must have an importer and a workspace; all but the branch query
// need a selected branch.
void kiv_import_git_branches(Kiv_Client *client, Kiv_Import_Git_Task *task, bool *done);
void kiv_import_git_users(Kiv_Client *client, Kiv_Import_Git_Task *task, bool *done);
void kiv_import_git_commits(Kiv_Client *client, Kiv_Import_Git_Task *task, bool *done);
void kiv_import_git_tags(Kiv_Client *client, Kiv_Import_Git_Task *task, bool *done);

// A query's task is ended (its git stopped) when the request that drives it goes away.
void kiv_import_git_task_abandon(Kiv_Import_Git_Task *task);
// The commit's changes read ahead are dropped, their git stopped.
void kiv_import_git_drop_diff_ahead(Kiv_Import_Git *import);
// The checkout run ahead is dropped; its git ends by itself.
void kiv_import_git_drop_checkout_ahead(Kiv_Import_Git *import);
