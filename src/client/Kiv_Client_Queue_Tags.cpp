// Tags on committed changelists and build flags, through the queue: the
// project and the changelist are resolved when the entry runs, a refusal is
// one ERROR line and a failed operation, anything else goes to the server.
#include "client/Kiv_Client.h"
#include "repo/Kiv_Build_Flags.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Cl_Expression.h"
#include "repo/Kiv_Ids.h"

using Q = Kiv_Queued_Request_Type;

// The lookup starts from the workspace's project, branch and current changelist, even when the
// caller passes a project of its own. The result is 0 when the text leads to no changelist, and
// callers have to test for that before using the id.
u32 kiv_client_get_cl_id_from_string(Kiv_Client *c, std::string_view text, Kiv_Project *project) {
    Kiv_Workspace *ws = c->workspace;
    // Without a workspace all three ids stay 0, so the text is resolved with no position to start
    // from.
    u32 project_id = ws ? ws->project_id : 0;
    u32 branch_id = ws ? ws->branch_id : 0;
    u32 current_cl_id = ws ? ws->current_cl_id : 0;
    return kiv_cl_id_from_string(&c->project_db.projects, project_id, branch_id, current_cl_id, text, project);
}

// The refusals of a project that cannot be had: one for a given text (the
// subject and the text follow), one for a workspace without a project (the
// subject follows).
struct Project_Refusals {
    std::string_view given;
    std::string_view none;
};

// A given text is an id or a name (the resolver logs a miss); none means the
// workspace's project. Null, refused for the subject, when there is none.
static Kiv_Project *project_or_refuse(Kiv_Client *c, std::string_view text, std::string_view subject,
                                      Project_Refusals refusals) {
    // Only an empty text falls back to the workspace's project. A given text that matches nothing
    // is refused, so a mistyped name can't redirect the operation to the current project.
    Kiv_Project *project = text.empty() ? kiv_client_get_project(c) : kiv_client_get_project_by_id_or_name(c, text);
    if (project) return project;
    // The order of the arguments has to match the placeholders: tag "v1" with the unknown project
    // "foo" gives "Cannot add tag 'v1', the project 'foo' does not exist".
    if (text.empty())
        kiv_client_queue_refuse(c, refusals.none, subject);
    else
        kiv_client_queue_refuse(c, refusals.given, subject, text);
    return nullptr;
}

// ---- Tags -----------------------------------------------------------------------

static bool kiv_queued_tag_add_proc(Kiv_Client *c, Kiv_Queued_Request *q) {
    const Kiv_Queued_Tag_Add &d = q->data.tag_add;
    Kiv_Project *project = project_or_refuse(c, d.project_id_or_name, d.tag_name,
                                             {"Cannot add tag '%', the project '%' does not exist",
                                              "Cannot add tag '%', there is no project set on this workspace"});
    // The helper has already reported the refusal. True means the entry is finished, not that it
    // succeeded; false would keep it to run again.
    if (!project) return true;
    Kiv_Changelist_Entry *entry = kiv_project_get_cl_entry(project, d.cl_id);
    if (!entry) {
        kiv_client_queue_refuse(c, "Cannot add tag '%', the [cl:%] does not exist", d.tag_name,
                                kiv_cl_id_tprint(d.cl_id));
        return true;
    }
    // An entry can be known here and still have no commit, which shows as commit id 0. Only
    // committed changelists go on to the request.
    if (entry->commit_id == 0) {
        kiv_client_queue_refuse(c, "Cannot add tag '%', the [cl:%] is not committed", d.tag_name,
                                kiv_cl_id_tprint(d.cl_id));
        return true;
    }
    // Whether the tag already sits on another changelist isn't checked here; allow_move travels
    // with the request.
    kiv_client_request_tag_add(c, project, d.cl_id, d.tag_name, d.allow_move);
    return true;
}

void kiv_client_queue_tag_add(Kiv_Client *c, std::string_view project_id_or_name, u32 cl_id, std::string_view tag_name,
                              bool allow_move) {
    // Another project than the workspace's may not have its changelists here yet.
    if (!project_id_or_name.empty()) kiv_client_queue_project_sync(c, project_id_or_name);
    Kiv_Queued_Request *q = kiv_queued_request_create(c, Q::TAG_ADD, 0, 0);
    q->proc = &kiv_queued_tag_add_proc;
    // The entry runs after this call has returned, so it owns copies of the texts instead of views
    // into the caller's memory.
    q->data.tag_add = {std::string(project_id_or_name), cl_id, std::string(tag_name), allow_move};
}

static bool kiv_queued_tag_remove_proc(Kiv_Client *c, Kiv_Queued_Request *q) {
    const Kiv_Queued_Tag_Remove &d = q->data.tag_remove;
    Kiv_Project *project = project_or_refuse(c, d.project_id_or_name, d.tag_name,
                                             {"Cannot remove tag '%', the project '%' does not exist",
                                              "Cannot remove tag '%', there is no project set on this workspace"});
    // The tag's existence isn't checked on this side; the name goes out as given.
    if (project) kiv_client_request_tag_remove(c, project, d.tag_name);
    return true;
}

// Unlike adding a tag, this queues no project sync: the proc needs the project but looks at none
// of its changelists.
void kiv_client_queue_tag_remove(Kiv_Client *c, std::string_view project_id_or_name, std::string_view tag_name) {
    Kiv_Queued_Request *q = kiv_queued_request_create(c, Q::TAG_REMOVE, 0, 0);
    q->proc = &kiv_queued_tag_remove_proc;
    q->data.tag_remove = {std::string(project_id_or_name), std::string(tag_name)};
}

// ---- Build flags ----------------------------------------------------------------

static bool kiv_queued_build_flag_change_proc(Kiv_Client *c, Kiv_Queued_Request *q) {
    // Not const, because the data is moved out of the entry further down.
    Kiv_Queued_Build_Flag_Change &d = q->data.build_flag_change;
    Kiv_Project *p = project_or_refuse(c, d.project_id_or_name, d.flag_name,
                                       {"Cannot change build flag %, the project % does not exist",
                                        "Cannot change build flag %, there is no project set on this workspace"});
    if (!p) return true;
    const Kiv_Build_Flag *flag = kiv_project_get_build_flag(*p, d.flag_name);
    if (!flag) {
        kiv_client_queue_refuse(c, "Cannot change build flag %, it does not exist in project %", d.flag_name,
                                p->data.name);
        return true;
    }
    // Resolved only after the flag is found, so when both are wrong the flag is the one reported.
    u32 cl_id = kiv_client_get_cl_id_from_string(c, d.cl_id_or_tag, p);
    if (cl_id == 0) {
        kiv_client_queue_refuse(
            c, "Cannot change build flag % for changelist % in project %, the changelist does not exist", d.flag_name,
            d.cl_id_or_tag, p->data.name);
        return true;
    }
    // Refused here: the connection would refuse the request and the flag stay as it was.
    if ((s64)d.data.size() > KIV_BUILD_FLAG_DATA_MAX_SIZE) {
        kiv_client_queue_refuse(c, "Cannot change build flag %: its data is too long (% bytes, at most % are allowed)",
                                d.flag_name, d.data.size(), KIV_BUILD_FLAG_DATA_MAX_SIZE);
        return true;
    }
    Kiv_Build_Flag_Entry entry;
    // The move empties the entry's copy, so it comes after the size check and its message, and the
    // proc must finish on this run: a second one would no longer have the data.
    entry.data = std::move(d.data);
    entry.id = flag->id;
    entry.state = d.flag_state;
    // The flag goes out by its id, not the typed name. ignore_data is needed beside the entry
    // because the data is an empty string both when the caller gave empty text and when the data
    // is to be ignored.
    kiv_client_request_set_build_flag(c, p, {cl_id, 0}, entry, d.ignore_data);
    return true;
}

void kiv_client_queue_set_build_flag(Kiv_Client *c, std::string_view project_id_or_name, std::string_view cl_id_or_tag,
                                     std::string_view flag_name, Kiv_Build_Flag_State flag_state, std::string_view data,
                                     bool ignore_data) {
    if (!project_id_or_name.empty()) kiv_client_queue_project_sync(c, project_id_or_name);
    Kiv_Queued_Request *q = kiv_queued_request_create(c, Q::BUILD_FLAG_CHANGE, 0, 0);
    q->proc = &kiv_queued_build_flag_change_proc;
    Kiv_Queued_Build_Flag_Change &d = q->data.build_flag_change;
    d.project_id_or_name = std::string(project_id_or_name);
    d.cl_id_or_tag = std::string(cl_id_or_tag);
    d.flag_name = std::string(flag_name);
    // Ignored data is never stored, so its length can't get the change refused by the size check.
    if (!ignore_data) d.data = std::string(data);
    d.flag_state = flag_state;
    d.ignore_data = ignore_data;
}

// For a committed changelist this runs twice: the first pass requests a sync and returns false,
// the second reads the flag. Each pass resolves project, flag and changelist anew, so no pointer
// is held across the sync.
static bool kiv_queued_build_flag_get_proc(Kiv_Client *c, Kiv_Queued_Request *q) {
    Kiv_Queued_Build_Flag_Get &d = q->data.build_flag_get;
    Kiv_Project *p = kiv_client_get_project(c);
    if (!p) {
        kiv_client_queue_refuse(c, "Cannot get build flag %, there is no project set on this workspace", d.flag_name);
        return true;
    }
    const Kiv_Build_Flag *flag = kiv_project_get_build_flag(*p, d.flag_name);
    if (!flag) {
        kiv_client_queue_refuse(c, "Cannot get build flag %, it does not exist in project %", d.flag_name,
                                p->data.name);
        return true;
    }
    u32 cl_id = kiv_client_get_cl_id_from_string(c, d.cl_id_or_tag, p);
    // An id can resolve while its changelist isn't held here; both cases end in the same refusal.
    Kiv_Changelist *cl = cl_id == 0 ? nullptr : kiv_project_get_cl(p, cl_id);
    if (!cl) {
        kiv_client_queue_refuse(c,
                                "Cannot get build flag % for changelist % in project %, the changelist does not exist",
                                d.flag_name, d.cl_id_or_tag, p->data.name);
        return true;
    }
    // The flags change without a new changelist: the copy may be older than
    // the server's, so it is synced once before it is read.
    if (!d.cl_synced && cl->state == Kiv_Changelist_State::COMMITTED) {
        // Kept in the entry so it survives to the next run; without it each run would ask for
        // another sync and the entry would never finish.
        d.cl_synced = true;
        kiv_client_request_sync_committed_cl(c, p->data.id, cl_id);
        return false;
    }
    // Printed as the run's last lines, where a script reads it.
    std::string_view label = kiv_build_flag_display_name(*flag);
    for (const Kiv_Build_Flag_Entry &e : cl->committed_revision.build_flags) {
        if (e.id != flag->id) continue;
        std::string_view state = kiv_build_flag_state_word(e.state);
        // With label "Tested", state word "ok" and data "42" the text is "Tested (ok)" with "42"
        // on the next line; without data the second line is left out.
        if (!e.data.empty())
            c->closing_text = sprint("% (%)\n%", label, state, e.data);
        else
            c->closing_text = sprint("% (%)", label, state);
        return true;
    }
    // A changelist with no entry for this flag is a valid answer, not a refusal, so the run
    // doesn't fail over it.
    c->closing_text = sprint("% (%)", label, "none");
    return true;
}

// Takes no project, since the proc reads from the workspace's own, and queues no project sync,
// since the proc refreshes the one changelist itself.
void kiv_client_queue_get_build_flag(Kiv_Client *c, std::string_view cl_id_or_tag, std::string_view flag_name) {
    Kiv_Queued_Request *q = kiv_queued_request_create(c, Q::BUILD_FLAG_GET, 0, 0);
    q->proc = &kiv_queued_build_flag_get_proc;
    q->data.build_flag_get.cl_id_or_tag = std::string(cl_id_or_tag);
    q->data.build_flag_get.flag_name = std::string(flag_name);
}
