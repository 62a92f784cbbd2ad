/*
 * Turns changelists, revisions and index rows of data versions 7 and 8 into the current records,
 * compiles the binary and text forms of the changelist records, and prints a changelist to the
 * debug log. Old changelists and old revisions each pass through one template shared by both
 * versions; the version's own part is the function that converts a single asset change. A
 * changelist brings its committed revision along through the matching convert overload. The
 * conversions move strings and arrays out of the old record, so it must not be read afterwards.
 * The index rows are copied instead, into a database the caller supplies.
 */
#include "repo/Kiv_Changelist.h"

#include "util/Kiv_Record_Forms.h"

// ---- Upgrades ------------------------------------------------------------------
static Kiv_Asset_Change change_of(Kiv_Asset_Change_Type type, Kiv_Content_Type content, u32 asset_id, s64 size,
                                  u64 checksum, Array<Kiv_Merge> &&merges) {
    Kiv_Asset_Change change;
    change.asset_id = asset_id;
    change.type = type;
    change.content = content;
    change.size = size;
    change.checksum = checksum;
    change.merges = std::move(merges);
    return change;
}

// Builds the revision member by member; build_flags is not touched and so stays empty.
// convert_change gets each old change by plain reference, not const, because it moves the merges
// out of it.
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
    // The type of the old member picks the overload, so a version 7 changelist gets the version 7
    // rule for its changes and a version 8 one its own. The old in-memory revisions are not taken
    // along.
    cl.committed_revision = convert(std::move(old.committed_revision));
    cl.commit_time = old.commit_time;
    return cl;
}

Kiv_Changelist convert(Kiv_Changelist__dv7 &&old) { return changelist_of(std::move(old)); }
Kiv_Changelist convert(Kiv_Changelist__dv8 &&old) { return changelist_of(std::move(old)); }

void convert(Kiv_Changelist_Db__dv8 &&old, Kiv_Changelist_Db *db) {
    db->head_cl_id = old.head_cl_id;
    db->last_synced_cl_id = old.last_synced_cl_id;
    // Rows are added behind those db already holds: with 3 there and 5 old ones, room is made for
    // 8. Entry i describes changelist i + 1 afterwards only if db came in without rows, as it does
    // from kiv_project_load_cl_db.
    db->cl_entries.reserve(db->cl_entries.size() + old.cl_entries.size());
    for (const Kiv_Changelist_Entry__dv8 &e : old.cl_entries) {
        // Copied by name and not as a block, since the layouts differ: prev_committed_cl_id lies
        // at byte 12 in the old row and at byte 32 in the new one.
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

// ---- Forms ------------------------------------------------------------------------
// binary, both ways: cl.db, the manifest file, and the messages that carry them
KIV_FORM_BINARY(Kiv_Changelist)
KIV_FORM_BINARY(Kiv_Changelist_Array)
KIV_FORM_BINARY(Kiv_Changelist_Revision)
KIV_FORM_BINARY(Kiv_Changelist_Revision_Array)
KIV_FORM_BINARY(Kiv_Changelist_Db)
KIV_FORM_BINARY(Kiv_Changelist_Manifest)
KIV_FORM_BINARY(Kiv_Changelist_State)
KIV_FORM_BINARY(Kiv_Stable_State)
KIV_FORM_BINARY(Kiv_Shelf_Id)
KIV_FORM_BINARY(Kiv_Full_Changelist_Id)
KIV_FORM_BINARY(Array<Kiv_Shelve_Asset>)
KIV_FORM_BINARY(Array<Kiv_Transfer_Info>)
// binary, read only: cl.db of data version 8
KIV_FORM_BINARY_READER(Kiv_Changelist_Db__dv8)
// text, both ways: the cl and cl_revision files, manifest.db
KIV_FORM_TEXT(Kiv_Changelist)
KIV_FORM_TEXT(Kiv_Changelist_Revision)
KIV_FORM_TEXT(Array<Kiv_Manifest_Db_Entry>)
// text, written only: the copy of cl.db that convert makes
KIV_FORM_TEXT_WRITER(Kiv_Changelist_Db)
// text, read only: cl and cl_revision of data versions 7 and 8
KIV_FORM_TEXT_READER(Kiv_Changelist__dv7)
KIV_FORM_TEXT_READER(Kiv_Changelist__dv8)
KIV_FORM_TEXT_READER(Kiv_Changelist_Revision__dv7)
KIV_FORM_TEXT_READER(Kiv_Changelist_Revision__dv8)

// ---- Debug print ---------------------------------------------------------------
void kiv_print_changelist(const Kiv_Changelist &cl) {
    // Only the committed revision is shown; shelved revisions held in cl.revisions are left out.
    const Kiv_Changelist_Revision &r = cl.committed_revision;
    log_debug("id: %; linked_id: %; owner: %; state: %; comment: %", cl.id, cl.linked_id, cl.owner, cl.state,
              r.comment);
    log_debug("renames: %", r.renames.size());
    for (const Kiv_Asset_Rename &rename : r.renames) log_debug("\t%", rename);
    log_debug("changes: %", r.changes.size());
    for (const Kiv_Asset_Change &change : r.changes) log_debug("\t%", change);
    log_debug("\n");
}
