// A merge decides which asset revisions of another branch to bring in and
// hands them to the get of chosen assets; that get keeps local work (a
// conflict instead), checks every path and records the merges in merge.db.
#include <algorithm>

#include "client/Kiv_Client_Get.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Ids.h"

namespace {

// Room hinted for a span of changelist ids; the ids may lie either way round
// and far apart, so the hint neither underflows nor grows without bound.
constexpr u64 MAX_RESERVE = 1 << 16;
size_t reserve_for(u32 a, u32 b, u64 per_cl) {
    u64 span = a > b ? (u64)a - b : (u64)b - a;
    return (size_t)std::min<u64>((span + 1) * per_cl, MAX_RESERVE);
}

enum class Earlier_Merge : u8 { NONE, SKIP, COMPLETE };

// What the current branch's history, from the workspace's changelist back,
// already merged of h: the first deciding record wins, newest first.
Earlier_Merge find_earlier_merge(Kiv_Project *project, const Kiv_Branch &branch, u32 from_cl_id, u32 h, u32 h_branch_id,
                                 Array<u32> *stack) {
    stack->clear();
    if (from_cl_id != 0) stack->push_back(from_cl_id);
    while (!stack->empty()) {
        const u32 l = stack->back();
        stack->pop_back();
        const Kiv_Changelist_Entry *entry = kiv_project_get_cl_entry(project, l);
        if (!entry) continue;
        if (l > h) {
            if (const Kiv_Changelist *cl = kiv_project_get_cl(project, l)) {
                for (const Kiv_Merge &m : cl->committed_revision.merges) {
                    if (m.cl_id == h)
                        return m.type == Kiv_Merge_Type::FULL ? Earlier_Merge::COMPLETE : Earlier_Merge::SKIP;
                    if (m.cl_id > h && m.type == Kiv_Merge_Type::FULL) {
                        const Kiv_Changelist_Entry *merged = kiv_project_get_cl_entry(project, m.cl_id);
                        if (merged && merged->branch_id == h_branch_id) return Earlier_Merge::COMPLETE;
                    }
                }
            } else {
                // Its merges are unknown; the walk goes on past it rather than stop short.
                log_warn("Cannot load changelist % while looking for earlier merges", kiv_cl_id_tprint(l));
            }
        }
        const u32 prev = entry->prev_committed_cl_id;
        // Older ids only: a malformed index must not loop the walk.
        if (l != branch.data.root_cl_id && prev != 0 && prev < l) stack->push_back(prev);
    }
    return Earlier_Merge::NONE;
}

}  // namespace

bool kiv_client_can_merge(Kiv_Client *c, u32 cl_id) {
    Kiv_Client_Branch here = kiv_client_get_branch(c);
    if (!here.project || !here.branch || cl_id == 0) return false;
    const Kiv_Changelist_Entry *entry = kiv_project_get_cl_entry(here.project, cl_id);
    return entry && entry->branch_id != c->workspace->branch_id && entry->commit_id != 0;
}

void kiv_client_merge(Kiv_Client *c, u32 cl_id, bool cherry_pick) {
    if (!kiv_client_can_merge(c, cl_id)) return;
    Kiv_Client_Branch here = kiv_client_get_branch(c);
    Kiv_Project *project = here.project;
    Kiv_Changelist *chosen = kiv_project_get_cl(project, cl_id);
    if (!chosen) {
        log_error("Cannot load changelist % to start merge process, this shouldn't happen...", kiv_cl_id_tprint(cl_id));
        return;
    }
    Array<Kiv_Shelve_Asset> list;
    Kiv_Changelist_Get_Type type = Kiv_Changelist_Get_Type::MERGE_CL_CHERRY_PICK;
    if (cherry_pick) {
        list.reserve(chosen->committed_revision.changes.size());
        for (const Kiv_Asset_Change &change : chosen->committed_revision.changes)
            list.push_back({cl_id, chosen->committed_revision.revision, change.asset_id});
    } else {
        type = Kiv_Changelist_Get_Type::MERGE_CL_FULL;
        const u32 current = c->workspace->current_cl_id;
        const u32 b = c->workspace->branch_id;
        list.reserve(reserve_for(cl_id, current, 16));
        Array<u32> stack;
        stack.reserve(reserve_for(cl_id, current, 1));
        Table<u32, bool> taken;
        u32 h = cl_id;
        Kiv_Changelist *h_cl = chosen;
        for (;;) {
            const Kiv_Changelist_Entry *h_entry = kiv_project_get_cl_entry(project, h);
            if (!h_entry || h == here.branch->data.root_cl_id || h_entry->branch_id == b) break;
            Earlier_Merge earlier = find_earlier_merge(project, *here.branch, current, h, h_entry->branch_id, &stack);
            if (earlier == Earlier_Merge::COMPLETE) break;
            // A changelist picked before is left out, and so are older
            // revisions of its assets: the branch holds newer ones already.
            for (const Kiv_Asset_Change &change : h_cl->committed_revision.changes) {
                if (taken.contains(change.asset_id)) continue;
                taken[change.asset_id] = true;
                if (earlier == Earlier_Merge::NONE)
                    list.push_back({h, h_cl->committed_revision.revision, change.asset_id});
            }
            const u32 prev = h_entry->prev_committed_cl_id;
            // Older ids only, so that a malformed index cannot loop.
            if (prev == 0 || prev >= h) break;
            h_cl = kiv_project_get_cl(project, prev);
            if (!h_cl) break;
            h = prev;
        }
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const Kiv_Shelve_Asset &x, const Kiv_Shelve_Asset &y) { return x.asset_id < y.asset_id; });
    (void)kiv_client_get_assets(c, list, type);
}
