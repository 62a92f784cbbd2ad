// Sections: valid names - building paths - the tree - loading - saving.
#include "repo/Kiv_Asset_Path.h"

#include "repo/Kiv_Repo_Paths.h"

// ---- Valid names ----------------------------------------------------------------

static bool component_is_valid(std::string_view c) {
    if (c.empty() || c == "." || c == ".." || (s64)c.size() > KIV_ASSET_PATH_COMPONENT_MAX_BYTES) return false;
    for (char ch : c) {
        unsigned char b = (unsigned char)ch;
        if (b < 0x20 || b == 0x7F || ch == '/' || ch == '\\') return false;
    }
    return true;
}

bool kiv_asset_path_name_is_valid(std::string_view name) {
    if (name.ends_with('/')) name.remove_suffix(1);
    return component_is_valid(name);
}

bool kiv_asset_path_is_valid(std::string_view path) {
    if (path.empty() || (s64)path.size() > KIV_ASSET_PATH_MAX_BYTES) return false;
    if (path.ends_with('/')) path.remove_suffix(1);
    bool first = true;
    while (true) {
        size_t slash = path.find('/');
        std::string_view c = path.substr(0, slash);
        if (!component_is_valid(c)) return false;
        // "c:" would name a drive on a Windows peer.
        if (first && c.size() == 2 && c[1] == ':' && ((c[0] | 0x20) >= 'a' && (c[0] | 0x20) <= 'z')) return false;
        first = false;
        if (slash == std::string_view::npos) return true;
        path.remove_prefix(slash + 1);
    }
}

#include <algorithm>
#include <memory>
#include <thread>

#include "Platform/Platform_File.h"
#include "Utf8/Unicode_Case_Unique.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Repo_Files.h"
#include "util/Kiv_Read_Ahead.h"

// ---- Building paths -------------------------------------------------------------

static bool is_lower_case(std::string_view text) { return utf8_to_lower_unique(text) == text; }

void build_relative_path_recursive(std::string *builder, const Array<Kiv_Asset_Path> &paths, u32 asset_id) {
    assert_and_break(asset_id >= 1 && asset_id <= paths.size());
    const Kiv_Asset_Path &e = paths[asset_id - 1];
    // Parents have lower ids, so the recursion ends.
    if (e.parent_asset_id != 0 && e.parent_asset_id < asset_id)
        build_relative_path_recursive(builder, paths, e.parent_asset_id);
    builder->append(e.name);
}

std::string kiv_project_build_relative_path_norm_alloc(const Kiv_Project *project, u32 asset_id) {
    std::string path;
    const Array<Kiv_Asset_Path> &paths = project->asset_path_db.asset_paths;
    if (asset_id != 0 && asset_id <= paths.size()) build_relative_path_recursive(&path, paths, asset_id);
    return path;
}

std::string_view kiv_asset_path_text_add(Kiv_Asset_Path_Text *text, std::string_view head, std::string_view tail) {
    constexpr size_t BLOCK_BYTES = 64 * 1024;
    size_t size = head.size() + tail.size();
    if (size == 0) return {};
    if (text->room - text->used < size) {
        size_t bytes = std::max(BLOCK_BYTES, size);
        text->blocks.push_back(std::shared_ptr<char[]>(new char[bytes]));
        text->used = 0;
        text->room = bytes;
    }
    char *at = text->blocks.back().get() + text->used;
    if (!head.empty()) memcpy(at, head.data(), head.size());
    if (!tail.empty()) memcpy(at + head.size(), tail.data(), tail.size());
    text->used += size;
    return {at, size};
}

// ---- The tree -------------------------------------------------------------------

// The slot N-1 of an id N exists in both arrays.
static void ensure_slots(Kiv_Asset_Path_Db *db, u32 id) {
    if (db->asset_paths.size() >= id) return;
    size_t slots = (size_t)(id / 1024) * 1024 + 1024;
    db->asset_paths.resize(slots);
    db->cached_ids_to_relative_paths.resize(slots);
}

// Whether an entry can join the tree as it stands.
static bool entry_fits(const Kiv_Asset_Path_Db &db, const Kiv_Asset_Path &e) {
    if (e.asset_id == 0 || e.name.empty()) return false;
    if (e.parent_asset_id == 0) return true;
    if (e.parent_asset_id >= e.asset_id || e.parent_asset_id > db.asset_paths.size()) return false;
    const Kiv_Asset_Path &parent = db.asset_paths[e.parent_asset_id - 1];
    return parent.asset_id == e.parent_asset_id && parent.name.ends_with('/');
}

// The id whose cached path is path, 0 when none is.
static u32 find_id(const Kiv_Asset_Path_Db &db, std::string_view path, u64 hash) {
    return db.cached_relative_paths_to_ids.find(hash, [&](u32 id) {
        return id <= db.cached_ids_to_relative_paths.size() && db.cached_ids_to_relative_paths[id - 1] == path;
    });
}
static u32 find_id(const Kiv_Asset_Path_Db &db, std::string_view path) {
    return find_id(db, path, flat_table_hash(path));
}

// Stores one entry at its id unless the id is in use or the entry does not fit.
static bool store_entry(Kiv_Asset_Path_Db *db, Kiv_Asset_Path &&entry) {
    u32 id = entry.asset_id;
    // Entries arrive in order, a response at a time; an id far ahead of the
    // last one is damage, and its slots would be a huge allocation.
    if (id == 0 || (u64)id > (u64)db->last_asset_id + 1 + KIV_ASSET_PATH_MAX_AHEAD) return false;
    ensure_slots(db, id);
    if (db->asset_paths[id - 1].asset_id != 0) return false;
    if (!kiv_asset_path_name_is_valid(entry.name) || !is_lower_case(entry.name) || !entry_fits(*db, entry)) {
        log_error("Refusing asset path % (parent %) named '%'", kiv_asset_id_tprint(id), entry.parent_asset_id,
                  entry.name);
        return false;
    }
    std::string path;
    if (entry.parent_asset_id != 0) build_relative_path_recursive(&path, db->asset_paths, entry.parent_asset_id);
    path += entry.name;
    const u64 hash = flat_table_hash(path);
    if (find_id(*db, path, hash) != 0) {
        log_error("Refusing asset path % for '%', which already has an id", kiv_asset_id_tprint(id), path);
        return false;
    }
    std::string_view kept = kiv_asset_path_text_add(&db->cached_path_text, path, {});
    db->asset_paths[id - 1] = std::move(entry);
    db->cached_ids_to_relative_paths[id - 1] = kept;
    db->cached_relative_paths_to_ids.insert(id, hash);
    // Entries stored ahead (a client learns its own new ids before the ones
    // other clients took meanwhile) join once the gap below them is filled;
    // otherwise the last id would stop there and every later sync would
    // store its entries ahead again.
    while (db->last_asset_id < db->asset_paths.size() && db->asset_paths[db->last_asset_id].asset_id != 0) {
        db->last_asset_id += 1;
        db->is_dirty = true;
    }
    return true;
}

bool kiv_project_set_asset_path(Kiv_Project *project, Kiv_Asset_Path &&entry) {
    return store_entry(&project->asset_path_db, std::move(entry));
}

static Kiv_Assigned_Asset_Path assign(Kiv_Project *project, std::string_view path) {
    Kiv_Asset_Path_Db *db = &project->asset_path_db;
    u32 found = find_id(*db, path);
    if (found >= 1 && found <= db->last_asset_id) {
        const Kiv_Asset_Path &e = db->asset_paths[found - 1];
        return {e.asset_id, e.parent_asset_id};
    }
    std::string_view without_last = path.substr(0, path.size() - 1);
    size_t slash = without_last.rfind('/');
    u32 parent_id = 0;
    std::string_view name = path;
    if (slash != std::string_view::npos) {
        Kiv_Assigned_Asset_Path parent = assign(project, path.substr(0, slash + 1));
        if (parent.asset_id == 0) return {};
        parent_id = parent.asset_id;
        name = path.substr(slash + 1);
    }
    u32 id = db->last_asset_id + 1;
    if (id == 0) return {};  // every id is in use
    if (!kiv_project_set_asset_path(project, Kiv_Asset_Path{id, parent_id, std::string(name)})) return {};
    return {id, parent_id};
}

Kiv_Assigned_Asset_Path kiv_project_assign_asset_path(Kiv_Project *project, std::string_view path) {
    if (!kiv_asset_path_is_valid(path) || !is_lower_case(path)) {
        log_error("Refusing to give an asset id to the path '%'", path);
        return {};
    }
    return assign(project, path);
}

u32 kiv_project_get_asset_id(const Kiv_Project *project, std::string_view path, bool is_normalized) {
    if (path.empty()) return 0;
    if (!is_normalized) path = utf8_to_lower_unique(path);
    return find_id(project->asset_path_db, path);
}

u32 kiv_project_get_parent_asset_id(const Kiv_Project *project, u32 asset_id) {
    const Array<Kiv_Asset_Path> &paths = project->asset_path_db.asset_paths;
    if (asset_id == 0 || asset_id > paths.size()) return 0;
    return paths[asset_id - 1].parent_asset_id;
}

bool kiv_project_is_asset_directory(const Kiv_Project *project, u32 asset_id) {
    const Array<Kiv_Asset_Path> &paths = project->asset_path_db.asset_paths;
    if (asset_id == 0 || asset_id > paths.size()) return false;
    return paths[asset_id - 1].name.ends_with('/');
}

bool kiv_project_is_asset_file(const Kiv_Project *project, u32 asset_id) {
    return !kiv_project_is_asset_directory(project, asset_id);
}

// ---- Loading --------------------------------------------------------------------

// What reading asset_path.db gives: the entries with both caches built, or
// why not.
struct Asset_Path_Db_Read {
    bool read = false, missing = false, ok = false;
    bool log_damaged = false;  // the file read, the log of entries added since did not
    u32 data_version = 0;
    Kiv_Asset_Path_Db db;
};

// The cached paths of the entries [begin, end) of a decoded file, built on a
// thread of their own: each entry checked against the tree (every entry is
// decoded by now, so a parent of an earlier range is there, checked or not:
// a wrong one fails its own range), its path written into the range's own
// text and its hash taken for the table.
struct Asset_Path_Range {
    size_t begin = 0, end = 0;
    Kiv_Asset_Path_Text text;
    bool ok = false;
};

static void build_range_paths(const Kiv_Asset_Path_Db &db, Asset_Path_Range *range, std::string_view *paths,
                              u64 *hashes) {
    std::string scratch;
    for (size_t i = range->begin; i < range->end; ++i) {
        const Kiv_Asset_Path &e = db.asset_paths[i];
        if (e.asset_id != (u32)(i + 1) || !entry_fits(db, e)) return;
        std::string_view parent;
        if (e.parent_asset_id != 0 && e.parent_asset_id - 1 >= range->begin) {
            parent = paths[e.parent_asset_id - 1];
        } else if (e.parent_asset_id != 0) {
            // Built by another range, maybe not yet: made from the names.
            scratch.clear();
            build_relative_path_recursive(&scratch, db.asset_paths, e.parent_asset_id);
            parent = scratch;
        }
        paths[i] = kiv_asset_path_text_add(&range->text, parent, e.name);
        hashes[i] = flat_table_hash(paths[i]);
    }
    range->ok = true;
}

static void read_asset_path_db_file(const std::string &path, Asset_Path_Db_Read *read) {
    Kiv_Dv_File file = kiv_read_dv(path);
    read->read = file.read;
    read->missing = file.missing;
    read->data_version = file.data_version;
    // Every save writes a header: an empty file lost what it held.
    if (!file.read || file.bytes.empty()) return;
    const s64 threads = std::min<s64>(8, get_processor_count());
    Kiv_Asset_Path_Db loaded;
    bool ok;
    {
        Dv_Csv_Parts_Scope parts(threads);
        ok = kiv_repo_read_text(file, &loaded) && loaded.asset_paths.size() == loaded.last_asset_id;
    }
    if (!ok) return;
    std::string().swap(file.bytes);  // the text is decoded: its memory is free for the caches
    Kiv_Asset_Path_Db *db = &read->db;
    const size_t count = loaded.asset_paths.size();
    // The entries stay where they were decoded; each is checked against
    // those before it, as if stored one by one.
    db->asset_paths = std::move(loaded.asset_paths);
    db->cached_ids_to_relative_paths.reserve(count + 4096);
    db->cached_ids_to_relative_paths.resize(count);
    std::unique_ptr<u64[]> hashes(new u64[count + 1]);
    const size_t range_count = (size_t)std::clamp<s64>((s64)count >> 14, 1, threads);
    Array<Asset_Path_Range> ranges(range_count);
    for (size_t k = 0; k < range_count; ++k) {
        ranges[k].begin = count / range_count * k;
        ranges[k].end = k + 1 < range_count ? count / range_count * (k + 1) : count;
    }
    {
        Array<std::thread> helpers;
        for (size_t k = 1; k < range_count; ++k)
            helpers.emplace_back(build_range_paths, std::cref(*db), &ranges[k], db->cached_ids_to_relative_paths.data(),
                                 hashes.get());
        build_range_paths(*db, &ranges[0], db->cached_ids_to_relative_paths.data(), hashes.get());
        for (std::thread &t : helpers) t.join();
    }
    for (const Asset_Path_Range &range : ranges) ok = ok && range.ok;
    if (ok) {
        Kiv_Asset_Path_Ids *table = &db->cached_relative_paths_to_ids;
        table->reserve(count + 4096);
        for (size_t i = 0; ok && i < count; ++i) {
            if (i + 8 < count) table->prefetch(hashes[i + 8]);
            ok = find_id(*db, db->cached_ids_to_relative_paths[i], hashes[i]) == 0;
            if (ok) table->insert((u32)(i + 1), hashes[i]);
        }
    }
    if (!ok) {
        read->db = Kiv_Asset_Path_Db{};
        return;
    }
    // Later paths go into blocks of the database's own.
    for (Asset_Path_Range &range : ranges)
        for (std::shared_ptr<char[]> &block : range.text.blocks)
            db->cached_path_text.blocks.push_back(std::move(block));
    db->last_asset_id = loaded.last_asset_id;
    read->ok = true;
}

// Adds the entries of the log to what asset_path.db held. Each line is one
// entry in the file's csv form. A crash while entries were added can leave
// the last line torn (no line end): it was never answered, and is dropped;
// one while the file was rewritten can leave entries the file holds too.
// Anything else that does not continue the ids is damage.
static bool replay_log(const std::string &log_path, Kiv_Asset_Path_Db *db) {
    db->file_last_asset_id = db->saved_last_asset_id = db->last_asset_id;
    db->log_usable = true;
    std::string text;
    Read_Result r = read_entire_file(log_path, &text);
    if (r == Read_Result::MISSING) return true;
    if (r != Read_Result::OK) return false;
    std::string_view view = text;
    size_t at = 0;
    while (at < view.size()) {
        size_t end = view.find('\n', at);
        if (end == std::string_view::npos) {
            db->log_usable = false;  // the torn tail: rewritten before anything is added
            break;
        }
        std::string_view line = view.substr(at, end - at);
        at = end + 1;
        Kiv_Asset_Path e;
        s64 position = 0;
        if (!read_csv(line, &position, &e) || position != (s64)line.size()) return false;
        if (e.asset_id != 0 && e.asset_id <= db->last_asset_id) continue;
        if (e.asset_id != db->last_asset_id + 1 || !store_entry(db, std::move(e))) return false;
    }
    db->is_dirty = false;
    db->saved_last_asset_id = db->last_asset_id;
    return true;
}

static void read_asset_path_db(const std::string &path, const std::string &log_path, Asset_Path_Db_Read *read) {
    read_asset_path_db_file(path, read);
    if (read->read && !read->ok) return;
    if (!read->read && !read->missing) return;
    bool had_file = read->read;
    if (!replay_log(log_path, &read->db)) {
        read->db = Kiv_Asset_Path_Db{};
        read->read = true;
        read->ok = false;
        // A log that does not follow on from no file at all lost the file it follows.
        read->log_damaged = had_file;
        return;
    }
    // Entries only in the log still load as a tree.
    if (!had_file && read->db.last_asset_id > 0) {
        read->read = true;
        read->ok = true;
        read->data_version = CURRENT_DATA_VERSION;
    }
}

static std::unique_ptr<Kiv_Read_Ahead<Asset_Path_Db_Read>> asset_path_read_ahead;

void kiv_asset_path_db_read_ahead(std::string_view project_folder) {
    kiv_read_ahead_start(&asset_path_read_ahead,
                         {kiv_asset_path_db_path(project_folder), kiv_asset_path_log_path(project_folder)},
                         [](const Array<std::string> &paths, Asset_Path_Db_Read *read) {
                             read_asset_path_db(paths[0], paths[1], read);
                         });
}

void kiv_asset_path_db_drop_read_ahead() { kiv_read_ahead_drop(&asset_path_read_ahead); }

bool kiv_project_load_asset_path_db(Kiv_Project *project) {
    std::string path = kiv_asset_path_db_path(project->path);
    std::string log_path = kiv_asset_path_log_path(project->path);
    Asset_Path_Db_Read read;
    if (!kiv_read_ahead_take(&asset_path_read_ahead, {path, log_path}, &read))
        read_asset_path_db(path, log_path, &read);
    if (!read.read) {
        if (read.missing) return true;
        log_error("Failed to load %", path);
        kiv_project_note_unreadable(project, path);
        return false;
    }
    Kiv_Asset_Path_Db *db = &project->asset_path_db;
    *db = Kiv_Asset_Path_Db{};
    if (!read.ok) {
        log_error("Failed to load %", read.log_damaged ? log_path : path);
        kiv_project_note_unreadable(project, read.log_damaged ? log_path : path);
        return false;
    }
    *db = std::move(read.db);
    if (read.data_version < CURRENT_DATA_VERSION) {
        db->is_dirty = true;
        db->file_last_asset_id = 0;  // the file itself is written anew
        kiv_log_file_upgrade(path, read.data_version);
        return kiv_project_save_asset_path_db(project);
    }
    return true;
}

// ---- Saving ---------------------------------------------------------------------

// The entries the disk lacks appended to the log, flushed with the saves of
// this piece of work (so before any answer that names them); false, the log
// left for a rewrite, when that fails.
static bool append_to_log(Kiv_Asset_Path_Db *db, const std::string &log_path) {
    std::string text;
    for (u32 id = db->saved_last_asset_id + 1; id <= db->last_asset_id; id++) {
        write_csv(text, db->asset_paths[id - 1]);
        text += '\n';
    }
    File file;
    if (!file_open(&file, log_path, File_Mode::APPEND)) return false;
    s64 before = file_size(file);
    bool ok = before >= 0 && file_write(file, text) && file_sync_in_group(file, log_path);
    // A short write leaves a torn line, which the next append must not follow.
    if (!ok && !(before >= 0 && file_truncate(file, before) && file_sync(file))) db->log_usable = false;
    file_close(&file);
    return ok;
}

// A server adds each request's new ids to the log rather than writing the
// whole tree again, until the log holds as many entries as the file: the
// bytes written stay within a few times the tree's size however many saves
// it takes. A client's saves are not flushed one by one (it is told its ids
// again by the next sync), so its file is written whole.
static bool appends_to_log(const Kiv_Asset_Path_Db &db) {
    if (save_guarantee() != Save_Guarantee::DURABLE || !db.log_usable || db.file_last_asset_id == 0) return false;
    if (db.saved_last_asset_id < db.file_last_asset_id || db.saved_last_asset_id > db.last_asset_id) return false;
    return db.last_asset_id - db.file_last_asset_id <= db.file_last_asset_id;
}

bool kiv_project_save_asset_path_db(Kiv_Project *project) {
    Kiv_Asset_Path_Db *db = &project->asset_path_db;
    if (!db->is_dirty) return true;
    std::string path = kiv_asset_path_db_path(project->path);
    std::string log_path = kiv_asset_path_log_path(project->path);
    if (appends_to_log(*db) && append_to_log(db, log_path)) {
        db->saved_last_asset_id = db->last_asset_id;
        db->is_dirty = false;
        return true;
    }
    Kiv_Asset_Path_Db stored;
    stored.last_asset_id = db->last_asset_id;
    stored.asset_paths.assign(db->asset_paths.begin(), db->asset_paths.begin() + db->last_asset_id);
    if (!kiv_write_dv(path, stored, "asset_path_db")) {
        // Still marked: ids in this database may already be in saved
        // changelists, and must reach the disk before any is given again.
        log_error("Failed to save %", path);
        return false;
    }
    db->file_last_asset_id = db->saved_last_asset_id = db->last_asset_id;
    db->is_dirty = false;
    // Emptied after the file is replaced (saves land in their order): a
    // crash between the two leaves entries in both, which the load skips.
    if (file_exists(log_path))
        db->log_usable = save_file_atomic(log_path, "");
    else
        db->log_usable = true;
    return true;
}
