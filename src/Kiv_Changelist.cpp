#include "Kiv_Changelist.h"

// ---- Upgrades ------------------------------------------------------------------
static Kiv_Asset_Change change_of(Kiv_Asset_Change_Type type, Kiv_Content_Type content, u32 asset_id, s64 size, u64 checksum,
                                  Array<Kiv_Merge> &&merges) {
    Kiv_Asset_Change change;
    change.asset_id = asset_id;
    change.type = type;
    change.content = content;
    change.size = size;
    change.checksum = checksum;
    change.merges = std::move(merges);
    return change;
}

template <class Old_Revision> static Kiv_Changelist_Revision revision_of(Old_Revision &&old, auto &&convert_change) {
    Kiv_Changelist_Revision r;
    r.revision = old.revision;
    r.owner = old.owner;
    r.comment = std::move(old.comment);
    r.shelve_time = old.shelve_time;
    r.renames = std::move(old.renames);
    r.merges = std::move(old.merges);
    r.changes.reserve(old.changes.size());
    for (auto &change : old.changes) r.changes.push_back(convert_change(change));
    return r;
}

Kiv_Changelist_Revision convert(Kiv_Changelist_Revision__dv7 &&old) {
    return revision_of(std::move(old), [](Kiv_Asset_Change__dv7 &c) {
        return change_of(c.type, Kiv_Content_Type::UNKNOWN, c.asset_id, c.size, c.checksum, std::move(c.merges));
    });
}

Kiv_Changelist_Revision convert(Kiv_Changelist_Revision__dv8 &&old) {
    return revision_of(std::move(old), [](Kiv_Asset_Change__dv8 &c) {
        return change_of(c.type, c.content, c.asset_id, c.size, c.checksum, std::move(c.merges));
    });
}

template <class Old_Changelist> static Kiv_Changelist changelist_of(Old_Changelist &&old) {
    Kiv_Changelist cl;
    cl.id = old.id;
    cl.branch_id = old.branch_id;
    cl.linked_id = old.linked_id;
    cl.owner = old.owner;
    cl.state = old.state;
    cl.num_revisions = old.num_revisions;
    cl.committed_revision = convert(std::move(old.committed_revision));
    cl.commit_time = old.commit_time;
    return cl;
}

Kiv_Changelist convert(Kiv_Changelist__dv7 &&old) { return changelist_of(std::move(old)); }
Kiv_Changelist convert(Kiv_Changelist__dv8 &&old) { return changelist_of(std::move(old)); }

void convert(Kiv_Changelist_Db__dv8 &&old, Kiv_Changelist_Db *db) {
    db->head_cl_id = old.head_cl_id;
    db->last_synced_cl_id = old.last_synced_cl_id;
    db->cl_entries.reserve(db->cl_entries.size() + old.cl_entries.size());
    for (const Kiv_Changelist_Entry__dv8 &e : old.cl_entries) {
        Kiv_Changelist_Entry entry;
        entry.cl_id = e.cl_id;
        entry.branch_id = e.branch_id;
        entry.owner_id = e.owner_id;
        entry.stable_state = Kiv_Stable_State::UNKNOWN;
        entry.edit_time = Dideri_Time{};
        entry.prev_committed_cl_id = e.prev_committed_cl_id;
        entry.commit_id = e.commit_id;
        entry.project_prev_committed_cl_id = e.project_prev_committed_cl_id;
        entry.project_commit_id = e.project_commit_id;
        db->cl_entries.push_back(entry);
    }
}

// ---- Binary codecs ---------------------------------------------------------------
DV_INSTANTIATE_BINARY(Kiv_Changelist)
DV_INSTANTIATE_BINARY(Kiv_Changelist_Array)
DV_INSTANTIATE_BINARY(Kiv_Changelist_Revision)
DV_INSTANTIATE_BINARY(Kiv_Changelist_Revision_Array)
DV_INSTANTIATE_BINARY(Kiv_Changelist_Db)
DV_INSTANTIATE_BINARY(Kiv_Changelist_Manifest)
template bool read_binary<Kiv_Changelist_Db__dv8>(Dv_In, s64 *, Kiv_Changelist_Db__dv8 *);
