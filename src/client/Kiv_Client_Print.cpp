// Printing from the client's own copies: one changelist, one user, one asset
// with its revisions, and the committed changelists of a project written to a
// file. Each asks nothing of the server and is done on its first pass; a
// refusal is one ERROR line and counts as a failed operation.
#include "Platform/Platform_File.h"
#include "Utf8/Unicode_Case_Unique.h"
#include "client/Kiv_Client.h"
#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Asset_Path.h"
#include "repo/Kiv_Branch_Db.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Cl_Expression.h"
#include "repo/Kiv_History.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Tag_Db.h"
#include "users/Kiv_User_Db.h"
#include "util/Kiv_Utils.h"
#include "workspace/Kiv_Ws_File_Tree.h"

using Q = Kiv_Queued_Request_Type;

// Every refusal in these procs goes through here, so the logged error and the failure count stay
// paired. It does not end the request: the caller still has to return true after it, or the
// request is not reported as done.
template <class... A> static void refuse(Kiv_Client *c, std::string_view format, const A &...args) {
    log_error(format, args...);
    kiv_client_queue_note_failure(c);
}

// ---- Changelist -----------------------------------------------------------------

static const Kiv_User_Data *lookup_user(void *data, u32 user_id) {
    // `data` must be the user database; kiv_queued_print_cl_proc pairs the two when it builds its
    // Kiv_User_Lookup. An id the database does not hold gives null.
    const Kiv_User *u = kiv_user_db_get_by_id((Kiv_User_Db *)data, user_id);
    return u ? &u->data : nullptr;
}

// The workspace's own letter case of a path it holds.
static std::string_view workspace_file_path(void *data, std::string_view relative_path_norm) {
    // `data` must be the workspace that is handed over beside this function in
    // Kiv_History_Workspace. The path is expected in normalized form, and the result is a view
    // rather than a copy. An empty view means the workspace holds no such file.
    Kiv_Workspace_File *f = kiv_workspace_get_with_relative_path_norm((Kiv_Workspace *)data, relative_path_norm);
    return f ? f->relative_path : std::string_view();
}

// Resolves the text to a shelf id, first as an id and then as a tag, picks the branch to print
// with, and logs the text built by kiv_project_print_cl. Each path returns true, so the request
// never waits for a second pass.
static bool kiv_queued_print_cl_proc(Kiv_Client *c, Kiv_Queued_Request *q) {
    const Kiv_Queued_Print_Cl &d = q->data.print_cl;
    Kiv_Client_Branch here = kiv_client_get_branch(c);
    if (!here.project) {
        refuse(c, "Cannot print changelist, there is no project set in this workspace.");
        return true;
    }
    if (!here.branch) {
        refuse(c, "Cannot print changelist, there is no branch set in this workspace.");
        return true;
    }
    Kiv_Workspace *ws = c->workspace;
    // The two halves of a shelf id come back packed in one u64, with the changelist id in the low
    // 32 bits. For example, 0x0000000200000005 unpacks to cl_id 5 and a second part of 2.
    u64 packed = kiv_string_to_shelf_id(here.project, *here.branch, ws->current_cl_id, d.cl_id_or_tag, true);
    Kiv_Shelf_Id shelf{(u32)packed, (u32)(packed >> 32)};
    // A changelist id of 0 means the text did not resolve as an id, and only then is it tried as a
    // tag. The id reading therefore wins when a tag's name can also be read as an id.
    if (shelf.cl_id == 0) {
        shelf = {kiv_project_get_cl_with_tag(here.project, d.cl_id_or_tag), 0};
        if (shelf.cl_id == 0) {
            refuse(c, "Cannot print %, it is not a valid changelist id nor tag name.", d.cl_id_or_tag);
            return true;
        }
    }
    Kiv_History_Workspace history{ws->current_cl_id, ws->committed_cl_ids, &workspace_file_path, ws};
    Kiv_User_Lookup users{&lookup_user, &c->user_db};
    // A changelist of another branch is printed with its own branch's name and paths.
    Kiv_Branch *branch = here.branch;
    // The workspace's branch remains the fallback when the changelist or its branch is not found,
    // so `branch` is never null here.
    if (const Kiv_Changelist *cl = kiv_project_get_cl(here.project, shelf.cl_id))
        if (Kiv_Branch *own = kiv_project_get_branch_by_id(here.project, cl->branch_id)) branch = own;
    std::string text;
    if (!kiv_project_print_cl(here.project, branch, &history, shelf, d.use_utc, users, &text)) {
        // Only the failure is counted here; calling refuse() would add a second error line for the
        // same failure.
        kiv_client_queue_note_failure(c);  // logged by the printer
        return true;
    }
    log_info("%", text);
    return true;
}

void kiv_client_queue_print_cl(Kiv_Client *c, std::string_view cl_id_or_tag, bool use_utc, bool can_run_offline) {
    Kiv_Queued_Request *q = kiv_queued_request_create(c, Q::PRINT_CL, 0, 0);
    q->proc = &kiv_queued_print_cl_proc;
    q->can_run_offline = can_run_offline;
    // The request is run later from the queue, so it keeps its own copy of the text instead of the
    // caller's view.
    q->data.print_cl.cl_id_or_tag = std::string(cl_id_or_tag);
    q->data.print_cl.use_utc = use_utc;
}

// ---- User -----------------------------------------------------------------------

static bool kiv_queued_print_user_proc(Kiv_Client *c, Kiv_Queued_Request *q) {
    // The text is tried as a numeric id first, and as an email or username only when it yields 0.
    std::string_view text = q->data.print_user.user;
    Kiv_User_Db *db = &c->user_db;
    size_t count = db->users.size();
    u32 id = kiv_string_to_id(text, (u32)0);
    const Kiv_User *user = nullptr;
    // The bot is stored in its own field and not in `users`, so its id has to be tested before the
    // range check and the indexing below.
    if (id == KIV_BOT_USER_ID) {
        user = &db->bot;
    } else if (id != 0) {
        if (id > count) {
            refuse(c, "There is no user with id %. The valid user ids are in the range [%,%]", id, 1, count);
            return true;
        }
        // User ids start at 1 and follow the array order, so id 3 is users[2]. The check against
        // `count` above keeps this index in bounds.
        user = &db->users[id - 1];
    } else {
        user = kiv_user_db_get_by_email_or_username(db, text);
        if (!user) {
            refuse(c, "There is no user with username or email '%'. The valid user ids are in the range [%,%]", text, 1,
                   count);
            return true;
        }
    }
    log_info("User %:\nUsername: %\nEmail: %\nRole: %\n----\n", user->data.id, user->data.username, user->data.email,
             kiv_user_role_name(user->data.role));
    return true;
}

void kiv_client_queue_print_user(Kiv_Client *c, std::string_view user, bool can_run_offline) {
    Kiv_Queued_Request *q = kiv_queued_request_create(c, Q::PRINT_USER, 0, 0);
    q->proc = &kiv_queued_print_user_proc;
    q->can_run_offline = can_run_offline;
    q->data.print_user.user = std::string(user);
}

// ---- Asset ----------------------------------------------------------------------

static std::string_view revision_tprint(const Kiv_Asset_Revision *r) {
    // An asset may have no revision in the workspace or none up to the branch head; both callers'
    // cases print as "none".
    if (!r) return "none";
    return tprint("cl = %, size = %, checksum = %, change = %", kiv_cl_id_tprint(r->cl_id), kiv_size_tprint(r->size),
                  r->checksum, r->change_type);
}

// Scans from the back and returns the first revision not above cl_id, which is the newest one only
// because revisions are kept in ascending changelist order. With revisions at 3, 7 and 12, a cl_id
// of 9 gives 7, and a cl_id of 2 gives null.
static const Kiv_Asset_Revision *newest_up_to(const Kiv_Asset &asset, u32 cl_id) {
    if (cl_id == 0) return nullptr;
    for (size_t i = asset.revisions.size(); i-- > 0;)
        if (asset.revisions[i].cl_id <= cl_id) return &asset.revisions[i];
    return nullptr;
}

static bool kiv_queued_print_asset_proc(Kiv_Client *c, Kiv_Queued_Request *q) {
    std::string_view text = q->data.print_asset.asset;
    Kiv_Client_Branch here = kiv_client_get_branch(c);
    if (!here.project || !here.branch) {
        refuse(c, "Cannot print asset, there is no branch set in this workspace.");
        return true;
    }
    Kiv_Project *project = here.project;
    Kiv_Branch *branch = here.branch;
    Kiv_Workspace *ws = c->workspace;
    // The branch's asset database is read below, so a branch that is not loaded yet has to be
    // loaded before the first lookup.
    if (branch->load_state != Kiv_Branch_Load_State::LOADED)
        (void)kiv_branch_init(branch, project, kiv_client_get_path_talloc(c, project->data.id, branch->data.id));
    Kiv_Asset_Db *assets = &branch->asset_db;

    Kiv_Asset *asset = nullptr;
    u32 id = kiv_string_to_id(text, (u32)0);
    // Text that reads as a number is taken as an asset id and never tried as a path, which is why
    // the error below tells the user to quote a path.
    if (id != 0) {
        asset = kiv_asset_db_get(assets, id);
        if (!asset) {
            if (!assets->assets.empty())
                refuse(c,
                       "There is no asset with id % in branch %. The valid asset ids are in the range [%,%]. If "
                       "you're trying to get by path wrap it with quotes (\").",
                       id, branch->data.name, 1, assets->assets.size());
            else
                refuse(c, "There are no assets in branch %", branch->data.name);
            return true;
        }
    } else {
        // Both the text and the workspace folder are lowered before they are compared, so letter
        // case does not matter. A full path loses the folder prefix, while a relative path is left
        // as it is. The lowered text is held in a string because it is edited in place.
        std::string path(utf8_to_lower_unique(text));
        std::string_view folder = utf8_to_lower_unique(ws->path);
        if (std::string_view(path).starts_with(folder)) path.erase(0, folder.size());
        id = kiv_project_get_asset_id(project, path, true);
        if (id == 0) {
            refuse(c, "There is no asset with path '%' in project %", text, project->data.name);
            return true;
        }
        asset = kiv_asset_db_get(assets, id);
        // The project's paths are those of every branch: an asset added on
        // another branch (and never merged here) is simply not on this one.
        if (!asset) {
            refuse(c, "There is no asset with path '%' in branch %: it was added on another branch of project %", text,
                   branch->data.name, project->data.name);
            return true;
        }
    }
    // The two revisions can differ: this one follows from the changelists the workspace has, the
    // next from the branch's head. A workspace that is behind shows an older one here.
    const Kiv_Asset_Revision *in_workspace =
        kiv_asset_get_revision_for_workspace(*asset, ws->committed_cl_ids, ws->current_cl_id).revision;
    const Kiv_Asset_Revision *latest = newest_up_to(*asset, branch->info.head_cl_id);
    std::string_view name = kiv_asset_get_true_name_no_alloc(*asset, ws->current_cl_id);
    std::string_view relative_path =
        kiv_build_true_relative_path_talloc(asset->id, project, branch, ws->current_cl_id, 0);
    log_info("Asset %:\nName: %\nRelative Path: %\nWorkspace Revision: %\nLatest    Revision: %\n----\n", asset->id,
             name, relative_path, revision_tprint(in_workspace), revision_tprint(latest));
    return true;
}

void kiv_client_queue_print_asset(Kiv_Client *c, std::string_view asset, bool can_run_offline) {
    Kiv_Queued_Request *q = kiv_queued_request_create(c, Q::PRINT_ASSET, 0, 0);
    q->proc = &kiv_queued_print_asset_proc;
    q->can_run_offline = can_run_offline;
    q->data.print_asset.asset = std::string(asset);
}

// ---- Changelist list ------------------------------------------------------------

static std::string_view user_tag_tprint(u32 owner) {
    if (owner == KIV_BOT_USER_ID) return "[user:bot]";
    if (owner == 0) return "[user:unkown]";
    return tprint("[user:%]", owner);
}

// True only for the project the workspace is on, with auto sync enabled and a branch set. Without
// a workspace it is false, so the list syncs first.
static bool synced_at_login(const Kiv_Client *c, const Kiv_Project *p) {
    const Kiv_Workspace *ws = c->workspace;
    return ws && ws->auto_sync && ws->project_id == p->data.id && ws->branch_id != 0;
}

// May take two passes. The first can start a sync and return false; the next looks the project up
// again, validates the range, and writes the file.
static bool kiv_queued_cl_list_proc(Kiv_Client *c, Kiv_Queued_Request *q) {
    Kiv_Queued_Cl_List &d = q->data.cl_list;
    Kiv_Project *p = kiv_client_find_project(c, d.project_id_or_name);
    if (!p) {
        refuse(c, "Couldn't find project with id or name '%', aborting", d.project_id_or_name);
        return true;
    }
    // Only the workspace's project is kept up to date by itself: another
    // project's copy may lack its newest commits, so the list runs after a sync.
    if (!d.project_synced && !synced_at_login(c, p)) {
        // The flag lives in the request, so it survives until the next pass. It is set before the
        // sync starts; without it each pass would start another sync and the list would never be
        // written.
        d.project_synced = true;
        kiv_client_sync_project(c, p->data.id);
        return false;
    }
    // Refused before the file is opened: a refusal leaves what it held.
    u32 from = d.from_cl_id == 0 ? 1 : d.from_cl_id;
    // Changelist ids start at 1, and a `from` of 0 means the first. A project with no changelists
    // is refused here too, since 1 is greater than 0.
    if (from > p->cl_db.cl_entries.size()) {
        refuse(c, "Project % does not have cl_id %, aborting", p->data.name, from);
        return true;
    }
    File out;
    if (!file_open(&out, d.output, File_Mode::WRITE)) {
        refuse(c, "Couldn't open output file '%', aborting", d.output);
        return true;
    }
    s64 count = 0;
    bool written = true;
    // Loading a changelist may grow the index: entries are read by position.
    for (u32 id = from; id <= p->cl_db.cl_entries.size(); id++) {
        // A zero project_commit_id marks a changelist that is not committed. It is skipped before
        // being loaded and does not count towards the limit.
        if (p->cl_db.cl_entries[id - 1].project_commit_id == 0) continue;
        Kiv_Changelist *cl = kiv_project_get_cl(p, id);
        if (!cl) {
            log_warn("% is marked as committed, but it doesn't exist locally. That shouldn't happen, ignoring it.",
                     kiv_cl_id_tprint(id));
            continue;
        }
        // One line per changelist, whatever its comment holds.
        std::string comment = kiv_record_escape(cl->committed_revision.comment);
        std::string_view line = d.git_format ? tprint("%\n", comment)
                                             : tprint("% % % %\n", kiv_cl_id_tprint(id), user_tag_tprint(cl->owner),
                                                      kiv_date_tprint(cl->commit_time), comment);
        if (!file_write(out, line)) {
            written = false;
            break;
        }
        count += 1;
        // A limit of 0 or less means no limit. With changelists 1, 3 and 4 committed and a limit
        // of 2, lines are written for 1 and 3 and the loop stops.
        if (d.limit > 0 && count >= d.limit) break;
    }
    file_close(&out);
    if (!written) {
        // A list cut short must not pass for a whole one.
        refuse(c, "Failed to write to output file '%'", d.output);
        return true;
    }
    if (count == 1)
        log_info("Wrote % changelist to '%'", count, d.output);
    else if (count > 1)
        log_info("Wrote % changelists to '%'", count, d.output);
    else
        log_info("Didn't write any changelists");
    return true;
}

// Unlike the print requests, this one takes no offline choice and leaves that field at its
// default, as the proc may need a sync first.
void kiv_client_queue_cl_list(Kiv_Client *c, std::string_view project_id_or_name, u32 from_cl_id, s64 limit,
                              bool git_format, std::string_view output) {
    Kiv_Queued_Request *q = kiv_queued_request_create(c, Q::CL_LIST, 0, 0);
    q->proc = &kiv_queued_cl_list_proc;
    Kiv_Queued_Cl_List &d = q->data.cl_list;
    d.project_id_or_name = std::string(project_id_or_name);
    d.from_cl_id = from_cl_id;
    d.limit = limit;
    d.git_format = git_format;
    d.output = std::string(output);
}
