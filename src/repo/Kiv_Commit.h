#pragma once
// A commit in storage: a shelved revision becomes the next committed
// changelist of its project and branch, in place, or under a new id when a
// later changelist was committed meanwhile (its chunk files are then copied,
// each copy checked). A commit that cannot store its content or save a file
// is undone. The project's changelist index is where a commit becomes
// durable: until it is saved a failed save undoes the commit (a load takes
// a changelist file left committed above the index's head back), after it
// the branch head and the asset database are what a load rebuilds from the
// index. Whether a commit may be made is the caller's to check.
#include "repo/Kiv_Project.h"

enum class Kiv_Commit_Outcome : u8 {
    DONE,
    SAVE_FAILED,         // a file or the index could not be saved
    CONTENT_NOT_STORED,  // the content could not be copied to the new id
};

struct Kiv_Commit_Order {
    u32 cl_revision = 0;       // the shelved revision committed
    u32 user_id = 0;           // who commits
    u32 override_user_id = 0;  // the owner given for another user; 0 none
    Dideri_Time time;          // the commit's time
    u64 connection_id = 0;     // prefixes the log lines; 0 none
};

// A server killed inside a commit, after the changelist's file said
// committed but before the branch and the index named it, leaves a
// changelist that refuses a commit as done while no list, head or get has
// it: this puts it back to shelved, so that the client's retry commits it.
void kiv_project_undo_cut_off_commit(Kiv_Project *project, const Kiv_Branch &branch, Kiv_Changelist *cl);

// Commits the revision `shelved` of cl into the branch's changelists, asset
// database, heads and merge marks, and saves the index; the committed
// changelist (cl or a new one), or nullptr with everything put back. The
// branch's own files (branch_info, asset.db) are left to the caller.
Kiv_Changelist *kiv_project_commit(Kiv_Project *project, Kiv_Branch *branch, Kiv_Changelist *cl,
                                   const Kiv_Changelist_Revision &shelved, const Kiv_Commit_Order &order,
                                   Kiv_Commit_Outcome *outcome);
