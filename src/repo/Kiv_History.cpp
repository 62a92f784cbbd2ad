// Sections: printing a changelist - merges - what the workspace holds and true paths.
#include "repo/Kiv_History.h"

#include <unordered_set>

#include "Platform/Platform_Time.h"
#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Branch_Db.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Revision.h"

// ---- Printing a changelist ------------------------------------------------------

static const Kiv_Changelist_Entry *entry_of(const Kiv_Project *project, u32 cl_id) {
    // Changelist n is at index n - 1, and 0 means no changelist. The pointer leads into the array,
    // so it must not be kept while entries are added.
    const Array<Kiv_Changelist_Entry> &entries = project->cl_db.cl_entries;
    if (cl_id == 0 || cl_id > entries.size()) return nullptr;
    return &entries[cl_id - 1];
}

static std::string_view relative_path_norm(const Kiv_Project *project, u32 asset_id) {
    const Kiv_Asset_Path_Db &paths = project->asset_path_db;
    // An id outside either bound gives an empty view, which the printing code takes as "no
    // normalised path known".
    if (asset_id == 0 || asset_id > paths.last_asset_id || asset_id > paths.cached_ids_to_relative_paths.size())
        return {};
    return paths.cached_ids_to_relative_paths[asset_id - 1];
}

static void print_user(std::string *out, const Kiv_User_Lookup &users, u32 user_id) {
    // Id 0 is not looked up and prints as unknown, like an id the lookup does not find.
    const Kiv_User_Data *user = user_id != 0 ? kiv_user_lookup(users, user_id) : nullptr;
    if (user)
        print_to(*out, "% <%>", user->username, user->email);
    else
        print_to(*out, "[user:%] (unknown)", user_id);
}

static char change_mark(Kiv_Asset_Change_Type type) {
    // There is no default case, so a compiler can warn when a new change type is added; a value
    // outside the enum falls through to "?".
    switch (type) {
        case Kiv_Asset_Change_Type::NONE: return ' ';
        case Kiv_Asset_Change_Type::ADD: return '+';
        case Kiv_Asset_Change_Type::MOD: return '*';
        case Kiv_Asset_Change_Type::DEL: return '-';
    }
    return '?';
}

bool kiv_project_print_cl(Kiv_Project *project, Kiv_Branch *branch, const Kiv_History_Workspace *workspace,
                          Kiv_Shelf_Id shelf_id, bool utc, const Kiv_User_Lookup &users, std::string *builder) {
    // A changelist or revision that cannot be had ends the call before anything is appended, so
    // the caller's builder is unchanged on failure.
    Kiv_Changelist *cl = kiv_project_get_cl(project, shelf_id.cl_id);
    if (!cl) {
        log_error("Cannot print %, couldn't find it in project %",
                  kiv_shelf_id_tprint(shelf_id.cl_id, shelf_id.cl_revision), project->data.name);
        return false;
    }
    const Kiv_Changelist_Revision *r;
    u32 user_id;
    Dideri_Time time;
    // Revision 0 stands for the committed revision here. Owner and time then come from the
    // changelist, whereas a shelved revision brings its own owner and shelve time.
    if (cl->state == Kiv_Changelist_State::COMMITTED &&
        (shelf_id.cl_revision == 0 || shelf_id.cl_revision == cl->committed_revision.revision)) {
        r = &cl->committed_revision;
        user_id = cl->owner;
        time = cl->commit_time;
    } else {
        // Without a commit there is no default: revision 0 of a changelist that is only shelved is
        // reported as an error, not resolved to its latest revision.
        r = shelf_id.cl_revision == 0 ? nullptr : kiv_project_get_cl_revision(project, cl, shelf_id.cl_revision);
        if (!r) {
            log_error("Cannot print %, couldnt load specific revision",
                      kiv_shelf_id_tprint(shelf_id.cl_id, shelf_id.cl_revision));
            return false;
        }
        user_id = r->owner;
        time = r->shelve_time;
    }
    // Building true-case paths may load revisions of this changelist, which
    // moves the ones already in its list.
    const Kiv_Changelist_Revision rev = *r;
    r = &rev;

    std::string user;
    print_user(&user, users, user_id);
    Calendar_Time t = to_calendar(time, !utc);
    // Fields are padded with zeros to a fixed width, so 9 milliseconds print as "009". "Z" is
    // added for UTC only; local time carries no zone.
    std::string when = sprint("%-%-%T%:%:%.%0%", t.year, format_int(t.month, 10, 2), format_int(t.day, 10, 2),
                              format_int(t.hour, 10, 2), format_int(t.minute, 10, 2), format_int(t.second, 10, 2),
                              format_int(t.millisecond, 10, 3), utc ? "Z" : "");

    std::string out;
    // The comment is preceded by its length in bytes, as in "Comment: 2:ab", so a reader can tell
    // where it ends even when it spans several lines.
    print_to(
        out,
        "Changelist: %\nRevision: %/%\nState: %\nProject: %\nBranch: %\nUser: %\nTime: %\nComment: %:%\nChanges: %\n",
        cl->id, r->revision, cl->num_revisions, kiv_cl_state_tprint((u8)cl->state, cl->linked_id), project->data.name,
        branch->data.name, user, when, r->comment.size(), r->comment, r->changes.size());
    for (const Kiv_Asset_Change &change : r->changes) {
        std::string_view norm = relative_path_norm(project, change.asset_id);
        std::string_view path;
        // Three sources in order: the path the workspace reports, the true-case path built from
        // the repository, then the normalised path. Each is tried only when the one before gave
        // nothing.
        if (workspace && workspace->file_path && !norm.empty()) path = workspace->file_path(workspace->data, norm);
        // Revision 0 lets build_path choose the committed revision, or the latest one of a
        // changelist that is not committed.
        if (path.empty()) path = kiv_build_true_relative_path_talloc(change.asset_id, project, branch, cl->id, 0);
        if (path.empty()) path = norm;
        print_to(out, "% %\n", change_mark(change.type), path);
    }
    if (!r->merges.empty()) {
        out += "Merges: ";
        for (size_t i = 0; i < r->merges.size(); i++) {
            if (i > 0) out += ", ";
            out += kiv_cl_id_tprint(r->merges[i].cl_id);
            if (r->merges[i].type == Kiv_Merge_Type::CHERRY_PICK) out += " (CP)";
        }
        out += "\n";
    }
    // The end mark has no newline; a caller that prints several changelists adds its own.
    out += "----";
    *builder += out;
    return true;
}

// ---- Merges ---------------------------------------------------------------------

static const Array<Kiv_Merge> *merges_of(Kiv_Project *project, u32 cl_id) {
    // Reads the merges of the committed revision only, so merges recorded on a shelved revision do
    // not count. The pointer leads into the changelist and is used at once by the callers.
    Kiv_Changelist *cl = kiv_project_get_cl(project, cl_id);
    return cl ? &cl->committed_revision.merges : nullptr;
}

u32 kiv_project_find_closest_cl_id(Kiv_Project *project, u32 cl_id, u32 branch_id) {
    // Finds the newest changelist on the branch's chain that cl_id's history contains, or 0. Say
    // branch 1 holds 1, 3, 5 and branch 2 grew from 3 with 4 and 6: from 6 the history is 6, 4, 3,
    // 1, and walking branch 1 down from 5 finds 3. Had 5 been merged into 6, the answer would be
    // 5.
    Kiv_Branch *branch = kiv_project_get_branch_by_id(project, branch_id);
    if (!branch) return 0;

    // cl_id's history along its branch and the branches it grew from, with
    // what was merged into it. Ids fall along the chain; a chain that does
    // not is damaged and ends there.
    std::unordered_set<u32> history;
    for (u32 x = cl_id, above = 0xFFFFFFFFu; x != 0 && x < above;) {
        history.insert(x);
        // Full merges and cherry-picks both count, but only the merged changelist itself is added;
        // its own history is not followed.
        if (const Array<Kiv_Merge> *merges = merges_of(project, x))
            for (const Kiv_Merge &m : *merges) history.insert(m.cl_id);
        const Kiv_Changelist_Entry *e = entry_of(project, x);
        if (!e) break;
        above = x;
        x = e->prev_committed_cl_id;
    }

    const Array<Kiv_Changelist_Entry> &entries = project->cl_db.cl_entries;
    u32 start = 0;
    // Scans from the highest id, so the first hit is the branch's newest commit. The root serves a
    // branch without commits of its own, whose chain starts at the changelist it grew from.
    for (size_t i = entries.size(); i-- > 0;) {
        const Kiv_Changelist_Entry &e = entries[i];
        u32 id = (u32)(i + 1);
        if ((e.commit_id != 0 && e.branch_id == branch_id) || id == branch->data.root_cl_id) {
            start = id;
            break;
        }
    }
    for (u32 x = start, above = 0xFFFFFFFFu; x != 0 && x < above;) {
        // Ids fall along the chain, so the first hit is also the closest one.
        if (history.count(x)) return x;
        const Kiv_Changelist_Entry *e = entry_of(project, x);
        if (!e) break;
        above = x;
        x = e->prev_committed_cl_id;
    }
    return 0;
}

void kiv_project_build_merged_table(Kiv_Project *project, const Kiv_History_Workspace &workspace,
                                    Table<u32, bool> *table, std::span<const Kiv_Changelist_Entry *const> rows) {
    // A workspace that has no current changelist holds nothing, so the table is left as it was.
    if (workspace.current_cl_id == 0) return;
    struct Item {
        u32 id;
        // False for a cherry-pick: the changelist is held, but what came before it is not, so the
        // walk stops there.
        bool expand;
    };
    // Where every walk starts: the current changelist, and the changelists
    // fully merged into what the workspace holds, whose history it holds too.
    Array<Item> roots = {{workspace.current_cl_id, true}};
    // Marks a changelist and what was merged into it. Only its full merges become roots; the
    // history of the changelist itself is walked just for the current one, which is a root from
    // the start.
    auto seed = [&](u32 id) {
        (*table)[id] = true;
        if (const Array<Kiv_Merge> *merges = merges_of(project, id))
            for (const Kiv_Merge &m : *merges) {
                (*table)[m.cl_id] = true;
                if (m.type == Kiv_Merge_Type::FULL) roots.push_back({m.cl_id, true});
            }
    };
    seed(workspace.current_cl_id);
    // Changelists got on top of the current one count as held without their predecessors, which
    // the workspace need not have.
    for (u32 id : workspace.committed_cl_ids) seed(id);

    Array<Item> stack;
    for (const Kiv_Changelist_Entry *row : rows) {
        // A row already marked needs no walk. The table only gets true entries, so a missing id
        // reads as not held.
        if (table->count(row->cl_id)) continue;
        // Filled in reverse, so the current changelist is on top and its chain is walked first.
        stack.assign(roots.rbegin(), roots.rend());
        while (!stack.empty()) {
            Item item = stack.back();
            stack.pop_back();
            // An id is marked when it is pushed, so the row is in the table by now and the rest of
            // the stack can be dropped.
            if (item.id == row->cl_id) break;
            if (!item.expand) continue;
            const Kiv_Changelist_Entry *v = entry_of(project, item.id);
            // Predecessors are older; one that is not comes from a damaged index.
            if (v && v->prev_committed_cl_id != 0 && v->prev_committed_cl_id < item.id &&
                !table->count(row->prev_committed_cl_id)) {
                (*table)[v->prev_committed_cl_id] = true;
                stack.push_back({v->prev_committed_cl_id, true});
            }
            if (const Array<Kiv_Merge> *merges = merges_of(project, item.id)) {
                for (const Kiv_Merge &m : *merges) {
                    // Skipping marked merges keeps a changelist merged in several places from
                    // being pushed again.
                    if (table->count(m.cl_id)) continue;
                    (*table)[m.cl_id] = true;
                    stack.push_back({m.cl_id, m.type == Kiv_Merge_Type::FULL});
                }
            }
        }
    }
}

// ---- What the workspace holds and true paths ------------------------------------

static bool build_path(u32 asset_id, Kiv_Project *project, Kiv_Branch *branch, u32 c, u32 v, std::string *builder) {
    const Array<Kiv_Asset_Path> &paths = project->asset_path_db.asset_paths;
    if (asset_id >= 1 && asset_id <= paths.size()) {
        u32 parent = paths[asset_id - 1].parent_asset_id;
        // The parents' names are appended first, so the path grows from the root down. Requiring
        // parent < asset_id makes the ids fall with each call, which ends the recursion even on
        // damaged data. No separator is added, so a folder's name has to bring its own "/".
        if (parent != 0 && parent < asset_id && !build_path(parent, project, branch, c, v, builder)) return false;
    }
    Kiv_Changelist *cl = kiv_project_get_cl(project, c);
    if (!cl) {
        log_error("Failed to get true name for % in %, which should never happen", kiv_asset_id_tprint(asset_id),
                  kiv_shelf_id_tprint(c, v));
        return false;
    }
    // A committed revision takes its names from the asset database, asked for the name as of
    // changelist c. An empty answer is no error yet: the revision's own renames are tried next.
    if (cl->state == Kiv_Changelist_State::COMMITTED && (v == 0 || v == cl->committed_revision.revision)) {
        Kiv_Asset *a = kiv_asset_db_get(&branch->asset_db, asset_id);
        if (!a) {
            log_error("Failed to get true name for % in committed %, which should never happen",
                      kiv_asset_id_tprint(asset_id), kiv_shelf_id_tprint(c, v));
            return false;
        }
        std::string_view name = kiv_asset_get_true_name_no_alloc(*a, c);
        if (!name.empty()) {
            builder->append(name);
            return true;
        }
    }
    // Revision 0 means the latest one here, whose number equals num_revisions.
    Kiv_Changelist_Revision *r = kiv_project_get_cl_revision(project, cl, v == 0 ? cl->num_revisions : v);
    if (!r) {
        log_error("Failed to get true name for % in shelf %, which should never happen", kiv_asset_id_tprint(asset_id),
                  kiv_shelf_id_tprint(c, v));
        return false;
    }
    // The revision's renames go before the database, as they hold the names this revision itself
    // gives; an asset it does not rename keeps the name the database has for it.
    for (const Kiv_Asset_Rename &rename : r->renames) {
        if (rename.asset_id == asset_id && !rename.true_name.empty()) {
            builder->append(rename.true_name);
            return true;
        }
    }
    Kiv_Asset *a = kiv_asset_db_get(&branch->asset_db, asset_id);
    if (!a) {
        log_error("Failed to get true name for % for shelf % which isn't in the asset db, which should never happen",
                  kiv_asset_id_tprint(asset_id), kiv_shelf_id_tprint(c, v));
        return false;
    }
    std::string_view name = kiv_asset_get_true_name_no_alloc(*a, c);
    if (name.empty()) {
        log_error("Failed to get true name for % for shelf % in the asset db, which should never happen",
                  kiv_asset_id_tprint(asset_id), kiv_shelf_id_tprint(c, v));
        return false;
    }
    builder->append(name);
    return true;
}

void kiv_project_update_held(Kiv_Project *project, const Kiv_History_Workspace &workspace, u32 down_to,
                             Kiv_Held_Changelists *h) {
    using Item = Kiv_Held_Changelists::Item;
    // The result is kept between calls and is good only for the same project, head, current
    // changelist and committed list, compared in order and length. A new commit moves the head and
    // so starts it afresh.
    bool same = h->project == project && h->head_cl_id == project->cl_db.head_cl_id &&
                h->current_cl_id == workspace.current_cl_id &&
                std::equal(h->committed_cl_ids.begin(), h->committed_cl_ids.end(), workspace.committed_cl_ids.begin(),
                           workspace.committed_cl_ids.end());
    if (!same) {
        h->project = project;
        h->head_cl_id = project->cl_db.head_cl_id;
        h->current_cl_id = workspace.current_cl_id;
        h->committed_cl_ids.assign(workspace.committed_cl_ids.begin(), workspace.committed_cl_ids.end());
        h->held.clear();
        h->pending.clear();
        // The floor is the lowest id the walk has covered. The highest value means nothing is
        // walked yet, so nearly any down_to starts work.
        h->floor = 0xFFFFFFFF;
        if (workspace.current_cl_id == 0) {
            // With no current changelist, held stays empty and floor 0 makes later calls return at
            // once.
            h->floor = 0;
            return;
        }
        // As kiv_project_build_merged_table: the current changelist and the
        // full merges into what the workspace holds are walked, the rest only held.
        // held[id] is true once id's own history is on the way to be walked.
        auto walk = [&](u32 id) {
            // operator[] adds a missing id as false, and an id so far only held is also false.
            // Either way it is queued once and turned true, so a cherry-pick that is later reached
            // by a full merge still gets its history walked.
            bool &queued = h->held[id];
            if (queued) return;
            queued = true;
            h->pending.push_back({id, true});
        };
        auto seed = [&](u32 id) {
            // try_emplace leaves an existing entry alone; a plain assignment could turn a queued
            // id back to false and have it walked twice.
            h->held.try_emplace(id, false);
            if (const Array<Kiv_Merge> *merges = merges_of(project, id))
                for (const Kiv_Merge &m : *merges) {
                    if (m.type == Kiv_Merge_Type::FULL)
                        walk(m.cl_id);
                    else
                        h->held.try_emplace(m.cl_id, false);
                }
        };
        // Walked first, so the seed after it finds the entry already true and only adds the
        // merges.
        walk(workspace.current_cl_id);
        seed(workspace.current_cl_id);
        for (u32 id : workspace.committed_cl_ids) seed(id);
    }
    // The part down to the floor is done, so a request at or above it costs nothing.
    if (down_to >= h->floor) return;
    Array<Item> work;
    // Moves the parked ids now in range over to work. The last item fills the gap, so i stays put
    // after a move: with 9, 4, 7 and down_to 5, first 9 and then 7 leave, and 4 remains parked.
    for (size_t i = 0; i < h->pending.size();) {
        if (h->pending[i].id >= down_to) {
            work.push_back(h->pending[i]);
            h->pending[i] = h->pending.back();
            h->pending.pop_back();
        } else {
            i++;
        }
    }
    // An id below down_to is marked as held at once but parked, so a later call with a lower
    // down_to goes on from there and not from the start.
    auto reach = [&](u32 id) {
        bool &queued = h->held[id];
        if (queued) return;
        queued = true;
        if (id >= down_to)
            work.push_back({id, true});
        else
            h->pending.push_back({id, true});
    };
    while (!work.empty()) {
        Item item = work.back();
        work.pop_back();
        const Kiv_Changelist_Entry *v = entry_of(project, item.id);
        // Predecessors are older; one that is not comes from a damaged index.
        if (v && v->prev_committed_cl_id != 0 && v->prev_committed_cl_id < item.id) reach(v->prev_committed_cl_id);
        if (const Array<Kiv_Merge> *merges = merges_of(project, item.id))
            for (const Kiv_Merge &m : *merges) {
                // Same rule as in the seed: a full merge brings its history, a cherry-pick only
                // itself.
                if (m.type == Kiv_Merge_Type::FULL)
                    reach(m.cl_id);
                else
                    h->held.try_emplace(m.cl_id, false);
            }
    }
    // Set only when the work list is empty. After a call with 100, a call with 50 walks just the
    // stretch between them, starting from the parked ids.
    h->floor = down_to;
}

std::string_view kiv_build_true_relative_path_talloc(u32 asset_id, Kiv_Project *project, Kiv_Branch *branch, u32 cl_id,
                                                     u32 cl_revision) {
    // Changelist 0 stands for the branch's head. If that is 0 as well, the branch has no commit to
    // take names from, and the empty result is no error and not logged.
    if (cl_id == 0) cl_id = branch->info.head_cl_id;
    if (cl_id == 0) return {};
    if (asset_id == 0) {
        log_error("Trying to build path for asset without id. This should never happen.");
        return {};
    }
    // build_path reads the branch's asset database, so a branch not loaded yet is loaded first.
    if (branch->load_state != Kiv_Branch_Load_State::LOADED)
        kiv_branch_init(branch, project, kiv_project_get_branch_path_talloc(project, branch->data.id));
    std::string builder;
    // On failure the builder may hold the parents' names already; returning empty keeps half a
    // path from reaching the caller.
    if (!build_path(asset_id, project, branch, cl_id, cl_revision, &builder)) return {};
    // The builder dies with this call, so the view has to point at a copy.
    return tcopy(builder);
}
