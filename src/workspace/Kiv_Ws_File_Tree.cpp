// Sections: set-up and paths - lookups - changelists, conflicts and locks - stamps and the cache - making nodes -
// children - destroying nodes - other lookups.
#include "workspace/Kiv_Ws_File_Tree.h"

#include <algorithm>
#include <cstring>
#include <xxhash.h>

#include "Base/Temporary_Storage.h"
#include "Platform/Platform_Memory.h"
#include "String_Cache/String_Cache.h"
#include "Utf8/Unicode_Case_Unique.h"
#include "Utf8/Utf8.h"
#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Asset_Path.h"
#include "repo/Kiv_Lock_Db.h"
#include "workspace/Kiv_Workspace_Ui.h"
#include "workspace/Kiv_Ws_Bases.h"
#include "workspace/Kiv_Ws_Branch_Switch.h"
#include "workspace/Kiv_Ws_Changelists.h"
#include "workspace/Kiv_Ws_Client.h"
#include "workspace/Kiv_Ws_Patterns.h"

using Status = Kiv_Workspace_File_Status;
namespace Lock = Kiv_Workspace_File_Lock_Flags;

// ---- Set-up and paths -----------------------------------------------------------

constexpr s64 KIV_WS_FILES_CAPACITY = 262144;

// The slots are allocated only when there are none yet, so calling this again keeps the nodes and
// changes just the string cache. After a deinit it allocates afresh.
void kiv_ws_file_db_init(Kiv_Workspace_File_Db *db, String_Cache *string_cache) {
    db->string_cache = string_cache;
    if (!db->ws_files.entries.data) init(&db->ws_files, KIV_WS_FILES_CAPACITY);
}

// The root's locator stands for the whole tree: destroying the root resets it, and a negative
// index then means that there is no tree.
bool kiv_ws_file_db_has_tree(const Kiv_Workspace_File_Db *db) { return db->root_id.index >= 0; }

std::string kiv_ws_path_norm_alloc(std::string_view relative_path) {
    std::string out;
    kiv_ws_path_norm_append(&out, relative_path);
    return out;
}

// Appends the lowered path after whatever out_string already holds and returns whether lowering
// changed anything. relative_path must not point into out_string, because the resize may move that
// buffer while the path is still being read.
bool kiv_ws_path_norm_append(std::string *out_string, std::string_view relative_path) {
    std::string &out = *out_string;
    size_t start = out.size();
    std::string_view original = relative_path;
    // The ASCII prefix (usually the whole path) is lowered eight bytes at a
    // time: each byte stays below 0x80, so adding to it never carries over.
    constexpr u64 ONES = 0x0101010101010101ull, HIGHS = 0x8080808080808080ull;
    size_t n = relative_path.size();
    out.resize(start + n);
    char *to = out.data() + start;
    const char *from = relative_path.data();
    u64 upper_seen = 0;
    size_t ascii = 0;
    for (; ascii + 8 <= n; ascii += 8) {
        u64 w;
        memcpy(&w, from + ascii, 8);
        // A word with a non-ASCII byte is left whole to the byte loop below, which still takes the
        // ASCII bytes in front of it.
        if (w & HIGHS) break;
        // Adding 0x3F sets the high bit of bytes from 'A' up, adding 0x25 that of bytes above 'Z';
        // upper case is the first without the second. 'A' (0x41) gives 0x80 and 0x66, so it is
        // marked; '[' (0x5B) gives 0x9A and 0x80, so it is not.
        u64 upper = (w + ONES * (0x80 - 'A')) & ~(w + ONES * (0x7F - 'Z')) & HIGHS;
        upper_seen |= upper;
        w |= upper >> 2;  // 0x80 >> 2 is the 0x20 between the cases
        memcpy(to + ascii, &w, 8);
    }
    for (; ascii < n && (u8)from[ascii] < 0x80; ascii++) {
        char c = from[ascii];
        bool upper = c >= 'A' && c <= 'Z';
        upper_seen |= upper;
        to[ascii] = upper ? (char)(c + 32) : c;
    }
    // A purely ASCII path ends here without a comparison: only upper-case letters are changed, so
    // having seen one is the same as the output being different.
    if (ascii == n) return upper_seen != 0;
    // The resize above made room for the whole path. The part not yet written is cut off again, so
    // that the appends below go on right after the ASCII prefix. The lowered tail may differ in
    // length from the original, so its reserve is only an estimate.
    out.resize(start + ascii);
    relative_path.remove_prefix(ascii);
    out.reserve(out.size() + relative_path.size());
    while (!relative_path.empty()) {
        u8 c = (u8)relative_path[0];
        if (c < 0x80) {
            out.push_back(c >= 'A' && c <= 'Z' ? (char)(c + 32) : (char)c);
            relative_path.remove_prefix(1);
            continue;
        }
        // Same mapping as utf8_to_lower_unique: a byte that begins no
        // character is kept as it is.
        std::string_view ch = utf8_get_first_character_noalloc(relative_path);
        relative_path.remove_prefix(ch.size());
        if (ch.size() == 1) {
            out.push_back((char)c);
            continue;
        }
        char bytes[4];
        s64 n = utf8_encode(unicode_to_lower_unique(utf8_to_unicode(ch)), bytes);
        out.append(bytes, (size_t)n);
    }
    // No flag was kept for the characters past the prefix, so the appended part alone is compared
    // with the input; what was in the string before start does not count.
    return std::string_view(out).substr(start) != original;
}

// ---- Lookups --------------------------------------------------------------------

Kiv_Workspace_File *kiv_ws_file_get(Kiv_Workspace *workspace, Flat_Array_Locator locator) {
    // The result is null for a locator that finds no node, and callers test for that. Keep the
    // locator rather than the pointer across the creation of nodes, which may move them.
    return lookup_by_locator(&workspace->ws_file_db.ws_files, locator);
}

Kiv_Workspace_File *kiv_ws_file_root(Kiv_Workspace *workspace) {
    return kiv_ws_file_get(workspace, workspace->ws_file_db.root_id);
}

// A node's number in the index of paths: its slot + 1.
static u32 path_number(const Kiv_Workspace_File &node) { return (u32)node.id.index + 1; }

// The node of a path number the index holds.
static const Kiv_Workspace_File &numbered_node(const Kiv_Workspace_File_Db &db, u32 number) {
    // Number 1 is slot 0. Number 0 means that nothing was found and must not be passed in, as it
    // would read before the first slot.
    return db.ws_files.entries.data[number - 1].element;
}

// The hash must be the one the path was inserted with. The full path is compared as well, so two
// paths with the same hash are still told apart; 0 means that no node has the path.
static u32 find_path_number(const Kiv_Workspace_File_Db &db, std::string_view path_norm, u64 hash) {
    return db.relative_path_norm_to_ws_file.find(
        hash, [&](u32 number) { return numbered_node(db, number).relative_path_norm == path_norm; });
}

// Expects a path that is already lowered and does not lower it again. The root is never found
// here, because nodes with an empty path are not put into the index.
Flat_Array_Locator kiv_workspace_get_id_with_relative_path_norm(Kiv_Workspace *workspace, std::string_view path_norm) {
    const Kiv_Workspace_File_Db &db = workspace->ws_file_db;
    u32 number = find_path_number(db, path_norm, flat_table_hash(path_norm));
    return number == 0 ? Flat_Array_Locator{} : numbered_node(db, number).id;
}

// The root is missing from the index, so the empty path is answered from root_id instead.
Flat_Array_Locator kiv_workspace_get_id_with_relative_path(Kiv_Workspace *workspace, std::string_view relative_path) {
    if (relative_path.empty()) return workspace->ws_file_db.root_id;
    return kiv_workspace_get_id_with_relative_path_norm(workspace, kiv_ws_path_norm_alloc(relative_path));
}

Kiv_Workspace_File *kiv_workspace_get_with_relative_path_norm(Kiv_Workspace *workspace, std::string_view path_norm) {
    return kiv_ws_file_get(workspace, kiv_workspace_get_id_with_relative_path_norm(workspace, path_norm));
}

Kiv_Workspace_File *kiv_workspace_get_with_relative_path(Kiv_Workspace *workspace, std::string_view relative_path) {
    return kiv_ws_file_get(workspace, kiv_workspace_get_id_with_relative_path(workspace, relative_path));
}

// The workspace's path is cut off only on an exact, case-sensitive match. A path that does not
// begin with it is looked up as if it were relative.
Kiv_Workspace_File *kiv_workspace_get_with_full_path(Kiv_Workspace *workspace, std::string_view full_path) {
    if (full_path.starts_with(workspace->path)) full_path.remove_prefix(workspace->path.size());
    return kiv_workspace_get_with_relative_path(workspace, full_path);
}

Kiv_Workspace_File *kiv_workspace_get_with_asset_id(Kiv_Workspace *workspace, const Kiv_Project *project,
                                                    u32 asset_id) {
    // An id stored ahead of the last one counts: it is this client's own new
    // file, whose id came before those other clients took meanwhile.
    if (!project || asset_id == 0) return nullptr;
    // Ids count from 1 and the table from 0, so asset 5 has its path at index 4. An empty entry
    // means that no path is stored for the id.
    const auto &paths = project->asset_path_db.cached_ids_to_relative_paths;
    if (asset_id > paths.size() || paths[asset_id - 1].empty()) return nullptr;
    return kiv_workspace_get_with_relative_path_norm(workspace, paths[asset_id - 1]);
}

// Null files are left out, so the result can be shorter than the input and its indexes need not
// match. It lives in temporary storage.
std::span<Flat_Array_Locator> get_ws_file_ids_talloc(std::span<Kiv_Workspace_File *const> files) {
    auto *out = talloc_array<Flat_Array_Locator>((s64)files.size());
    size_t n = 0;
    for (Kiv_Workspace_File *f : files)
        if (f) out[n++] = f->id;
    return {out, n};
}

// Locators whose node is gone are dropped, so the result may be shorter than ids. The pointers
// hold only until nodes are created or destroyed.
std::span<Kiv_Workspace_File *> get_ws_files_talloc(Kiv_Workspace *workspace, std::span<const Flat_Array_Locator> ids) {
    auto *out = talloc_array<Kiv_Workspace_File *>((s64)ids.size());
    size_t n = 0;
    for (Flat_Array_Locator id : ids)
        if (Kiv_Workspace_File *f = kiv_ws_file_get(workspace, id)) out[n++] = f;
    return {out, n};
}

// ---- Changelists, conflicts and locks -------------------------------------------

bool kiv_ws_file_should_be_in_ws_cl(const Kiv_Workspace *workspace, const Kiv_Workspace_File *file) {
    if (file->transient_data.status != Status::NONE) return true;
    // A local lock is enough by itself: a file that is locked or asked for by this user is shown
    // in a changelist even while it is unchanged.
    if (file->transient_data.lock_flags & Lock::LOCK_LOCAL) return true;
    // Both tables are empty for nearly every workspace: no lookup then.
    if (file->asset_id == 0 || (workspace->conflict_db.conflicts.empty() && workspace->merge_db.merges.empty()))
        return false;
    // A resolved conflict over bytes equal to the workspace's revision leaves
    // nothing to commit; an open one keeps the file in sight until settled.
    auto c = workspace->conflict_db.conflicts.find(file->asset_id);
    if (c != workspace->conflict_db.conflicts.end() && c->second.state == Kiv_Conflict_State::NEEDS_RESOLVING)
        return true;
    auto m = workspace->merge_db.merges.find(file->asset_id);
    return m != workspace->merge_db.merges.end() && !m->second.empty();
}

std::string_view kiv_ws_file_conflict_str_no_alloc(const Kiv_Workspace *workspace, const Kiv_Workspace_File *file) {
    auto c = workspace->conflict_db.conflicts.find(file->asset_id);
    // Asset id 0 is shared by all untracked files, so it is never matched with a conflict.
    if (file->asset_id == 0 || c == workspace->conflict_db.conflicts.end()) return "";
    return kiv_conflict_state_mark(c->second.state);
}

std::string_view kiv_conflict_state_mark(Kiv_Conflict_State state) {
    switch (state) {
        case Kiv_Conflict_State::NEEDS_RESOLVING: return "[!?]";
        case Kiv_Conflict_State::RESOLVED_OURS: return "[!o]";
        case Kiv_Conflict_State::RESOLVED_THEIRS: return "[!t]";
        case Kiv_Conflict_State::RESOLVED_MANUAL: return "[!m]";
        default: return "";
    }
}

// LOCK_LOCAL means that this user has a part in the lock, as owner or as one who asked for it;
// LOCK_OWNER tells the two apart. When user 7 owns the lock and user 9 has requested it, 7 gets
// LOCAL, OWNER and REMOTE, 9 gets REMOTE and LOCAL, and user 5 gets REMOTE alone.
u8 kiv_ws_lock_flags(const Kiv_Lock &lock, u32 user_id) {
    if (lock.owner == 0) return 0;
    u8 flags = 0;
    if (lock.owner == user_id) {
        flags = Lock::LOCK_LOCAL | Lock::LOCK_OWNER;
        if (!lock.requests.empty()) flags |= Lock::LOCK_REMOTE;
    } else {
        flags = Lock::LOCK_REMOTE;
        for (const Kiv_Lock_Request &r : lock.requests)
            if (r.user_id == user_id) flags |= Lock::LOCK_LOCAL;
    }
    return flags;
}

void kiv_ws_file_set_lock_flags(Kiv_Workspace_File *file, Kiv_Branch *branch, u32 user_id) {
    if (!branch) return;
    Kiv_Lock *lock = kiv_branch_get_lock(branch, file->asset_id);
    // Without a lock record the flags stay as they are. A record whose owner is 0 does clear them,
    // since kiv_ws_lock_flags then returns 0.
    if (!lock) return;
    file->transient_data.lock_flags = kiv_ws_lock_flags(*lock, user_id);
}

// ---- Stamps and the cache -------------------------------------------------------

static bool has_valid_checksum(const Kiv_Workspace_File_Fs_Data &fs) { return fs.size < 1 || fs.checksum != 0; }

u32 kiv_ws_change_stamp(Dideri_Time change_time, u64 inode) {
    // Three members of eight bytes each leave no padding, so that no undefined bytes get into the
    // hash.
    u64 parts[3] = {change_time.low, (u64)change_time.high, inode};
    u64 h = XXH64(parts, sizeof parts, 0);
    // Both halves of the hash are folded into 32 bits. 0 is kept for a node without a stamp, so a
    // hash that folds to 0 becomes 1.
    u32 stamp = (u32)(h ^ (h >> 32));
    return stamp != 0 ? stamp : 1;
}

// Size, time and stamp must all agree. The checksum is not looked at, so a match says nothing
// about whether one was ever computed; cache_holds tests that first.
bool kiv_ws_file_describes(const Kiv_Workspace_File &node, s64 size, Dideri_Time time, u32 change_stamp) {
    return node.fs_data.size == size && node.fs_data.time == time && node.change_stamp == change_stamp;
}

bool kiv_ws_file_is_case_renamed(const Kiv_Workspace *workspace, const Kiv_Asset &asset,
                                 const Kiv_Workspace_File &file) {
    if (file.is_directory || file.asset_id != asset.id) return false;
    // The name of the revision the file rests on; without a base, of the
    // newest changelist the workspace holds: up to its current one, or one
    // it committed itself since.
    const Kiv_Ws_File_Base *base = kiv_ws_base(workspace, file.asset_id);
    const auto &own = workspace->committed_cl_ids;
    // The names are walked from the back and the first one the workspace holds decides. With
    // "Tree.png" from changelist 3, "tree.png" from 9 and a base at 5, the name from 9 is passed
    // over and the one from 3 is compared, so a file called "tree.png" on disk counts as renamed.
    for (size_t i = asset.names.size(); i-- > 0;) {
        const Kiv_Asset_Name &name = asset.names[i];
        const bool held =
            base ? name.cl_id <= base->revision.cl_id
                 : name.cl_id <= workspace->current_cl_id || std::find(own.begin(), own.end(), name.cl_id) != own.end();
        // A held name without text cannot be compared and counts as not renamed; older names are
        // not tried in its place.
        if (held) return !name.true_name.empty() && name.true_name != kiv_ws_file_name(file);
    }
    return false;
}

// The cached data describes the file the scan found, and its checksum holds.
// Data of a version that kept no stamp is taken on size and time once, and
// the file's stamp is kept from then on.
static bool cache_holds(Kiv_Workspace_File_Db *db, Kiv_Workspace_File *node,
                        const Kiv_Workspace_File_Create_Info &info) {
    // A checksum of 0 on a file with content means that it was not computed yet, so the file must
    // be read even when its size and time match. An empty file passes without one.
    if (!has_valid_checksum(node->fs_data)) return false;
    if (node->change_stamp == 0 && node->fs_data.size == info.size && node->fs_data.time == info.time) {
        node->change_stamp = info.change_stamp;
        // The flag makes the next save write the stamp just taken over. When the scan brought no
        // stamp either there is nothing new to keep.
        if (info.change_stamp != 0) db->has_new_checksums = true;
        return true;
    }
    return kiv_ws_file_describes(*node, info.size, info.time, info.change_stamp);
}

// The checksum belongs to the old content and is zeroed together with the new size and time, so
// that the two are never paired. Other members of fs_data, such as no_commit, stay as they are.
static void take_info(Kiv_Workspace_File *node, const Kiv_Workspace_File_Create_Info &info) {
    node->fs_data.size = info.size;
    node->fs_data.time = info.time;
    node->fs_data.checksum = 0;
    node->change_stamp = info.change_stamp;
}

// Puts the node back into its cached changelist when that still exists.
static void restore_changelist(Kiv_Workspace *workspace, Kiv_Workspace_File *node) {
    s32 id = node->transient_data.ws_cl_id;
    // The id is cleared before the node is added again. When the changelist no longer exists it
    // stays 0, and kiv_ws_file_db_create then adds the node under id 0 if it belongs in a
    // changelist at all.
    node->transient_data.ws_cl_id = 0;
    if (id != 0 && kiv_workspace_find_changelist(workspace, id))
        kiv_workspace_add_file_to_changelist(workspace, node, id);
}

// The cache drains into the nodes a scan makes, from its last entries down:
// every so many, the pages of its entries and slots past those still in use
// go back to the system, and its index shrinks with it (a large table's is
// megabytes), so that a large tree's data is not held twice.
static constexpr s64 CACHE_ENTRIES_RELEASED_AT_ONCE = 4096;
template <class Table> static void release_drained_cache_room(Table *table) {
    // Runs only when the count reaches a multiple of 4096 and there is unused room behind the
    // entries, so that the cost is spread over many erases.
    if (table->count % CACHE_ENTRIES_RELEASED_AT_ONCE != 0 || table->count == table->room) return;
    if (table->count == 0) {
        *table = Table(table->allocator);
        return;
    }
    table->shrink_index();
    // This relies on the live entries filling the first count places. With room for 10000 and 8192
    // left, the pages behind the last 1808 entries and their slots are given back.
    const s64 unused = table->room - table->count;
    release_memory_pages(table->entries + table->count, unused * (s64)sizeof(table->entries[0]));
    release_memory_pages(table->entry_slots + table->count, unused * (s64)sizeof(table->entry_slots[0]));
}

// ---- Making nodes ---------------------------------------------------------------

Kiv_Workspace_File *kiv_ws_file_db_create(Kiv_Workspace *workspace, const Kiv_Workspace_File_Create_Info &info,
                                          Kiv_Client_Reconcile *reconcile, Kiv_Project *project, Kiv_Branch *branch) {
    (void)project;
    // The node takes its data in one of four ways: without a branch, as an untracked path (asset
    // id 0), as a deleted asset or as an asset present on disk. All four then share the steps for
    // selection, changelist and checksum. The caller links the node to its parent with
    // kiv_workspace_add_child.
    Kiv_Workspace_File_Db *db = &workspace->ws_file_db;
    // Adding may move the nodes, so pointers a caller holds to other nodes must be fetched again
    // by locator after this call.
    Kiv_Workspace_File *node = add(&db->ws_files, Kiv_Workspace_File{});
    // The key is hashed once, for the string cache, the path table and the cache of untracked data.
    u64 norm_hash = info.relative_path_norm.empty()     ? 0
                    : info.relative_path_norm_hash != 0 ? info.relative_path_norm_hash
                                                        : flat_table_hash(info.relative_path_norm);
    // A path already in lower case holds one reference for both members.
    if (info.relative_path_norm == info.relative_path) {
        node->relative_path = string_cache_get(db->string_cache, info.relative_path, norm_hash);
        // The shared text is also the sign for release_paths that only one reference is to be
        // given back.
        node->relative_path_norm = node->relative_path;
    } else {
        node->relative_path = string_cache_get(db->string_cache, info.relative_path);
        node->relative_path_norm = string_cache_get(db->string_cache, info.relative_path_norm, norm_hash);
    }
    node->is_directory = info.is_directory;
    // The root ends here: it gets no index entry, status, cached data or checksum request.
    if (node->relative_path_norm.empty()) return node;

    // A newer node of a path takes its place in the index.
    Flat_Index &paths = db->relative_path_norm_to_ws_file;
    // The older number goes first, as two entries for one path would leave it to chance which is
    // found. The older node itself lives on in its slot, and destroying it later erases its own
    // number, not the newer one.
    if (u32 older = find_path_number(*db, node->relative_path_norm, norm_hash)) paths.erase(older, norm_hash);
    paths.insert(path_number(*node), norm_hash);
    bool needs_checksum = false;
    // With no branch there is nothing to judge the file against, so cached data is not consulted
    // and every file is read.
    if (!branch) {
        take_info(node, info);
        needs_checksum = !info.is_directory;
    } else if (info.asset_id == 0) {
        auto it = db->untracked_assets_data.find(node->relative_path_norm, norm_hash);
        if (it != db->untracked_assets_data.end()) {
            // The entry is copied out because it is erased next. Its key held a reference of its
            // own, which is given back here; the node has taken another, so the text stays.
            Kiv_Workspace_File_Cached_Data cached = it->second;
            string_cache_release(db->string_cache, it->first);
            db->untracked_assets_data.erase(it);
            node->transient_data = cached.transient_data;
            node->fs_data = cached.fs_data;
            node->change_stamp = cached.change_stamp;
            // The server has no asset for this path, so the status is ADD whatever the cached data
            // said.
            node->transient_data.status = Status::ADD;
            if (!cache_holds(db, node, info)) {
                take_info(node, info);
                needs_checksum = !info.is_directory;
            }
            s32 id = node->transient_data.ws_cl_id;
            node->transient_data.ws_cl_id = 0;
            if (id != 0) kiv_workspace_add_file_to_changelist(workspace, node, id);
        } else {
            // Nothing is known of this path. A folder has no content to read and is ADD at once; a
            // file keeps its initial status here and is queued for its checksum first.
            take_info(node, info);
            if (info.is_directory)
                node->transient_data.status = Status::ADD;
            else
                needs_checksum = true;
        }
    } else if (info.is_deleted) {
        node->asset_id = info.asset_id;
        auto it = db->cl_assets_data.find(info.asset_id);
        if (it != db->cl_assets_data.end()) {
            node->transient_data = it->second.transient_data;
            node->fs_data = it->second.fs_data;
            node->record_at = it->second.record_at;
            restore_changelist(workspace, node);
            // A deleted file does not come back selected, so the flag is dropped before the shared
            // selection step below sees it.
            node->transient_data.ui_flags &= (u8)~Kiv_Workspace_File_Ui_Flags::SELECTED;
        } else {
            kiv_ws_file_set_lock_flags(node, branch, db->user_id);
        }
        // The cached status, size and checksum describe the file as it was on disk. They are
        // overwritten after the copy, so that the node stands for a file that is gone.
        node->transient_data.status = Status::DEL;
        node->fs_data.size = 0;
        node->fs_data.checksum = 0;
    } else {
        node->asset_id = info.asset_id;
        auto it = db->cl_assets_data.find(info.asset_id);
        if (it != db->cl_assets_data.end()) {
            node->transient_data = it->second.transient_data;
            node->fs_data = it->second.fs_data;
            node->change_stamp = it->second.change_stamp;
            node->record_at = it->second.record_at;
            // The iterator is invalid from here on, so everything needed was copied above. The
            // release that follows may even replace the whole table.
            db->cl_assets_data.erase(it);
            release_drained_cache_room(&db->cl_assets_data);
            restore_changelist(workspace, node);
        } else {
            kiv_ws_file_set_lock_flags(node, branch, db->user_id);
        }
        // Judged against the file's own base: what the workspace last wrote
        // or committed there, whichever branch or changelist that was.
        if (info.is_directory) {
            // Folders have no checksum to trust or distrust, so the base alone settles their
            // status and they are never queued for reading.
            node->transient_data.status = kiv_ws_file_base_status(workspace, node);
            if (node->transient_data.status != Status::NONE) take_info(node, info);
        } else if (cache_holds(db, node, info)) {
            Status status = kiv_ws_file_base_status(workspace, node);
            const Kiv_Asset *asset = kiv_asset_db_get(&branch->asset_db, info.asset_id);
            // Equal content under a name that differs only in case would pass as unchanged, so it
            // is made MOD here.
            if (status == Status::NONE && asset && kiv_ws_file_is_case_renamed(workspace, *asset, *node))
                status = Status::MOD;
            node->transient_data.status = status;
            // A changed file whose path requires a lock, and in which this user has no lock or
            // request, is put on the reconcile's list of files that need one.
            if (status != Status::NONE && reconcile && !(node->transient_data.lock_flags & Lock::LOCK_LOCAL) &&
                kiv_ws_file_db_requires_lock(workspace, node->relative_path_norm))
                reconcile->ws_files_need_lock.push_back(node->id);
        } else {
            take_info(node, info);
            needs_checksum = true;
        }
    }

    // A file selected before its node was rebuilt is selected again under its new locator.
    if (node->transient_data.ui_flags & Kiv_Workspace_File_Ui_Flags::SELECTED) {
        // The flag came over from the cached copy, but the selection does not hold the new locator
        // yet. It is cleared first, so that the node goes in as one not selected.
        node->transient_data.ui_flags &= (u8)~Kiv_Workspace_File_Ui_Flags::SELECTED;
        kiv_workspace_select(workspace, node, KIV_SELECT_ADD, (s32)node->transient_data.ui_cl_id);
    }
    // This comes after the status, lock flags and cached changelist are set, because the test
    // reads the first two and a node that is already in a changelist must not be moved.
    if (kiv_ws_file_should_be_in_ws_cl(workspace, node) && node->transient_data.ws_cl_id == 0)
        kiv_workspace_add_file_to_changelist(workspace, node, 0);
    if (needs_checksum) {
        node->state = Kiv_Workspace_File_State::COMPUTING_CHECKSUM;
        node->fs_data.checksum = 0;
        node->state_progress = 0;
        if (reconcile) {
            // The size counts only for files that are really queued, so the sum stays in step with
            // the list of locators beside it.
            reconcile->checksum_bytes_size += node->fs_data.size;
            reconcile->ws_files_need_checksums.push_back(node->id);
        }
    } else {
        node->state = Kiv_Workspace_File_State::IDLE;
        node->state_progress = 1;
    }
    if (info.is_deleted)
        node->fs_data.no_commit = (Kiv_No_Commit)((u8)node->fs_data.no_commit & ~(u8)Kiv_No_Commit::IN_FILE);
    return node;
}

// Makes the node of an asset that is no longer on disk, together with missing parent folders,
// topmost first. For a deleted "art/trees/oak.png" whose "art/trees/" has no node, the call for
// the file first calls itself for the folder, then puts the file below it.
Kiv_Workspace_File *kiv_ws_file_db_create_deleted(Kiv_Workspace *workspace, const Kiv_Asset &asset,
                                                  Kiv_Client_Reconcile *reconcile, Kiv_Project *project,
                                                  Kiv_Branch *branch) {
    const Kiv_Asset_Path_Db &paths = project->asset_path_db;
    // Ids run from 1, so 0 and ids past either bound have no entry; the index below is valid only
    // after this test.
    if (asset.id == 0 || asset.id > paths.last_asset_id || asset.id > paths.asset_paths.size()) return nullptr;
    const Kiv_Asset_Path &entry = paths.asset_paths[asset.id - 1];
    if (entry.asset_id == 0 || asset.names.empty()) return nullptr;
    Kiv_Workspace_File *parent = nullptr;
    u32 parent_id = entry.parent_asset_id;
    if (parent_id != 0 && parent_id <= paths.cached_ids_to_relative_paths.size() &&
        !paths.cached_ids_to_relative_paths[parent_id - 1].empty()) {
        parent =
            kiv_workspace_get_with_relative_path_norm(workspace, paths.cached_ids_to_relative_paths[parent_id - 1]);
        if (!parent) {
            Kiv_Asset *parent_asset = kiv_asset_db_get(&branch->asset_db, parent_id);
            if (parent_asset)
                parent = kiv_ws_file_db_create_deleted(workspace, *parent_asset, reconcile, project, branch);
        }
    }
    // A parent the branch does not know: under the root, so the tree stays whole.
    if (!parent) parent = kiv_ws_file_root(workspace);
    if (!parent) return nullptr;
    std::string_view path_norm = paths.cached_ids_to_relative_paths[asset.id - 1];
    // The parent's path is in its true case and ends with a slash, or is empty for the root, so
    // the asset's newest name is simply appended. The lowered path comes from the project's table.
    std::string relative_path = std::string(parent->relative_path) + asset.names.back().true_name;
    Kiv_Workspace_File_Create_Info info;
    info.relative_path = relative_path;
    info.relative_path_norm = path_norm;
    info.is_directory = entry.name.ends_with('/');
    info.is_deleted = true;
    info.asset_id = asset.id;
    Flat_Array_Locator parent_locator = parent->id;  // creating may move the nodes
    Kiv_Workspace_File *node = kiv_ws_file_db_create(workspace, info, reconcile, project, branch);
    // The parent is looked up again by locator, as its old pointer may be stale. The pointer to
    // the new node still holds, because nothing was added after it.
    kiv_workspace_add_child(workspace, kiv_ws_file_get(workspace, parent_locator), node);
    return node;
}

// ---- Children -------------------------------------------------------------------

bool kiv_ws_file_sorts_before(const Kiv_Workspace_File &a, const Kiv_Workspace_File &b) {
    bool a_del = a.transient_data.status == Status::DEL, b_del = b.transient_data.status == Status::DEL;
    if (a_del || b_del) return !a_del && b_del;
    if (a.is_directory != b.is_directory) return a.is_directory;
    return kiv_ws_file_name(a) < kiv_ws_file_name(b);  // string_view compares bytes as unsigned chars
}

Kiv_Ws_Children::Block *Kiv_Ws_Children::make_block(u32 room) {
    // The header and the locators share one allocation, sized for room entries; the ids are left
    // unset until count covers them.
    auto *b = (Block *)allocate((s64)(offsetof(Block, ids) + room * sizeof(Flat_Array_Locator)), heap_allocator());
    b->count = 0;
    b->room = room;
    return b;
}

void Kiv_Ws_Children::free_block() {
    if (block) release(block, heap_allocator());
    // A null block is how an empty list is stored, so freeing twice does no harm.
    block = nullptr;
}

void Kiv_Ws_Children::assign(const Flat_Array_Locator *ids, size_t count) {
    assert_and_break(count < UINT32_MAX);
    // The old block goes before the ids are read, so ids must not point into this same list.
    free_block();
    if (count == 0) return;
    // The room is exactly count, which wastes nothing for a list made in one go; the next insert
    // has to grow it.
    block = make_block((u32)count);
    memcpy((void *)block->ids, ids, count * sizeof(Flat_Array_Locator));
    block->count = (u32)count;
}

void Kiv_Ws_Children::insert(size_t at, Flat_Array_Locator id) {
    size_t count = size();
    assert_and_break(at <= count && count + 1 < UINT32_MAX);
    if (!block || block->count == block->room) {
        // A list grown from empty gets room for 4, then 8, then 16, so that repeated inserts
        // seldom copy. The old ids are copied before their block is freed.
        Block *grown = make_block(count < 2 ? 4 : (u32)std::min<size_t>(count * 2, UINT32_MAX - 1));
        if (count > 0) memcpy((void *)grown->ids, block->ids, count * sizeof(Flat_Array_Locator));
        grown->count = (u32)count;
        free_block();
        block = grown;
    }
    // The ranges overlap, which memmove allows. Inserting at 1 into three ids shifts two of them
    // up by one; inserting at count shifts none.
    memmove((void *)(block->ids + at + 1), block->ids + at, (count - at) * sizeof(Flat_Array_Locator));
    block->ids[at] = id;
    block->count += 1;
}

// The order of the remaining ids is kept, since it is the sorted order of the children. The room
// does not shrink, and a block without ids stays allocated.
void Kiv_Ws_Children::erase(size_t at) {
    assert_and_break(at < size());
    memmove((void *)(block->ids + at), block->ids + at + 1, (block->count - at - 1) * sizeof(Flat_Array_Locator));
    block->count -= 1;
}

static void add_size_to_ancestors(Kiv_Workspace *workspace, Kiv_Workspace_File *folder, s64 delta) {
    // Goes from the folder itself up to the root, whose parent locator finds no node. A folder's
    // size is thus kept as a running sum of what was added below it.
    for (Kiv_Workspace_File *at = folder; at; at = kiv_ws_file_get(workspace, at->parent)) at->fs_data.size += delta;
}

// The child's status and size must be settled before this call, because both its place and the
// sums above it are taken from them now and do not follow later changes.
void kiv_workspace_add_child(Kiv_Workspace *workspace, Kiv_Workspace_File *parent, Kiv_Workspace_File *child) {
    auto &children = parent->children;
    size_t at = children.size();
    // Deleted nodes go to the end without a search. Others go before the first sibling they sort
    // before, hence after equal ones; siblings whose locator is stale are skipped.
    if (child->transient_data.status != Status::DEL) {
        for (size_t i = 0; i < children.size(); i++) {
            Kiv_Workspace_File *sibling = kiv_ws_file_get(workspace, children[i]);
            if (sibling && kiv_ws_file_sorts_before(*child, *sibling)) {
                at = i;
                break;
            }
        }
    }
    children.insert(at, child->id);
    child->parent = parent->id;
    // Adding a file of 300 bytes to "a/b/" adds 300 to "a/b/", "a/" and the root. A deleted child
    // takes no space and is not counted.
    if (child->transient_data.status != Status::DEL) add_size_to_ancestors(workspace, parent, child->fs_data.size);
}

// Status and size must still be what they were when the child was added, or the ancestors keep a
// wrong sum. The child must be in the list; it keeps its node and its parent locator.
void kiv_workspace_remove_child(Kiv_Workspace *workspace, Kiv_Workspace_File *parent, Kiv_Workspace_File *child) {
    auto &children = parent->children;
    auto it = std::find(children.begin(), children.end(), child->id);
    assert_and_break(it != children.end());
    children.erase((size_t)(it - children.begin()));
    if (child->transient_data.status != Status::DEL) add_size_to_ancestors(workspace, parent, -child->fs_data.size);
}

// ---- Destroying nodes -----------------------------------------------------------

static void release_paths(Kiv_Workspace_File_Db *db, const Kiv_Workspace_File &node) {
    string_cache_release(db->string_cache, node.relative_path);
    // Comparing the pointers, not the text, tells whether the node took one reference or two.
    if (node.relative_path_norm.data() != node.relative_path.data())
        string_cache_release(db->string_cache, node.relative_path_norm);
}

// Destroys the subtree but leaves the parent's list and sizes alone, so the caller unlinks the
// topmost node itself. removed forgets the data of untracked files, discard keeps cached entries
// without their file data so that the files are read again, and reset leaves the path index to be
// emptied once at the root.
void kiv_ws_file_db_destroy(Kiv_Workspace *workspace, Kiv_Workspace_File *node, bool removed, bool discard,
                            bool reset) {
    if (!node) return;
    Kiv_Workspace_File_Db *db = &workspace->ws_file_db;
    // Children do not take themselves out of this list, so the indexes stay valid. Going backwards
    // and below first caches the nodes in the reverse of the order in which a parent-first walk
    // makes them.
    for (size_t i = node->children.size(); i-- > 0;)
        kiv_ws_file_db_destroy(workspace, kiv_ws_file_get(workspace, node->children[i]), removed, discard, reset);
    if (node->transient_data.ws_cl_id != 0) {
        Kiv_Workspace_Changelist *cl = kiv_workspace_find_changelist(workspace, node->transient_data.ws_cl_id);
        if (cl) {
            // The last file takes the freed place, so removal is cheap but the order of the
            // changelist's files is not kept.
            auto it = std::find(cl->files.begin(), cl->files.end(), node->id);
            if (it != cl->files.end()) {
                *it = cl->files.back();
                cl->files.pop_back();
            }
        }
    }
    bool is_root = node->relative_path_norm.empty();
    // The data outlives the node for a later rebuild. A tracked asset keeps it even when its file
    // was removed, while an untracked file that is gone has nothing to come back to. The root is
    // never cached.
    if (!is_root && (node->asset_id != 0 || !removed)) {
        Kiv_Workspace_File_Cached_Data cached{.transient_data = node->transient_data,
                                              .record_at = node->record_at,
                                              .fs_data = discard ? Kiv_Workspace_File_Fs_Data{} : node->fs_data,
                                              .change_stamp = discard ? 0u : node->change_stamp};
        // The cached copy keeps the flag, so the rebuilt node is selected again.
        if (node->transient_data.ui_flags & Kiv_Workspace_File_Ui_Flags::SELECTED)
            kiv_workspace_select(workspace, node, KIV_SELECT_REMOVE, 0);
        if (node->asset_id != 0) {
            db->cl_assets_data[node->asset_id] = cached;
        } else {
            // An existing entry is overwritten in place, as its key already holds a reference and
            // a second one would never be given back.
            auto it = db->untracked_assets_data.find(node->relative_path_norm);
            if (it != db->untracked_assets_data.end()) {
                it->second = cached;
            } else {
                // The cache takes its own reference to the path, because the node's are released
                // below.
                std::string_view key = string_cache_get(db->string_cache, node->relative_path_norm);
                db->untracked_assets_data.emplace(key, cached);
            }
        }
    }
    if (!is_root) {
        // A reset empties the whole table once the root goes.
        if (!reset)
            db->relative_path_norm_to_ws_file.erase(path_number(*node), flat_table_hash(node->relative_path_norm));
    } else if (reset) {
        // With reset the entries of the nodes below were left behind, pointing to slots already
        // freed, until this line; a reset must therefore start at the root.
        db->relative_path_norm_to_ws_file.clear();  // keeps its slots
    }
    if (db->root_id == node->id) db->root_id = {};
    // The paths are released only now, since the cache key and the index hash above still read
    // their text.
    release_paths(db, *node);
    node->children.reset();
    // The slot goes last; node must not be touched afterwards.
    remove_by_locator(&db->ws_files, node->id);
}

void kiv_ws_file_db_deinit(Kiv_Workspace_File_Db *db) {
    for (Kiv_Workspace_File &f : valid_elements(&db->ws_files)) release_paths(db, f);
    // Only this cache is keyed by text and holds references; cl_assets_data is keyed by asset id.
    for (auto &[key, data] : db->untracked_assets_data) string_cache_release(db->string_cache, key);
    if (db->ws_files.entries.data) deinit(&db->ws_files);
    String_Cache *cache = db->string_cache;
    u32 user_id = db->user_id;
    *db = Kiv_Workspace_File_Db{};
    // The string cache and the user id are carried over the clearing, so the database can be set
    // up again for the same user.
    db->string_cache = cache;
    db->user_id = user_id;
}

// ---- Other lookups --------------------------------------------------------------

const std::string *kiv_ws_file_unreadable(const Kiv_Workspace *workspace, const Kiv_Workspace_File *file) {
    const auto &unreadable = workspace->ws_file_db.unreadable_files;
    // The early return spares building a string key for each file when nothing is unreadable, the
    // usual case.
    if (unreadable.empty() || !file) return nullptr;
    auto it = unreadable.find(std::string(file->relative_path_norm));
    // The pointer leads into the table and holds only as long as its entry does.
    return it == unreadable.end() ? nullptr : &it->second;
}

// A plain prefix test, which depends on the stored folders ending with a slash: "art/" covers
// "art/a.png" but not "artwork/a.png". An empty folder name covers every path.
bool kiv_ws_path_in_unlisted_folder(const Kiv_Workspace *workspace, std::string_view path_norm) {
    for (const auto &[folder, why] : workspace->ws_file_db.unlisted_folders)
        if (path_norm.starts_with(folder)) return true;
    return false;
}

std::string_view kiv_ws_asset_path_norm(const Kiv_Project *project, u32 asset_id) {
    const auto &paths = project->asset_path_db.cached_ids_to_relative_paths;
    // Stricter than kiv_workspace_get_with_asset_id: with last_asset_id at 10, an id of 12 stored
    // ahead gives an empty path here but is still looked up there.
    if (asset_id == 0 || asset_id > project->asset_path_db.last_asset_id || asset_id > paths.size()) return {};
    return paths[asset_id - 1];
}

// Searches depth first in the order of the children and returns the first node that is changed,
// which may be a folder. The status of the given folder itself is not looked at.
const Kiv_Workspace_File *kiv_ws_first_change_below(Kiv_Workspace *workspace, const Kiv_Workspace_File *folder) {
    for (Flat_Array_Locator id : folder->children) {
        const Kiv_Workspace_File *child = kiv_ws_file_get(workspace, id);
        if (!child) continue;
        // A delete of the user's leaves nothing there to keep.
        const Kiv_Workspace_File_Status status = child->transient_data.status;
        if (status != Kiv_Workspace_File_Status::NONE && status != Kiv_Workspace_File_Status::DEL) return child;
        // An unchanged or deleted folder is still searched, since its own status does not tell of
        // changes below it.
        if (const Kiv_Workspace_File *below =
                child->is_directory ? kiv_ws_first_change_below(workspace, child) : nullptr)
            return below;
    }
    return nullptr;
}
