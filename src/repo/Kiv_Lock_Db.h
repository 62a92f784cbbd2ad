#pragma once
// Exclusive asset locks of a branch: one owner per locked asset and a queue of
// users waiting for it, kept in memory while the branch is loaded and stored
// in the branch folder's lock.db. Lock and unlock change memory only; the
// caller saves.
#include "Base/Base.h"
#include "repo/Kiv_Branch.h"

Kiv_Lock *kiv_branch_get_lock(Kiv_Branch *branch, u32 asset_id);
// A free asset is locked for the user whatever the type; GIVE and
// FORCE_GIVE hand an existing lock to the user at once; AUTOMATIC and MANUAL
// queue the user behind the owner (a waiting request is only ever raised).
Kiv_Lock *kiv_branch_lock(Kiv_Branch *branch, u32 asset_id, u32 acting_user_id, u32 user_id,
                          Kiv_Lock_Request_Type type);
// The owner's unlock hands the lock to the first waiting user; a waiting
// user's unlock leaves the queue; force removes the lock. Null when the asset
// has no lock afterwards.
Kiv_Lock *kiv_branch_unlock(Kiv_Branch *branch, u32 asset_id, u32 user_id, bool force);

// Reads branch folder + "lock.db" (a missing file leaves the table as it is).
// A file without a header is an old one, read from its first byte and
// rewritten. False, adding nothing, for a file that does not decode whole.
bool kiv_branch_load_locks(Kiv_Branch *branch, std::string_view branch_folder);
// unless_same: a file that holds these locks already is not written again.
[[nodiscard]] bool kiv_branch_save_locks(const Kiv_Branch *branch, std::string_view branch_folder,
                                         bool unless_same = false);
void kiv_branch_unload_locks(Kiv_Branch *branch);

// "[user:7]", "[user:bot]", "[user:unkown]" for the lock log lines.
std::string_view kiv_lock_user_tprint(u32 user_id);

// The owner's printable name, then the waiting users' in brackets: all of
// them (most_names below 1 ... or above the count), the first most_names and
// ", +" the rest, or only "+" and the count for 0. Names come from
// kiv_user_db_get_username_or_email_to_print of the user database.
template <class User_Db>
std::string_view kiv_lock_tprint(const Kiv_Lock &lock, const User_Db &user_db, s64 most_names) {
    std::string text(kiv_user_db_get_username_or_email_to_print(user_db, lock.owner));
    s64 waiting = (s64)lock.requests.size();
    if (waiting > 0) {
        text += " [";
        if (most_names == 0) {
            print_to(text, "+%", waiting);
        } else {
            s64 n = (most_names < 1 || most_names > waiting) ? waiting : most_names;
            for (s64 i = 0; i < n; ++i) {
                if (i) text += ", ";
                text += kiv_user_db_get_username_or_email_to_print(user_db, lock.requests[(size_t)i].user_id);
            }
            if (n < waiting) print_to(text, ", +%", waiting - n);
        }
        text += "]";
    }
    return tcopy(text);
}
