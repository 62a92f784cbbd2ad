/*
 * Keeps a branch's asset locks in a table by asset id and moves that table to and from the
 * branch's lock.db. Locking either makes the user owner or queues a request, and unlocking hands
 * the lock to the first in the queue or erases the entry. Both change memory only, so a caller
 * that wants the change on disk has to save afterwards. Loading checks the whole file before it
 * touches the table.
 */
#include "repo/Kiv_Lock_Db.h"

#include <algorithm>

#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Repo_Files.h"
#include "repo/Kiv_Repo_Paths.h"

std::string_view kiv_lock_user_tprint(u32 user_id) {
    if (user_id == 0xFFFFFFFF) return "[user:bot]";
    if (user_id == 0) return "[user:unkown]";
    return tprint("[user:%]", user_id);
}

// The pointer aims into the branch's table, so it must not be used after an unlock that erases the
// entry or after the locks are unloaded.
Kiv_Lock *kiv_branch_get_lock(Kiv_Branch *branch, u32 asset_id) {
    auto it = branch->lock_db.locks.find(asset_id);
    return it == branch->lock_db.locks.end() ? nullptr : &it->second;
}

static s64 find_request(const Kiv_Lock &lock, u32 user_id) {
    for (size_t i = 0; i < lock.requests.size(); ++i)
        if (lock.requests[i].user_id == user_id) return (s64)i;
    return -1;
}

// A free asset goes to user_id whatever the type. The result is the asset's lock, not proof of
// ownership: compare its owner with user_id to tell a lock gained from a request queued.
// acting_user_id serves the log alone.
Kiv_Lock *kiv_branch_lock(Kiv_Branch *branch, u32 asset_id, u32 acting_user_id, u32 user_id,
                          Kiv_Lock_Request_Type type) {
    Kiv_Lock *lock = kiv_branch_get_lock(branch, asset_id);
    if (!lock) {
        Kiv_Lock fresh{};
        fresh.asset_id = asset_id;
        fresh.owner = user_id;
        lock = &branch->lock_db.locks.insert_or_assign(asset_id, std::move(fresh)).first->second;
        log_info("Lock ownership for % given to %", kiv_asset_id_tprint(asset_id), kiv_lock_user_tprint(user_id));
        return lock;
    }
    // Relies on the enum's order, with GIVE and FORCE_GIVE above the types that wait.
    if ((u8)type >= (u8)Kiv_Lock_Request_Type::GIVE) {
        s64 at = find_request(*lock, user_id);
        // The new owner leaves the queue, or a later unlock could hand the lock back to the same
        // user. The others keep their places; the previous owner is not queued.
        if (at >= 0) lock->requests.erase(lock->requests.begin() + at);
        lock->owner = user_id;
        log_info("Lock for % forcefully taken by % and given to %", kiv_asset_id_tprint(asset_id),
                 kiv_lock_user_tprint(acting_user_id), kiv_lock_user_tprint(user_id));
        return lock;
    }
    if (lock->owner == user_id) return lock;
    s64 at = find_request(*lock, user_id);
    if (at >= 0) {
        Kiv_Lock_Request &r = lock->requests[(size_t)at];
        // Asking again can raise AUTOMATIC to MANUAL but never lowers it, and the place in the
        // queue stays the same.
        if ((u8)type > (u8)r.type) r.type = type;
        return lock;
    }
    Kiv_Lock_Request r{};
    r.user_id = user_id;
    r.type = type;
    lock->requests.push_back(r);
    log_info("Lock request for % added by %. Lock ownership still belongs to %", kiv_asset_id_tprint(asset_id),
             kiv_lock_user_tprint(user_id), kiv_lock_user_tprint(lock->owner));
    return lock;
}

// Returns the lock that remains, or null when the asset has none any more. A user who is not the
// owner only withdraws a waiting request, unless force is set, which drops the owner and the whole
// queue.
Kiv_Lock *kiv_branch_unlock(Kiv_Branch *branch, u32 asset_id, u32 user_id, bool force) {
    Kiv_Lock *lock = kiv_branch_get_lock(branch, asset_id);
    if (!lock) return nullptr;
    if (force) {
        lock->owner = 0;
        log_info("All locks for % removed by %", kiv_asset_id_tprint(asset_id), kiv_lock_user_tprint(user_id));
    } else if (lock->owner == user_id) {
        lock->owner = 0;
        if (lock->requests.empty()) {
            log_info("Lock for % removed from %, no more locks on it", kiv_asset_id_tprint(asset_id),
                     kiv_lock_user_tprint(user_id));
        } else {
            // The front request is read before it is erased: with owner 7 and 9 and 4 waiting, 9
            // becomes owner and 4 stays queued.
            lock->owner = lock->requests.front().user_id;
            lock->requests.erase(lock->requests.begin());
            log_info("Lock for % removed from %. Lock ownership now belongs to %", kiv_asset_id_tprint(asset_id),
                     kiv_lock_user_tprint(user_id), kiv_lock_user_tprint(lock->owner));
        }
    } else {
        s64 at = find_request(*lock, user_id);
        if (at >= 0) {
            lock->requests.erase(lock->requests.begin() + at);
            log_info("Lock request for % removed from %. Lock ownership is still with %", kiv_asset_id_tprint(asset_id),
                     kiv_lock_user_tprint(user_id), kiv_lock_user_tprint(lock->owner));
        } else {
            log_warn("Trying to unlock % for %, but there was no lock", kiv_asset_id_tprint(asset_id),
                     kiv_lock_user_tprint(user_id));
        }
    }
    // Owner 0 marks a lock that nobody took over; erasing it also discards any requests a forced
    // unlock left, and makes lock dangle, hence the null.
    if (lock->owner == 0) {
        branch->lock_db.locks.erase(asset_id);
        return nullptr;
    }
    return lock;
}

bool kiv_branch_load_locks(Kiv_Branch *branch, std::string_view branch_folder) {
    std::string path = kiv_lock_db_path(branch_folder);
    Kiv_Dv_File file = kiv_read_dv(path);
    if (!file.read) {
        // A branch without a lock.db simply has no locks.
        if (file.missing) return true;
        log_error("Failed to load %", path);
        return false;
    }
    // Without the binary header the file predates headers: version 0, the
    // array from the first byte.
    u32 version = file.format == Dv_Format::BINARY ? file.data_version : 0;
    s64 offset = version == 0 ? 0 : file.offset;
    Array<Kiv_Lock> locks;
    // The array has to end exactly at the last byte; leftover bytes count as a damaged file.
    if (!read_binary(Dv_In(file.bytes), &offset, &locks) || offset != (s64)file.bytes.size()) {
        log_error("Failed to load %", path);
        return false;
    }
    // Saved from a table by asset: an asset 0 or one locked twice is no file it wrote.
    decltype(branch->lock_db.locks) read;
    for (Kiv_Lock &l : locks) {
        // Skipped before the duplicate test, so an ownerless entry beside an owned one for the
        // same asset is no error.
        if (l.owner == 0) continue;  // an ownerless lock is no lock
        u32 id = l.asset_id;
        if (id == 0 || !read.try_emplace(id, std::move(l)).second) {
            log_error("Failed to load %: % is locked twice or is no asset", path, kiv_asset_id_tprint(id));
            return false;
        }
    }
    // Merged only now, so a file refused above leaves the branch's table as it was. Locks already
    // in the table stay, except those for assets the file also lists.
    for (auto &[id, l] : read) branch->lock_db.locks.insert_or_assign(id, std::move(l));
    if (version <= 8) {
        kiv_log_file_upgrade(path, version);
        // A false from here means the rewrite failed; the locks are loaded all the same.
        return kiv_branch_save_locks(branch, branch_folder);
    }
    return true;
}

bool kiv_branch_save_locks(const Kiv_Branch *branch, std::string_view branch_folder, bool unless_same) {
    std::string path = kiv_lock_db_path(branch_folder);
    Array<Kiv_Lock> locks;
    locks.reserve(branch->lock_db.locks.size());
    for (const auto &[id, l] : branch->lock_db.locks) locks.push_back(l);
    // This path writes in table order, as nothing is compared with the old file.
    if (!unless_same) return kiv_repo_save_binary(path, locks);
    // In id order, so that the same locks make the same bytes whatever the table's order.
    std::sort(locks.begin(), locks.end(), [](const Kiv_Lock &a, const Kiv_Lock &b) { return a.asset_id < b.asset_id; });
    if (kiv_write_dv_binary_unless_same(path, locks)) return true;
    log_error("Failed to save %", path);
    return false;
}

// Swapping with an empty temporary frees the table's storage along with its entries. The file on
// disk is untouched.
void kiv_branch_unload_locks(Kiv_Branch *branch) { decltype(branch->lock_db.locks)().swap(branch->lock_db.locks); }
